#include "components/host/XmlDocument.h"

#include "foundation/ProcessState.h"
#include "foundation/XmlLimits.h"

#include <QFileInfo>

#include <string>

using namespace Qt::StringLiterals;

namespace vexa::host {

bool XmlDocument::load(const QString& path, QString& errorText)
{
    errorText.clear();
    m_loadedSize = QFileInfo(path).size();
    // The export XML is loaded here; its readers walk it without recursion, so only its
    // size is limited.
    const limits::XmlLoad result = limits::loadXmlFile(
        m_doc, path, pugi::parse_default, limits::kMaxExportXmlBytes, limits::kAnyDepth);
    if (result)
        return true;
    if (result.offset >= 0)
        errorText = resTextOr(u"MSG_HOST_XML_AT_BYTE"_s, u"%1: %2 at byte %3"_s)
                        .arg(path, result.problem, QString::number(result.offset));
    else
        errorText = u"%1: %2"_s.arg(path, result.problem);
    return false;
}

namespace {

class TextWriter final : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

} // namespace

QString XmlDocument::xmlText()
{
    TextWriter out;
    // About the size of the file it came from: the text is not copied over and over as
    // it grows.
    out.text.reserve(static_cast<size_t>(m_loadedSize + m_loadedSize / 8 + 256));
    m_doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromUtf8(out.text.data(), static_cast<qsizetype>(out.text.size()));
}

} // namespace vexa::host

#include "components/host/XmlDocument.h"

#include <QFile>

#include <string>

using namespace Qt::StringLiterals;

namespace vexa::host {

bool XmlDocument::load(const QString& path, QString& errorText)
{
    errorText.clear();
    m_doc.reset();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = u"%1: %2"_s.arg(path, file.exists() ? file.errorString() : u"the file does not exist"_s);
        return false;
    }
    m_loadedSize = file.size();
    file.close();
    // pugixml reads the file into its own buffer: a large export is not held twice.
    const pugi::xml_parse_result result = m_doc.load_file(QFile::encodeName(path).constData());
    if (result)
        return true;
    m_doc.reset();
    errorText = u"%1: %2 at byte %3"_s.arg(path, QString::fromUtf8(result.description())).arg(result.offset);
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

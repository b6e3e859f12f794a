#include "components/host/XmlDocument.h"

#include <QFile>

#include <sstream>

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
    const QByteArray data = file.readAll();
    const pugi::xml_parse_result result
        = m_doc.load_buffer(data.constData(), static_cast<size_t>(data.size()));
    if (result)
        return true;
    m_doc.reset();
    errorText = u"%1: %2 at byte %3"_s.arg(path, QString::fromUtf8(result.description())).arg(result.offset);
    return false;
}

QString XmlDocument::xmlText()
{
    std::ostringstream out;
    m_doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}

} // namespace vexa::host

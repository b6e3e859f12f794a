#include "trellis/clsTrellisConnectXml.h"

#include "foundation/VexaError.h"
#include "foundation/XmlLimits.h"
#include "foundation/modEnvironment.h"
#include "foundation/modGlobal.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <pugixml.hpp>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

QString attributeText(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

} // namespace

clsTrellisConnectXml::clsTrellisConnectXml()
    : clsTrellisConnectXml(modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s))
{
}

clsTrellisConnectXml::clsTrellisConnectXml(QString exportDir)
    : m_strExportDir(std::move(exportDir))
    , m_objXml(std::make_unique<pugi::xml_document>())
{
    if (!loadFile())
        loadText(DefaultConnectionsXml());
}

clsTrellisConnectXml::~clsTrellisConnectXml() = default;

bool clsTrellisConnectXml::loadFile()
{
    m_objXml->reset();
    // A file that does not open, is too large, does not parse or is too deep counts as
    // no file: the default servers stand in for it.
    QString problem;
    const std::optional<QByteArray> bytes = limits::readWholeFile(filePath(), problem);
    return bytes && limits::loadXml(*m_objXml, *bytes);
}

void clsTrellisConnectXml::loadText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    limits::loadXml(*m_objXml, bytes, pugi::parse_default, pugi::encoding_utf8);
}

Table clsTrellisConnectXml::GetConnections() const
{
    // The document element, not merely the first node: a declaration or a comment in
    // front of the root (a hand-edited file) must not hide the user's servers.
    const pugi::xml_node root = m_objXml->document_element();
    if (!root)
        return std::nullopt;
    std::vector<QStringList> rows;
    for (const pugi::xml_node& server : root.children("SERVER"))
        rows.push_back({attributeText(server, "NAME"), attributeText(server, "PORT_NUM")});
    return normalizedTable(TableData::fromRows(rows));
}

bool clsTrellisConnectXml::SaveConnections(const Table& connections)
{
    const QString path = filePath();
    const QString text = BuildConnectionsXml(connections);

    // A read-only file is the user's old list, not a refusal: make it writable so the
    // replacement keeps normal permissions.
    QFile existing(path);
    if (existing.exists() && !(existing.permissions() & QFileDevice::WriteOwner))
        existing.setPermissions(existing.permissions() | QFileDevice::WriteOwner);

    // Unbuffered, so that a short write (a full disk) shows in write()'s count: a buffered
    // QSaveFile can commit a truncated file then.
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw VexaError(errc::PermissionDenied,
            u"The Trellis connections cannot be saved to %1: %2"_s.arg(path, out.errorString()));
    const QByteArray bytes = text.toUtf8();
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw VexaError(errc::PermissionDenied,
            u"The Trellis connections cannot be saved to %1: %2"_s.arg(path, out.errorString()));
    loadText(text);
    return true;
}

bool clsTrellisConnectXml::ReloadConnections()
{
    return loadFile();
}

QString clsTrellisConnectXml::BuildConnectionsXml(const Table& connections)
{
    QString text = u"<TRELLIS_CONNECTIONS>"_s;
    if (connections) {
        for (int r = 0; r < connections->rows(); ++r) {
            const QString name = connections->columns() > 0 ? connections->cell(r, 0) : QString();
            const QString port = connections->columns() > 1 ? connections->cell(r, 1) : QString();
            text += u"<SERVER NAME='"_s + modGlobal::EncodeXmlText(name) + u"' "_s + u"PORT_NUM='"_s
                + modGlobal::EncodeXmlText(port) + u"'/>"_s;
        }
    }
    return text + u"</TRELLIS_CONNECTIONS>"_s;
}

std::optional<quint16> clsTrellisConnectXml::ParsePort(const QString& text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

QString clsTrellisConnectXml::DefaultConnectionsXml()
{
    return u"<TRELLIS_CONNECTIONS></TRELLIS_CONNECTIONS>"_s;
}

} // namespace vexa

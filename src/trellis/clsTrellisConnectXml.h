#pragma once

#include "foundation/Types.h"

#include <QString>

#include <memory>
#include <optional>

namespace pugi {
class xml_document;
}

namespace vexa {

// The user's list of Trellis servers, kept in "TrellisConnections.xml" in the export
// directory. The list is a table of (server name, port text) rows in file order, absent
// when it has no entries. The port stays the text the user typed; only the login turns
// it into a number.
class clsTrellisConnectXml {
public:
    inline static const QString FileName = QStringLiteral("TrellisConnections.xml");

    // Reads the export directory (VEXA_EXPORT_DIR) and loads the file; a missing or
    // unreadable file gives the empty list. Nothing is written here.
    clsTrellisConnectXml();
    // The same for a given folder text ending in "/".
    explicit clsTrellisConnectXml(QString exportDir);
    ~clsTrellisConnectXml();
    clsTrellisConnectXml(const clsTrellisConnectXml&) = delete;
    clsTrellisConnectXml& operator=(const clsTrellisConnectXml&) = delete;

    // The connections as last loaded or saved, or absent when there are none.
    Table GetConnections() const;
    // Replaces the file with the list (absent: the root without children). The old file
    // stays whole when the new one cannot be written; that raises an error. Returns true.
    bool SaveConnections(const Table& connections);
    // Re-reads the file; false (and the empty list) when it is missing or unreadable.
    bool ReloadConnections();

    // The file text for the list: no declaration, single-quoted escaped attributes.
    static QString BuildConnectionsXml(const Table& connections);
    static QString DefaultConnectionsXml();

    QString filePath() const { return m_strExportDir + FileName; }

    // A port text as a port: a whole number from 1 to 65535 (blanks around it allowed);
    // nothing otherwise.
    static std::optional<quint16> ParsePort(const QString& text);

private:
    bool loadFile();
    void loadText(const QString& text);

    QString m_strExportDir;
    std::unique_ptr<pugi::xml_document> m_objXml;
};

} // namespace vexa

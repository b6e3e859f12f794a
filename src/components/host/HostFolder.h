#pragma once

// Reading the files of the host folder (VEXA_HOST_DIR): the XML files through which the
// host client hands its workspace, connection and metadata to the components of this
// layer. Every failure names the file and what is wrong with it.

#include "foundation/Types.h"

#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <memory>

namespace vexa::host {

inline constexpr char kHostDirVariable[] = "VEXA_HOST_DIR";

// The host folder, ending in "/". Raises error 76 when VEXA_HOST_DIR is unset, empty or
// names no folder.
QString hostFolder();

// One parsed host file. The root element must have the expected name.
class HostFile {
public:
    // Raises error 53 for a missing file and the program's error number for a file that
    // cannot be read, is not well-formed or has another root element.
    static HostFile load(const QString& path, const char* rootName);

    const QString& path() const { return m_path; }
    pugi::xml_node root() const { return m_doc->document_element(); }

    // Raises the program's error number with "The host file "<path>" <what>".
    [[noreturn]] void fail(const QString& what) const;

    // Fails for any child element of node not named in allowed, so a misspelt element is
    // reported instead of silently read as missing.
    void onlyChildren(pugi::xml_node node, const QStringList& allowed) const;
    // The text of a leaf element; fails when it holds elements.
    QString text(pugi::xml_node node) const;
    // A required, non-empty attribute.
    QString attribute(pugi::xml_node node, const char* name) const;
    // A table of <Row> elements holding <Cell> elements; absent when node is empty or has
    // no rows. Shorter rows read as padded with empty texts. Fails for more rows below the
    // header row than limits::kMaxTableRows or more than limits::kMaxTableCells rows times the longest row.
    Table table(pugi::xml_node node) const;

private:
    HostFile() = default;
    QString m_path;
    std::shared_ptr<pugi::xml_document> m_doc;
};

QString utf8(const char* text);
QString elementPath(pugi::xml_node node);

} // namespace vexa::host

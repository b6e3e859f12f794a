#pragma once

// The host's directory of people and business partners, <host folder>/Directory.xml: the
// categories its query dialog offers (users, groups, vendors, ...) with their fields and
// rows. The file names fields by their logical names; the physical names under which the
// host hands them out come from the host metadata, as in the host's own database.

#include "components/host/MetaData.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace vexa::host {

struct DirectoryField {
    QString logical;
    // The name in the host's results (an XML element name).
    QString physical;
    QString caption;
    bool key = false;
};

// A field that points to a row of another category (a user's group).
struct DirectoryLink {
    QString name; // the link type, as the metadata names it
    QString title; // its metadata title: the name query conditions use for it
    QString category; // the category it points into
};

struct DirectoryRow {
    // One value per field of the category, in the category's field order.
    QStringList values;
    // Link name -> key of the row it points to.
    QHash<QString, QString> links;
};

struct DirectoryCategory {
    QString key;
    QString caption;
    std::vector<DirectoryField> fields;
    std::vector<DirectoryLink> links;
    std::vector<DirectoryRow> rows;

    // Position of the field with that physical name, or -1.
    int fieldByPhysical(const QString& physical) const;
    // The link whose title is that text, or nullptr.
    const DirectoryLink* linkByTitle(const QString& title) const;
    // The row whose first key field holds that value, or nullptr.
    const DirectoryRow* rowByKey(const QString& value) const;
};

class Directory {
public:
    static constexpr char kFileName[] = "Directory.xml";

    // Reads the file and takes the physical field names and link titles from the metadata.
    // Raises the program's error number when the file is missing or malformed, or names a
    // category, field or link that the metadata does not define.
    Directory(const QString& path, MetaData& metaData);

    // The dialog's window title and the label of its search field.
    const QString& title() const { return m_title; }
    const QString& searchLabel() const { return m_searchLabel; }
    // In the file's order.
    const std::vector<DirectoryCategory>& categories() const { return m_categories; }
    // nullptr for a key the directory does not hold.
    const DirectoryCategory* category(const QString& key) const;

    // The chosen row as the dialog hands it out:
    // <SELECTED_RESULTS><OBJECT_TYPE Value="USERS"/><KEYS><USR_LOGIN Value="jmiller"/></KEYS>
    // <FIELDS><USR_LOGIN Value="jmiller"/>...</FIELDS></SELECTED_RESULTS>
    // (key fields under KEYS, every field under FIELDS, named by their physical names).
    static QString selectedResultsXml(const DirectoryCategory& category, const DirectoryRow& row);
    // A query's result: one <OBJECT> element per row holding the same three children.
    static QString resultsXml(
        const DirectoryCategory& category, const std::vector<const DirectoryRow*>& rows);

private:
    QString m_title;
    QString m_searchLabel;
    std::vector<DirectoryCategory> m_categories;
};

// True when the text can stand as an XML element name as it is (no prefix).
bool isXmlName(const QString& name);

} // namespace vexa::host

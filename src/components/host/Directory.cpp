/*
 * Loads the directory into categories of fields, links and rows, and turns rows into the XML texts
 * the host hands out. Within a category the constructor reads fields first, then links, then rows,
 * because rows are checked against both. Link targets are checked in a second pass, when all
 * categories are present. Physical names and link titles come from the metadata, and a violated
 * rule ends the construction through HostFile::fail.
 */
#include "components/host/Directory.h"

#include "components/host/HostFolder.h"
#include "foundation/ProcessState.h"

#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <string>

using namespace Qt::StringLiterals;

namespace vexa::host {

namespace {

// The chunks pugixml passes are not zero-terminated, so the size decides how much is appended.
// Conversion to QString waits for the whole text and does not depend on where a chunk ends.
struct StringWriter final : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The name goes into the document unchanged, so it must already be a valid element name; the
// constructor ensures this for physical names. An empty value still produces the element.
void appendValue(pugi::xml_node parent, const QString& name, const QString& value)
{
    parent.append_child(name.toUtf8().constData())
        .append_attribute("Value")
        .set_value(value.toUtf8().constData());
}

// Relies on row.values having one entry per field in the same order. A key field is written twice,
// under KEYS and again under FIELDS.
void appendRow(pugi::xml_node parent, const DirectoryCategory& category, const DirectoryRow& row)
{
    appendValue(parent, u"OBJECT_TYPE"_s, category.key);
    pugi::xml_node keys = parent.append_child("KEYS");
    pugi::xml_node fields = parent.append_child("FIELDS");
    for (size_t i = 0; i < category.fields.size(); ++i) {
        const DirectoryField& field = category.fields[i];
        const QString& value = row.values.at(static_cast<qsizetype>(i));
        if (field.key)
            appendValue(keys, field.physical, value);
        appendValue(fields, field.physical, value);
    }
}

// Writes neither declaration nor indentation, so the text holds just the elements; a document
// without nodes gives empty text.
QString documentText(const pugi::xml_document& doc)
{
    StringWriter writer;
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromStdString(writer.text);
}

// The fallback applies only when the attribute is absent. An attribute that is present but empty
// yields empty text.
QString optionalAttribute(pugi::xml_node node, const char* name, const QString& fallback)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    return attribute ? utf8(attribute.value()) : fallback;
}

// The key of a row: the values of the category's key fields.
QStringList rowKey(const DirectoryCategory& category, const DirectoryRow& row)
{
    QStringList key;
    for (size_t i = 0; i < category.fields.size(); ++i)
        if (category.fields[i].key)
            key << row.values.at(static_cast<qsizetype>(i));
    return key;
}

// Position of the first key field in file order, or -1. Links address rows through this field
// alone, even when the category has several key fields.
int firstKeyField(const DirectoryCategory& category)
{
    const auto it = std::find_if(
        category.fields.begin(), category.fields.end(), [](const DirectoryField& f) { return f.key; });
    return it == category.fields.end() ? -1 : static_cast<int>(it - category.fields.begin());
}

} // namespace

bool isXmlName(const QString& name)
{
    if (name.isEmpty())
        return false;
    // A real parser decides: the text must read back as exactly one element of that name
    // and nothing else.
    QXmlStreamReader reader(u"<"_s + name + u"/>"_s);
    // Comparing the parsed name with the whole input catches text that changes the markup: "a "
    // reads back as element "a", which differs, so it is refused. An undeclared prefix ends in a
    // reader error.
    bool seen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (seen || reader.qualifiedName() != name || !reader.attributes().isEmpty()
                || !reader.namespaceUri().isEmpty())
                return false;
            seen = true;
        }
    }
    return seen && !reader.hasError();
}

int DirectoryCategory::fieldByPhysical(const QString& physical) const
{
    const auto it = std::find_if(
        fields.begin(), fields.end(), [&](const DirectoryField& f) { return f.physical == physical; });
    return it == fields.end() ? -1 : static_cast<int>(it - fields.begin());
}

const DirectoryLink* DirectoryCategory::linkByTitle(const QString& title) const
{
    const auto it
        = std::find_if(links.begin(), links.end(), [&](const DirectoryLink& l) { return l.title == title; });
    return it == links.end() ? nullptr : &*it;
}

// Only the first key field is compared. With two key fields, rows (A, 1) and (A, 2) are both
// allowed, and looking up "A" gives whichever comes first in the file.
const DirectoryRow* DirectoryCategory::rowByKey(const QString& value) const
{
    const int field = firstKeyField(*this);
    if (field < 0)
        return nullptr;
    const auto it = std::find_if(
        rows.begin(), rows.end(), [&](const DirectoryRow& r) { return r.values.at(field) == value; });
    return it == rows.end() ? nullptr : &*it;
}

Directory::Directory(const QString& path, MetaData& metaData)
{
    const HostFile file = HostFile::load(path, "Directory");
    const pugi::xml_node root = file.root();
    file.onlyChildren(root, {u"Category"_s});
    m_title = file.attribute(root, "title");
    m_searchLabel = file.attribute(root, "searchLabel");

    for (pugi::xml_node categoryNode : root.children("Category")) {
        DirectoryCategory category;
        category.key = file.attribute(categoryNode, "key");
        // The explicit this is needed because the local variable hides the method. Only finished
        // categories are searched, as the current one joins m_categories at the end of the loop
        // body.
        if (this->category(category.key))
            file.fail(resTextOr(u"MSG_HOST_DIR_CATEGORY_TWICE"_s, u"defines the category \"%1\" twice."_s)
                          .arg(category.key));
        category.caption = optionalAttribute(categoryNode, "caption", category.key);
        file.onlyChildren(categoryNode, {u"Field"_s, u"Link"_s, u"Row"_s});

        // Logical field name to position in category.fields; rows use it to put an attribute's
        // value in the right place.
        QHash<QString, int> fieldIndex;
        for (pugi::xml_node fieldNode : categoryNode.children("Field")) {
            DirectoryField field;
            field.logical = file.attribute(fieldNode, "name");
            if (fieldIndex.contains(field.logical))
                file.fail(resTextOr(u"MSG_HOST_DIR_FIELD_TWICE"_s,
                    u"defines the field \"%1\" of the category \"%2\" twice."_s)
                              .arg(field.logical, category.key));
            field.caption = optionalAttribute(fieldNode, "caption", field.logical);
            const QString key = optionalAttribute(fieldNode, "key", u"false"_s);
            if (key != u"true"_s && key != u"false"_s)
                file.fail(resTextOr(
                    u"MSG_HOST_DIR_KEY_FLAG"_s, u"gives %1 the key flag \"%2\" (expected: true or false)."_s)
                              .arg(elementPath(fieldNode), key));
            field.key = key == u"true"_s;
            // A metadata error is reported again as an error of this file, so the message names
            // the field and category at fault.
            try {
                field.physical = metaData.GetTovakField(category.key, field.logical, true);
            } catch (const VexaError& e) {
                file.fail(resTextOr(u"MSG_HOST_DIR_FIELD_UNMAPPED"_s,
                    u"names the field \"%1\" of the category \"%2\", which the metadata does not map: %3"_s)
                              .arg(field.logical, category.key, e.description));
            }
            // The physical names become element names of the results.
            if (!isXmlName(field.physical))
                file.fail(resTextOr(u"MSG_HOST_DIR_PHYSICAL_NAME"_s,
                    u"names the field \"%1\" of the category \"%2\", whose "
                    "physical name \"%3\" is not an XML element name."_s)
                              .arg(field.logical, category.key, field.physical));
            // Two fields with one physical name would produce indistinguishable elements in the
            // results, and fieldByPhysical would find only the first.
            if (category.fieldByPhysical(field.physical) >= 0)
                file.fail(resTextOr(u"MSG_HOST_DIR_PHYSICAL_TWICE"_s,
                    u"maps two fields of the category \"%1\" to the physical name \"%2\"."_s)
                              .arg(category.key, field.physical));
            // Must come before push_back: the current size is the position the field is about to
            // take, 0 for the first, and the move afterwards may empty field.logical.
            fieldIndex.insert(field.logical, static_cast<int>(category.fields.size()));
            category.fields.push_back(std::move(field));
        }
        // Without a key field each row would have the same empty key, so a second row would count
        // as a duplicate, and rowByKey could find nothing.
        if (firstKeyField(category) < 0)
            file.fail(resTextOr(u"MSG_HOST_DIR_NO_KEY_FIELD"_s, u"gives the category \"%1\" no key field."_s)
                          .arg(category.key));

        for (pugi::xml_node linkNode : categoryNode.children("Link")) {
            DirectoryLink link;
            link.name = file.attribute(linkNode, "name");
            link.category = file.attribute(linkNode, "category");
            // Fields and links share one set of names, because a row gives both as plain
            // attributes. A name used for both would always be taken as the field.
            if (fieldIndex.contains(link.name)
                || std::any_of(category.links.begin(), category.links.end(),
                    [&](const DirectoryLink& l) { return l.name == link.name; }))
                file.fail(
                    resTextOr(u"MSG_HOST_DIR_LINK_TWICE"_s, u"defines \"%1\" of the category \"%2\" twice."_s)
                        .arg(link.name, category.key));
            try {
                link.title = metaData.GetLinkTitle(category.key, link.name);
            } catch (const VexaError& e) {
                file.fail(resTextOr(u"MSG_HOST_DIR_LINK_UNDEFINED"_s,
                    u"names the link \"%1\" of the category \"%2\", which the metadata does not define: %3"_s)
                              .arg(link.name, category.key, e.description));
            }
            category.links.push_back(std::move(link));
        }

        // Whole key lists are compared, not joined text: ("a, b", "c") and ("a", "b, c") are
        // different keys although the message would show them alike.
        QSet<QStringList> keys;
        for (pugi::xml_node rowNode : categoryNode.children("Row")) {
            file.onlyChildren(rowNode, {});
            DirectoryRow row;
            // One empty value per field first, so an omitted attribute keeps its place. With three
            // fields and only the second given, the values are empty, the value, empty. Omitted
            // key fields count as empty in the duplicate check.
            for (size_t i = 0; i < category.fields.size(); ++i)
                row.values << QString();
            for (pugi::xml_attribute attribute : rowNode.attributes()) {
                const QString name = utf8(attribute.name());
                if (const auto it = fieldIndex.constFind(name); it != fieldIndex.constEnd())
                    row.values[*it] = utf8(attribute.value());
                else if (std::any_of(category.links.begin(), category.links.end(),
                             [&](const DirectoryLink& l) { return l.name == name; }))
                    row.links.insert(name, utf8(attribute.value()));
                else
                    file.fail(resTextOr(u"MSG_HOST_DIR_ROW_VALUE"_s,
                        u"gives %1 the value \"%2\", which is no field or link of the category \"%3\"."_s)
                                  .arg(elementPath(rowNode), name, category.key));
            }
            const QStringList key = rowKey(category, row);
            if (keys.contains(key))
                file.fail(resTextOr(u"MSG_HOST_DIR_ROW_TWICE"_s,
                    u"holds two rows of the category \"%1\" with the key \"%2\"."_s)
                              .arg(category.key, key.join(u", "_s)));
            keys.insert(key);
            category.rows.push_back(std::move(row));
        }
        m_categories.push_back(std::move(category));
    }

    // Links point to rows that exist, so a query never meets a dangling one.
    for (const DirectoryCategory& category : m_categories) {
        // A separate pass lets a link point to a category defined later in the file, or to its
        // own. m_categories no longer grows here, so the target pointer stays valid.
        for (const DirectoryLink& link : category.links) {
            const DirectoryCategory* target = this->category(link.category);
            if (!target)
                file.fail(resTextOr(u"MSG_HOST_DIR_LINK_TARGET"_s,
                    u"links \"%1\" of the category \"%2\" to the category "
                    "\"%3\", which it does not define."_s)
                              .arg(link.name, category.key, link.category));
            for (const DirectoryRow& row : category.rows) {
                const QString value = row.links.value(link.name);
                // A row may leave a link out or empty. A given value must match the first key
                // field of some row in the target category.
                if (!value.isEmpty() && !target->rowByKey(value))
                    file.fail(resTextOr(u"MSG_HOST_DIR_LINK_ROW"_s,
                        u"links a row of the category \"%1\" through \"%2\" to "
                        "\"%3\", which the category \"%4\" does not hold."_s)
                                  .arg(category.key, link.name, value, target->key));
            }
        }
    }
}

// The pointer refers into m_categories, which is filled only during construction, so it must not
// outlive the directory.
const DirectoryCategory* Directory::category(const QString& key) const
{
    const auto it = std::find_if(
        m_categories.begin(), m_categories.end(), [&](const DirectoryCategory& c) { return c.key == key; });
    return it == m_categories.end() ? nullptr : &*it;
}

QString Directory::selectedResultsXml(const DirectoryCategory& category, const DirectoryRow& row)
{
    pugi::xml_document doc;
    appendRow(doc.append_child("SELECTED_RESULTS"), category, row);
    return documentText(doc);
}

// The OBJECT elements stand side by side without a common root, so two rows give two top-level
// elements and no rows give empty text. The pointers must not be null.
QString Directory::resultsXml(const DirectoryCategory& category, const std::vector<const DirectoryRow*>& rows)
{
    pugi::xml_document doc;
    for (const DirectoryRow* row : rows)
        appendRow(doc.append_child("OBJECT"), category, *row);
    return documentText(doc);
}

} // namespace vexa::host

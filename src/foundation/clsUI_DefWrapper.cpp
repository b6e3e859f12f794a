/*
 * Answers look-ups in the UI definition file from an index built at construction, which maps each
 * object ID to its OBJ elements. A look-up binds its arguments as XPath variables, runs a relative
 * query below the elements of one ID, and converts the node found to text or a keyed list. The
 * index holds node handles into the document owned by m_objXml, so that document must stay loaded
 * and unchanged in structure while they are used.
 */
#include "foundation/clsUI_DefWrapper.h"

#include "foundation/VexaError.h"
#include "foundation/clsXmlWrapper.h"
#include "foundation/modEnvironment.h"

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// Without a colon indexOf gives -1, so mid starts at 0 and keeps the whole name; "x:ID" gives
// "ID".
QString localName(const char* name)
{
    const QString qualified = QString::fromUtf8(name);
    return qualified.mid(qualified.indexOf(u':') + 1);
}

// pugixml copies the string into the set, so the temporary UTF-8 buffer may go once the call
// returns.
void bind(pugi::xpath_variable_set& variables, const char* name, const QString& value)
{
    variables.set(name, value.toUtf8().constData());
}

} // namespace

clsUI_DefWrapper::clsUI_DefWrapper()
{
    LoadUIDefinition();
}

clsUI_DefWrapper::~clsUI_DefWrapper() = default;

void clsUI_DefWrapper::LoadUIDefinition()
{
    const QString path = modEnvironment::GetEnvironmentDir(u"DOWNLOAD_DIR"_s) + u"ui_def.xml"_s;
    if (!m_objXml)
        m_objXml = std::make_unique<clsXmlWrapper>();
    QString errorText;
    // Throwing here ends the constructor, so no wrapper exists without a loaded file.
    if (!m_objXml->LoadXmlFile(path, errorText))
        throw VexaError(kVexaErrorNumber, u" Can not load file :"_s + path);
    for (const pugi::xpath_node& object : m_objXml->SelectNodes(u"//OBJ[@ID]"_s))
        m_objects[QString::fromUtf8(object.node().attribute("ID").value())].push_back(object.node());
}

pugi::xpath_node clsUI_DefWrapper::selectBelowObject(
    const QString& objectId, const QString& query, pugi::xpath_variable_set& variables)
{
    const auto objects = m_objects.constFind(objectId);
    if (objects == m_objects.constEnd())
        return {};
    std::vector<pugi::xpath_node> found;
    for (const pugi::xml_node& object : *objects)
        if (const pugi::xpath_node hit = m_objXml->SelectSingleNode(object, query, &variables))
            found.push_back(hit);
    // No hit or a single one needs no ordering. This also covers repeated IDs where just one of
    // the elements holds the definition.
    if (found.size() < 2)
        return found.empty() ? pugi::xpath_node() : found.front();
    // Object types of the same ID may appear more than once; the answer is the first in
    // the document.
    return pugi::xpath_node_set(found.data(), found.data() + found.size()).first();
}

QString clsUI_DefWrapper::GetUIAttributeValue(
    const QString& strObjectID, const QString& strPDMAttrID, const QString& strNodeAttrName)
{
    try {
        pugi::xpath_variable_set variables;
        bind(variables, "attribute", strPDMAttrID);
        bind(variables, "name", strNodeAttrName);
        // The query has no leading slash, so it starts at the OBJ element passed as context; an
        // absolute path would search the whole document and defeat the index. name() compares the
        // attribute name with its prefix, if it has one.
        const pugi::xpath_node found
            = selectBelowObject(strObjectID, u"ATTRS/ATTR[@ID=$attribute]/@*[name()=$name]"_s, variables);
        return found ? QString::fromUtf8(found.attribute().value()) : QString();
    } catch (...) {
        return {};
    }
}

std::optional<KeyedList> clsUI_DefWrapper::GetLinkAttributeValuesCol(
    const QString& strObjectID, const QString& strLinkType, const QString& strAttrID)
{
    try {
        pugi::xpath_variable_set variables;
        bind(variables, "link", strLinkType);
        bind(variables, "attribute", strAttrID);
        const pugi::xpath_node found = selectBelowObject(
            strObjectID, u"LINKS/LINK_DEF[@ID = $link]/ATTRS/ATTR[@ID=$attribute]"_s, variables);
        if (!found.node())
            return std::nullopt;
        KeyedList values;
        // Keys drop the prefix, so "x:ID" and "ID" on one element share a key; a failure from add
        // ends in the handler below, and the caller gets nothing rather than a partial list.
        for (const pugi::xml_attribute& a : found.node().attributes())
            values.add(QString::fromUtf8(a.value()), localName(a.name()));
        return values;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vexa

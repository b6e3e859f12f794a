#pragma once

#include "foundation/Types.h"

#include <QHash>
#include <QString>

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace vexa {

class clsXmlWrapper;

// How the host client presents objects, their attributes and their links: the UI
// definition file "ui_def.xml" of the download folder, loaded once when the wrapper is
// created; its object types are indexed then, so that a look-up reads one object type's
// definitions rather than the whole file. Look-ups never raise; they answer the empty
// text or nothing.
class clsUI_DefWrapper {
public:
    // LoadUIDefinition. Raises the program's error (kVexaErrorNumber) with the description
    // " Can not load file :" followed by the path when the file does not load, and error
    // 429 when the XML helper cannot be created.
    clsUI_DefWrapper();
    ~clsUI_DefWrapper();
    clsUI_DefWrapper(const clsUI_DefWrapper&) = delete;
    clsUI_DefWrapper& operator=(const clsUI_DefWrapper&) = delete;

    // The presentation attribute strNodeAttrName ("UI_T") of the attribute strPDMAttrID of
    // the object type strObjectID; the empty text when the file holds none.
    QString GetUIAttributeValue(
        const QString& strObjectID, const QString& strPDMAttrID, const QString& strNodeAttrName);
    // Every XML attribute of the definition of the link attribute strAttrID (link type
    // strLinkType of strObjectID), keyed by its local name, in document order; nothing when
    // the file holds no such definition.
    std::optional<KeyedList> GetLinkAttributeValuesCol(
        const QString& strObjectID, const QString& strLinkType, const QString& strAttrID);

private:
    void LoadUIDefinition();
    // The first node, in document order, that the query selects below any OBJ element
    // whose ID is objectId.
    pugi::xpath_node selectBelowObject(
        const QString& objectId, const QString& query, pugi::xpath_variable_set& variables);

    std::unique_ptr<clsXmlWrapper> m_objXml;
    // Every OBJ element by its ID, in document order.
    QHash<QString, std::vector<pugi::xml_node>> m_objects;
};

} // namespace vexa

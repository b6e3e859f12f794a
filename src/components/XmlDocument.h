#pragma once

#include "components/Registry.h"

#include <QString>

#include <pugixml.hpp>

namespace vexa {

// The host's XML helper component behind clsXmlWrapper: a document that loads a file,
// answers path queries and gives its text. Nodes are pugixml nodes of document().
class IXmlDocument : public IComponent {
public:
    // True when the file was loaded; otherwise errorText may say why.
    virtual bool load(const QString& path, QString& errorText) = 0;
    virtual pugi::xml_document& document() = 0;
    // The whole document as text.
    virtual QString xmlText() = 0;
};

} // namespace vexa

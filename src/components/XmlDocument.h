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

    // The first node matching an XPath query, or an empty node. Raises error 5 for a
    // query that does not compile or does not select nodes.
    pugi::xpath_node selectSingleNode(const QString& query)
    {
        try {
            return document().select_node(query.toUtf8().constData());
        } catch (const pugi::xpath_exception& e) {
            throw badQuery(query, e);
        }
    }
    // Every matching node in document order; size() and 0-based operator[].
    pugi::xpath_node_set selectNodes(const QString& query)
    {
        try {
            return document().select_nodes(query.toUtf8().constData());
        } catch (const pugi::xpath_exception& e) {
            throw badQuery(query, e);
        }
    }

private:
    static VexaError badQuery(const QString& query, const pugi::xpath_exception& e)
    {
        return VexaError(errc::InvalidArgument,
            QStringLiteral("The path query \"%1\" is not valid: %2").arg(query, QString::fromUtf8(e.what())));
    }
};

} // namespace vexa

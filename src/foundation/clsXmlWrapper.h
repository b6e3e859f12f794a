#pragma once

#include <QString>

#include <pugixml.hpp>

#include <memory>

namespace vexa {

class IXmlDocument;

// The XML document the metadata look-ups and the regional formatting work on: the host's
// XML helper component (velmxml.XmlDocument), created with the wrapper and released with
// it. Path queries take their values as XPath variables ($name), never pasted into the
// query text, so a value can only be compared, not change what the query selects.
class clsXmlWrapper {
public:
    // Raises error 429 when the XML helper cannot be created.
    clsXmlWrapper();
    ~clsXmlWrapper();
    clsXmlWrapper(const clsXmlWrapper&) = delete;
    clsXmlWrapper& operator=(const clsXmlWrapper&) = delete;

    // True when the file was loaded; errorText is cleared first and may say why not.
    bool LoadXmlFile(const QString& path, QString& errorText);
    // The first node the query selects, or an empty node. Raises error 5 for a query that
    // does not compile or uses a variable the set lacks.
    pugi::xpath_node SelectSingleNode(const QString& query, pugi::xpath_variable_set* variables = nullptr);
    // The same with a node of the document as the query's context.
    pugi::xpath_node SelectSingleNode(
        const pugi::xml_node& context, const QString& query, pugi::xpath_variable_set* variables = nullptr);
    // Every node the query selects, in document order (size() and 0-based operator[]).
    pugi::xpath_node_set SelectNodes(const QString& query, pugi::xpath_variable_set* variables = nullptr);
    // The whole document as text.
    QString GetXmlText();

    pugi::xml_document& document();

private:
    pugi::xpath_query compile(const QString& query, pugi::xpath_variable_set* variables) const;

    std::unique_ptr<IXmlDocument> m_objXml;
};

} // namespace vexa

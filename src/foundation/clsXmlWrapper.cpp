/*
 * Runs XPath queries on a document held by an XML component that is created with the wrapper. Each
 * query is compiled first and then evaluated, against the whole document or a given node, and
 * pugixml's exceptions from both steps become error 5 with the query in the text. A file has to be
 * loaded before queries can find its content.
 */
#include "foundation/clsXmlWrapper.h"

#include "components/ClassNames.h"
#include "components/XmlDocument.h"

using namespace Qt::StringLiterals;

namespace vexa {

clsXmlWrapper::clsXmlWrapper()
    : m_objXml(CreateObject<IXmlDocument>(classname::XmlDocument))
{
}

clsXmlWrapper::~clsXmlWrapper() = default;

bool clsXmlWrapper::LoadXmlFile(const QString& path, QString& errorText)
{
    errorText.clear();
    return m_objXml->load(path, errorText);
}

pugi::xpath_query clsXmlWrapper::compile(const QString& query, pugi::xpath_variable_set* variables) const
{
    try {
        // The query keeps a pointer to the variable set; the caller's set outlives it, since
        // the query is evaluated before the call returns.
        return pugi::xpath_query(query.toUtf8().constData(), variables);
    } catch (const pugi::xpath_exception& e) {
        // Both values go into one arg call, so a percent sign followed by a digit inside the query
        // is not taken for a placeholder.
        throw VexaError(errc::InvalidArgument,
            u"The path query \"%1\" is not valid: %2"_s.arg(query, QString::fromUtf8(e.what())));
    }
}

pugi::xpath_node clsXmlWrapper::SelectSingleNode(const QString& query, pugi::xpath_variable_set* variables)
{
    return SelectSingleNode(m_objXml->document(), query, variables);
}

// A relative query starts at context, while one beginning with a slash starts at the root of the
// document that context belongs to.
pugi::xpath_node clsXmlWrapper::SelectSingleNode(
    const pugi::xml_node& context, const QString& query, pugi::xpath_variable_set* variables)
{
    const pugi::xpath_query compiled = compile(query, variables);
    // A query can compile and still yield no node set: count(//OBJ) gives a number, which pugixml
    // rejects only at this step.
    try {
        return compiled.evaluate_node(context);
    } catch (const pugi::xpath_exception& e) {
        throw VexaError(errc::InvalidArgument,
            u"The path query \"%1\" selects no nodes: %2"_s.arg(query, QString::fromUtf8(e.what())));
    }
}

pugi::xpath_node_set clsXmlWrapper::SelectNodes(const QString& query, pugi::xpath_variable_set* variables)
{
    const pugi::xpath_query compiled = compile(query, variables);
    try {
        return compiled.evaluate_node_set(m_objXml->document());
    } catch (const pugi::xpath_exception& e) {
        throw VexaError(errc::InvalidArgument,
            u"The path query \"%1\" selects no nodes: %2"_s.arg(query, QString::fromUtf8(e.what())));
    }
}

QString clsXmlWrapper::GetXmlText()
{
    return m_objXml->xmlText();
}

pugi::xml_document& clsXmlWrapper::document()
{
    return m_objXml->document();
}

} // namespace vexa

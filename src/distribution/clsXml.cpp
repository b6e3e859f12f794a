/*
 * Loads an XML document from a file or a string and looks up texts in it with XPath. Both loads
 * fill the one document behind objXml(), which the getters then read, so a load has to succeed
 * first: on an empty document a section getter raises error 91. The section getters pass their own
 * query and the key to sectionText(), while GetNodeText() runs a whole query from its caller.
 * Either way the first match becomes plain text through textOf().
 */
#include "distribution/clsXml.h"

#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"

#include <QByteArray>
#include <QFile>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// The text of a node and all its descendants, as a document object model reports it.
void appendText(const pugi::xml_node& node, std::string& out)
{
    // Document order keeps the text of a nested element in its place between its neighbours.
    // Comments and processing instructions add nothing.
    for (const pugi::xml_node& child : node.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            out += child.value();
            break;
        case pugi::node_element:
            appendText(child, out);
            break;
        default:
            break;
        }
    }
}

QString textOf(const pugi::xml_node& node)
{
    // A query can select a text node itself, for example with text(). Such a node has no children,
    // so its own value is the answer.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return QString::fromUtf8(node.value());
    std::string out;
    appendText(node, out);
    return QString::fromUtf8(out);
}

// Blanks around a key are not part of the element name ("BTN_BACK ").
QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // With two blanks, A and one blank, begin stops at 2 and end at 3, which leaves A. Text of
    // blanks only gives an empty string.
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

[[noreturn]] void raiseNoMatch(const QString& what)
{
    throw VexaError(91, u"Object variable or With block variable not set: nothing matches %1"_s.arg(what));
}

} // namespace

clsXml::clsXml() = default;
clsXml::~clsXml() = default;

pugi::xml_document& clsXml::objXml()
{
    // Created on first use, so the reference is valid even before a load. Later loads reset this
    // same object, which invalidates nodes taken from it earlier.
    if (!m_doc)
        m_doc = std::make_unique<pugi::xml_document>();
    return *m_doc;
}

bool clsXml::LoadFile(const QString& path)
{
    pugi::xml_document& doc = objXml();
    // Emptied before the path check, so a refused load cannot leave the previous document's texts
    // in use.
    doc.reset();
    if (path.isEmpty())
        return false;
    const pugi::xml_parse_result result = doc.load_file(QFile::encodeName(path).constData());
    if (!result) {
        // A half-parsed document must not look like a loaded one.
        doc.reset();
        return false;
    }
    return true;
}

bool clsXml::LoadText(const QString& text)
{
    pugi::xml_document& doc = objXml();
    doc.reset();
    const QByteArray utf8 = text.toUtf8();
    // The encoding is known here, so it is stated and not detected. load_buffer copies the bytes,
    // so utf8 need not outlive the call.
    const pugi::xml_parse_result result
        = doc.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        doc.reset();
        return false;
    }
    return true;
}

QString clsXml::GetNodeText(const QString& query)
{
    pugi::xpath_node_set found;
    try {
        // Throws for a malformed query and also for one whose result is not a node set.
        found = objXml().select_nodes(query.toUtf8().constData());
    } catch (const pugi::xpath_exception& e) {
        throw VexaError(kVexaErrorNumber,
            u"The path query %1 is not valid: %2"_s.arg(query, QString::fromUtf8(e.what())));
    }
    if (found.empty())
        raiseNoMatch(query);
    return textOf(found.first().node());
}

QString clsXml::sectionText(const char* query, const QString& key)
{
    // The key travels as a variable, so no key can change what the query selects.
    pugi::xpath_variable_set vars;
    // Must be set before the query is compiled, because a query that names an unknown variable
    // throws. The name comparison is exact, so case counts, and an empty key matches no element.
    vars.set("key", trimBlanks(key).toUtf8().constData());
    const pugi::xpath_query compiled(query, &vars);
    const pugi::xpath_node_set found = compiled.evaluate_node_set(objXml());
    if (found.empty())
        raiseNoMatch(key);
    return textOf(found.first().node());
}

QString clsXml::GetLanguage()
{
    return GetNodeText(u"//RESOURCES/LANGUAGE"_s);
}

QString clsXml::GetLabel(const QString& key)
{
    return sectionText("//RESOURCES//LABELS//*[name()=$key]", key);
}

QString clsXml::GetButton(const QString& key)
{
    return sectionText("//RESOURCES//BUTTONS//*[name()=$key]", key);
}

QString clsXml::GetGridText(const QString& key)
{
    return sectionText("//RESOURCES//GRID//*[name()=$key]", key);
}

QString clsXml::GetProgressBarText(const QString& key)
{
    return sectionText("//RESOURCES//PROGRESS_BAR//*[name()=$key]", key);
}

QString clsXml::GetMessage(const QString& key)
{
    return modGlobal::DecodeResourceText(sectionText("//RESOURCES//MESSAGES//*[name()=$key]", key));
}

QString clsXml::GetFrameText(const QString& key)
{
    return sectionText("//RESOURCES//FRAMES//*[name()=$key]", key);
}

QString clsXml::GetDialogText(const QString& key)
{
    return sectionText("//RESOURCES//DIALOGS//*[name()=$key]", key);
}

QString clsXml::GetMenuText(const QString& key)
{
    return sectionText("//RESOURCES//MENUS//*[name()=$key]", key);
}

QString clsXml::GetCheckBoxText(const QString& key)
{
    return sectionText("//RESOURCES//CHK_BOX//*[name()=$key]", key);
}

QString clsXml::GetFont(const QString& key)
{
    // Single steps from the root: the key must be a direct child of FONTS, whereas the queries
    // with // accept it at any depth.
    return sectionText("/RESOURCES/FONTS/*[name()=$key]", key);
}

QString clsXml::GetMiscText(const QString& key)
{
    return sectionText("/RESOURCES/MISCELLANEOUS/*[name()=$key]", key);
}

QString clsXml::GetTrellisText(const QString& key)
{
    return sectionText("/RESOURCES/TRELLIS/*[name()=$key]", key);
}

} // namespace vexa

#include "foundation/clsXml.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/XmlLimits.h"
#include "foundation/modGlobal.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// The text of a node and all its descendants, as a document object model reports it:
// every text and CDATA node below it in document order, walked without recursion.
void appendText(const pugi::xml_node& node, std::string& out)
{
    pugi::xml_node at = node.first_child();
    while (at) {
        if (at.type() == pugi::node_pcdata || at.type() == pugi::node_cdata)
            out += at.value();
        if (at.type() == pugi::node_element && at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at != node && !at.next_sibling())
            at = at.parent();
        if (at == node)
            break;
        at = at.next_sibling();
    }
}

QString textOf(const pugi::xml_node& node)
{
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return QString::fromUtf8(node.value());
    std::string out;
    appendText(node, out);
    return QString::fromUtf8(out);
}

[[noreturn]] void raiseNoMatch(const QString& what)
{
    throw VexaError(91,
        resTextOr(
            u"MSG_ERR_NO_MATCH"_s, u"Object variable or With block variable not set: nothing matches %1"_s)
            .arg(what));
}

} // namespace

clsXml::clsXml() = default;
clsXml::~clsXml() = default;

pugi::xml_document& clsXml::objXml()
{
    if (!m_doc)
        m_doc = std::make_unique<pugi::xml_document>();
    return *m_doc;
}

bool clsXml::LoadFile(const QString& path)
{
    pugi::xml_document& doc = objXml();
    doc.reset();
    if (path.isEmpty())
        return false;
    // A document that does not parse, is too large or too deep leaves objXml empty.
    return bool(limits::loadXmlFile(doc, path));
}

bool clsXml::LoadText(const QString& text)
{
    return parseText(text, pugi::parse_default);
}

bool clsXml::parseText(const QString& text, unsigned int options)
{
    pugi::xml_document& doc = objXml();
    doc.reset();
    return bool(limits::loadXml(doc, text.toUtf8(), options, pugi::encoding_utf8));
}

QString clsXml::GetNodeText(const QString& query)
{
    pugi::xpath_node_set found;
    try {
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
    vars.set("key", modGlobal::TrimBlanks(key).toUtf8().constData());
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

// Recipient documents -----------------------------------------------------------------

namespace {

// Plain texts go into the documents escaped; the subjects, sizes, links and bodies that
// the dialogs hand over, the address-list text and the location markup are markup already.
QString esc(const QString& plain)
{
    return modGlobal::EncodeXmlText(plain);
}

// A text node in markup form: its text with & < > written as entities.
QString markupOfText(const char* value)
{
    QString t = QString::fromUtf8(value);
    t.replace(u'&', u"&amp;"_s);
    t.replace(u'<', u"&lt;"_s);
    t.replace(u'>', u"&gt;"_s);
    return t;
}

// The item rule: no children gives the empty text; otherwise the first child decides, a
// text giving its markup and an element a list of the items of all children. Returns true
// for a list, whose items the caller then reads.
bool appendLeaf(NestedList& list, const pugi::xml_node& node)
{
    const pugi::xml_node first = node.first_child();
    if (!first) {
        list.append(QString());
        return false;
    }
    if (first.type() != pugi::node_element) {
        list.append(markupOfText(first.value()));
        return false;
    }
    return true;
}

// The item of node appended to list, read level by level without recursion.
void appendItem(NestedList& list, const pugi::xml_node& node)
{
    if (!appendLeaf(list, node))
        return;
    struct Level {
        pugi::xml_node next;
        NestedList items;
    };
    std::vector<Level> open;
    open.push_back({node.first_child(), {}});
    while (!open.empty()) {
        if (!open.back().next) {
            NestedList done = std::move(open.back().items);
            open.pop_back();
            (open.empty() ? list : open.back().items).append(std::move(done));
            continue;
        }
        const pugi::xml_node child = open.back().next;
        open.back().next = child.next_sibling();
        if (appendLeaf(open.back().items, child))
            open.push_back({child.first_child(), {}});
    }
}

struct StringWriter final : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

QString markupOf(const pugi::xml_node& node)
{
    StringWriter writer;
    node.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromUtf8(writer.out);
}

// Undoes one level of escaping in a single pass, so that a text that itself reads "&lt;"
// survives being saved and read back.
QString decodeOnce(const QString& markup)
{
    static const std::pair<QString, QChar> entities[] = {
        {u"&amp;"_s, u'&'}, {u"&lt;"_s, u'<'}, {u"&gt;"_s, u'>'}, {u"&apos;"_s, u'\''}, {u"&quot;"_s, u'"'}};
    QString out;
    out.reserve(markup.size());
    for (qsizetype i = 0; i < markup.size();) {
        bool replaced = false;
        if (markup.at(i) == u'&') {
            for (const auto& [entity, c] : entities) {
                if (QStringView(markup).mid(i).startsWith(entity)) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += markup.at(i++);
    }
    return out;
}

// The first node that a path of element names selects below node, in document order.
pugi::xml_node firstByNames(const pugi::xml_node& node, const QStringList& names, qsizetype at)
{
    if (at == names.size())
        return node;
    const QByteArray name = names.at(at).toUtf8();
    for (const pugi::xml_node& child : node.children(name.constData()))
        if (const pugi::xml_node found = firstByNames(child, names, at + 1))
            return found;
    return {};
}

} // namespace

void clsXml::InitAddressList()
{
    strXml = u"<ADDRESS_LIST> </ADDRESS_LIST>"_s;
}

void clsXml::AddAddress(const QString& kind, const QString& name, const QString& address)
{
    strXml += u"<RECIPIENT><TO_CC>"_s + esc(kind) + u"</TO_CC><NAME>"_s + esc(name) + u"</NAME><ADDRESS>"_s
        + esc(address) + u"</ADDRESS></RECIPIENT>"_s;
}

void clsXml::CloseAddressList()
{
    strXml = u"<ADDRESS_LIST>"_s + strXml + u"</ADDRESS_LIST>"_s;
}

QString clsXml::BuildRecipientXml(const QString& to, const QString& location, const QString& notify,
    const QString& method, const QString& addressList, const QString& locationMarkup, const QString& bpType,
    const QString& notiEmailAddress, const QString& notiSubject, const QString& notiLink,
    const QString& notiMessage, const QString& msgEmailAddress, const QString& msgSubject,
    const QString& msgSize, const QString& msgMessage)
{
    return u"<RECIPIENTS><TO>"_s + esc(to) + u"</TO><LOCATION>"_s + esc(location) + u"</LOCATION><NOTIFY>"_s
        + esc(notify) + u"</NOTIFY><METHOD>"_s + esc(method) + u"</METHOD>"_s + addressList
        + u"<MESSAGE><EMAIL_ADDRESS>"_s + esc(msgEmailAddress) + u"</EMAIL_ADDRESS><SUBJECT>"_s + msgSubject
        + u"</SUBJECT><SIZE>"_s + msgSize + u"</SIZE><SPLIT></SPLIT><MESSAGE>"_s + msgMessage
        + u"</MESSAGE></MESSAGE><NOTIFICATION><EMAIL_ADDRESS>"_s + esc(notiEmailAddress)
        + u"</EMAIL_ADDRESS><SUBJECT>"_s + notiSubject + u"</SUBJECT><LINK>"_s + notiLink
        + u"</LINK><MESSAGE>"_s + notiMessage + u"</MESSAGE></NOTIFICATION>"_s + locationMarkup
        + u"<BP_TYPE>"_s + esc(bpType) + u"</BP_TYPE></RECIPIENTS>"_s;
}

QString clsXml::BuildTrellisRecipientXml(const QString& to, const QString& cc, const QString& location,
    const QString& method, const QString& bpType, const QString& serverName, const QString& port,
    const QString& senderName, const QString& senderPassword, const QString& projectId,
    const QString& fileUrl)
{
    return u"<RECIPIENTS><TO>"_s + esc(to) + u"</TO><CC>"_s + esc(cc) + u"</CC><LOCATION>"_s + esc(location)
        + u"</LOCATION><METHOD>"_s + esc(method) + u"</METHOD><BP_TYPE>"_s + esc(bpType)
        + u"</BP_TYPE><TRELLIS><SERVER_NAME>"_s + esc(serverName) + u"</SERVER_NAME><PORT_NUM>"_s + esc(port)
        + u"</PORT_NUM><SENDER_NAME>"_s + esc(senderName) + u"</SENDER_NAME><SENDER_PASSWORD>"_s
        + esc(senderPassword) + u"</SENDER_PASSWORD><PROJECT_ID>"_s + esc(projectId)
        + u"</PROJECT_ID><FILE_URL>"_s + esc(fileUrl) + u"</FILE_URL></TRELLIS></RECIPIENTS>"_s;
}

NestedList clsXml::XmlToCollection(const QString& text)
{
    NestedList result;
    // Line breaks stay as the fragment holds them (CR LF in mail bodies), not turned into LF.
    if (!parseText(text, pugi::parse_default & ~pugi::parse_eol))
        return result;
    for (const pugi::xml_node& top : objXml().children())
        for (const pugi::xml_node& child : top.children())
            appendItem(result, child);
    return result;
}

QString clsXml::xmlText()
{
    return markupOf(objXml());
}

NestedList clsXml::DecodeRecentRecipients(const NestedList& collection)
{
    NestedList entries;
    for (int i = 1; i <= collection.count(); ++i) {
        if (!collection.isList(i))
            continue;
        const NestedList& item = collection.list(i);
        NestedList entry;
        for (int field = 1; field <= 3; ++field)
            entry.append(
                field <= item.count() && !item.isList(field) ? decodeOnce(item.text(field)) : QString());
        entries.append(std::move(entry));
    }
    return entries;
}

void clsXml::SaveRecentRecipients(const NestedList& entries, const QString& path)
{
    QString text = u"<RECIPIENTS>"_s;
    for (int i = 1; i <= std::min(4, entries.count()); ++i) {
        const NestedList& entry = entries.list(i);
        text += u"<RECIPIENT><ID>"_s + esc(entry.text(1)) + u"</ID><TYPE>"_s + esc(entry.text(2))
            + u"</TYPE><EMAIL_ADDRESS>"_s + esc(entry.text(3)) + u"</EMAIL_ADDRESS></RECIPIENT>"_s;
    }
    text += u"</RECIPIENTS>"_s;
    if (!LoadText(text))
        return;

    // The new list is written beside the old file and renamed over it when complete, so a
    // failed save leaves the old list whole. A read-only old file is still replaced.
    QFile old(path);
    if (old.exists() && !(old.permissions() & QFileDevice::WriteOwner))
        old.setPermissions(old.permissions() | QFileDevice::WriteOwner);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    const QByteArray bytes = text.toUtf8();
    // Unbuffered, so that a short write (a full disk) is seen here: a buffered QSaveFile
    // commits a short file without an error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw VexaError(75,
            resTextOr(u"MSG_ERR_PATH_ACCESS"_s, u"Path/File access error: %1: %2"_s)
                .arg(path, file.errorString()));
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            throw VexaError(61,
                resTextOr(u"MSG_ERR_WRITE_FAILURE"_s, u"Disk full or write failure: %1: %2"_s)
                    .arg(path, file.errorString()));
        done += n;
    }
    if (!file.commit())
        throw VexaError(75,
            resTextOr(u"MSG_ERR_PATH_ACCESS"_s, u"Path/File access error: %1: %2"_s)
                .arg(path, file.errorString()));
}

QString clsXml::GetLocationXml(const QString& text, int position)
{
    if (!LoadText(text))
        return {};
    const pugi::xpath_node_set found = objXml().select_nodes("//xml/location");
    if (position < 1 || size_t(position) > found.size())
        return {};
    return markupOf(found[size_t(position) - 1].node());
}

QString clsXml::JoinAttributeValues(const QString& path)
{
    const QString notRetrieved = u"Email Not Retrieved"_s;
    const pugi::xml_node root = objXml().document_element();
    if (!root)
        return notRetrieved;
    const QStringList names = path.split(u'/');
    QString result;
    for (const pugi::xml_node& child : root.children()) {
        const pugi::xml_node found = firstByNames(child, names, 0);
        if (!found || !found.first_attribute())
            return notRetrieved;
        result += QString::fromUtf8(found.first_attribute().value()) + u' ';
    }
    return result;
}

} // namespace vexa

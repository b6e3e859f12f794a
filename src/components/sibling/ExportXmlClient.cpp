/*
 * Builds XML requests, posts them to the application server's export service and turns the XML
 * answers into lists. Each operation goes through post, which hands back either a parsed document
 * or the reason there is none. The operation then decides what a missing answer means: an empty
 * result, or the exception of noAnswer. A refused or malformed access token raises from post
 * itself, whatever the operation. The class keeps no state of its own between calls, so no
 * operation depends on an earlier one.
 */
#include "components/sibling/ExportXmlClient.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/TransferComponents.h"
#include "components/transfer/HttpAdapter.h"
#include "foundation/ProcessState.h"
#include "foundation/XmlLimits.h"
#include "foundation/modGlobal.h"

#include <pugixml.hpp>

#include <optional>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

using modGlobal::EncodeXmlText;

// post fills either doc or error. The text is stored before it is parsed, so it is there even when
// the parser turns it down.
struct Answer {
    std::optional<pugi::xml_document> doc; // absent: no usable answer
    QString text; // the answer as it came
    QString error; // why there is none
};

// A refusal that no retry or other setup mends: no token, a token refused or malformed.
// Told for what it is, with what to do, instead of as a missing answer.
std::optional<QString> accessProblem(qint32 number, const QString& server, quint16 port, const QString& body)
{
    if (number == HttpAdapter::kMalformedToken)
        return HostAccessToken::malformedText();
    // Any other number, 0 included, is no access problem and is left to post.
    if (number != 401 && number != 403)
        return std::nullopt;
    const QString where = server + u':' + QString::number(port);
    QString text;
    if (number == 403) {
        text = resTextOr(u"MSG_APPSERVER_FORBIDDEN"_s,
            u"The application server %1 does not allow this request with the access token in the host's "
            "Connection.xml (HTTP 403). Please ask your administrator for an access token of your own user "
            "(vexa-appserver --issue-token) and put it into Connection.xml as the setting AccessToken."_s);
    } else if (HostAccessToken::read().given()) {
        // A 401 while a token is configured calls for a new token; the branch below asks for a
        // first one.
        text = resTextOr(u"MSG_APPSERVER_TOKEN_REFUSED"_s,
            u"The application server %1 does not accept the access token in the host's Connection.xml "
            "(HTTP 401). Please ask your administrator for a new access token (vexa-appserver "
            "--issue-token) and put it into Connection.xml as the setting AccessToken."_s);
    } else {
        text = resTextOr(u"MSG_APPSERVER_NO_TOKEN"_s,
            u"The application server %1 refused the request because no access token was sent (HTTP 401). "
            "Please ask your administrator for an access token (vexa-appserver --issue-token) and put it "
            "into the host's Connection.xml as the setting AccessToken."_s);
    }
    // The place is filled before the server's words are appended, so a "%1" in its reply stays
    // plain text.
    text = text.arg(where);
    // The server's own words follow, for the administrator.
    QString reason = body.left(300).trimmed();
    // The trim has removed leading line breaks, so what is cut here follows a line with text:
    // "token expired", a break and "id 7" leave "token expired".
    if (const qsizetype nl = reason.indexOf(u'\n'); nl >= 0)
        reason = reason.left(nl).trimmed();
    // A reply that starts with "<" is markup, such as an HTML error page, and would be unreadable
    // in a message.
    if (!reason.isEmpty() && !reason.startsWith(u'<'))
        text += u" ("_s + reason + u')';
    return text;
}

// Posts one operation to the export service and parses the XML answer.
Answer post(const QString& operation, const QString& request)
{
    // Apart from an access refusal, failures in here come back as answer.error, exceptions of the
    // adapter included, so that each caller can decide whether a missing answer matters.
    Answer answer;
    // Filled inside the try block but thrown after it: the catch-all would otherwise turn the
    // refusal into an ordinary error text, and IGetSetups would just return no names.
    std::optional<QString> refused;
    try {
        QString server;
        quint16 port = 0;
        modGlobal::GetServerName(server, port);
        if (server.trimmed().isEmpty() || port == 0) {
            answer.error = resTextOr(u"MSG_APPSERVER_NOT_NAMED"_s,
                u"The host names no application server (ServerName and PortNumber)."_s);
            return answer;
        }
        auto adapter = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
        qint32 number = 0;
        QString text;
        // number stays 0 on success; otherwise it holds an HTTP status such as 401 or a number of
        // the adapter's own, and text the description.
        answer.text = adapter->PostInfo(server, port, u"/Export/"_s + operation, request, number, text);
        refused = accessProblem(number, server, port, answer.text);
        if (number != 0 && !refused) {
            answer.error = text;
            return answer;
        }
        if (!refused) {
            pugi::xml_document doc;
            const limits::XmlLoad parsed = limits::loadXml(
                doc, answer.text.toUtf8(), pugi::parse_default, pugi::encoding_auto, limits::kMaxAnswerBytes);
            if (!parsed) {
                answer.error = resTextOr(u"MSG_APPSERVER_NO_XML"_s,
                    u"The application server %1:%2 answered %3 with no XML: the answer %4."_s)
                                   .arg(server, QString::number(port), operation, parsed.problem);
                return answer;
            }
            // The one place that sets doc, reached after a successful parse, so callers never see
            // a half-read tree. The document is moved because pugixml documents cannot be copied.
            answer.doc.emplace(std::move(doc));
        }
    } catch (...) {
        answer.error = toVexaError(std::current_exception()).description;
    }
    if (refused)
        throw VexaError(kVexaErrorNumber, *refused);
    return answer;
}

// For operations whose empty result would pass for a real answer. It never returns, so callers use
// the document after it without testing again.
[[noreturn]] void noAnswer(const QString& operation, const Answer& answer)
{
    throw VexaError(kVexaErrorNumber,
        resTextOr(u"MSG_APPSERVER_NO_ANSWER"_s, u"The export service gave no answer to %1: %2"_s)
            .arg(operation, answer.error));
}

// A missing attribute, or a null node, gives an empty text, so absent and empty look the same to
// the caller.
QString attr(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

QString childText(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.child(name).text().get());
}

// KeyedList::add takes the value first and the key second. With "Format", "DATE" and "ISO" the
// entry holds DATE under Format and ISO under Value, the keys that BuildExportRequest reads back.
KeyedList pair(const QString& firstKey, const QString& first, const QString& value)
{
    KeyedList entry;
    entry.add(first, firstKey);
    entry.add(value, u"Value"_s);
    return entry;
}

// The host's connection knows who exports: cell (1,0) the user, cell (1,2) the project.
void connectionUser(QString& user, QString& project)
{
    attempt([&] {
        auto connect = CreateObject<zididara2::IConnect>(classname::Connect);
        const Table details = connect->ConnectionDetails();
        // Without a row 1 both texts stay as the caller set them. IGetExportRequest passes them in
        // empty, so its request then goes out without a user name.
        if (!details || details->rows() < 2)
            return;
        user = details->cell(1, 0);
        if (details->columns() > 2)
            project = details->cell(1, 2);
    });
}

// A dataset path from the server must end in a plain file name: the caller downloads it
// into a flat folder under that name.
bool plainLastSegment(const QString& path)
{
    const QString name = modGlobal::GetFileName(path);
    try {
        // The name has to come through unchanged: one that SafeRemoteFileName alters is turned
        // down just like one it raises on.
        return modGlobal::SafeRemoteFileName(name) == name;
    } catch (const VexaError&) {
        return false;
    }
}

} // namespace

// An answer with another root element also gives an empty list, because a null pugixml node has no
// children to loop over. An access refusal still raises.
QStringList ExportXmlClient::IGetSetups()
{
    QStringList names;
    const Answer answer = post(u"Setups"_s, u"<SetupsRequest/>"_s);
    if (!answer.doc)
        return names;
    for (const pugi::xml_node& setup : answer.doc->child("SetupsResponse").children("Setup"))
        names.append(attr(setup, "name"));
    return names;
}

KeyedList ExportXmlClient::IGetSetupData(QString& setupName)
{
    KeyedList data;
    const Answer answer
        = post(u"SetupData"_s, u"<SetupDataRequest name=\"%1\"/>"_s.arg(EncodeXmlText(setupName)));
    // A null node stands both for no answer and for an unexpected root element, so a single test
    // covers the two.
    const pugi::xml_node root = answer.doc ? answer.doc->child("SetupDataResponse") : pugi::xml_node();
    if (!root)
        return data;
    KeyedList formats;
    for (const pugi::xml_node& f : root.child("Formats").children("Format"))
        formats.add(pair(u"Format"_s, attr(f, "name"), attr(f, "value")));
    KeyedList fileTypes;
    // The answer names a file type in the attribute "type", while BuildExportRequest sends it as
    // "name"; the key FileType links the two.
    for (const pugi::xml_node& t : root.child("FileTypes").children("FileType"))
        fileTypes.add(pair(u"FileType"_s, attr(t, "type"), attr(t, "value")));
    data.add(std::move(formats), u"Formats"_s);
    data.add(std::move(fileTypes), u"FileTypes"_s);
    // setupName goes out as the name asked for and comes back as the server's own. On the early
    // return above it keeps the caller's text.
    setupName = attr(root, "name");
    return data;
}

bool ExportXmlClient::IPackageExists(const QString& packageName, QString& userName)
{
    const QString operation = u"PackageExists"_s;
    // One arg call fills both places in a single pass. With chained calls, a user name containing
    // "%2" would have the package name put into it.
    const Answer answer = post(operation,
        u"<PackageExistsRequest user=\"%1\" package=\"%2\"/>"_s.arg(
            EncodeXmlText(userName), EncodeXmlText(packageName)));
    const pugi::xml_node root = answer.doc ? answer.doc->child("PackageExistsResponse") : pugi::xml_node();
    if (!root)
        noAnswer(operation, answer);
    // pugixml reads a value starting with 1, t, T, y or Y as true and a missing attribute as
    // false.
    return root.attribute("exists").as_bool();
}

// Works from its arguments alone, without contacting the server. A null table or an empty list
// still leaves its element in the request, just without entries.
QString ExportXmlClient::BuildExportRequest(const QString& reserved, const QString& userName,
    const QString& project, const QString& packageName, const QString& setupName, const QString& spaceType,
    const QString& objectType, const QString& effectiveDate, const Table& objects, const KeyedList& formats,
    const QString& requestXml, const KeyedList& fileTypes)
{
    QString xml = u"<ExportRequest>"_s;
    xml += u"<Reserved>"_s + EncodeXmlText(reserved) + u"</Reserved>"_s;
    xml += u"<User name=\"%1\" project=\"%2\"/>"_s.arg(EncodeXmlText(userName), EncodeXmlText(project));
    xml += u"<Package name=\"%1\" setup=\"%2\" spaceType=\"%3\" objectType=\"%4\" effectiveDate=\"%5\"/>"_s
               .arg(EncodeXmlText(packageName), EncodeXmlText(setupName), EncodeXmlText(spaceType),
                   EncodeXmlText(objectType), EncodeXmlText(effectiveDate));
    xml += u"<Objects>"_s;
    if (objects) {
        for (int r = 0; r < objects->rows(); ++r) {
            xml += u"<Row>"_s;
            for (int c = 0; c < objects->columns(); ++c) {
                const QString& cell = objects->cell(r, c);
                // Cell (1,0) holding "R&amp;D" goes in as it stands, since escaping it twice would
                // hand the service the entity instead of the ampersand. Row 0 is sent too, with
                // all its cells escaped here.
                xml += u"<Cell>"_s + (r > 0 && c == 0 ? cell : EncodeXmlText(cell)) + u"</Cell>"_s;
            }
            xml += u"</Row>"_s;
        }
    }
    xml += u"</Objects><Formats>"_s;
    // KeyedList positions run from 1 to count(), unlike table rows and columns, which start at 0.
    for (int i = 1; i <= formats.count(); ++i) {
        const KeyedList& f = formats.list(i);
        xml += u"<Format name=\"%1\" value=\"%2\"/>"_s.arg(
            EncodeXmlText(f.text(u"Format"_s)), EncodeXmlText(f.text(u"Value"_s)));
    }
    xml += u"</Formats><FileTypes>"_s;
    for (int i = 1; i <= fileTypes.count(); ++i) {
        const KeyedList& t = fileTypes.list(i);
        xml += u"<FileType name=\"%1\" value=\"%2\"/>"_s.arg(
            EncodeXmlText(t.text(u"FileType"_s)), EncodeXmlText(t.text(u"Value"_s)));
    }
    // The criteria travel as text: the service parses them on their own.
    xml += u"</FileTypes><Criteria>"_s + EncodeXmlText(requestXml) + u"</Criteria></ExportRequest>"_s;
    return xml;
}

KeyedList ExportXmlClient::IGetExportRequest(const QString& reserved, const QString& packageName,
    const QString& setupName, const QString& spaceType, const QString& objectType,
    const QString& effectiveDate, const Table& objects, const KeyedList& formats, const QString& requestXml,
    const KeyedList& fileTypes, QString& serverFolder)
{
    // Cleared first and filled last, so that neither a missing answer nor a rejected name leaves a
    // folder from an earlier call behind.
    serverFolder.clear();
    QString user;
    QString project;
    connectionUser(user, project);
    const Answer answer = post(u"ExportRequest"_s,
        BuildExportRequest(reserved, user, project, packageName, setupName, spaceType, objectType,
            effectiveDate, objects, formats, requestXml, fileTypes));
    const pugi::xml_node root = answer.doc ? answer.doc->child("ExportResponse") : pugi::xml_node();
    KeyedList datasets;
    if (!root)
        return datasets;
    for (const pugi::xml_node& d : root.children("Dataset")) {
        const QString name = attr(d, "name");
        // Only the last segment is judged, but the entry keeps the whole path. One bad name also
        // discards the datasets gathered before it.
        if (!plainLastSegment(name))
            return {}; // a server that names files outside the package gets no export
        KeyedList entry;
        entry.add(name, u"NAME"_s);
        datasets.add(std::move(entry));
    }
    serverFolder = attr(root, "folder");
    return datasets;
}

KeyedList ExportXmlClient::IGetLocationRequest(QString& locationsXml)
{
    const QString operation = u"Locations"_s;
    const Answer answer = post(operation, u"<LocationsRequest/>"_s);
    // The root element of this answer is literally named "xml". With no location below it the
    // answer is still valid and gives an empty list; locationsXml is untouched if this raises.
    if (!answer.doc || !answer.doc->child("xml"))
        noAnswer(operation, answer);
    locationsXml = answer.text;
    KeyedList locations;
    for (const pugi::xml_node& l : answer.doc->child("xml").children("location")) {
        const QString type = attr(l, "type");
        KeyedList address;
        // The shape of Address depends on Type: Path alone for a shared folder, URL and User for
        // any other type, so readers must look at Type first.
        if (type == u"networkSharedDir"_s) {
            address.add(childText(l, "path"), u"Path"_s);
        } else {
            address.add(childText(l, "url"), u"URL"_s);
            address.add(childText(l, "user"), u"User"_s);
        }
        KeyedList entry;
        entry.add(type, u"Type"_s);
        entry.add(childText(l, "desc"), u"Desc"_s);
        entry.add(attr(l, "name"), u"Name"_s);
        entry.add(std::move(address), u"Address"_s);
        locations.add(std::move(entry));
    }
    return locations;
}

} // namespace vexa

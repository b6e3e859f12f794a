#include "trellis/clsCommToTrellisNet.h"

#include "components/ClassNames.h"
#include "components/TransferComponents.h"
#include "components/transfer/HttpAdapter.h"
#include "foundation/ProcessState.h"
#include "foundation/XmlLimits.h"
#include "foundation/modGlobal.h"

#include <QCoreApplication>

#include <pugixml.hpp>

#include <cstring>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// The answer parsed; false when it is not XML with at least one element, or larger or
// deeper than an answer may be.
bool parseAnswer(const QString& response, pugi::xml_document& doc)
{
    return limits::loadXml(
               doc, response.toUtf8(), pugi::parse_default, pugi::encoding_utf8, limits::kMaxAnswerBytes)
        && doc.document_element();
}

// The first element of that name in document order.
pugi::xml_node firstElement(const pugi::xml_document& doc, const char* name)
{
    // Searches the whole tree, so the element may stand at any depth. Without a match the node is
    // null, and attributeText reads an empty text from it.
    return doc.find_node([name](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
    });
}

QString attributeText(const pugi::xml_node& node, const char* name)
{
    // A missing attribute and an empty one both give an empty text.
    return QString::fromUtf8(node.attribute(name).value());
}

QString notConfirmedText()
{
    return resTextOr(u"MSG_TRL_NOT_CONFIRMED"_s, u"The Trellis service did not confirm the request."_s);
}

QString refusedText(qint32 status, const QString& reason)
{
    return resTextOr(u"MSG_TRL_REFUSED"_s, u"The Trellis service refused the request (HTTP %1)."_s)
               .arg(status)
        + (reason.isEmpty() ? QString() : u' ' + reason);
}

// The first line of a plain-text answer, as the service's reason.
QString firstLineOf(const QString& answer)
{
    const QString text = answer.left(600).trimmed();
    const qsizetype nl = text.indexOf(u'\n');
    return (nl >= 0 ? text.left(nl) : text).trimmed();
}

QString quoted(const QString& value)
{
    // Names, passwords and addresses are free text; an unencoded & or < in one of them would make
    // the whole request ill-formed.
    return u"\""_s + modGlobal::EncodeXmlText(value) + u"\""_s;
}

// Leaves ExportRequest open. Each Build method adds its own content and has to close the element.
QString requestHead(const QString& requestId, const QString& memberName, const QString& password)
{
    return u"<ExportRequest>"_s + u"<RequestId id="_s + quoted(requestId) + u"/>"_s + u"<Sender name="_s
        + quoted(memberName) + u" password="_s + quoted(password) + u"/>"_s;
}

QString selectedProject(const QString& projectId)
{
    return u"<SelectedProject projectId="_s + quoted(projectId) + u"/>"_s;
}

} // namespace

QString clsCommToTrellisNet::BuildLoginRequest(const QString& memberName, const QString& password) const
{
    // Carries no project, because the projects are only learned from the answer to this request.
    return requestHead(u"LOGIN"_s, memberName, password) + u"</ExportRequest>"_s;
}

QString clsCommToTrellisNet::BuildMembersRequest(
    const QString& memberName, const QString& password, const QString& projectId) const
{
    return requestHead(u"GET_MEMBERS"_s, memberName, password) + selectedProject(projectId)
        + u"</ExportRequest>"_s;
}

QString clsCommToTrellisNet::BuildPostRequest(const QString& memberName, const QString& password,
    const QString& projectId, const QString& packageUrl, const QString& toName,
    const std::optional<QStringList>& ccNames) const
{
    QString text = requestHead(u"POST_PUBLICATION"_s, memberName, password) + selectedProject(projectId)
        + u"<Publication>"_s + u"<Package fileURL="_s + quoted(packageUrl) + u"/>"_s + u"<RecipientTo name="_s
        + quoted(toName) + u"/>"_s;
    // A missing list and an empty one give the same request, without any RecipientCC.
    if (ccNames) {
        for (const QString& cc : *ccNames)
            text += u"<RecipientCC name="_s + quoted(cc) + u"/>"_s;
    }
    return text + u"</Publication>"_s + u"</ExportRequest>"_s;
}

QString clsCommToTrellisNet::SendRequest(const QString& serverName, quint16 port, const QString& servicePath,
    const QString& request, QString& errorText)
{
    QString response;
    Outcome outcome;
    for (int attempt = 0; attempt <= 3; ++attempt) {
        // Keeps the window painted and responsive while the attempts block.
        QCoreApplication::processEvents();
        response = PostOnce(serverName, port, servicePath, request, outcome);
        // Only a request that got no answer at all is sent again: one that got any answer
        // may have been carried out, and a publication must not be posted twice.
        if (!response.isEmpty() || outcome.answered)
            break;
    }
    if (response.isEmpty() && outcome.httpStatus != 0) {
        errorText = refusedText(outcome.httpStatus, {});
        return {};
    }
    if (outcome.answered && response.isEmpty()) {
        errorText = resTextOr(u"MSG_TRL_ANSWER_CUT"_s,
                        u"The answer of the Trellis service was cut off, so it is not known whether the "
                        "request was carried out. It was not sent again."_s)
            + u" ("_s + outcome.detail + u')';
        return {};
    }
    if (!response.isEmpty()) {
        errorText = CheckResult(response);
        // A refusal never reads as success, whatever its XML says, and is told with its
        // status and the service's own reason.
        if (outcome.httpStatus != 0) {
            QString reason = errorText == LoadError ? firstLineOf(response) : errorText;
            if (reason == notConfirmedText())
                reason.clear();
            errorText = refusedText(outcome.httpStatus, reason);
        }
    }
    return response;
}

QString clsCommToTrellisNet::PostOnce(
    const QString& serverName, quint16 port, const QString& servicePath, const QString& request)
{
    Outcome outcome;
    return PostOnce(serverName, port, servicePath, request, outcome);
}

QString clsCommToTrellisNet::PostOnce(const QString& serverName, quint16 port, const QString& servicePath,
    const QString& request, qint32& httpStatus)
{
    Outcome outcome;
    const QString answer = PostOnce(serverName, port, servicePath, request, outcome);
    httpStatus = outcome.httpStatus;
    return answer;
}

QString clsCommToTrellisNet::PostOnce(const QString& serverName, quint16 port, const QString& servicePath,
    const QString& request, Outcome& outcome)
{
    outcome = Outcome();
    // Port 0 is what an unreadable port text turns into; the transfer library would take it
    // for the default port and send the member's password somewhere the user never chose.
    if (port == 0)
        return {};
    try {
        auto adapter = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
        qint32 outNumber = 0;
        QString outText;
        const QString answer = adapter->PostInfo(serverName, port, servicePath, request, outNumber, outText);
        const bool status = outNumber >= 100 && outNumber < 600;
        outcome.answered = !answer.isEmpty() || status || outNumber == HttpAdapter::kAnswerCut;
        if (status)
            outcome.httpStatus = outNumber;
        if (answer.isEmpty())
            outcome.detail = outText;
        return answer;
    } catch (...) {
        return {};
    }
}

QString clsCommToTrellisNet::CheckResult(const QString& response) const
{
    pugi::xml_document doc;
    if (!parseAnswer(response, doc))
        return LoadError;
    if (attributeText(firstElement(doc, "Result"), "id") == u"OK"_s)
        return {};
    const QString message = attributeText(firstElement(doc, "ResponseError"), "errorMessage");
    // An answer that reports no success must never read as one, even without a message.
    if (message.isEmpty())
        return notConfirmedText();
    return message;
}

bool clsCommToTrellisNet::ParseLoginResponse(
    const QString& response, Table& projects, QString& exportPath) const
{
    // Cleared before parsing, so a failed call cannot leave the projects of an earlier login
    // behind. The table is filled only at the end, when the whole answer has been read.
    projects.reset();
    exportPath.clear();
    pugi::xml_document doc;
    if (!parseAnswer(response, doc))
        return false;
    const pugi::xml_node answer = firstElement(doc, "ExportResponse");
    if (!answer)
        return false;
    std::vector<QStringList> rows;
    for (const pugi::xml_node& child : answer.children()) {
        if (child.type() != pugi::node_element)
            continue;
        // Tested before the row is added: an answer with exactly kMaxTableRows projects passes,
        // and one more rejects it as a whole instead of cutting the list short.
        if (std::strcmp(child.name(), "UserProject") == 0 && qint64(rows.size()) == limits::kMaxTableRows)
            return false;
        // Column 0 holds the project's name, column 1 its id.
        if (std::strcmp(child.name(), "UserProject") == 0)
            rows.push_back({attributeText(child, "projectName"), attributeText(child, "projectId")});
        else if (std::strcmp(child.name(), "ExportPath") == 0)
            exportPath = attributeText(child, "path");
    }
    projects = normalizedTable(TableData::fromRows(rows));
    return true;
}

bool clsCommToTrellisNet::ParseMembersResponse(const QString& response, Table& members) const
{
    members.reset();
    pugi::xml_document doc;
    if (!parseAnswer(response, doc))
        return false;
    const pugi::xml_node answer = firstElement(doc, "ExportResponse");
    if (!answer)
        return false;
    std::vector<QStringList> rows;
    // Visits only direct children of that name; other elements are ignored.
    for (const pugi::xml_node& child : answer.children("UserMember")) {
        if (qint64(rows.size()) == limits::kMaxTableRows)
            return false;
        // The first three columns stay empty, so the name stands in column 3, followed by company,
        // phone and e-mail. Each value gets a trailing blank: a phone of 12 becomes "12 ", and a
        // missing attribute a single blank.
        rows.push_back({QString(), QString(), QString(), attributeText(child, "name") + u' ',
            attributeText(child, "company") + u' ', attributeText(child, "phone") + u' ',
            attributeText(child, "e_mail") + u' '});
    }
    members = normalizedTable(TableData::fromRows(rows));
    return true;
}

} // namespace vexa

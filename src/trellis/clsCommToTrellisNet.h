#pragma once

#include "foundation/Types.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// The requests to the Trellis collaboration service: LOGIN, GET_MEMBERS and
// POST_PUBLICATION, posted through DornHttpAdapter to the service path on a server of the
// connections list. A server name written "https://host" is reached over TLS with the
// certificate verified; a plain name over HTTP.
class clsCommToTrellisNet {
public:
    inline static const QString ServicePath = QStringLiteral("Trellis/ExportToTrellis");
    // CheckResult's text for an answer that is not XML.
    inline static const QString LoadError = QStringLiteral("Error loading file");

    // The request texts. Every value is XML-escaped where it is inserted.
    QString BuildLoginRequest(const QString& memberName, const QString& password) const;
    QString BuildMembersRequest(
        const QString& memberName, const QString& password, const QString& projectId) const;
    // ccNames in the order given; none when absent.
    QString BuildPostRequest(const QString& memberName, const QString& password, const QString& projectId,
        const QString& packageUrl, const QString& toName, const std::optional<QStringList>& ccNames) const;

    // Up to four attempts, pending window events processed before each; a request that got
    // any answer is not sent again. Returns the answer, empty when none came, it was cut off
    // or it had no body; errorText is set (empty for success) only when an answer came. A
    // refusal (any status outside 2xx, with XML or plain text) is an answer like any other:
    // its error text gives the status and the service's reason.
    QString SendRequest(const QString& serverName, quint16 port, const QString& servicePath,
        const QString& request, QString& errorText);
    // One attempt with a new adapter; empty on any failure. Port 0 names no port and sends
    // nothing.
    QString PostOnce(
        const QString& serverName, quint16 port, const QString& servicePath, const QString& request);
    // The same, with the HTTP status of a refusal in httpStatus (0 for success).
    QString PostOnce(const QString& serverName, quint16 port, const QString& servicePath,
        const QString& request, qint32& httpStatus);
    struct Outcome {
        bool answered = false; // the server answered, even when the answer was cut off
        qint32 httpStatus = 0; // of a refusal; 0 for success or no answer
        QString detail; // the adapter's text when there is no answer text
    };
    QString PostOnce(const QString& serverName, quint16 port, const QString& servicePath,
        const QString& request, Outcome& outcome);

    // Empty for an answer whose first Result says "OK" (exactly); otherwise the text of
    // the first ResponseError's errorMessage, LoadError for a text that is not XML, and a
    // text of its own when the answer reports no success and names no error.
    QString CheckResult(const QString& response) const;

    // Projects table: rows (project name, project identifier) in document order, absent
    // when there are none. False (absent table, empty path) without an ExportResponse.
    bool ParseLoginResponse(const QString& response, Table& projects, QString& exportPath) const;
    // Member table: rows ("", "", "", name, company, phone, e-mail), each of the four
    // values with one blank appended, absent when there are none. False without an
    // ExportResponse.
    bool ParseMembersResponse(const QString& response, Table& members) const;
};

} // namespace vexa

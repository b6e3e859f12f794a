#pragma once

#include "mail/MailResult.h"

#include <QString>
#include <QStringList>

class QUrl;

namespace vexa::mail {

class MimeStream;

struct SmtpOptions {
    // smtp://host:port or smtps://host:port, without a password.
    QString url;
    // Log in with the netrc entry of the host when there is one.
    bool login = true;
    // Extra certificate authorities (PEM), empty for the system's alone.
    QString caFile;
    // The netrc file; empty for libcurl's default (~/.netrc).
    QString netrcFile;
};

// How the connection is protected: TLS from the start (smtps), STARTTLS required (smtp to
// any other machine), or STARTTLS when the server offers it (smtp to the local machine).
enum class SmtpTls { Implicit, Required, Opportunistic };

bool isLoopbackHost(const QString& host);
SmtpTls tlsPolicy(const QUrl& url);

// Sends the message over SMTP with libcurl, streaming it from the MimeStream (opened by the
// caller). Certificates are verified. Every address the server accepts gets the mail,
// also when it refuses others (those are listed in refused); accepted only when the
// server took the message after DATA. Otherwise the reason says what the server refused
// or why it could not be reached.
MailResult sendSmtp(
    const SmtpOptions& options, const QString& mailFrom, const QStringList& recipients, MimeStream& message);

// The size of a mail that carries an attachment of that many bytes, as the server counts
// it: the attachment in base64 lines, and room for the headers and the text.
qint64 encodedMailSize(qint64 attachmentBytes);

// Tries a mail to the recipients without sending one: the greeting, EHLO, STARTTLS and the
// log-in as sendSmtp does them, the server's SIZE against messageBytes (-1: not known),
// MAIL FROM and RCPT TO for each address, then RSET and QUIT. Accepted when the server
// would take the mail for every address; otherwise the reason says why not (refused lists
// the refused addresses as sendSmtp does). Every wait is limited to timeoutSeconds.
MailResult checkSmtp(const SmtpOptions& options, const QString& mailFrom, const QStringList& recipients,
    qint64 messageBytes, int timeoutSeconds);

} // namespace vexa::mail

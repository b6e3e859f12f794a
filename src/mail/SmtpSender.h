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

} // namespace vexa::mail

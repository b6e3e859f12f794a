#pragma once

#include "mail/AddressBook.h"
#include "mail/MailProfiles.h"
#include "mail/MailResult.h"
#include "mail/MimeMessage.h"

#include <QString>

namespace vexa::mail {

// The two log-on failures: the profile cannot be found (no profiles file, no default or
// no such profile), or it is found but cannot send (no usable SMTP URL or sender).
enum class LogonStatus { LoggedOn, LogonFailed, NotInitialised };

// A log-on to one mail profile: who sends, through which server, with which contacts.
class MailSession {
public:
    // The profiles file's default profile.
    LogonStatus Logon();
    LogonStatus Logon(const QString& profileName);
    void Logoff();

    bool loggedOn() const { return m_loggedOn; }
    const MailProfile& profile() const { return m_profile; }
    // Why the last log-on failed, a phrase without a full stop.
    QString logonProblem() const { return m_problem; }
    // The logged-on user's display name: the sender name, or the address without one.
    QString userName() const;
    // The profile's contacts as the file holds them now.
    AddressBook addressBook() const;

    // Sends through the profile's server: From is the profile's sender.
    MailResult send(MailMessage message) const;
    // Tries the message's addresses at the profile's server without sending anything (see
    // checkSmtp); attachmentBytes is -1 when the attachment's size is not known.
    MailResult check(MailMessage message, qint64 attachmentBytes, int timeoutSeconds) const;

private:
    LogonStatus logonTo(const MailProfiles& profiles, const QString& name);

    bool m_loggedOn = false;
    MailProfile m_profile;
    QString m_problem;
};

} // namespace vexa::mail

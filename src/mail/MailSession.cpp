/*
 * Keeps the log-on to one mail profile and sends or checks mail with it. Both ways to log on read
 * the profiles file afresh and meet in logonTo(), which copies the chosen profile into the
 * session; sending, checking and the address book then work from that copy until the next
 * successful log-on or the log-off. Sending and checking refuse to start without a log-on.
 */
#include "mail/MailSession.h"

#include "foundation/ProcessState.h"
#include "mail/SmtpSender.h"

namespace vexa::mail {

using namespace Qt::StringLiterals;

namespace {

} // namespace

LogonStatus MailSession::Logon()
{
    const MailProfiles profiles = loadMailProfiles();
    // Only a file that was read can lack a default profile. When reading failed, logonTo() reports
    // the reason from the load instead.
    if (profiles.loaded && profiles.defaultProfile.isEmpty()) {
        m_loggedOn = false;
        m_problem = resTextOr(
            u"MSG_MAIL_NO_DEFAULT_PROFILE"_s, u"the mail profiles file %1 names no default profile"_s)
                        .arg(profiles.path);
        return LogonStatus::LogonFailed;
    }
    return logonTo(profiles, profiles.defaultProfile);
}

LogonStatus MailSession::Logon(const QString& profileName)
{
    return logonTo(loadMailProfiles(), profileName);
}

LogonStatus MailSession::logonTo(const MailProfiles& profiles, const QString& name)
{
    // Cleared first, so a failed attempt also ends an earlier log-on. m_profile is replaced only
    // on success, which makes m_loggedOn the one sign that the session can be used.
    m_loggedOn = false;
    if (!profiles.loaded) {
        m_problem = profiles.error;
        return LogonStatus::LogonFailed;
    }
    const MailProfile* p = profiles.find(name);
    if (!p) {
        m_problem
            = resTextOr(u"MSG_MAIL_NO_SUCH_PROFILE"_s, u"the mail profiles file %1 has no profile \"%2\""_s)
                  .arg(profiles.path, name.trimmed());
        return LogonStatus::LogonFailed;
    }
    const QString problem = profileProblem(*p);
    if (!problem.isEmpty()) {
        m_problem = problem;
        return LogonStatus::NotInitialised;
    }
    // A copy, because p points into the caller's profiles, which are gone once the log-on returns.
    m_profile = *p;
    m_problem.clear();
    m_loggedOn = true;
    return LogonStatus::LoggedOn;
}

void MailSession::Logoff()
{
    m_loggedOn = false;
    m_profile = {};
}

QString MailSession::userName() const
{
    return m_profile.senderName.isEmpty() ? m_profile.senderAddress : m_profile.senderName;
}

AddressBook MailSession::addressBook() const
{
    return m_loggedOn ? AddressBook::load(m_profile.addressBook) : AddressBook();
}

MailResult MailSession::send(MailMessage message) const
{
    if (!m_loggedOn)
        return {false,
            resTextOr(u"MSG_MAIL_NO_PROFILE"_s,
                u"The mail was not sent: there is no mail profile to send it with."_s)};
    // Whatever sender the caller filled in is replaced, so the From header and the envelope sender
    // name the same address.
    message.from = {m_profile.senderName, m_profile.senderAddress};
    MimeStream stream(std::move(message));
    // Opened before the server is involved: an attachment that cannot be read ends here, with no
    // mail begun.
    if (!stream.open()) {
        const QString path = stream.message().attachment ? stream.message().attachment->path : QString();
        return {false,
            resTextOr(u"MSG_MAIL_ATTACHMENT_UNREADABLE"_s,
                u"The mail was not sent: the attachment %1 cannot be read: %2"_s)
                .arg(path, stream.errorString())};
    }
    SmtpOptions options;
    options.url = m_profile.smtpUrl;
    options.login = m_profile.login;
    options.caFile = m_profile.caFile;
    options.netrcFile = netrcPath();
    return sendSmtp(options, m_profile.senderAddress, stream.envelopeRecipients(), stream);
}

MailResult MailSession::check(MailMessage message, qint64 attachmentBytes, int timeoutSeconds) const
{
    if (!m_loggedOn)
        return {false,
            resTextOr(u"MSG_MAIL_NO_PROFILE"_s,
                u"The mail was not sent: there is no mail profile to send it with."_s)};
    message.from = {m_profile.senderName, m_profile.senderAddress};
    // Never opened: the stream serves only to merge the recipients as send() does, and the
    // attachment file is not touched. Its size comes from the caller instead.
    const MimeStream stream(std::move(message));
    SmtpOptions options;
    options.url = m_profile.smtpUrl;
    options.login = m_profile.login;
    options.caFile = m_profile.caFile;
    options.netrcFile = netrcPath();
    return checkSmtp(options, m_profile.senderAddress, stream.envelopeRecipients(),
        attachmentBytes < 0 ? -1 : encodedMailSize(attachmentBytes), timeoutSeconds);
}

} // namespace vexa::mail

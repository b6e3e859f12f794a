#pragma once

#include <QString>

#include <vector>

namespace vexa::mail {

// One mail profile of the user's profiles file: where mail goes out and who sends it.
// Credentials are never part of a profile; libcurl reads them from the user's netrc file.
struct MailProfile {
    QString name;
    // smtp://host:587 (STARTTLS) or smtps://host:465; plain smtp:// only to a loopback host.
    QString smtpUrl;
    QString senderAddress;
    QString senderName;
    // The vCard file of the profile's contacts, as an absolute path (empty when none).
    QString addressBook;
    // Whether to log in with the netrc entry of the server's host (when there is one).
    bool login = true;
    // A certificate authority file trusted in addition to the system's (empty when none).
    QString caFile;
};

struct MailProfiles {
    // The file that was read.
    QString path;
    // True when the file was read and parsed.
    bool loaded = false;
    // Why the file could not be used (missing, unreadable, not a profiles file).
    QString error;
    QString defaultProfile;
    std::vector<MailProfile> profiles;

    // The profile of that name (compared after trimming blanks), or nullptr.
    const MailProfile* find(const QString& name) const;
};

// VEXA_MAIL_PROFILES when set, otherwise $XDG_CONFIG_HOME/vexaexport/mail-profiles.xml
// (~/.config/vexaexport/mail-profiles.xml without XDG_CONFIG_HOME).
QString mailProfilesPath();

// The netrc file libcurl reads the SMTP credentials from: VEXA_NETRC when set, otherwise
// empty text (libcurl then reads ~/.netrc).
QString netrcPath();

// Reads the profiles file. Never raises: a missing or malformed file gives loaded = false
// and the reason in error. Relative address-book and CA paths are taken from the folder of
// the profiles file, and "~/" from the home folder.
MailProfiles loadMailProfiles(const QString& path = mailProfilesPath());

// Empty text when mail can be sent with the profile, otherwise why not (no SMTP URL, an
// SMTP URL that is not smtp:// or smtps://, that holds a password or has no host, a sender
// address that is not well formed).
QString profileProblem(const MailProfile& profile);

} // namespace vexa::mail

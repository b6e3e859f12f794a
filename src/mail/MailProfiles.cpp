/*
 * Finds the mail profiles file, reads it into plain structs and judges whether one profile can
 * send mail. Reading and judging are separate steps: loadMailProfiles() takes over whatever the
 * XML holds, even an unusable server address, and profileProblem() has to be asked before a
 * profile is used. Failures come back as sentences for the user, in the error field or as the
 * returned text, with empty text meaning no problem.
 */
#include "mail/MailProfiles.h"

#include "foundation/ProcessState.h"
#include "foundation/XmlLimits.h"
#include "mail/MailAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <pugixml.hpp>

namespace vexa::mail {

using namespace Qt::StringLiterals;

namespace {

// A missing element reads as empty text, since pugixml answers a lookup that finds nothing with a
// null node whose text is "". Callers therefore can't tell an absent element from a blank one.
QString childText(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.child(name).text().get()).trimmed();
}

// With the base folder /home/a/cfg, "../book.vcf" becomes /home/a/book.vcf. Only "~" alone or "~/"
// stands for the home folder; "~bob/x" counts as a relative path. Empty stays empty, so that "no
// file" does not turn into the base folder.
QString resolvePath(const QString& path, const QString& baseDir)
{
    if (path.isEmpty())
        return {};
    if (path == u"~"_s || path.startsWith(u"~/"_s))
        return QDir::cleanPath(QDir::homePath() + path.mid(1));
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(baseDir + u'/' + path);
}

bool parseFlag(const QString& text, bool fallback)
{
    const QString t = text.toLower();
    if (t == u"yes"_s || t == u"true"_s || t == u"1"_s)
        return true;
    if (t == u"no"_s || t == u"false"_s || t == u"0"_s)
        return false;
    // Empty or unknown text ends here, so a profile without a Login element gets the fallback its
    // caller chose.
    return fallback;
}

// The URL text for a message, without anything that may be a user name or password.
QString withoutUserInfo(const QString& url)
{
    const qsizetype start = url.indexOf(u"://"_s);
    const qsizetype at = url.lastIndexOf(u'@');
    if (start < 0 || at < start)
        return url;
    return url.left(start + 3) + url.mid(at + 1);
}

} // namespace

// The comparison is case-sensitive and the first of several equal names wins. The pointer leads
// into the profiles vector, so it is valid only as long as that vector lives unchanged.
const MailProfile* MailProfiles::find(const QString& name) const
{
    const QString wanted = name.trimmed();
    // A profile without a name attribute is stored with an empty name; a blank request must not
    // match it.
    if (wanted.isEmpty())
        return nullptr;
    for (const MailProfile& p : profiles) {
        if (p.name == wanted)
            return &p;
    }
    return nullptr;
}

QString mailProfilesPath()
{
    const QString named = qEnvironmentVariable("VEXA_MAIL_PROFILES");
    if (!named.isEmpty())
        return named;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative XDG values are invalid and must be ignored.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + u"/.config"_s;
    return config + u"/vexaexport/mail-profiles.xml"_s;
}

QString netrcPath()
{
    return qEnvironmentVariable("VEXA_NETRC");
}

MailProfiles loadMailProfiles(const QString& path)
{
    MailProfiles result;
    result.path = path;
    QFile file(path);
    if (!file.exists()) {
        // The path is already in the result, as log-on messages quote it too.
        result.error
            = resTextOr(u"MSG_MAIL_NO_PROFILES_FILE"_s, u"there is no mail profiles file %1"_s).arg(path);
        return result;
    }
    QString problem;
    const std::optional<QByteArray> bytes = limits::readWholeFile(path, problem);
    if (!bytes) {
        result.error = resTextOr(u"MSG_MAIL_PROFILES_FILE_PROBLEM"_s, u"the mail profiles file %1 %2"_s)
                           .arg(path, problem);
        return result;
    }
    pugi::xml_document doc;
    const limits::XmlLoad parsed = limits::loadXml(doc, *bytes);
    const pugi::xml_node root = doc.child("MailProfiles");
    if (!parsed || !root) {
        result.error = parsed ? resTextOr(u"MSG_MAIL_PROFILES_FILE_INVALID"_s,
                           u"the mail profiles file %1 is not a valid profiles file"_s)
                                    .arg(path)
                              : resTextOr(u"MSG_MAIL_PROFILES_FILE_NOT_XML"_s,
                                  u"the mail profiles file %1 is not a valid profiles file: it %2"_s)
                                    .arg(path, parsed.problem);
        return result;
    }
    // Made absolute, so the resolved paths do not depend on the working directory.
    const QString baseDir = QFileInfo(path).absolutePath();
    result.loaded = true;
    result.defaultProfile = childText(root, "DefaultProfile");
    for (const pugi::xml_node node : root.children("Profile")) {
        MailProfile p;
        p.name = QString::fromUtf8(node.attribute("name").value()).trimmed();
        p.smtpUrl = childText(node, "SmtpUrl");
        p.senderAddress = childText(node, "SenderAddress");
        p.senderName = childText(node, "SenderName");
        p.addressBook = resolvePath(childText(node, "AddressBook"), baseDir);
        p.login = parseFlag(childText(node, "Login"), true);
        p.caFile = resolvePath(childText(node, "CaFile"), baseDir);
        result.profiles.push_back(std::move(p));
    }
    return result;
}

QString profileProblem(const MailProfile& profile)
{
    if (profile.smtpUrl.isEmpty())
        return resTextOr(
            u"MSG_MAIL_PROFILE_NO_SERVER"_s, u"the mail profile \"%1\" has no SMTP server address"_s)
            .arg(profile.name);
    const QUrl url(profile.smtpUrl, QUrl::StrictMode);
    // Checked first so that no message below ever repeats a password.
    if (!url.password().isEmpty())
        return resTextOr(u"MSG_MAIL_PROFILE_PASSWORD"_s,
            u"the SMTP server address of the mail profile \"%1\" holds a "
            "password; passwords belong in the netrc file"_s)
            .arg(profile.name);
    const QString scheme = url.scheme().toLower();
    // QUrl may have failed to parse the text, and then the password check above has nothing to go
    // by; that is why the message quotes the address through withoutUserInfo().
    if (!url.isValid() || (scheme != u"smtp"_s && scheme != u"smtps"_s) || url.host().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return resTextOr(u"MSG_MAIL_PROFILE_BAD_URL"_s,
            u"the SMTP server address \"%1\" of the mail profile "
            "\"%2\" is not an smtp:// or smtps:// address"_s)
            .arg(withoutUserInfo(profile.smtpUrl), profile.name);
    if (!isWellFormedAddress(profile.senderAddress))
        return resTextOr(u"MSG_MAIL_PROFILE_BAD_SENDER"_s,
            u"the sender address \"%1\" of the mail profile \"%2\" is not a valid e-mail address"_s)
            .arg(profile.senderAddress, profile.name);
    return {};
}

} // namespace vexa::mail

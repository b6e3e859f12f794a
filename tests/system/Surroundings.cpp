/*
 * Builds the world of the system test in the constructor: the member fixtures start first, in the
 * order the class declares them, and the files that name their ports, addresses and passwords are
 * written afterwards. The environment settings, the optional SFTP server and the folders are kept
 * as members, so they last as long as the object. The location list and the member list come last,
 * because they depend on what has started. A file that cannot be written is recorded as a test
 * failure, while ready() tells the caller whether the mail and FTP servers came up.
 */
#include "system/Surroundings.h"

#include "TrellisService.h"
#include "foundation/modGlobal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

QString randomPassword()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

SessionFixture::Options sessionOptions()
{
    SessionFixture::Options options;
    options.serverData = dataFile(u"system/server"_s);
    return options;
}

// Opening a file does not create its folders, so the parent path is made first. A short write
// counts as a failure like a failed open; both are recorded without stopping the constructor.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

// The text is XML-encoded but the name goes in as it is, so it must be a plain tag name: "user"
// and "rolltec" give <user>rolltec</user>. Both values are passed to one arg() call, so a "%1"
// inside the text is not replaced in turn.
QString element(const QString& name, const QString& text)
{
    return u"<%1>%2</%1>"_s.arg(name, modGlobal::EncodeXmlText(text));
}

} // namespace

// Members are initialised in the order of their declaration, so both passwords exist before the
// FTP server takes its account from here. The SMTP fixture is default-made between the session and
// the FTP server.
Surroundings::Surroundings(bool withSftp)
    : m_ftpPassword(randomPassword())
    , m_trellisPassword(randomPassword())
    , session(sessionOptions())
    // The account list goes to the server on its standard input, not its command line.
    , ftp(std::vector<FtpAccount>{FtpAccount(u"rolltec"_s, m_ftpPassword)})
{
    const TempDir& dir = session.dir;
    m_typedFolder = dir.mkdir(u"deliveries/outbox"_s) + u'/';
    m_sharedFolder = dir.mkdir(u"deliveries/engineering share"_s) + u'/';
    // ftpFolder() lies under the root of the FTP server and is the same "incoming/" that ftpUrl()
    // names.
    QDir().mkpath(ftpFolder());

    // The host folder: workspace, metadata and the directory of partners; Connection.xml
    // names the reference server.
    for (const QString& name : {u"ActiveWorkspace.xml"_s, u"MetaData.xml"_s, u"Directory.xml"_s})
        dir.write(u"host/"_s + name, readAll(dataFile(u"system/host/"_s + name)));

    // QFile::copy does not create folders, so the target is made before the copy.
    const QString download = dir.mkdir(u"velm/config/download"_s);
    QFile::copy(dataFile(u"system/download/ui_def.xml"_s), download + u"/ui_def.xml"_s);
    m_clientResources = std::make_unique<ScopedEnv>("VELM_CLIENT_RESOURCE_HOME", dir.file(u"velm"_s));

    // The address book comes first because the mail profile below holds its path.
    const QString book = dir.write(u"mail/contacts.vcf"_s, readAll(dataFile(u"system/contacts.vcf"_s)));
    const QString profiles = SmtpFixture::writeProfiles(dir.file(u"mail/mail-profiles.xml"_s), u"Work"_s,
        {smtp.profileXml(
            u"Work"_s, QString::fromUtf8(kSenderAddress), QString::fromUtf8(kSenderName), book)});
    m_profiles = std::make_unique<ScopedEnv>("VEXA_MAIL_PROFILES", profiles);

    const QString exportDir = session.exportDir();
    QDir().mkpath(exportDir);
    // The folder and the file name are joined without a separator, so exportDir has to end in a
    // slash. The port is read from the server object, so the session must be up by now.
    writeFile(exportDir + u"TrellisConnections.xml"_s,
        u"<TRELLIS_CONNECTIONS><SERVER NAME='127.0.0.1' PORT_NUM='%1'/></TRELLIS_CONNECTIONS>"_s
            .arg(session.server->port())
            .toUtf8());

    // Three states follow from this: no SFTP object, one that could not start, and one that runs.
    // Just the last gets a known_hosts file and an entry in the location list. sftpFolder() and
    // sftpUrl() need the object to exist.
    if (withSftp) {
        sftp = std::make_unique<SftpFixture>();
        if (sftp->running())
            m_knownHosts = std::make_unique<ScopedEnv>("VEXA_KNOWN_HOSTS",
                dir.write(u"ssh/known_hosts"_s, (sftp->knownHostsLine() + u'\n').toUtf8()));
    }

    // Has to follow the SFTP block, since it looks at whether that server is running.
    writeLocations();
    writeTrellisMembers();
}

Surroundings::~Surroundings() = default;

// The result is whether the reason is empty, so the caller must pass in an empty string. SMTP is
// looked at first and hides an FTP failure; the state of SFTP is not reported here.
bool Surroundings::ready(QString& why) const
{
    if (!smtp.isRunning())
        why = u"the SMTP server did not start: "_s + smtp.startError();
    else if (!ftp.running())
        why = u"the FTP server did not start: "_s + ftp.error();
    return why.isEmpty();
}

QString Surroundings::userFile(const QString& name, const QByteArray& content) const
{
    return session.dir.write(u"documents/"_s + name, content);
}

void Surroundings::writeLocations()
{
    QString xml = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml>"_s
        + u"<location type=\"networkSharedDir\" name=\"Engineering share\">"_s
        + element(u"path"_s, m_sharedFolder) + element(u"desc"_s, u"Released packages"_s) + u"</location>"_s
        + u"<location type=\"ftp\" name=\"Rolltec drop box\">"_s + element(u"url"_s, ftpUrl())
        + element(u"user"_s, u"rolltec"_s) + element(u"password"_s, m_ftpPassword)
        + element(u"desc"_s, u"Supplier upload"_s) + u"</location>"_s;
    // The same condition as in locationCount(), which gives 3 with this entry and 2 without it;
    // the two have to change together.
    if (sftp && sftp->running())
        xml += u"<location type=\"sftp\" name=\"Rolltec SFTP drop box\">"_s + element(u"url"_s, sftpUrl())
            + element(u"user"_s, sftp->user()) + element(u"password"_s, sftp->password())
            + element(u"desc"_s, u"Supplier upload over SSH"_s) + u"</location>"_s;
    xml += u"</xml>"_s;
    writeFile(session.server->dataPath(u"locations.xml"_s), xml.toUtf8());
}

// The file receives just the hash; the plain password stays in this object and reaches the test
// through trellisPassword().
void Surroundings::writeTrellisMembers()
{
    struct Row {
        const char* name;
        const char* folder;
        const char* email;
    };
    const Row rows[] = {
        {kSenderMember, kSenderExportFolder, "anna.berg@berg.example"},
        {kToMember, "trellis/exports/ben/", "ben.okafor@dorn.example"},
        {kCcMember, "trellis/exports/cleo/", "cleo.duarte@dorn.example"},
    };
    // Every member shares the one password; only the sender logs in.
    const QString hash
        = QString::fromStdString(server::hashTrellisPassword(m_trellisPassword.toStdString(), 1000));
    QString xml = u"<TrellisMembers>"_s;
    // The arguments go by the numbers in the text, name, e-mail, folder, hash, which is not the
    // field order of Row. They are inserted without XML encoding, so the rows must hold no quotes,
    // ampersands or angle brackets.
    for (const Row& r : rows)
        xml += u"<Member name=\"%1\" company=\"Dorn Engineering\" phone=\"+49 30 555 0100\" e_mail=\"%2\" "
               "exportFolder=\"%3\" password=\"%4\"/>"_s.arg(
                   QString::fromUtf8(r.name), QString::fromUtf8(r.email), QString::fromUtf8(r.folder), hash);
    xml += u"</TrellisMembers>"_s;
    writeFile(session.server->dataPath(u"trellis/members.xml"_s), xml.toUtf8());
}

} // namespace vexa::test

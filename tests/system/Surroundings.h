#pragma once

// Everything around the program in the system test, all real and on loopback: the
// reference server on tests/data/system/server (the setup, a small store, the Trellis
// project) with its location list naming a shared folder and a pyftpdlib server, an
// aiosmtpd server behind the user's mail profile, Trellis members with real password
// hashes, the host folder of tests/data/system/host, the download folder with
// ui_def.xml, the Trellis connections file, and the delivery folders.

#include "support/FtpFixture.h"
#include "support/SessionFixture.h"
#include "support/SftpFixture.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"

#include <QString>

#include <memory>

namespace vexa::test {

// The Trellis member the test logs in as, and the other two of the project.
inline constexpr const char* kSenderMember = "Anna Berg";
inline constexpr const char* kToMember = "Ben Okafor";
inline constexpr const char* kCcMember = "Cleo Duarte";
inline constexpr const char* kSenderExportFolder = "trellis/exports/anna/";

// The mail profile's sender.
inline constexpr const char* kSenderName = "Jordan Miller";
inline constexpr const char* kSenderAddress = "jordan.miller@dorn-engineering.example";

class Surroundings {
public:
    // withSftp: an SFTP drop box on a real sshd joins the location list, its host key in
    // the known_hosts file the program reads (when the SFTP fixture can start at all).
    explicit Surroundings(bool withSftp = false);
    ~Surroundings();
    Surroundings(const Surroundings&) = delete;
    Surroundings& operator=(const Surroundings&) = delete;

    // False with the reason when a peer did not start.
    bool ready(QString& why) const;

private:
    // Made per run and never printed; before the FTP server, which is started with it.
    QString m_ftpPassword;
    QString m_trellisPassword;

public:
    SessionFixture session;
    SmtpFixture smtp;
    FtpFixture ftp;
    std::unique_ptr<SftpFixture> sftp;

    // Delivery targets, each ending in "/".
    QString typedFolder() const { return m_typedFolder; }
    QString sharedFolder() const { return m_sharedFolder; }
    QString ftpFolder() const { return ftp.root() + QStringLiteral("/incoming/"); }
    QString ftpUrl() const { return ftp.url(QStringLiteral("incoming/")); }
    QString sftpFolder() const { return sftp->dropFolder() + QStringLiteral("/"); }
    QString sftpUrl() const { return sftp->url(QStringLiteral("drop/")); }
    // The entries of the location list.
    int locationCount() const { return sftp && sftp->running() ? 3 : 2; }
    // A folder for the user's own files (the attachments).
    QString userFile(const QString& name, const QByteArray& content) const;

    QString trellisPassword() const { return m_trellisPassword; }

private:
    void writeLocations();
    void writeTrellisMembers();

    QString m_typedFolder;
    QString m_sharedFolder;
    std::unique_ptr<ScopedEnv> m_profiles;
    std::unique_ptr<ScopedEnv> m_clientResources;
    std::unique_ptr<ScopedEnv> m_knownHosts;
};

} // namespace vexa::test

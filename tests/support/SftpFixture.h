#pragma once

#include <QProcess>
#include <QString>

#include <optional>

namespace vexa::test {

// A real OpenSSH server (/usr/sbin/sshd) on a free port of 127.0.0.1, serving SFTP only to
// a throwaway user that the fixture creates and removes again. The user is chroot'ed to
// root() and may write to its folder "drop" (url("drop/")); it logs in with password() or
// with a key given to authorizeKey(). The server has a host key of its own; nothing of the
// machine's own ssh set-up is read or changed, except that the user is added to and then
// removed from the system's user list, and sshd's privilege separation folder /run/sshd is
// made when it is missing.
//
// Creating users, chroot'ing and mounting need root: as any other user the fixture does
// not start, and error() gives the reason to skip with.
class SftpFixture {
public:
    // diskBytes: the chroot is a tmpfs of that size, so writes past it fail as on a full disk.
    explicit SftpFixture(std::optional<qint64> diskBytes = std::nullopt);
    ~SftpFixture();
    SftpFixture(const SftpFixture&) = delete;
    SftpFixture& operator=(const SftpFixture&) = delete;

    // False when the server did not come up; error() says why.
    bool running() const { return m_port != 0; }
    QString error() const { return m_error; }

    quint16 port() const { return m_port; }
    // "sftp://127.0.0.1:PORT/" followed by the path (absolute below the chroot).
    QString url(const QString& path = {}) const;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // The chroot on disk, without a trailing "/"; its folder "drop" is the user's.
    QString root() const { return m_base + QStringLiteral("/root"); }
    QString dropFolder() const { return root() + QStringLiteral("/drop"); }

    // The known_hosts line for the server's host key ("[127.0.0.1]:PORT ssh-ed25519 ...").
    QString knownHostsLine() const;
    // A line of the same form and key type for a key that is not the server's.
    QString strangerKnownHostsLine() const;
    // The host key's fingerprint as ssh-keygen -l shows it ("SHA256:...").
    QString fingerprint() const { return m_fingerprint; }
    // What sshd logged so far (every log-in attempt names the user).
    QString log() const;
    // Lets the user log in with the key whose public half is in that file.
    bool authorizeKey(const QString& publicKeyPath);

    // Makes an ed25519 key pair without a passphrase at path (and path.pub).
    static bool makeKey(const QString& path);

private:
    void start(std::optional<qint64> diskBytes);
    bool startOnce(quint16 port);
    void stop();

    QString m_base;
    QString m_user;
    QString m_password;
    QString m_fingerprint;
    bool m_userCreated = false;
    bool m_mounted = false;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vexa::test

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace vexa::test {

struct FtpAccount {
    FtpAccount(QString user_, QString password_, QString home_ = {},
        QString perm_ = QStringLiteral("elradfmwMT"), std::optional<qint64> breakAfter_ = std::nullopt)
        : user(std::move(user_))
        , password(std::move(password_))
        , home(std::move(home_))
        , perm(std::move(perm_))
        , breakAfter(breakAfter_)
    {
    }

    QString user;
    QString password;
    // Folder below the server's root that the account starts in (created); empty for
    // the root itself.
    QString home;
    // pyftpdlib's permission letters; without "f" the account may not rename.
    QString perm;
    // Drops the account's uploads after so many bytes, like a broken line.
    std::optional<qint64> breakAfter;
    // The room on the account's disk: writes past it fail with 451, as on a full disk.
    std::optional<qint64> quota;
};

// A real FTP server (pyftpdlib) on a free port of 127.0.0.1, serving a temporary folder,
// stopped when the fixture ends. One plain account runs "python3 -m pyftpdlib" itself;
// several accounts, broken uploads or TLS run tests/support/ftp_server.py.
class FtpFixture {
public:
    FtpFixture(const QString& user, const QString& password);
    // hashCommands: "HASH" and/or "XSHA256", offered in FEAT (pyftpdlib has neither).
    // quirks: legal ways of a server of its own ("refuse-dotfiles", "refuse-part-names",
    // "no-size", "no-mlst", "no-list", "refuse-rnfr"; see ftp_server.py).
    explicit FtpFixture(std::vector<FtpAccount> accounts, bool tls = false, QStringList hashCommands = {},
        QStringList quirks = {});
    ~FtpFixture();
    FtpFixture(const FtpFixture&) = delete;
    FtpFixture& operator=(const FtpFixture&) = delete;

    // False when the server did not come up; error() says why.
    bool running() const { return m_port != 0; }
    QString error() const { return m_error; }

    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT", as the host part of an FTP URL.
    QString host() const;
    // "ftp://127.0.0.1:PORT/" followed by the folder.
    QString url(const QString& folder = {}) const;
    // The server's root folder on disk, without a trailing "/".
    QString root() const { return m_root.path() + QStringLiteral("/root"); }
    // An account's folder on disk.
    QString homeOf(const QString& user) const;
    // The server's certificate (PEM) when TLS is on.
    QString certificate() const { return m_root.path() + QStringLiteral("/server.pem"); }

private:
    void start();
    bool startOnce(quint16 port);
    void stop();

    std::vector<FtpAccount> m_accounts;
    bool m_tls = false;
    QStringList m_hashCommands;
    QStringList m_quirks;
    bool m_plainModule = false;
    QTemporaryDir m_root;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vexa::test

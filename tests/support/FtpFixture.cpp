#include "support/FtpFixture.h"
#include "support/TestUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace vexa::test {

using namespace Qt::StringLiterals;

FtpFixture::FtpFixture(const QString& user, const QString& password)
    : m_accounts{FtpAccount(user, password)}
    , m_plainModule(true)
{
    start();
}

FtpFixture::FtpFixture(
    std::vector<FtpAccount> accounts, bool tls, QStringList hashCommands, QStringList quirks)
    : m_accounts(std::move(accounts))
    , m_tls(tls)
    , m_hashCommands(std::move(hashCommands))
    , m_quirks(std::move(quirks))
{
    start();
}

FtpFixture::~FtpFixture()
{
    stop();
}

QString FtpFixture::host() const
{
    return u"127.0.0.1:%1"_s.arg(m_port);
}

QString FtpFixture::url(const QString& folder) const
{
    return u"ftp://"_s + host() + u"/"_s + folder;
}

// An account without a folder of its own gets the root, one with home "in" gets root()/in, and an
// unknown user gets an empty string. The first account with a matching name wins.
QString FtpFixture::homeOf(const QString& user) const
{
    for (const FtpAccount& a : m_accounts)
        if (a.user == user)
            return a.home.isEmpty() ? root() : root() + u"/"_s + a.home;
    return {};
}

void FtpFixture::start()
{
    if (!m_root.isValid()) {
        m_error = u"no temporary folder"_s;
        return;
    }
    // The folders must exist before the server starts, since their paths are handed to it as the
    // accounts' homes.
    for (const FtpAccount& a : m_accounts)
        QDir().mkpath(homeOf(a.user));
    // A port picked free may be taken again before the server binds it: try a few.
    for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
        const quint16 port = unusedPort();
        if (port != 0 && startOnce(port))
            m_port = port;
    }
}

bool FtpFixture::startOnce(quint16 port)
{
    m_process.setProgram(u"/usr/bin/python3"_s);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_root.path() + u"/server.log"_s);
    if (m_plainModule) {
        const FtpAccount& a = m_accounts.front();
        m_process.setArguments({u"-m"_s, u"pyftpdlib"_s, u"-i"_s, u"127.0.0.1"_s, u"-p"_s,
            QString::number(port), u"-w"_s, u"-d"_s, root(), u"-u"_s, a.user, u"-P"_s, a.password});
    } else {
        m_process.setArguments({QStringLiteral(VEXA_SOURCE_DIR "/tests/support/ftp_server.py")});
    }
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    if (!m_plainModule) {
        QJsonArray accounts;
        for (const FtpAccount& a : m_accounts) {
            QJsonObject o{{u"user"_s, a.user}, {u"password"_s, a.password}, {u"home"_s, homeOf(a.user)},
                {u"perm"_s, a.perm}};
            if (a.breakAfter)
                o.insert(u"break_after"_s, static_cast<double>(*a.breakAfter));
            if (a.quota)
                o.insert(u"quota"_s, static_cast<double>(*a.quota));
            accounts.append(o);
        }
        QJsonObject config{{u"port"_s, port}, {u"accounts"_s, accounts}};
        if (m_tls)
            config.insert(u"tls_cert"_s, certificate());
        if (!m_hashCommands.isEmpty())
            config.insert(u"hash"_s, QJsonArray::fromStringList(m_hashCommands));
        if (!m_quirks.isEmpty())
            config.insert(u"quirks"_s, QJsonArray::fromStringList(m_quirks));
        m_process.write(QJsonDocument(config).toJson(QJsonDocument::Compact));
        // Without an event loop the configuration reaches the server only when waited for.
        m_process.waitForBytesWritten(5000);
        m_process.closeWriteChannel();
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            break;
        if (greetsFrom(m_process.processId(), port, "220"))
            return true;
        QThread::msleep(50);
    }
    QFile log(m_root.path() + u"/server.log"_s);
    m_error = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : u"no answer"_s;
    stop();
    return false;
}

void FtpFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

} // namespace vexa::test

/*
 * Copies a data folder, runs an application server on the copy inside the test process and
 * registers a connection object that points to it. The constructor copies the folder, issues the
 * token and then calls start(), which binds the port and, if wanted, registers the connection.
 * restart() goes through start() again with the port already in use, so the registered connection
 * stays valid. Log lines arrive through a callback and are shared under a mutex.
 */
#include "support/ServerFixture.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"

#include <QTcpServer>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

// Answers from fixed values and accepts every subscription. Both tables put the column names in
// row 0 and the values in row 1.
class FakeConnect final : public zididara2::IConnect {
public:
    FakeConnect(QString server, quint16 port, QString user, QString project, QString token)
        : m_server(std::move(server))
        , m_port(port)
        , m_user(std::move(user))
        , m_project(std::move(project))
        , m_token(std::move(token))
    {
    }
    bool SubscribeToConnection(const QString&) override { return true; }
    bool IsConnected(const QString&) override { return true; }
    void Disconnect(const QString&, bool) override { }
    Table ConnectionDetails() override
    {
        return TableData::fromRows(
            {{u"USER_NAME"_s, u"ROLE"_s, u"PROJECT_ID"_s}, {m_user, u"Engineer"_s, m_project}});
    }
    Table ConfigDetails() override
    {
        // Without a token the AccessToken column is missing altogether, rather than present with
        // an empty cell.
        if (m_token.isEmpty())
            return TableData::fromRows(
                {{u"ServerName"_s, u"PortNumber"_s}, {m_server, QString::number(m_port)}});
        return TableData::fromRows({{u"ServerName"_s, u"PortNumber"_s, u"AccessToken"_s},
            {m_server, QString::number(m_port), m_token}});
    }

private:
    QString m_server;
    quint16 m_port;
    QString m_user;
    QString m_project;
    QString m_token;
};

} // namespace

ScopedHostConnection::ScopedHostConnection(
    const QString& server, quint16 port, const QString& user, const QString& project, const QString& token)
    : m_component(
        classname::Connect, [=] { return std::make_unique<FakeConnect>(server, port, user, project, token); })
{
}

ServerFixture::ServerFixture()
    : ServerFixture(Options())
{
}

ServerFixture::ServerFixture(const Options& options)
    : m_options(options)
{
    m_data = m_dir.file(u"data"_s);
    std::error_code ec;
    fs::copy(fs::path(options.dataDir.toStdString()), fs::path(m_data.toStdString()),
        fs::copy_options::recursive, ec);
    if (ec)
        throw std::runtime_error("cannot copy the server data folder: " + ec.message());
    // The token has to exist before start(), which hands it to the registered connection.
    m_token = issueToken(options.user);
    start(0);
}

ServerFixture::~ServerFixture()
{
    // The connection goes before the server it names. The server is ended here, and not by member
    // destruction, because its log sink uses m_log and m_logMutex, which are declared later and
    // would be destroyed first.
    m_connection.reset();
    m_server.reset();
}

void ServerFixture::start(int port)
{
    m_server = std::make_unique<server::AppServer>(fs::path(m_data.toStdString()), m_options.tls);
    if (m_options.limits)
        m_server->setLimits(*m_options.limits);
    m_server->setLogSink([this](const std::string& line) {
        std::lock_guard lock(m_logMutex);
        m_log.append(QString::fromStdString(line));
    });
    // Port 0 lets the system choose a free port; the result is kept so that restart() can ask for
    // the same one.
    m_port = static_cast<quint16>(m_server->bind("127.0.0.1", port));
    m_server->start();
    if (m_options.registerConnection && !m_connection) {
        const QString name = m_options.tls ? u"https://127.0.0.1"_s : host();
        m_connection
            = std::make_unique<ScopedHostConnection>(name, m_port, m_options.user, u"P-100"_s, m_token);
    }
}

void ServerFixture::restart()
{
    // The old server must be gone before the new one binds, as both use the same port. Earlier log
    // lines are kept.
    m_server.reset();
    start(m_port);
}

QString ServerFixture::issueToken(const QString& user)
{
    return QString::fromStdString(
        server::AccessTokens::issue(fs::path(m_data.toStdString()), user.toStdString()));
}

QString ServerFixture::dataPath(const QString& relative) const
{
    return relative.isEmpty() ? m_data : m_data + u'/' + relative;
}

QString ServerFixture::transferPath(const QString& relative) const
{
    return dataPath(relative.isEmpty() ? u"files"_s : u"files/"_s + relative);
}

QStringList ServerFixture::log() const
{
    std::lock_guard lock(m_logMutex);
    return m_log;
}

} // namespace vexa::test

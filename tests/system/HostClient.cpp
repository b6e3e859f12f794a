/*
 * Takes one export through its life over D-Bus on a worker thread: create the object, show it,
 * wait on a semaphore, release it. Results reach the test through atomic flags, and the error and
 * path through a mutex. A failed call still leads to the wait, so the thread ends only after
 * release().
 */
#include "system/HostClient.h"

#include "session/ui/ExportServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

constexpr int kCallTimeoutMs = 30000;

} // namespace

HostClient::HostClient(QString busAddress)
    : m_address(std::move(busAddress))
{
}

HostClient::~HostClient()
{
    // Wakes a thread still parked at the semaphore, which the wait below would otherwise never see
    // end.
    release();
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
}

void HostClient::start(const QString& show)
{
    m_show = show;
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
}

void HostClient::release()
{
    // The semaphore holds one count at most, so only the first call may post it; the destructor
    // often makes a second.
    if (!m_released.exchange(true))
        m_release.release();
}

QString HostClient::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

QString HostClient::objectPath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

void HostClient::fail(const QString& method, const QString& text)
{
    std::lock_guard lock(m_mutex);
    if (m_error.isEmpty())
        m_error = method + u": "_s + text;
}

void HostClient::run()
{
    const QString name = u"host-client@"_s + m_address;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        auto call = [&](const QString& path, const QString& interface, const QString& method) {
            const QDBusMessage reply = bus.call(
                QDBusMessage::createMethodCall(ExportServer::kServiceName, path, interface, method),
                QDBus::Block, kCallTimeoutMs);
            if (reply.type() != QDBusMessage::ReplyMessage)
                fail(method, reply.errorName() + u": "_s + reply.errorMessage());
            return reply;
        };

        // Stays empty if connecting or CreateExport fails, which skips both the show call and
        // Release.
        QString path;
        if (!bus.isConnected()) {
            fail(u"connect"_s, bus.lastError().message());
        } else {
            const QDBusMessage created
                = call(ExportServer::kFactoryPath, ExportServer::kFactoryInterface, u"CreateExport"_s);
            if (created.type() == QDBusMessage::ReplyMessage && !created.arguments().isEmpty())
                path = qvariant_cast<QDBusObjectPath>(created.arguments().front()).path();
            {
                std::lock_guard lock(m_mutex);
                m_path = path;
            }
            if (!path.isEmpty())
                call(path, ExportServer::kObjectInterface, m_show);
        }
        // Set after a failure too, so whoever waits for it must also check error().
        m_shown = true;

        m_release.acquire();
        if (!path.isEmpty())
            call(path, ExportServer::kObjectInterface, u"Release"_s);
    }
    // The block above has dropped its QDBusConnection, since Qt keeps the connection open while a
    // copy remains.
    QDBusConnection::disconnectFromBus(name);
    m_finished = true;
}

} // namespace vexa::test

#pragma once

// A loopback listener on a thread of its own that answers every connection with the same
// bytes (or closes it at once when they are empty), counting the connections. Stands in
// for a broken or foreign server, which the reference server cannot be made into.

#include <QByteArray>

#include <atomic>
#include <thread>

namespace vexa::test {

class CannedHttpListener {
public:
    explicit CannedHttpListener(QByteArray reply = {});
    ~CannedHttpListener();
    CannedHttpListener(const CannedHttpListener&) = delete;
    CannedHttpListener& operator=(const CannedHttpListener&) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections.load(); }

    // An HTTP 200 answer with the body.
    static QByteArray ok(const QByteArray& body);

private:
    void serve();

    QByteArray m_reply;
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace vexa::test

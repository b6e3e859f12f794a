#pragma once

// A loopback listener on a thread of its own that answers every connection with the same
// bytes (or closes it at once when they are empty), counting the connections. Stands in
// for a broken or foreign server, which the reference server cannot be made into.

#include <QByteArray>

#include <atomic>
#include <functional>
#include <thread>

namespace vexa::test {

class CannedHttpListener {
public:
    // resetAfterReply: the connection is reset (RST) after the reply instead of closed.
    explicit CannedHttpListener(QByteArray reply = {}, bool resetAfterReply = false);
    // Answers each request with what respond makes of its head and body; the body is read
    // when the head announces a Content-Length, and is empty for a chunked one (the
    // answer then comes before the client sends it, as after "Expect: 100-continue").
    using Responder = std::function<QByteArray(const QByteArray& head, const QByteArray& body)>;
    explicit CannedHttpListener(Responder respond);
    ~CannedHttpListener();
    CannedHttpListener(const CannedHttpListener&) = delete;
    CannedHttpListener& operator=(const CannedHttpListener&) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections.load(); }

    // An HTTP 200 answer with the body.
    static QByteArray ok(const QByteArray& body);

private:
    void start();
    void serve();
    QByteArray readRequest(int client, QByteArray& body) const;

    QByteArray m_reply;
    bool m_reset = false;
    Responder m_respond;
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace vexa::test

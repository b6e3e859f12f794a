#include "trellis/CannedHttpListener.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vexa::test {

CannedHttpListener::CannedHttpListener(Responder respond)
    : m_respond(std::move(respond))
{
    start();
}

CannedHttpListener::CannedHttpListener(QByteArray reply, bool resetAfterReply)
    : m_reply(std::move(reply))
    , m_reset(resetAfterReply)
{
    start();
}

void CannedHttpListener::start()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so parallel runs do not collide; getsockname below
    // tells which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_socket, 16) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

CannedHttpListener::~CannedHttpListener()
{
    m_stop = true;
    m_thread.join();
    ::close(m_socket);
}

QByteArray CannedHttpListener::ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void CannedHttpListener::serve()
{
    while (!m_stop) {
        pollfd waiting{m_socket, POLLIN, 0};
        // The 20 ms timeout is what lets an idle thread notice m_stop, so the destructor waits no
        // longer than that when nobody is connected.
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int client = ::accept(m_socket, nullptr, nullptr);
        if (client < 0)
            continue;
        ++m_connections;
        if (m_respond) {
            QByteArray body;
            const QByteArray head = readRequest(client, body);
            const QByteArray reply = m_respond(head, body);
            (void)::send(client, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            // Whatever the client still sends is read, so that closing sends no reset.
            char drain[4096];
            pollfd rest{client, POLLIN, 0};
            // Ends when the client closes, on an error, or after 200 ms of silence.
            while (::poll(&rest, 1, 200) > 0 && ::recv(client, drain, sizeof drain, 0) > 0) { }
        } else if (!m_reply.isEmpty()) {
            // Read the request head, and the body with it when it is short, before answering.
            char buffer[4096];
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 1000) > 0)
                (void)::recv(client, buffer, sizeof buffer, 0);
            (void)::send(client, m_reply.constData(), static_cast<size_t>(m_reply.size()), MSG_NOSIGNAL);
            if (m_reset) {
                // Linger on with zero seconds makes close() drop the connection with a reset.
                const linger abort{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            } else {
                ::shutdown(client, SHUT_WR);
            }
        }
        ::close(client);
    }
}

QByteArray CannedHttpListener::readRequest(int client, QByteArray& body) const
{
    QByteArray in;
    char buffer[65536];
    pollfd p{client, POLLIN, 0};
    qsizetype headEnd = -1;
    while (headEnd < 0 && in.size() < (1 << 20) && ::poll(&p, 1, 2000) > 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return in;
        in.append(buffer, n);
        // Searched from the start each time, so a blank line split over two reads is still found.
        headEnd = in.indexOf("\r\n\r\n");
    }
    // No complete head came before the client fell silent or 1 MiB was reached: the bytes so far
    // are returned and body stays empty.
    if (headEnd < 0)
        return in;
    const QByteArray head = in.left(headEnd + 4);
    body = in.mid(headEnd + 4);
    qint64 length = 0;
    bool expectsContinue = false;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed().toLower();
        if (l.startsWith("content-length:"))
            length = l.mid(15).trimmed().toLongLong();
        expectsContinue = expectsContinue || l == "expect: 100-continue";
    }
    // Such a client may hold its body back until told to go on, and the loop below would run into
    // its timeout.
    if (expectsContinue && length > 0)
        (void)::send(client, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
    // Bytes that came with the head already count: with a length of 10 and 4 received, 6 more are
    // awaited.
    while (body.size() < length && ::poll(&p, 1, 2000) > 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        body.append(buffer, n);
    }
    return head;
}

} // namespace vexa::test

/*
 * Opens a listening socket on loopback and serves it from one thread, which takes connections one
 * after another, counts them and sends the stored reply. The destructor raises the stop flag,
 * joins the thread and then closes the socket, so the thread does not poll a closed descriptor.
 */
#include "trellis/CannedHttpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vexa::test {

CannedHttpListener::CannedHttpListener(QByteArray reply)
    : m_reply(std::move(reply))
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_socket, 16) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    // Started last, when the socket listens and the port is known.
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
        // The 20 ms limit bounds how long an idle thread takes to notice m_stop.
        pollfd waiting{m_socket, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int client = ::accept(m_socket, nullptr, nullptr);
        if (client < 0)
            continue;
        // Counted before the reply, so a client that has its answer is already included.
        ++m_connections;
        if (!m_reply.isEmpty()) {
            // Read the request head, and the body with it when it is short, before answering.
            char buffer[4096];
            // A client that sends nothing is answered after one second.
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 1000) > 0)
                (void)::recv(client, buffer, sizeof buffer, 0);
            (void)::send(client, m_reply.constData(), static_cast<size_t>(m_reply.size()), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
        }
        ::close(client);
    }
}

} // namespace vexa::test

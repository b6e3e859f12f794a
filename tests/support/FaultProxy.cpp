/*
 * Carries TCP connections between a client and a server on loopback and can damage them at a
 * chosen byte. An accept thread pairs each client with a new server connection; a relay then runs
 * two pump threads, one per direction, that read, apply the fault and send on. In FTP mode the
 * server's passive replies are rewritten so that data connections also pass through here. The
 * mutex guards the thread list and the current fault, and the destructor raises a stop flag that
 * the loops poll.
 */
#include "support/FaultProxy.h"

#include <QByteArray>
#include <QRegularExpression>

#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa::test {

using namespace Qt::StringLiterals;

namespace {

// The longest a pump waits for input before it looks at the stop flags again.
constexpr int kPollMillis = 20;

// Binds to port 0, so the kernel picks a free port, and getsockname reads back which one. Returns
// the listening socket, or -1 with port left unchanged.
int listenOnLoopback(quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connectToLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void tuneSocket(int fd)
{
    // Turns off Nagle's algorithm, so small pieces such as single trickled bytes are not held back
    // to be merged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A send blocked for 200 ms returns EAGAIN, which gives sendAll a chance to notice a stop.
    timeval timeout{0, 200 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Linger with a zero timeout makes the later close() send RST and drop unsent data; nothing
// happens on the wire yet.
void resetOnClose(int fd)
{
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

} // namespace

// One carried connection: its two sockets and how far each direction got.
struct FaultProxy::Relay {
    int client = -1;
    int server = -1;
    bool data = false;
    Fault fault;
    // Pumps still running; a stalled pump ends when this falls below 2.
    std::atomic<int> live{2};
    // Set by a cut in either direction, to end both pumps.
    std::atomic<bool> closing{false};

    // relay() holds a reference until both pumps are joined, so no thread can still use a
    // descriptor number that the system may hand out again.
    ~Relay()
    {
        ::close(client);
        ::close(server);
    }
};

FaultProxy::FaultProxy(quint16 targetPort, bool ftpMode)
    : m_targetPort(targetPort)
    , m_ftpMode(ftpMode)
{
    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    if (listener < 0)
        return;
    m_port = port;
    // The new thread may accept a client and append to m_threads at once, so even this first
    // insertion takes the lock.
    const std::lock_guard lock(m_mutex);
    m_threads.emplace_back([this, listener] { acceptLoop(listener, m_targetPort, false); });
}

FaultProxy::~FaultProxy()
{
    m_stop = true;
    // Threads being joined may still add others, so one pass is not enough: the first may join the
    // accept thread, the next a relay it had started. The list is swapped out and joined without
    // the lock, because a thread that wants to add itself a successor needs that lock to finish.
    while (true) {
        std::vector<std::thread> threads;
        {
            const std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            break;
        for (std::thread& t : threads)
            t.join();
    }
}

void FaultProxy::setFault(const Fault& fault)
{
    const std::lock_guard lock(m_mutex);
    m_fault = fault;
}

QString FaultProxy::host() const
{
    return u"127.0.0.1:%1"_s.arg(m_port);
}

qint64 FaultProxy::carried(Direction direction) const
{
    // Counts bytes as received, before rewriting or faults, so bytes dropped by a cut are
    // included.
    return m_carried[direction == Direction::Upstream ? 0 : 1];
}

// Any hits both kinds of connection. Otherwise the two sides of the comparison must agree: with
// target Data and a control connection it is true == false, so an empty Fault is returned.
FaultProxy::Fault FaultProxy::faultFor(bool data)
{
    const std::lock_guard lock(m_mutex);
    const bool hits = m_fault.target == Target::Any || (m_fault.target == Target::Data) == data;
    return hits ? m_fault : Fault{};
}

void FaultProxy::acceptLoop(int listener, quint16 targetPort, bool data)
{
    // A data listener serves the one connection its passive reply announced.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_stop && (!data || std::chrono::steady_clock::now() < deadline)) {
        pollfd p{listener, POLLIN, 0};
        // The short timeout lets the loop see the stop flag or the deadline even when nobody
        // connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = connectToLoopback(targetPort);
        // If the target refuses, the client is closed and the loop goes on; a data listener keeps
        // waiting for its one connection.
        if (server < 0) {
            ::close(client);
            continue;
        }
        ++m_connections;
        if (data) {
            // Runs on this thread, as no second client is expected. The mutex must not be held
            // here, since relay() takes it to fetch the fault.
            relay(client, server, true);
            break;
        }
        const std::lock_guard lock(m_mutex);
        m_threads.emplace_back([this, client, server] { relay(client, server, false); });
    }
    ::close(listener);
}

// The socket is already listening on return, so the client may connect as soon as it reads the
// rewritten reply. Returns 0 if no listener could be opened.
quint16 FaultProxy::openDataListener(quint16 targetPort)
{
    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    if (listener < 0)
        return 0;
    const std::lock_guard lock(m_mutex);
    m_threads.emplace_back([this, listener, targetPort] { acceptLoop(listener, targetPort, true); });
    return port;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" and "229 ... (|||port|)" name the
// server's data port; the client is sent to a listener of the proxy instead.
QByteArray FaultProxy::rewritePassiveReply(const QByteArray& line)
{
    static const QRegularExpression pasv(u"^227 .*\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)"_s);
    static const QRegularExpression epsv(u"^229 .*\\(\\|\\|\\|(\\d+)\\|\\)"_s);
    const QString text = QString::fromLatin1(line);
    if (const auto m = pasv.match(text); m.hasMatch()) {
        // The port comes as two bytes, high one first: 195,80 means 195 * 256 + 80 = 50000. The
        // address part is matched but not used, since the proxy connects over loopback.
        const int target = m.captured(5).toInt() * 256 + m.captured(6).toInt();
        const quint16 port = openDataListener(static_cast<quint16>(target));
        return u"227 Entering Passive Mode (127,0,0,1,%1,%2).\r\n"_s.arg(port / 256)
            .arg(port % 256)
            .toLatin1();
    }
    if (const auto m = epsv.match(text); m.hasMatch()) {
        const quint16 port = openDataListener(static_cast<quint16>(m.captured(1).toInt()));
        return u"229 Entering Extended Passive Mode (|||%1|).\r\n"_s.arg(port).toLatin1();
    }
    return line;
}

// Blocks until both directions have ended, and owns the two sockets from here on.
void FaultProxy::relay(int client, int server, bool data)
{
    tuneSocket(client);
    tuneSocket(server);
    auto shared = std::make_shared<Relay>();
    shared->client = client;
    shared->server = server;
    shared->data = data;
    // Copied once at the start, so a later setFault() affects new connections only.
    shared->fault = faultFor(data);

    const auto pump = [this, shared](Direction direction) {
        Relay& r = *shared;
        const int from = direction == Direction::Upstream ? r.client : r.server;
        const int to = direction == Direction::Upstream ? r.server : r.client;
        const bool faulty = r.fault.kind != Kind::None && r.fault.direction == direction;
        // Passive replies come from the server on the control connection; data bytes must never be
        // searched for them.
        const bool rewritePassive = m_ftpMode && !r.data && direction == Direction::Downstream;
        // Position in the outgoing stream, counted after any rewriting; fault offsets are measured
        // against it.
        qint64 passed = 0;
        QByteArray lineBuffer;
        // Makes the fault strike once per connection and be counted once.
        bool struck = false;

        // Sends all of it unless the relay is told to stop; false when the peer is gone.
        const auto sendAll = [&](const char* bytes, qint64 size) {
            while (size > 0) {
                if (m_stop || r.closing)
                    return false;
                // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE
                // that would end the process. A partial send is continued from where it stopped.
                const ssize_t n = ::send(to, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    continue;
                if (n <= 0)
                    return false;
                bytes += n;
                size -= n;
            }
            return true;
        };
        const auto cut = [&](bool reset) {
            ++m_faultsApplied;
            if (reset) {
                // Only reading is shut down for a reset: closing the write side would send a FIN
                // first, and the peer would see an orderly end instead of the RST.
                resetOnClose(r.client);
                resetOnClose(r.server);
                ::shutdown(r.client, SHUT_RD);
                ::shutdown(r.server, SHUT_RD);
            } else {
                ::shutdown(r.client, SHUT_RDWR);
                ::shutdown(r.server, SHUT_RDWR);
            }
            r.closing = true;
        };
        // Forwards bytes, applying the fault where it falls; false once the relay ends.
        const auto forward = [&](QByteArray bytes) {
            if (!faulty || struck) {
                passed += bytes.size();
                return sendAll(bytes.constData(), bytes.size());
            }
            // Distance from the start of this block to the fault. With offset 10, 8 bytes passed
            // and a block of 5 it is 2, so a flip hits the third byte, turning for example 'a'
            // into 'A'.
            const qint64 before = r.fault.offset - passed;
            switch (r.fault.kind) {
            case Kind::Flip:
                if (before >= 0 && before < bytes.size()) {
                    bytes[before] = static_cast<char>(bytes[before] ^ 0x20);
                    struck = true;
                    ++m_faultsApplied;
                }
                passed += bytes.size();
                return sendAll(bytes.constData(), bytes.size());
            case Kind::Fin:
            case Kind::Rst:
                // The cut lies beyond this block. If it falls exactly at the block's end,
                // everything passes and the cut waits for the next bytes. With offset 10, 8 passed
                // and 5 at hand, 2 are sent and 3 dropped.
                if (before >= bytes.size()) {
                    passed += bytes.size();
                    return sendAll(bytes.constData(), bytes.size());
                }
                if (before > 0 && !sendAll(bytes.constData(), before))
                    return false;
                passed += std::max<qint64>(before, 0);
                // Let the bytes before the cut leave before the connection goes.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                cut(r.fault.kind == Kind::Rst);
                struck = true;
                return false;
            // Stall and Trickle arrive here; the read loop below does their work by limiting how
            // much is read.
            default:
                break;
            }
            passed += bytes.size();
            return sendAll(bytes.constData(), bytes.size());
        };

        char buffer[64 * 1024];
        while (!m_stop && !r.closing) {
            const bool slowed = faulty && passed >= r.fault.offset
                && (r.fault.kind == Kind::Stall || r.fault.kind == Kind::Trickle);
            // Unread bytes pile up in the kernel's buffers, so the sender finally blocks as it
            // would with a hung peer. The pump leaves when its source hangs up or the other pump
            // has ended.
            if (slowed && r.fault.kind == Kind::Stall) {
                if (!struck) {
                    struck = true;
                    ++m_faultsApplied;
                }
                // Nothing more passes; the peers give up by themselves.
                pollfd p{from, POLLRDHUP, 0};
                ::poll(&p, 1, kPollMillis);
                if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) || r.live < 2)
                    break;
                continue;
            }
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, kPollMillis) <= 0)
                continue;
            // Up to the fault's offset at most, so the fault falls where it is aimed.
            qint64 want = sizeof buffer;
            // With offset 100 and 90 bytes passed, at most 10 are read; a full buffer would carry
            // bytes past the point where the slowdown must begin.
            if (faulty && !struck && r.fault.offset > passed
                && (r.fault.kind == Kind::Stall || r.fault.kind == Kind::Trickle))
                want = std::min<qint64>(want, r.fault.offset - passed);
            if (slowed)
                want = 1;
            const ssize_t n = ::recv(from, buffer, static_cast<size_t>(want), 0);
            // End of stream or an error closes just the write side of the other socket, so the
            // opposite direction can finish what it is still sending.
            if (n <= 0) {
                ::shutdown(to, SHUT_WR);
                break;
            }
            m_carried[direction == Direction::Upstream ? 0 : 1] += n;
            if (slowed && !struck) {
                struck = true;
                ++m_faultsApplied;
            }
            bool going = true;
            if (rewritePassive) {
                // A reply may be split over several reads, or several may arrive in one, so bytes
                // wait here until a newline completes a line.
                lineBuffer.append(buffer, n);
                qsizetype end = 0;
                while (going && (end = lineBuffer.indexOf('\n')) >= 0) {
                    QByteArray line = lineBuffer.left(end + 1);
                    lineBuffer.remove(0, end + 1);
                    line = rewritePassiveReply(line);
                    going = forward(line);
                }
            } else {
                going = forward(QByteArray(buffer, n));
            }
            if (!going)
                break;
            if (slowed) {
                // Time per byte: 10 bytes per second gives 100 ms, slept in five steps of 20 so
                // that a stop is noticed. The minimum of 1 avoids a division by zero, and a rate
                // above 1000 gives no pause.
                const int pause = 1000 / std::max(1, r.fault.bytesPerSecond);
                for (int waited = 0; waited < pause && !m_stop && !r.closing; waited += kPollMillis)
                    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
            }
        }
        // The last one out lets the sockets go with the Relay.
        --r.live;
    };

    // Both directions need their own thread, because either may block in poll or send while the
    // other has bytes to move.
    std::thread up(pump, Direction::Upstream);
    std::thread down(pump, Direction::Downstream);
    up.join();
    down.join();
}

} // namespace vexa::test

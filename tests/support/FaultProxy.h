#pragma once

// A TCP proxy on 127.0.0.1 that puts one fault into the connections it carries: it cuts
// them with a FIN or a RST after a number of bytes in one direction, stalls them, lets
// bytes trickle through, or flips one bit of one byte. In FTP mode it also rewrites the
// server's passive-mode replies (227, 229) so that the data connections run through the
// proxy too, and the fault can be aimed at them.
//
// Every accepted connection gets its own relay thread; the destructor stops them all.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::test {

class FaultProxy {
public:
    enum class Direction { Upstream, Downstream }; // client to server, server to client
    enum class Kind { None, Fin, Rst, Stall, Trickle, Flip };
    // Which connections the fault hits: all of them, the FTP control connection (and
    // every connection outside FTP mode), or the FTP data connections only.
    enum class Target { Any, Control, Data };

    struct Fault {
        Kind kind = Kind::None;
        Direction direction = Direction::Upstream;
        // Bytes that pass in that direction before the fault (Flip: the byte flipped).
        qint64 offset = 0;
        Target target = Target::Any;
        // Trickle: bytes per second once the offset is reached.
        int bytesPerSecond = 2;
    };

    FaultProxy(quint16 targetPort, bool ftpMode = false);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // Applies to connections accepted from now on.
    void setFault(const Fault& fault);

    bool running() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT"
    QString host() const;
    // Bytes carried so far in a direction, over all connections (before any fault).
    qint64 carried(Direction direction) const;
    int connections() const { return m_connections; }
    // How many times the fault struck.
    int faultsApplied() const { return m_faultsApplied; }

private:
    struct Relay;
    void acceptLoop(int listener, quint16 targetPort, bool data);
    void relay(int client, int server, bool data);
    // A listener for one passive data connection to the target port; returns its port.
    quint16 openDataListener(quint16 targetPort);
    Fault faultFor(bool data);
    QByteArray rewritePassiveReply(const QByteArray& line);

    quint16 m_targetPort;
    bool m_ftpMode;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_faultsApplied{0};
    std::atomic<qint64> m_carried[2] = {0, 0};
    mutable std::mutex m_mutex;
    Fault m_fault;
    std::vector<std::thread> m_threads;
};

} // namespace vexa::test

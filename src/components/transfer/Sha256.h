#pragma once

#include <QByteArray>

#include <memory>

namespace vexa::transfer {

// A SHA-256 fed block by block while a file streams. OpenSSL's, which uses the processor's
// SHA instructions: several times faster than QCryptographicHash in Qt 6.4, which would
// otherwise set the pace of a transfer on loopback or a fast network.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(const char* data, qint64 length);
    // The 32-byte digest of everything added; the hash starts again afterwards.
    QByteArray result();
    void reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The same digest computed on a thread of its own once a stream grows large, so that a
// fast transfer is not held to the pace of hashing on the thread that receives it. Streams
// up to inPlaceBytes are hashed in place (no thread for them). At most maxWaitingBytes
// wait for the hasher; past that, addData waits.
class BackgroundSha256 {
public:
    explicit BackgroundSha256(qint64 inPlaceBytes = 4 << 20, qint64 maxWaitingBytes = 8 << 20);
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    void addData(const char* data, qint64 length);
    // The 32-byte digest of everything added; call once, at the end.
    QByteArray result();

private:
    struct Queue;
    std::unique_ptr<Queue> m_queue;
};

} // namespace vexa::transfer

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

} // namespace vexa::transfer

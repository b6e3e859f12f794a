/*
 * Computes SHA-256 digests with OpenSSL, either on the calling thread or, for long streams, on a
 * worker thread. The background variant hashes in place until the stream passes a threshold, then
 * starts a thread and hands it copies of the blocks through a queue guarded by one mutex. From
 * then until the thread is joined, the hash belongs to the worker, so the result is read only
 * after stop() has returned.
 */
#include "components/transfer/Sha256.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::transfer {

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
}

void Sha256::addData(const char* data, qint64 length)
{
    if (length > 0)
        EVP_DigestUpdate(m_state->ctx, data, static_cast<size_t>(length));
}

QByteArray Sha256::result()
{
    // A SHA-256 digest is 32 bytes, so the buffer takes it whole. A finished context accepts no
    // more data, hence the reset before returning.
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->ctx, reinterpret_cast<unsigned char*>(digest.data()), &length);
    reset();
    return digest;
}

struct BackgroundSha256::Queue {
    qint64 inPlaceBytes;
    qint64 maxWaitingBytes;
    Sha256 hash;
    qint64 added = 0;
    std::thread hasher;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> waiting;
    std::vector<QByteArray> spare;
    qint64 waitingBytes = 0;
    bool ended = false;

    // Takes one block at a time and hashes it with the lock released, so the adding thread can
    // queue more meanwhile. It returns only when the queue is empty, so blocks still waiting when
    // ended is set are hashed first.
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return ended || !waiting.empty(); });
            if (waiting.empty())
                return;
            QByteArray block = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            hash.addData(block.constData(), block.size());
            lock.lock();
            // Counted down only after hashing, so the block in work still counts towards the
            // limit. Its buffer then goes to spare for reuse.
            waitingBytes -= block.size();
            spare.push_back(std::move(block));
            changed.notify_all();
        }
    }

    // Does nothing when no thread was started or it was already joined, so the destructor can call
    // it after result().
    void stop()
    {
        if (!hasher.joinable())
            return;
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        hasher.join();
    }
};

BackgroundSha256::BackgroundSha256(qint64 inPlaceBytes, qint64 maxWaitingBytes)
    : m_queue(std::make_unique<Queue>())
{
    m_queue->inPlaceBytes = inPlaceBytes;
    m_queue->maxWaitingBytes = maxWaitingBytes;
}

BackgroundSha256::~BackgroundSha256()
{
    m_queue->stop();
}

void BackgroundSha256::addData(const char* data, qint64 length)
{
    Queue& q = *m_queue;
    if (length <= 0)
        return;
    // With a 4 MiB threshold and 1 MiB blocks, the first four are hashed here and the fifth starts
    // the thread. Once it runs, even small blocks must go through the queue to keep their order.
    if (!q.hasher.joinable() && q.added + length <= q.inPlaceBytes) {
        q.hash.addData(data, length);
        q.added += length;
        return;
    }
    if (!q.hasher.joinable())
        q.hasher = std::thread([&q] { q.run(); });
    q.added += length;
    std::unique_lock lock(q.mutex);
    // The test comes before the new block is counted, so even a block larger than the limit gets
    // in once there is room, rather than waiting forever.
    q.changed.wait(lock, [&q] { return q.waitingBytes < q.maxWaitingBytes; });
    QByteArray block;
    if (!q.spare.empty()) {
        block = std::move(q.spare.back());
        q.spare.pop_back();
    }
    // Sizing and copying happen outside the lock so the hasher isn't held up. The copy lets the
    // caller reuse its buffer at once.
    lock.unlock();
    block.resize(length);
    std::memcpy(block.data(), data, static_cast<size_t>(length));
    lock.lock();
    q.waitingBytes += length;
    q.waiting.push_back(std::move(block));
    q.changed.notify_all();
}

QByteArray BackgroundSha256::result()
{
    m_queue->stop();
    return m_queue->hash.result();
}

} // namespace vexa::transfer

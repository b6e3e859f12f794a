#include "session/PackageArchive.h"

#include "components/transfer/Sha256.h"
#include "foundation/ProcessState.h"
#include "foundation/UsableCpus.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

constexpr int kLevel = 6; // zlib's and zip's own default
constexpr qint64 kSampleBytes = 64 << 10;
// Files the sample held whole, compressed ahead of the writer: a package of thousands of
// small files keeps the workers busy while the writer goes from one to the next.
constexpr int kSmallWindow = 64;
// Stored when the sample does not come down to this share of its size.
constexpr qint64 kStorePercent = 97;
constexpr quint32 kEntryMode = 0100644;
constexpr qint64 kCopyBytes = 1 << 20; // a stored file is copied in pieces of this size
constexpr qint64 kOutputBytes = 1 << 20;
constexpr quint32 kMax32 = 0xFFFFFFFFu;
// An entry this large gets ZIP64 sizes: its deflated form may be a little larger still.
constexpr qint64 kZip64From = qint64(kMax32) - (qint64(64) << 20);

constexpr quint16 kFlagDescriptor = 0x0008;
constexpr quint16 kFlagUtf8 = 0x0800;
constexpr quint16 kMethodStore = 0;
constexpr quint16 kMethodDeflate = 8;
constexpr quint16 kMadeBy = (3 << 8) | 63; // Unix, APPNOTE 6.3

// Reads exactly the bytes asked for unless the file ends first.
qint64 readAt(int fd, unsigned char* into, qint64 bytes, qint64 offset)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, into + done, static_cast<size_t>(bytes - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// One worker's raw deflate stream, reset for every piece it compresses.
class Deflater {
public:
    Deflater()
    {
        m_ok = deflateInit2(&m_stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ok)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // A piece of a deflate stream: a full flush ends every piece but the last, so that the
    // pieces, each compressed on its own, follow one another as one valid stream.
    bool compress(const unsigned char* data, qint64 bytes, bool last, std::vector<unsigned char>& out)
    {
        if (!m_ok || deflateReset(&m_stream) != Z_OK)
            return false;
        out.resize(deflateBound(&m_stream, static_cast<uLong>(bytes)) + 64);
        m_stream.next_in = const_cast<unsigned char*>(data);
        m_stream.avail_in = static_cast<uInt>(bytes);
        size_t written = 0;
        for (;;) {
            m_stream.next_out = out.data() + written;
            m_stream.avail_out = static_cast<uInt>(out.size() - written);
            const int rc = deflate(&m_stream, last ? Z_FINISH : Z_FULL_FLUSH);
            written = out.size() - m_stream.avail_out;
            if (rc == Z_STREAM_END || (!last && rc == Z_OK && m_stream.avail_out > 0))
                break;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return false;
            out.resize(out.size() * 2);
        }
        out.resize(written);
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

enum class Method { Undecided, Deciding, Store, Deflate };

struct Block {
    std::vector<unsigned char> data; // compressed
    std::vector<unsigned char> input; // what was compressed, for the entry's SHA-256
    uLong crc = 0;
    qint64 length = 0;
    bool small = false; // a whole file the sample held
};

// Little-endian fields of the ZIP container.
class Fields {
public:
    void u16(quint32 v)
    {
        m_bytes.push_back(static_cast<unsigned char>(v));
        m_bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    void u32(quint32 v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(quint64 v)
    {
        u32(static_cast<quint32>(v));
        u32(static_cast<quint32>(v >> 32));
    }
    void bytes(const QByteArray& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    const std::vector<unsigned char>& data() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

// The archive file as it is written, front to back, hashed on its way to the disk.
class Output {
public:
    ~Output() { close(); }

    bool create(const QString& path, QString& reason)
    {
        const std::string name = QFile::encodeName(path).toStdString();
        m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            m_errno = errno;
            reason = QString::fromLocal8Bit(std::strerror(m_errno));
            return false;
        }
        m_path = name;
        m_buffer.reserve(static_cast<size_t>(kOutputBytes));
        return true;
    }

    bool write(const unsigned char* data, qint64 bytes)
    {
        m_sha256.addData(reinterpret_cast<const char*>(data), bytes);
        m_offset += bytes;
        if (static_cast<qint64>(m_buffer.size()) + bytes <= kOutputBytes) {
            m_buffer.insert(m_buffer.end(), data, data + bytes);
            return true;
        }
        return flush() && writeOut(data, bytes);
    }
    bool write(const Fields& fields)
    {
        return write(fields.data().data(), static_cast<qint64>(fields.data().size()));
    }

    bool flush()
    {
        const bool ok = writeOut(m_buffer.data(), static_cast<qint64>(m_buffer.size()));
        m_buffer.clear();
        return ok;
    }

    bool close()
    {
        const bool ok = m_fd < 0 || ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }

    void remove()
    {
        close();
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        m_path.clear();
    }

    qint64 offset() const { return m_offset; }
    QByteArray sha256() { return m_sha256.result(); }
    QString error() const { return QString::fromLocal8Bit(std::strerror(m_errno)); }
    bool nameTaken() const { return m_errno == EEXIST; }

private:
    bool writeOut(const unsigned char* data, qint64 bytes)
    {
        while (bytes > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(bytes));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_errno = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            bytes -= n;
        }
        return true;
    }

    std::string m_path;
    int m_fd = -1;
    std::vector<unsigned char> m_buffer;
    transfer::Sha256 m_sha256;
    qint64 m_offset = 0;
    int m_errno = 0;
};

quint32 dosTime(time_t t)
{
    struct tm local { };
    if (!localtime_r(&t, &local) || local.tm_year < 80)
        return (1 << 21) | (1 << 16); // 1980-01-01, the earliest a ZIP can tell
    const quint32 date = quint32((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    const quint32 time = quint32(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | time;
}

bool isAscii(const QByteArray& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

struct PackageArchive::Impl {
    struct EntryState {
        QString name;
        std::string path;
        bool ready = false;
        Method method = Method::Undecided;
        qint64 size = 0; // known once ready
        qint64 available = 0; // a followed file: the bytes on disk so far
        qint64 expected = 0; // a followed file: its announced length, 0 when unknown
        int fd = -1; // a followed file, open until its entry is written
        time_t mtime = 0;
        int blocks = 0; // deflated: known once ready
        int dispatched = 0;
        int outstanding = 0; // dispatched, not yet taken by the writer
        std::map<int, Block> done;
    };

    // What the central directory needs of an entry written.
    struct Central {
        QByteArray name;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 time = 0;
        quint32 crc = 0;
        qint64 compressed = 0;
        qint64 size = 0;
        qint64 offset = 0;
        bool zip64Local = false; // the local header announced 8-byte sizes
    };

    QString archivePath;
    QList<Entry> entryList;
    QHash<QString, int> indexOf;
    Options options;
    int workerCount = 1;
    int window = 1; // blocks compressed ahead of the writer, for all entries together
    int headWindow = 1; // blocks of the entry being written, beyond the window
    // Buffers given back by the writer, used again: memory stays what the window needs
    // instead of what the allocator keeps of a stream of block-sized allocations. Never
    // more of them than blocks may be on their way, whatever the number of files.
    std::vector<std::vector<unsigned char>> spare;
    std::vector<std::vector<unsigned char>> spareSmall; // of a sample's size
    size_t spareCap = 2;

    std::mutex mutex;
    // Workers wait for work, the writer and finish() for blocks and the end: one wake-up each
    // where one will do, so that thousands of small files do not wake every thread.
    std::condition_variable workToDo;
    std::condition_variable output; // the writer waits on it, for the entry it names:
    int writerWaits = -1;
    std::condition_variable ended; // finish() waits on it
    std::vector<EntryState> entries;
    int head = 0; // the entry the writer is on
    // Entries with work left to hand out: those to be looked at, and those with blocks to
    // compress. Lowest index first, as the writer goes.
    std::set<int> undecided;
    std::set<int> pending;
    int inFlight = 0;
    int inFlightSmall = 0;
    bool stopping = false;
    bool cancelled = false;
    QString failure;

    std::vector<std::thread> workers;
    std::thread writer;
    bool writerStarted = false;
    bool writerDone = false;
    bool succeeded = false;
    Written result;
    std::atomic<double> fraction{0};

    void fail(const QString& reason)
    {
        if (failure.isEmpty())
            failure = reason;
        cancelled = true;
        workToDo.notify_all();
        output.notify_all();
        ended.notify_all();
    }

    // Wakes the writer only when it waits for this entry: with thousands of small files a
    // wake-up for any other would cost it the lock for nothing.
    void delivered(int index)
    {
        if (writerWaits == index)
            output.notify_one();
    }

    static std::vector<unsigned char> takeFrom(std::vector<std::vector<unsigned char>>& pool)
    {
        if (pool.empty())
            return {};
        std::vector<unsigned char> buffer = std::move(pool.back());
        pool.pop_back();
        return buffer;
    }

    // Buffers of a sample's size and of a block's are kept apart, so that a small file never
    // holds a block-sized buffer while it waits for the writer.
    void giveBack(std::vector<unsigned char>&& buffer)
    {
        if (buffer.capacity() == 0)
            return;
        if (buffer.capacity() <= size_t(2 * kSampleBytes)) {
            if (spareSmall.size() < size_t(kSmallWindow))
                spareSmall.push_back(std::move(buffer));
        } else if (spare.size() < spareCap) {
            spare.push_back(std::move(buffer));
        }
    }

    static bool canDecide(const EntryState& e) { return e.ready || e.available >= kSampleBytes; }

    // The blocks that may be compressed now: of a file still growing, only whole ones that
    // are not its last.
    int dispatchable(const EntryState& e) const
    {
        if (e.method != Method::Deflate)
            return 0;
        if (e.ready)
            return e.blocks;
        return e.available > 0 ? static_cast<int>((e.available - 1) / options.blockSize) : 0;
    }

    // After a change of what is known of the entry: what the workers may take of it.
    void update(int index)
    {
        const EntryState& e = entries[static_cast<size_t>(index)];
        if (e.method == Method::Undecided && canDecide(e))
            undecided.insert(index);
        if (e.dispatched < dispatchable(e))
            pending.insert(index);
        else
            pending.erase(index);
    }

    // --- the workers --------------------------------------------------------------------

    struct Task {
        int entry = -1;
        int block = -1; // -1: decide how the entry is kept
        std::string path;
        int fd = -1; // the followed file's
        qint64 length = 0;
        bool last = false;
        std::vector<unsigned char> buffer; // spare buffers for the output and the input
        std::vector<unsigned char> input;
    };

    bool hasWork() const { return !undecided.empty() || !pending.empty(); }

    bool pick(Task& task)
    {
        const auto start = [&](int i, std::vector<std::vector<unsigned char>>& pool) {
            const EntryState& e = entries[static_cast<size_t>(i)];
            task.entry = i;
            task.path = e.path;
            task.fd = e.fd;
            task.buffer = takeFrom(pool);
            task.input = takeFrom(pool);
        };
        const auto look = [&](int i) {
            start(i, spareSmall);
            entries[static_cast<size_t>(i)].method = Method::Deciding;
            undecided.erase(i);
            task.block = -1;
            return true;
        };
        const auto take = [&](int i) {
            start(i, spare);
            EntryState& e = entries[static_cast<size_t>(i)];
            task.block = e.dispatched++;
            const qint64 offset = task.block * options.blockSize;
            task.length = e.ready ? std::min(options.blockSize, e.size - offset) : options.blockSize;
            task.last = e.ready && task.block + 1 == e.blocks;
            if (e.dispatched >= dispatchable(e))
                pending.erase(i);
            ++e.outstanding;
            ++inFlight;
            return true;
        };
        // The entry being written always gets on: the writer waits for nothing else.
        if (undecided.count(head))
            return look(head);
        if (pending.count(head) && entries[static_cast<size_t>(head)].outstanding < headWindow)
            return take(head);
        // Looking further ahead than small files can be kept would only compress them twice.
        const int firstUndecided
            = undecided.empty() || inFlightSmall >= kSmallWindow ? INT_MAX : *undecided.begin();
        const int firstPending = pending.empty() || inFlight >= window ? INT_MAX : *pending.begin();
        if (firstUndecided < firstPending)
            return look(firstUndecided);
        if (firstPending != INT_MAX)
            return take(firstPending);
        return false;
    }

    void decide(Task& task, Deflater& deflater)
    {
        const int index = task.entry;
        const bool own = task.fd < 0;
        const int fd = own ? ::open(task.path.c_str(), O_RDONLY | O_CLOEXEC) : task.fd;
        struct stat st { };
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            if (own && fd >= 0)
                ::close(fd);
            std::lock_guard lock(mutex);
            fail(resTextOr(u"MSG_ARCHIVE_FILE_UNREADABLE"_s, u"The file %1 cannot be read: %2"_s)
                     .arg(QFile::decodeName(task.path.c_str()), reason));
            return;
        }
        // Decided by content: what does not shrink by a few percent is compressed already.
        Method method = Method::Store;
        const qint64 sample = std::min<qint64>(kSampleBytes, st.st_size);
        std::vector<unsigned char>& in = task.input;
        std::vector<unsigned char>& out = task.buffer;
        if (sample > 0) {
            in.resize(static_cast<size_t>(sample));
            if (readAt(fd, in.data(), sample, 0) == sample && deflater.compress(in.data(), sample, true, out)
                && static_cast<qint64>(out.size()) * 100 < sample * kStorePercent)
                method = Method::Deflate;
        }
        if (own)
            ::close(fd);
        std::lock_guard lock(mutex);
        EntryState& e = entries[static_cast<size_t>(index)];
        if (own)
            e.size = st.st_size;
        e.mtime = st.st_mtime;
        e.method = method;
        if (e.ready)
            e.blocks = method == Method::Deflate
                ? static_cast<int>((e.size + options.blockSize - 1) / options.blockSize)
                : 0;
        // A file the sample held whole is compressed already: its one block is kept, while
        // the window has room, rather than read and deflated a second time.
        if (e.ready && e.blocks == 1 && sample == e.size && inFlightSmall < kSmallWindow) {
            Block whole;
            whole.crc = crc32(0, in.data(), static_cast<uInt>(sample));
            whole.length = sample;
            whole.data = std::move(out);
            whole.input = std::move(in);
            whole.small = true;
            e.dispatched = 1;
            ++e.outstanding;
            ++inFlightSmall;
            e.done.emplace(0, std::move(whole));
        } else {
            giveBack(std::move(out));
            giveBack(std::move(in));
        }
        update(index);
        delivered(index);
        if (pending.count(index))
            workToDo.notify_all();
    }

    void compress(Task& task, Deflater& deflater)
    {
        const int index = task.entry;
        const qint64 offset = task.block * options.blockSize;
        Block block;
        block.data = std::move(task.buffer);
        block.input = std::move(task.input);
        block.length = task.length;
        block.input.resize(static_cast<size_t>(task.length));
        const bool own = task.fd < 0;
        const int fd = own ? ::open(task.path.c_str(), O_RDONLY | O_CLOEXEC) : task.fd;
        bool ok = fd >= 0 && readAt(fd, block.input.data(), task.length, offset) == task.length;
        if (own && fd >= 0)
            ::close(fd);
        if (ok) {
            block.crc = crc32(0, block.input.data(), static_cast<uInt>(task.length));
            ok = deflater.compress(block.input.data(), task.length, task.last, block.data);
        }
        std::lock_guard lock(mutex);
        if (!ok) {
            fail(resTextOr(u"MSG_ARCHIVE_FILE_SHORT"_s, u"The file %1 cannot be read to its end."_s)
                     .arg(QFile::decodeName(task.path.c_str())));
            return;
        }
        entries[static_cast<size_t>(index)].done.emplace(task.block, std::move(block));
        delivered(index);
    }

    void work()
    {
        Deflater deflater;
        std::unique_lock lock(mutex);
        for (;;) {
            Task task;
            workToDo.wait(lock, [&] { return stopping || cancelled || pick(task); });
            if (stopping || cancelled)
                return;
            // More work than the one woken takes: pass the wake-up on.
            if (hasWork())
                workToDo.notify_one();
            lock.unlock();
            if (task.block < 0)
                decide(task, deflater);
            else
                compress(task, deflater);
            lock.lock();
        }
    }

    // --- the writer ---------------------------------------------------------------------

    // Waits, for the entry the writer is on, until pred holds or the archive is given up.
    template <typename Pred> bool waitFor(std::unique_lock<std::mutex>& lock, int index, Pred pred)
    {
        writerWaits = index;
        output.wait(lock, [&] { return cancelled || pred(); });
        writerWaits = -1;
        return !cancelled;
    }

    void progressed(size_t index, double within)
    {
        fraction.store((static_cast<double>(index) + std::clamp(within, 0.0, 1.0))
            / static_cast<double>(std::max<size_t>(entries.size(), 1)));
    }

    // Copies a stored entry's file as it is, as far as it is on disk.
    bool copyStored(size_t i, Output& out, transfer::Sha256& sha, uLong& crc, qint64& size)
    {
        EntryState& e = entries[i];
        const bool own = e.fd < 0;
        const int fd = own ? ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC) : e.fd;
        if (fd < 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            std::lock_guard lock(mutex);
            fail(resTextOr(u"MSG_ARCHIVE_FILE_UNREADABLE"_s, u"The file %1 cannot be read: %2"_s)
                     .arg(QFile::decodeName(e.path.c_str()), reason));
            return false;
        }
        std::vector<unsigned char> buffer(static_cast<size_t>(kCopyBytes));
        bool ok = true;
        for (;;) {
            qint64 end = 0;
            bool complete = false;
            {
                std::unique_lock lock(mutex);
                if (!waitFor(lock, int(i), [&] { return e.ready || e.available > size; })) {
                    ok = false;
                    break;
                }
                complete = e.ready;
                end = complete ? e.size : e.available;
            }
            if (size >= end) {
                if (complete)
                    break;
                continue;
            }
            const qint64 n = std::min(kCopyBytes, end - size);
            if (readAt(fd, buffer.data(), n, size) != n) {
                std::lock_guard lock(mutex);
                fail(resTextOr(u"MSG_ARCHIVE_FILE_SHORT"_s, u"The file %1 cannot be read to its end."_s)
                         .arg(QFile::decodeName(e.path.c_str())));
                ok = false;
                break;
            }
            crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
            sha.addData(reinterpret_cast<const char*>(buffer.data()), n);
            if (!out.write(buffer.data(), n)) {
                ok = false;
                break;
            }
            size += n;
            progressed(i, complete && end > 0 ? double(size) / double(end) : 0);
        }
        if (own)
            ::close(fd);
        return ok;
    }

    // Writes a deflated entry's blocks in their order as the workers finish them.
    bool copyDeflated(
        size_t i, Output& out, transfer::Sha256& sha, uLong& crc, qint64& compressed, qint64& size)
    {
        EntryState& e = entries[i];
        for (int k = 0;; ++k) {
            Block block;
            {
                std::unique_lock lock(mutex);
                if (!waitFor(lock, int(i), [&] { return e.done.count(k) || (e.ready && k >= e.blocks); }))
                    return false;
                const auto found = e.done.find(k);
                if (found == e.done.end())
                    return true;
                block = std::move(found->second);
                e.done.erase(found);
            }
            const bool ok = out.write(block.data.data(), static_cast<qint64>(block.data.size()));
            sha.addData(reinterpret_cast<const char*>(block.input.data()), block.length);
            crc = crc32_combine(crc, block.crc, static_cast<z_off_t>(block.length));
            compressed += static_cast<qint64>(block.data.size());
            size += block.length;
            std::lock_guard lock(mutex);
            giveBack(std::move(block.data));
            giveBack(std::move(block.input));
            --e.outstanding;
            --(block.small ? inFlightSmall : inFlight);
            // Work held back by the windows may go now.
            if (hasWork())
                workToDo.notify_one();
            if (!ok)
                return false;
            progressed(i, e.ready && e.blocks > 0 ? double(k + 1) / double(e.blocks) : 0);
        }
    }

    bool writeEntry(size_t i, Output& out, std::vector<Central>& central)
    {
        EntryState& e = entries[i];
        Central c;
        bool zip64 = false;
        {
            std::unique_lock lock(mutex);
            // From now on this is the entry the workers must not keep waiting.
            head = int(i);
            if (undecided.count(head) || pending.count(head))
                workToDo.notify_one();
            if (!waitFor(
                    lock, int(i), [&] { return e.method == Method::Store || e.method == Method::Deflate; }))
                return false;
            c.method = e.method == Method::Store ? kMethodStore : kMethodDeflate;
            c.time = dosTime(e.mtime);
            // The sizes come after the data; whether they take 8 bytes must be known before.
            zip64 = e.ready ? e.size >= kZip64From : (e.expected == 0 || e.expected >= kZip64From);
        }
        c.name = e.name.toUtf8();
        c.flags = kFlagDescriptor | (isAscii(c.name) ? 0 : kFlagUtf8);
        c.offset = out.offset();
        c.zip64Local = zip64;

        Fields local;
        local.u32(0x04034b50);
        local.u16(zip64 ? 45 : 20);
        local.u16(c.flags);
        local.u16(c.method);
        local.u32(c.time);
        local.u32(0);
        local.u32(zip64 ? kMax32 : 0);
        local.u32(zip64 ? kMax32 : 0);
        local.u16(static_cast<quint32>(c.name.size()));
        local.u16(zip64 ? 20 : 0);
        local.bytes(c.name);
        if (zip64) {
            local.u16(0x0001);
            local.u16(16);
            local.u64(0);
            local.u64(0);
        }
        if (!out.write(local))
            return false;

        transfer::Sha256 sha;
        uLong crc = crc32(0, nullptr, 0);
        qint64 size = 0;
        qint64 compressed = 0;
        if (c.method == kMethodStore) {
            if (!copyStored(i, out, sha, crc, size))
                return false;
            compressed = size;
        } else if (!copyDeflated(i, out, sha, crc, compressed, size)) {
            return false;
        }
        if (!zip64 && (size > qint64(kMax32) || compressed > qint64(kMax32))) {
            std::lock_guard lock(mutex);
            fail(resTextOr(
                u"MSG_ARCHIVE_FILE_GREW"_s, u"The file %1 grew beyond the length it was announced with."_s)
                     .arg(e.name));
            return false;
        }
        c.crc = static_cast<quint32>(crc);
        c.size = size;
        c.compressed = compressed;

        Fields descriptor;
        descriptor.u32(0x08074b50);
        descriptor.u32(c.crc);
        if (zip64) {
            descriptor.u64(quint64(compressed));
            descriptor.u64(quint64(size));
        } else {
            descriptor.u32(quint32(compressed));
            descriptor.u32(quint32(size));
        }
        if (!out.write(descriptor))
            return false;
        central.push_back(c);
        result.entries.append({e.name, size, sha.result()});
        std::lock_guard lock(mutex);
        if (e.fd >= 0)
            ::close(e.fd);
        e.fd = -1;
        progressed(i, 1);
        return true;
    }

    static bool writeCentral(Output& out, const std::vector<Central>& central)
    {
        const qint64 start = out.offset();
        for (const Central& c : central) {
            const bool bigSize = c.size >= qint64(kMax32);
            const bool bigCompressed = c.compressed >= qint64(kMax32);
            const bool bigOffset = c.offset >= qint64(kMax32);
            const int extra = 8 * (int(bigSize) + int(bigCompressed) + int(bigOffset));
            Fields f;
            f.u32(0x02014b50);
            f.u16(kMadeBy);
            f.u16(extra > 0 || c.zip64Local ? 45 : 20);
            f.u16(c.flags);
            f.u16(c.method);
            f.u32(c.time);
            f.u32(c.crc);
            f.u32(bigCompressed ? kMax32 : quint32(c.compressed));
            f.u32(bigSize ? kMax32 : quint32(c.size));
            f.u16(static_cast<quint32>(c.name.size()));
            f.u16(extra > 0 ? quint32(4 + extra) : 0);
            f.u16(0); // comment
            f.u16(0); // disk
            f.u16(0); // internal attributes
            // The same mode for every entry, whatever mode the file on disk was given.
            f.u32(kEntryMode << 16);
            f.u32(bigOffset ? kMax32 : quint32(c.offset));
            f.bytes(c.name);
            if (extra > 0) {
                f.u16(0x0001);
                f.u16(quint32(extra));
                if (bigSize)
                    f.u64(quint64(c.size));
                if (bigCompressed)
                    f.u64(quint64(c.compressed));
                if (bigOffset)
                    f.u64(quint64(c.offset));
            }
            if (!out.write(f))
                return false;
        }
        const qint64 length = out.offset() - start;
        const quint64 count = central.size();
        Fields end;
        if (count >= 0xFFFF || length >= qint64(kMax32) || start >= qint64(kMax32)) {
            const qint64 zip64End = out.offset();
            end.u32(0x06064b50);
            end.u64(44);
            end.u16(kMadeBy);
            end.u16(45);
            end.u32(0);
            end.u32(0);
            end.u64(count);
            end.u64(count);
            end.u64(quint64(length));
            end.u64(quint64(start));
            end.u32(0x07064b50);
            end.u32(0);
            end.u64(quint64(zip64End));
            end.u32(1);
        }
        end.u32(0x06054b50);
        end.u16(0);
        end.u16(0);
        end.u16(std::min<quint64>(count, 0xFFFF));
        end.u16(std::min<quint64>(count, 0xFFFF));
        end.u32(std::min<quint64>(quint64(length), kMax32));
        end.u32(std::min<quint64>(quint64(start), kMax32));
        end.u16(0);
        return out.write(end);
    }

    void write()
    {
        Output out;
        QString partPath;
        QString reason;
        bool created = false;
        for (int attempt = 0; attempt < 8 && !created; ++attempt) {
            partPath = archivePath + u'.' + QString::number(QRandomGenerator::global()->generate(), 16)
                + u".part"_s;
            created = out.create(partPath, reason);
            if (!created && !out.nameTaken())
                break;
        }
        const auto done = [&](bool ok, const QString& why) {
            if (!ok)
                out.remove();
            std::lock_guard lock(mutex);
            if (!ok && failure.isEmpty())
                failure = why;
            succeeded = ok;
            writerDone = true;
            ended.notify_all();
        };
        if (!created)
            return done(false,
                resTextOr(u"MSG_ARCHIVE_CANNOT_CREATE"_s, u"The archive %1 cannot be created: %2"_s)
                    .arg(archivePath, reason));
        const auto broken = [&] {
            return done(false,
                resTextOr(u"MSG_ARCHIVE_CANNOT_WRITE"_s, u"The archive %1 cannot be written: %2"_s)
                    .arg(archivePath, out.error()));
        };
        std::vector<Central> central;
        central.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!writeEntry(i, out, central)) {
                bool given = false;
                {
                    std::lock_guard lock(mutex);
                    given = cancelled;
                }
                return given ? done(false, QString()) : broken();
            }
        }
        if (!writeCentral(out, central) || !out.flush())
            return broken();
        result.size = out.offset();
        result.sha256 = out.sha256();
        if (!out.close())
            return broken();
        if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(archivePath).constData())
            != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            return done(false,
                resTextOr(u"MSG_ARCHIVE_CANNOT_WRITE"_s, u"The archive %1 cannot be written: %2"_s)
                    .arg(archivePath, why));
        }
        done(true, QString());
    }

    void startWriter()
    {
        if (writerStarted || cancelled)
            return;
        writerStarted = true;
        writer = std::thread([this] { write(); });
    }

    void shutDown()
    {
        {
            std::lock_guard lock(mutex);
            if (!writerDone)
                fail(resTextOr(u"MSG_ARCHIVE_CANCELLED"_s, u"The archive was cancelled."_s));
            stopping = true;
            workToDo.notify_all();
            output.notify_all();
            ended.notify_all();
        }
        if (writer.joinable())
            writer.join();
        for (std::thread& w : workers)
            if (w.joinable())
                w.join();
        workers.clear();
        for (EntryState& e : entries) {
            if (e.fd >= 0)
                ::close(e.fd);
            e.fd = -1;
        }
    }
};

PackageArchive::PackageArchive(const QString& archivePath, QList<Entry> entries)
    : PackageArchive(archivePath, std::move(entries), Options())
{
}

PackageArchive::PackageArchive(const QString& archivePath, QList<Entry> entries, Options options)
    : d(std::make_unique<Impl>())
{
    d->archivePath = archivePath;
    d->entryList = std::move(entries);
    d->options = options;
    if (d->options.blockSize < (64 << 10))
        d->options.blockSize = 64 << 10;
    d->workerCount = options.workers > 0 ? options.workers : usableCpus();
    // Memory stays a few MiB per worker: every block waiting for the writer holds its input
    // and at most its compressed bytes, and there are never more of them than this.
    d->window = std::max(2, std::min(d->workerCount, 16));
    d->headWindow = std::min(d->workerCount, 16) + 2;
    d->spareCap = static_cast<size_t>(2 * (d->window + d->headWindow));
    d->entries.resize(static_cast<size_t>(d->entryList.size()));
    for (qsizetype i = 0; i < d->entryList.size(); ++i) {
        d->entries[static_cast<size_t>(i)].name = d->entryList[i].name;
        d->entries[static_cast<size_t>(i)].path = QFile::encodeName(d->entryList[i].path).toStdString();
        d->indexOf.insert(d->entryList[i].name, static_cast<int>(i));
    }
    for (int i = 0; i < d->workerCount; ++i)
        d->workers.emplace_back([impl = d.get()] { impl->work(); });
}

PackageArchive::~PackageArchive()
{
    d->shutDown();
}

const QList<PackageArchive::Entry>& PackageArchive::entries() const
{
    return d->entryList;
}

int PackageArchive::workers() const
{
    return d->workerCount;
}

void PackageArchive::follow(int index, const QString& growingPath, qint64 expectedBytes)
{
    if (index < 0 || index >= static_cast<int>(d->entries.size()))
        return;
    const int fd = ::open(QFile::encodeName(growingPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return; // then it is taken when it is ready, as any other
    struct stat st { };
    ::fstat(fd, &st);
    std::lock_guard lock(d->mutex);
    Impl::EntryState& e = d->entries[static_cast<size_t>(index)];
    if (e.ready || e.fd >= 0 || e.method != Method::Undecided || d->cancelled) {
        ::close(fd);
        return;
    }
    e.fd = fd;
    e.expected = std::max<qint64>(expectedBytes, 0);
    e.available = st.st_size;
    d->update(index);
    d->startWriter();
    d->workToDo.notify_one();
}

void PackageArchive::follow(const QString& name, const QString& growingPath, qint64 expectedBytes)
{
    const auto found = d->indexOf.constFind(name);
    if (found != d->indexOf.constEnd())
        follow(*found, growingPath, expectedBytes);
}

void PackageArchive::grown(int index)
{
    if (index < 0 || index >= static_cast<int>(d->entries.size()))
        return;
    int fd = -1;
    {
        std::lock_guard lock(d->mutex);
        const Impl::EntryState& e = d->entries[static_cast<size_t>(index)];
        if (e.ready)
            return;
        fd = e.fd;
    }
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return;
    std::lock_guard lock(d->mutex);
    Impl::EntryState& e = d->entries[static_cast<size_t>(index)];
    if (e.ready || st.st_size <= e.available)
        return;
    e.available = st.st_size;
    d->update(index);
    d->delivered(index);
    if (d->hasWork())
        d->workToDo.notify_one();
}

void PackageArchive::grown(const QString& name)
{
    const auto found = d->indexOf.constFind(name);
    if (found != d->indexOf.constEnd())
        grown(*found);
}

void PackageArchive::markReady(int index)
{
    if (index < 0 || index >= static_cast<int>(d->entries.size()))
        return;
    int fd = -1;
    {
        std::lock_guard lock(d->mutex);
        const Impl::EntryState& e = d->entries[static_cast<size_t>(index)];
        if (e.ready)
            return;
        fd = e.fd;
    }
    // A followed file must have become the entry's file; its length is now final.
    qint64 size = 0;
    bool same = true;
    if (fd >= 0) {
        struct stat followed { };
        struct stat named { };
        same = ::fstat(fd, &followed) == 0
            && ::stat(d->entries[static_cast<size_t>(index)].path.c_str(), &named) == 0
            && followed.st_dev == named.st_dev && followed.st_ino == named.st_ino;
        size = followed.st_size;
    }
    std::lock_guard lock(d->mutex);
    Impl::EntryState& e = d->entries[static_cast<size_t>(index)];
    if (e.ready)
        return;
    if (!same) {
        d->fail(resTextOr(u"MSG_ARCHIVE_FILE_REPLACED"_s,
            u"The file %1 is not the file that was archived while it arrived."_s)
                    .arg(QFile::decodeName(e.path.c_str())));
        return;
    }
    e.ready = true;
    if (fd >= 0) {
        e.size = size;
        e.available = size;
        if (e.method == Method::Deflate)
            e.blocks = static_cast<int>((e.size + d->options.blockSize - 1) / d->options.blockSize);
    }
    d->update(index);
    d->delivered(index);
    // The writer starts with the first file: by then the folder of the archive is there.
    d->startWriter();
    d->workToDo.notify_one();
}

void PackageArchive::markReady(const QString& name)
{
    const auto found = d->indexOf.constFind(name);
    if (found != d->indexOf.constEnd())
        markReady(*found);
}

void PackageArchive::markAllReady()
{
    for (int i = 0; i < static_cast<int>(d->entries.size()); ++i)
        markReady(i);
    std::lock_guard lock(d->mutex);
    d->startWriter();
    d->workToDo.notify_all();
}

bool PackageArchive::finish(QString& error, const std::function<void(double)>& progress)
{
    {
        std::unique_lock lock(d->mutex);
        d->startWriter();
        while (d->writerStarted && !d->writerDone) {
            d->ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return d->writerDone; });
            if (progress && !d->writerDone) {
                lock.unlock();
                progress(d->fraction.load());
                lock.lock();
            }
        }
    }
    d->shutDown();
    std::lock_guard lock(d->mutex);
    if (!d->succeeded)
        error = d->failure;
    return d->succeeded;
}

const PackageArchive::Written& PackageArchive::written() const
{
    return d->result;
}

void PackageArchive::cancel()
{
    d->shutDown();
}

} // namespace vexa

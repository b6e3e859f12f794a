#include "session/PackageArchive.h"

#include "foundation/UsableCpus.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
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
// Stored when the sample does not come down to this share of its size.
constexpr qint64 kStorePercent = 97;
constexpr zip_uint32_t kEntryMode = 0100644;

int usableCores()
{
    return vexa::usableCpus();
}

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
    std::vector<unsigned char> data;
    uLong crc = 0;
    qint64 length = 0;
};

} // namespace

struct PackageArchive::Impl {
    struct EntryState {
        QString name;
        std::string path;
        bool ready = false;
        Method method = Method::Undecided;
        qint64 size = 0;
        time_t mtime = 0;
        int blocks = 0;
        int dispatched = 0;
        int outstanding = 0; // dispatched, not yet taken by the writer
        std::map<int, Block> done;
    };

    // What the writer keeps for the entry libzip is reading through our source.
    struct SourceState {
        Impl* impl = nullptr;
        int index = 0;
        zip_error_t error{};
        bool stated = false;
        int fd = -1;
        qint64 offset = 0; // stored: where the next read starts
        int block = 0; // deflated: the block being handed out
        Block current;
        size_t used = 0;
        bool haveCurrent = false;
        uLong crc = 0;
        qint64 compressed = 0;
        bool complete = false;
    };

    QString archivePath;
    QList<Entry> entryList;
    QHash<QString, int> indexOf;
    Options options;
    int workerCount = 1;
    int window = 1; // blocks compressed ahead of the writer, for all entries together
    int headWindow = 1; // blocks of the entry being written, beyond the window
    // Output buffers given back by the writer, used again: memory stays what the window
    // needs instead of what the allocator keeps of a stream of block-sized allocations.
    std::vector<std::vector<unsigned char>> spare;

    std::mutex mutex;
    // Workers wait for work, the writer and finish() for blocks and the end: one wake-up each
    // where one will do, so that thousands of small files do not wake every thread.
    std::condition_variable workToDo;
    std::condition_variable output; // the writer waits on it, for the entry it names:
    int writerWaits = -1;
    std::condition_variable ended; // finish() waits on it
    std::vector<EntryState> entries;
    std::vector<SourceState> sources;
    int head = 0; // the entry the writer is on
    // Ready entries with work left to hand out: those still to be looked at, and those
    // with blocks to compress. Lowest index first, as the writer goes.
    std::set<int> undecided;
    std::set<int> pending;
    int inFlight = 0;
    bool stopping = false;
    bool cancelled = false;
    QString failure;

    std::vector<std::thread> workers;
    std::thread writer;
    bool writerStarted = false;
    bool writerDone = false;
    bool written = false;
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

    // --- the workers --------------------------------------------------------------------

    struct Task {
        int entry = -1;
        int block = -1; // -1: decide how the entry is kept
        std::string path;
        qint64 size = 0;
        int blocks = 0;
        std::vector<unsigned char> buffer; // a spare output buffer for the block
    };

    bool hasWork() const { return !undecided.empty() || !pending.empty(); }

    bool pick(Task& task)
    {
        const auto look = [&](int i) {
            EntryState& e = entries[static_cast<size_t>(i)];
            e.method = Method::Deciding;
            undecided.erase(i);
            task.entry = i;
            task.block = -1;
            task.path = e.path;
            return true;
        };
        const auto take = [&](int i) {
            EntryState& e = entries[static_cast<size_t>(i)];
            task.entry = i;
            task.block = e.dispatched++;
            task.path = e.path;
            task.size = e.size;
            task.blocks = e.blocks;
            if (!spare.empty()) {
                task.buffer = std::move(spare.back());
                spare.pop_back();
            }
            if (e.dispatched == e.blocks)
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
        const int firstUndecided = undecided.empty() ? INT_MAX : *undecided.begin();
        const int firstPending = pending.empty() || inFlight >= window ? INT_MAX : *pending.begin();
        if (firstUndecided < firstPending)
            return look(firstUndecided);
        if (firstPending != INT_MAX)
            return take(firstPending);
        return false;
    }

    void decide(int index, const std::string& path, Deflater& deflater)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st { };
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            std::lock_guard lock(mutex);
            fail(u"The file %1 cannot be read: %2"_s.arg(QFile::decodeName(path.c_str()), reason));
            return;
        }
        // Decided by content: what does not shrink by a few percent is compressed already.
        Method method = Method::Store;
        const qint64 sample = std::min<qint64>(kSampleBytes, st.st_size);
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
        if (sample > 0) {
            in.resize(static_cast<size_t>(sample));
            if (readAt(fd, in.data(), sample, 0) == sample && deflater.compress(in.data(), sample, true, out)
                && static_cast<qint64>(out.size()) * 100 < sample * kStorePercent)
                method = Method::Deflate;
        }
        ::close(fd);
        std::lock_guard lock(mutex);
        EntryState& e = entries[static_cast<size_t>(index)];
        e.size = st.st_size;
        e.mtime = st.st_mtime;
        e.blocks = method == Method::Deflate
            ? static_cast<int>((e.size + options.blockSize - 1) / options.blockSize)
            : 0;
        e.method = method;
        // A file the sample held whole is compressed already: its one block is kept, while
        // the window has room, rather than read and deflated a second time.
        if (e.blocks == 1 && sample == e.size && inFlight < window) {
            Block whole;
            whole.crc = crc32(0, in.data(), static_cast<uInt>(sample));
            whole.length = sample;
            whole.data = std::move(out);
            e.dispatched = 1;
            ++e.outstanding;
            ++inFlight;
            e.done.emplace(0, std::move(whole));
        } else if (e.blocks > 0) {
            pending.insert(index);
        }
        delivered(index);
        if (pending.count(index))
            workToDo.notify_all();
    }

    void compress(Task& task, Deflater& deflater, std::vector<unsigned char>& in)
    {
        const int index = task.entry;
        const int block = task.block;
        const std::string& path = task.path;
        const qint64 offset = block * options.blockSize;
        const qint64 length = std::min(options.blockSize, task.size - offset);
        Block result;
        result.data = std::move(task.buffer);
        result.length = length;
        in.resize(static_cast<size_t>(length));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && readAt(fd, in.data(), length, offset) == length;
        if (fd >= 0)
            ::close(fd);
        if (ok) {
            result.crc = crc32(0, in.data(), static_cast<uInt>(length));
            ok = deflater.compress(in.data(), length, block + 1 == task.blocks, result.data);
        }
        std::lock_guard lock(mutex);
        if (!ok) {
            fail(u"The file %1 cannot be read to its end."_s.arg(QFile::decodeName(path.c_str())));
            return;
        }
        entries[static_cast<size_t>(index)].done.emplace(block, std::move(result));
        delivered(index);
    }

    void work()
    {
        Deflater deflater;
        std::vector<unsigned char> in;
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
                decide(task.entry, task.path, deflater);
            else
                compress(task, deflater, in);
            lock.lock();
        }
    }

    // --- the writer's sources -----------------------------------------------------------

    static zip_int64_t source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto& s = *static_cast<SourceState*>(state);
        return s.impl->serve(s, data, length, command);
    }

    zip_int64_t refuse(SourceState& s)
    {
        zip_error_set(&s.error, ZIP_ER_CANCELLED, 0);
        return -1;
    }

    zip_int64_t serve(SourceState& s, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s.error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT:
            return stat(s, data, length);
        case ZIP_SOURCE_OPEN:
            return open(s);
        case ZIP_SOURCE_READ:
            return read(s, static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            if (s.fd >= 0)
                ::close(s.fd);
            s.fd = -1;
            return 0;
        default:
            zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t stat(SourceState& s, void* data, zip_uint64_t length)
    {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&s.error, ZIP_ER_INVAL, 0);
            return -1;
        }
        std::unique_lock lock(mutex);
        if (!s.stated) {
            // libzip asks first when it comes to the entry: from now on it is the one
            // the workers must not keep waiting.
            head = s.index;
            if (undecided.count(head) || pending.count(head))
                workToDo.notify_one();
        }
        EntryState& e = entries[static_cast<size_t>(s.index)];
        writerWaits = s.index;
        output.wait(
            lock, [&] { return cancelled || e.method == Method::Store || e.method == Method::Deflate; });
        writerWaits = -1;
        if (cancelled)
            return refuse(s);
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
        st->size = static_cast<zip_uint64_t>(e.size);
        st->mtime = e.mtime;
        if (e.method == Method::Store) {
            st->comp_method = ZIP_CM_STORE;
            // Set while libzip is at this entry, before it looks at the method: only now is
            // it known, and a stored source under the default method would be deflated.
            if (!s.stated
                && zip_set_file_compression(zip, static_cast<zip_uint64_t>(s.index), ZIP_CM_STORE, 0) != 0) {
                zip_error_set(&s.error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
        } else {
            // Already compressed: libzip copies it as it is and learns the CRC and the
            // compressed size once it has read it all.
            st->comp_method = ZIP_CM_DEFLATE;
            if (s.complete) {
                st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
                st->crc = static_cast<zip_uint32_t>(s.crc);
                st->comp_size = static_cast<zip_uint64_t>(s.compressed);
            }
        }
        s.stated = true;
        return sizeof(zip_stat_t);
    }

    zip_int64_t open(SourceState& s)
    {
        std::lock_guard lock(mutex);
        const EntryState& e = entries[static_cast<size_t>(s.index)];
        if (cancelled)
            return refuse(s);
        s.offset = 0;
        s.block = 0;
        s.crc = crc32(0, nullptr, 0);
        s.compressed = 0;
        s.complete = false;
        if (e.method == Method::Store) {
            s.fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (s.fd < 0) {
                zip_error_set(&s.error, ZIP_ER_OPEN, errno);
                fail(u"The file %1 cannot be read."_s.arg(QFile::decodeName(e.path.c_str())));
                return -1;
            }
        }
        return 0;
    }

    zip_int64_t read(SourceState& s, unsigned char* into, zip_uint64_t length)
    {
        if (s.fd >= 0) {
            const qint64 n = readAt(s.fd, into, static_cast<qint64>(length), s.offset);
            if (n < 0) {
                zip_error_set(&s.error, ZIP_ER_READ, errno);
                return -1;
            }
            s.offset += n;
            return n;
        }
        zip_uint64_t given = 0;
        while (given < length) {
            if (!s.haveCurrent) {
                std::unique_lock lock(mutex);
                EntryState& e = entries[static_cast<size_t>(s.index)];
                if (s.block >= e.blocks) {
                    s.complete = true;
                    break;
                }
                writerWaits = s.index;
                output.wait(lock, [&] { return cancelled || e.done.count(s.block); });
                writerWaits = -1;
                if (cancelled)
                    return refuse(s);
                auto found = e.done.find(s.block);
                s.current = std::move(found->second);
                e.done.erase(found);
                s.used = 0;
                s.haveCurrent = true;
            }
            const size_t n = std::min<size_t>(length - given, s.current.data.size() - s.used);
            std::memcpy(into + given, s.current.data.data() + s.used, n);
            s.used += n;
            given += n;
            if (s.used == s.current.data.size()) {
                s.crc = crc32_combine(s.crc, s.current.crc, static_cast<z_off_t>(s.current.length));
                s.compressed += static_cast<qint64>(s.current.data.size());
                s.haveCurrent = false;
                ++s.block;
                std::lock_guard lock(mutex);
                spare.push_back(std::move(s.current.data));
                s.current = Block();
                EntryState& e = entries[static_cast<size_t>(s.index)];
                --e.outstanding;
                --inFlight;
                // Blocks held back by the window may go now.
                if (!pending.empty())
                    workToDo.notify_one();
            }
        }
        return static_cast<zip_int64_t>(given);
    }

    // --- the writer ---------------------------------------------------------------------

    zip_t* zip = nullptr;

    static void progressed(zip_t*, double done, void* state)
    {
        static_cast<Impl*>(state)->fraction.store(done);
    }

    void write()
    {
        const auto done = [&](bool ok, const QString& reason) {
            std::lock_guard lock(mutex);
            if (!ok && failure.isEmpty())
                failure = reason;
            written = ok;
            writerDone = true;
            ended.notify_all();
        };
        int error = 0;
        zip = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!zip) {
            zip_error_t reason;
            zip_error_init_with_code(&reason, error);
            const QString text = QString::fromUtf8(zip_error_strerror(&reason));
            zip_error_fini(&reason);
            done(false, u"The archive %1 cannot be created: %2"_s.arg(archivePath, text));
            return;
        }
        const auto discard = [&](const QString& what) {
            const QString text = QString::fromUtf8(zip_strerror(zip));
            zip_discard(zip);
            zip = nullptr;
            done(false, u"The archive %1 cannot be written: %2: %3"_s.arg(archivePath, what, text));
        };
        for (size_t i = 0; i < sources.size(); ++i) {
            SourceState& s = sources[i];
            zip_error_init(&s.error);
            zip_source_t* src = zip_source_function(zip, &Impl::source, &s);
            if (!src)
                return discard(entries[i].name);
            const zip_int64_t index
                = zip_file_add(zip, entries[i].name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(src);
                return discard(entries[i].name);
            }
            // The same mode for every entry, whatever mode the file on disk was given.
            if (zip_file_set_external_attributes(
                    zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, kEntryMode << 16)
                != 0)
                return discard(entries[i].name);
        }
        zip_register_progress_callback_with_state(zip, 0.001, &Impl::progressed, nullptr, this);
        // libzip writes into a part file beside the archive and renames it only when it is
        // complete; on failure it removes the part file.
        if (zip_close(zip) != 0)
            return discard(QFileInfo(archivePath).fileName());
        zip = nullptr;
        for (SourceState& s : sources)
            zip_error_fini(&s.error);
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
                fail(u"The archive was cancelled."_s);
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
    d->workerCount = options.workers > 0 ? options.workers : usableCores();
    // Memory stays a few MiB per worker: every block waiting for the writer holds at most
    // its compressed bytes, and there are never more of them than this.
    d->window = std::max(2, std::min(d->workerCount, 16));
    d->headWindow = std::min(d->workerCount, 16) + 2;
    d->entries.resize(static_cast<size_t>(d->entryList.size()));
    d->sources.resize(d->entries.size());
    for (qsizetype i = 0; i < d->entryList.size(); ++i) {
        d->entries[static_cast<size_t>(i)].name = d->entryList[i].name;
        d->entries[static_cast<size_t>(i)].path = QFile::encodeName(d->entryList[i].path).toStdString();
        d->indexOf.insert(d->entryList[i].name, static_cast<int>(i));
        d->sources[static_cast<size_t>(i)].impl = d.get();
        d->sources[static_cast<size_t>(i)].index = static_cast<int>(i);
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

void PackageArchive::markReady(int index)
{
    std::lock_guard lock(d->mutex);
    if (index < 0 || index >= static_cast<int>(d->entries.size()))
        return;
    Impl::EntryState& e = d->entries[static_cast<size_t>(index)];
    if (!e.ready && e.method == Method::Undecided)
        d->undecided.insert(index);
    e.ready = true;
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
    std::lock_guard lock(d->mutex);
    for (size_t i = 0; i < d->entries.size(); ++i) {
        Impl::EntryState& e = d->entries[i];
        if (!e.ready && e.method == Method::Undecided)
            d->undecided.insert(static_cast<int>(i));
        e.ready = true;
    }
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
    if (!d->written)
        error = d->failure;
    return d->written;
}

void PackageArchive::cancel()
{
    d->shutDown();
}

} // namespace vexa

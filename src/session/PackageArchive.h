#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace vexa {

// Writes a package archive on every core the process may use. The entries are known from
// the start, in their archive order; each file is compressed as soon as it is announced
// ready, while the others are still on their way, and a file still being written may be
// followed and compressed as it grows. A file that would not shrink is stored. The
// container is written front to back in one pass, each entry's sizes and CRC in a data
// descriptor after its data, so that the SHA-256 of every entry and of the archive itself
// comes from the bytes as they are written and nothing is read back. The archive appears
// under its name only when it is complete: a cancelled or failed build leaves none.
class PackageArchive {
public:
    struct Entry {
        QString name; // the bare name in the archive
        QString path; // the file on disk
    };
    struct Options {
        int workers = 0; // 0: one per CPU the process may use
        qint64 blockSize = 512 << 10; // the unit a large file is split into for the workers
    };
    // What the archive holds, known once finish() has succeeded.
    struct WrittenEntry {
        QString name;
        qint64 size = 0; // the bytes the entry holds, uncompressed
        QByteArray sha256; // of those bytes, 32 bytes
    };
    struct Written {
        qint64 size = 0; // of the archive file
        QByteArray sha256; // of the archive file, 32 bytes
        QList<WrittenEntry> entries; // in archive order
    };

    PackageArchive(const QString& archivePath, QList<Entry> entries);
    PackageArchive(const QString& archivePath, QList<Entry> entries, Options options);
    // Cancels what is unfinished; the archive is then not there.
    ~PackageArchive();

    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    const QList<Entry>& entries() const;
    int workers() const;

    // The entry's file is being written at growingPath, from its start and only by
    // appending, and will be renamed to the entry's path once complete; expectedBytes is
    // its announced length (0 when unknown). Its bytes may be compressed from now on, as
    // grown() finds them on disk. markReady() ends it; the entry's path must then be the
    // same file, or the archive fails.
    void follow(int index, const QString& growingPath, qint64 expectedBytes);
    void follow(const QString& name, const QString& growingPath, qint64 expectedBytes);
    // Looks how far the followed file has come.
    void grown(int index);
    void grown(const QString& name);

    // The entry's file is complete on disk and will not change.
    void markReady(int index);
    void markReady(const QString& name);
    void markAllReady();

    // Waits for the archive, calling progress (0..1) on this thread about 20 times a
    // second. False with the reason when the archive could not be written.
    bool finish(QString& error, const std::function<void(double)>& progress = {});
    // After finish() returned true.
    const Written& written() const;

    // Stops the workers and throws away what was written.
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vexa

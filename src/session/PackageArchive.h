#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace vexa {

// Writes a package archive on every core. The entries are known from the start, in their
// archive order; each file is compressed as soon as it is announced ready, while the others
// are still on their way, and libzip writes the container from the compressed blocks
// without compressing anything twice. A file that would not shrink is stored. The archive
// appears under its name only when it is complete: a cancelled or failed build leaves none.
class PackageArchive {
public:
    struct Entry {
        QString name; // the bare name in the archive
        QString path; // the file on disk
    };
    struct Options {
        int workers = 0; // 0: one per core
        qint64 blockSize = 512 << 10; // the unit a large file is split into for the workers
    };

    PackageArchive(const QString& archivePath, QList<Entry> entries);
    PackageArchive(const QString& archivePath, QList<Entry> entries, Options options);
    // Cancels what is unfinished; the archive is then not there.
    ~PackageArchive();

    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    const QList<Entry>& entries() const;
    int workers() const;

    // The entry's file is complete on disk and will not change.
    void markReady(int index);
    void markReady(const QString& name);
    void markAllReady();

    // Waits for the archive, calling progress (0..1) on this thread about 20 times a
    // second. False with the reason when the archive could not be written.
    bool finish(QString& error, const std::function<void(double)>& progress = {});

    // Stops the workers and throws away what was written.
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vexa

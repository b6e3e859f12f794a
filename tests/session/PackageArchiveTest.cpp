// The package archive written on several workers, read back with libzip.
#include "session/PackageArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

struct ReadEntry {
    QString name;
    QByteArray data;
    zip_uint16_t method = 0;
    zip_uint32_t crc = 0;
    zip_uint32_t mode = 0;
    bool readable = false;
};

// Every entry in archive order; reading checks each entry's CRC as it goes.
std::vector<ReadEntry> readBack(const QString& path, bool* opened)
{
    std::vector<ReadEntry> entries;
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    *opened = zip != nullptr;
    if (!zip)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(zip, index, 0, &st);
        ReadEntry e;
        e.name = QString::fromUtf8(zip_get_name(zip, index, ZIP_FL_ENC_STRICT));
        e.method = st.comp_method;
        e.crc = st.crc;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, index, 0, &system, &attributes);
        e.mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        e.data.resize(static_cast<qsizetype>(st.size));
        zip_file_t* file = zip_fopen_index(zip, index, 0);
        zip_int64_t n = file ? zip_fread(file, e.data.data(), st.size) : -1;
        // One more read: the end, where libzip compares the CRC.
        char extra = 0;
        const bool atEnd = file && zip_fread(file, &extra, 1) == 0;
        if (file)
            zip_fclose(file);
        e.readable = atEnd && n == static_cast<zip_int64_t>(st.size);
        entries.push_back(std::move(e));
    }
    zip_close(zip);
    return entries;
}

QByteArray noise(qsizetype bytes, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray data(bytes, Qt::Uninitialized);
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

QByteArray text(qsizetype bytes, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray data;
    while (data.size() < bytes)
        data += "v " + QByteArray::number(random() % 100000) + ' ' + QByteArray::number(random() % 1000)
            + '\n';
    data.truncate(bytes);
    return data;
}

QByteArray sha256Of(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

zip_uint32_t crcOf(const QByteArray& data)
{
    return static_cast<zip_uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

class PackageArchiveTest : public ::testing::Test {
protected:
    struct Source {
        QString name;
        QByteArray data;
        zip_uint16_t method;
    };

    QList<PackageArchive::Entry> place(const std::vector<Source>& sources)
    {
        QList<PackageArchive::Entry> entries;
        for (const Source& s : sources) {
            const QString path = folder() + u'/' + s.name;
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(s.data);
            f.close();
            // A file the user can only read himself still goes in as every other.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            entries.append({s.name, path});
        }
        return entries;
    }

    QString folder() const { return dir.path(); }

    // The archive holds the sources in their order, each whole, by the method it expects.
    static void expectHolds(const QString& archive, const std::vector<Source>& sources)
    {
        bool opened = false;
        const std::vector<ReadEntry> entries = readBack(archive, &opened);
        ASSERT_TRUE(opened);
        ASSERT_EQ(entries.size(), sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(sources[i].name.toStdString());
            EXPECT_EQ(entries[i].name, sources[i].name);
            EXPECT_TRUE(entries[i].readable);
            EXPECT_EQ(entries[i].data.size(), sources[i].data.size());
            EXPECT_TRUE(entries[i].data == sources[i].data);
            EXPECT_EQ(entries[i].crc, crcOf(sources[i].data));
            EXPECT_EQ(entries[i].method, sources[i].method);
            EXPECT_EQ(entries[i].mode, 0100644u);
        }
    }

    // What the writer says it wrote is what the archive holds: the file read back once here,
    // its entries inflated by libzip.
    static void expectWrittenAsRead(const PackageArchive& writer, const QString& archive)
    {
        const QByteArray file = [&] {
            QFile f(archive);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        ASSERT_FALSE(file.isEmpty());
        const PackageArchive::Written& written = writer.written();
        EXPECT_EQ(written.size, file.size());
        EXPECT_EQ(written.sha256.toHex(), sha256Of(file).toHex());
        bool opened = false;
        const std::vector<ReadEntry> back = readBack(archive, &opened);
        ASSERT_TRUE(opened);
        ASSERT_EQ(written.entries.size(), qsizetype(back.size()));
        for (size_t i = 0; i < back.size(); ++i) {
            SCOPED_TRACE(back[i].name.toStdString());
            EXPECT_TRUE(back[i].readable);
            EXPECT_EQ(written.entries[qsizetype(i)].name, back[i].name);
            EXPECT_EQ(written.entries[qsizetype(i)].size, back[i].data.size());
            EXPECT_EQ(written.entries[qsizetype(i)].sha256.toHex(), sha256Of(back[i].data).toHex());
        }
    }

    // Read by another implementation too: Info-ZIP tests every entry against its CRC.
    static void expectUnzipAccepts(const QString& archive)
    {
        const QString unzip = QStandardPaths::findExecutable(u"unzip"_s);
        if (unzip.isEmpty()) {
            std::cout << "unzip is not installed (tools/install-deps): the archive is not tested by it\n";
            return;
        }
        EXPECT_EQ(QProcess::execute(unzip, {u"-tqq"_s, archive}), 0);
    }

    // Files of the folder other than the sources: an archive or a part file left behind.
    QStringList leftOver(const std::vector<Source>& sources) const
    {
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
        for (const Source& s : sources)
            names.removeAll(s.name);
        return names;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(PackageArchiveTest, EntriesComeBackInTheirOrderWithTheirBytesStoredWhenTheyDoNotShrink)
{
    const std::vector<Source> sources = {
        {u"Export.xml"_s, text(5000, 1), ZIP_CM_DEFLATE},
        {u"drawing.pdf"_s, noise(300000, 2), ZIP_CM_STORE},
        {u"empty.txt"_s, QByteArray(), ZIP_CM_STORE},
        {u"model.stp"_s, text(3 << 20, 3), ZIP_CM_DEFLATE},
        {u"one byte"_s, QByteArray("x"), ZIP_CM_STORE},
        // Compressed already at its start, so kept as it is although the rest would shrink.
        {u"photo.png"_s, noise(70000, 4) + QByteArray(200000, 'a'), ZIP_CM_STORE},
        {u"Übersicht Antrieb.txt"_s, QByteArray(100000, 'u'), ZIP_CM_DEFLATE},
    };
    const QString archive = folder() + u"/Package.zip"_s;
    {
        PackageArchive writer(archive, place(sources), {4, 256 << 10});
        writer.markAllReady();
        QString error;
        ASSERT_TRUE(writer.finish(error)) << error.toStdString();
    }
    expectHolds(archive, sources);
    EXPECT_EQ(leftOver(sources), QStringList{u"Package.zip"_s});
}

TEST_F(PackageArchiveTest, ALargeFileSplitOverWorkersIsOneStreamAndTheArchiveDoesNotDependOnTheirNumber)
{
    // Text with long repeats, so that back references would cross the blocks' borders.
    QByteArray large = text(700 << 10, 5);
    large = large + large.left(300 << 10) + text(2 << 20, 6);
    const std::vector<Source> sources = {{u"a.txt"_s, text(1000, 7), ZIP_CM_DEFLATE},
        {u"large.stp"_s, large, ZIP_CM_DEFLATE}, {u"z.bin"_s, noise(200000, 8), ZIP_CM_STORE}};
    const QList<PackageArchive::Entry> entries = place(sources);
    QByteArray written[2];
    const int workers[2] = {1, 6};
    for (int run = 0; run < 2; ++run) {
        const QString archive = folder() + u"/Run %1.zip"_s.arg(run);
        PackageArchive writer(archive, entries, {workers[run], 64 << 10});
        writer.markAllReady();
        QString error;
        ASSERT_TRUE(writer.finish(error)) << error.toStdString();
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        written[run] = f.readAll();

        bool opened = false;
        const std::vector<ReadEntry> back = readBack(archive, &opened);
        ASSERT_TRUE(opened);
        ASSERT_EQ(back.size(), 3u);
        EXPECT_TRUE(back[1].readable);
        EXPECT_TRUE(back[1].data == large);
        EXPECT_EQ(back[1].crc, crcOf(large));
        EXPECT_EQ(back[1].method, ZIP_CM_DEFLATE);
    }
    // The same files give the same bytes, timestamps included, on one worker or on six.
    EXPECT_FALSE(written[0].isEmpty());
    EXPECT_TRUE(written[0] == written[1]);
}

// Small files announced one by one, out of order, while the writer already waits for the
// first: each comes back whole and deflated or stored by its content, whether its block came
// from the look at its start or from a later pass.
TEST_F(PackageArchiveTest, ManySmallFilesArrivingOutOfOrderComeBackWhole)
{
    std::vector<Source> sources;
    for (int i = 0; i < 400; ++i) {
        const bool compressible = i % 3 != 0;
        const auto seed = static_cast<unsigned>(100 + i);
        sources.push_back({u"file-%1.%2"_s.arg(i, 3, 10, QChar(u'0')).arg(compressible ? u"stp"_s : u"bin"_s),
            compressible ? text(1000 + 37 * i, seed) : noise(900 + 11 * i, seed),
            static_cast<zip_uint16_t>(compressible ? ZIP_CM_DEFLATE : ZIP_CM_STORE)});
    }
    const QList<PackageArchive::Entry> entries = place(sources);
    std::vector<int> order(sources.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::shuffle(order.begin() + 1, order.end(), std::mt19937(42));
    std::rotate(order.begin(), order.begin() + 1, order.begin() + 200); // the first file late
    const QString archive = folder() + u"/Package.zip"_s;
    {
        PackageArchive writer(archive, entries, {3, 64 << 10});
        for (const int i : order)
            writer.markReady(i);
        QString error;
        ASSERT_TRUE(writer.finish(error)) << error.toStdString();
    }
    expectHolds(archive, sources);
}

TEST_F(PackageArchiveTest, AnArchiveGivenUpOrMissingAFileLeavesNothingBehind)
{
    const std::vector<Source> sources = {{u"a.stp"_s, text(2 << 20, 9), ZIP_CM_DEFLATE},
        {u"b.stp"_s, text(2 << 20, 10), ZIP_CM_DEFLATE}, {u"c.stp"_s, text(1000, 11), ZIP_CM_DEFLATE}};
    QList<PackageArchive::Entry> entries = place(sources);
    const QString archive = folder() + u"/Package.zip"_s;
    {
        // Cancelled while the writer waits for a file still on its way.
        PackageArchive writer(archive, entries, {3, 64 << 10});
        writer.markReady(u"a.stp"_s);
        writer.markReady(u"c.stp"_s);
        writer.cancel();
        QString error;
        EXPECT_FALSE(writer.finish(error));
    }
    EXPECT_EQ(leftOver(sources), QStringList());
    {
        // Given up by going out of scope, as a build that failed does.
        PackageArchive writer(archive, entries, {3, 64 << 10});
        writer.markReady(0);
    }
    EXPECT_EQ(leftOver(sources), QStringList());

    entries.insert(1, {u"gone.pdf"_s, folder() + u"/gone.pdf"_s});
    PackageArchive writer(archive, entries, {3, 64 << 10});
    writer.markAllReady();
    QString error;
    EXPECT_FALSE(writer.finish(error));
    EXPECT_TRUE(error.contains(u"gone.pdf"_s)) << error.toStdString();
    EXPECT_EQ(leftOver(sources), QStringList());
}

namespace {

struct HashCase {
    const char* name;
    int workers;
    qint64 blockSize;
};

class PackageArchiveHashTest : public PackageArchiveTest, public ::testing::WithParamInterface<HashCase> { };

} // namespace

// The record takes each entry's size and SHA-256 and the archive's from the writer: they
// must be those of what the archive holds, whatever the workers and the split into blocks.
TEST_P(PackageArchiveHashTest, TheWritersSizesAndHashesAreThoseReadBackFromTheArchive)
{
    const HashCase& c = GetParam();
    const std::vector<Source> sources = {
        {u"Export.xml"_s, text(5000, 21), ZIP_CM_DEFLATE},
        {u"drawing.pdf"_s, noise(300000, 22), ZIP_CM_STORE},
        {u"empty.txt"_s, QByteArray(), ZIP_CM_STORE},
        {u"exactly two blocks.stp"_s, text(128 << 10, 23), ZIP_CM_DEFLATE},
        {u"model.stp"_s, text((3 << 20) + 17, 24), ZIP_CM_DEFLATE},
        {u"one byte"_s, QByteArray("x"), ZIP_CM_STORE},
        {u"sample sized.txt"_s, text(64 << 10, 25), ZIP_CM_DEFLATE},
        {u"Übersicht Antrieb.txt"_s, QByteArray(100000, 'u'), ZIP_CM_DEFLATE},
    };
    const QString archive = folder() + u"/Package.zip"_s;
    PackageArchive writer(archive, place(sources), {c.workers, c.blockSize});
    writer.markAllReady();
    QString error;
    ASSERT_TRUE(writer.finish(error)) << error.toStdString();
    expectHolds(archive, sources);
    expectWrittenAsRead(writer, archive);
    expectUnzipAccepts(archive);
}

INSTANTIATE_TEST_SUITE_P(Workers, PackageArchiveHashTest,
    ::testing::Values(HashCase{"OneWorker", 1, 64 << 10}, HashCase{"FourWorkersSmallBlocks", 4, 64 << 10},
        HashCase{"TwelveWorkersDefaultBlocks", 12, 512 << 10}),
    [](const ::testing::TestParamInfo<HashCase>& param) { return std::string(param.param.name); });

namespace {

struct FollowCase {
    const char* name;
    bool compressible;
    bool lengthAnnounced;
};

class PackageArchiveFollowTest : public PackageArchiveTest, public ::testing::WithParamInterface<FollowCase> {
protected:
    // The archive's part file beside it, while it is written.
    qint64 partBytes() const
    {
        const QFileInfoList parts
            = QDir(folder()).entryInfoList({u"Package.zip.*.part"_s}, QDir::Files | QDir::Hidden);
        return parts.isEmpty() ? 0 : parts.first().size();
    }
};

} // namespace

// A download is written under a name of its own and renamed when it is complete: the archive
// follows it there and writes its bytes before the download has ended.
TEST_P(PackageArchiveFollowTest, AFileFollowedAsItArrivesIsInTheArchiveBeforeItEndsAndWhole)
{
    const FollowCase& c = GetParam();
    constexpr qsizetype kSize = (6 << 20) + 123;
    const QByteArray big = c.compressible ? text(kSize, 31) : noise(kSize, 32);
    const std::vector<Source> small
        = {{u"a.txt"_s, text(1000, 33), ZIP_CM_DEFLATE}, {u"z.txt"_s, text(2000, 34), ZIP_CM_DEFLATE}};
    QList<PackageArchive::Entry> entries = place(small);
    entries.insert(1, {u"big.stp"_s, folder() + u"/big.stp"_s});
    const QString growing = folder() + u"/.big.stp.1f2e.vexa-part"_s;

    const QString archive = folder() + u"/Package.zip"_s;
    PackageArchive writer(archive, entries, {4, 64 << 10});
    writer.markReady(0);
    writer.markReady(2);
    QFile part(growing);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    constexpr qsizetype kFirst = 4 << 20;
    ASSERT_EQ(part.write(big.left(kFirst)), kFirst);
    ASSERT_TRUE(part.flush());
    writer.follow(u"big.stp"_s, growing, c.lengthAnnounced ? kSize : 0);
    writer.grown(u"big.stp"_s);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (partBytes() < (512 << 10) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(partBytes(), 512 << 10) << "nothing of the file was written while it arrived";

    ASSERT_EQ(part.write(big.mid(kFirst)), kSize - kFirst);
    part.close();
    ASSERT_TRUE(QFile::rename(growing, folder() + u"/big.stp"_s));
    writer.markReady(u"big.stp"_s);
    QString error;
    ASSERT_TRUE(writer.finish(error)) << error.toStdString();

    std::vector<Source> all = small;
    all.insert(all.begin() + 1,
        {u"big.stp"_s, big, static_cast<zip_uint16_t>(c.compressible ? ZIP_CM_DEFLATE : ZIP_CM_STORE)});
    expectHolds(archive, all);
    expectWrittenAsRead(writer, archive);
    expectUnzipAccepts(archive);
}

INSTANTIATE_TEST_SUITE_P(Downloads, PackageArchiveFollowTest,
    ::testing::Values(FollowCase{"TextOfAnnouncedLength", true, true},
        FollowCase{"TextOfUnknownLength", true, false}, FollowCase{"NoiseStoredAsItArrives", false, true}),
    [](const ::testing::TestParamInfo<FollowCase>& param) { return std::string(param.param.name); });

// A followed file that is not the one the entry finally names (a download that failed and a
// file put there otherwise) must not leave an archive of the bytes that were followed.
TEST_F(PackageArchiveTest, AFollowedFileThatIsNotTheEntrysFileInTheEndFailsTheArchive)
{
    const QString growing = folder() + u"/.big.stp.77.vexa-part"_s;
    {
        QFile part(growing);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(text(1 << 20, 41));
    }
    const std::vector<Source> sources = {{u"big.stp"_s, text(1 << 20, 42), ZIP_CM_DEFLATE}};
    const QList<PackageArchive::Entry> entries = place(sources);
    const QString archive = folder() + u"/Package.zip"_s;
    PackageArchive writer(archive, entries, {2, 64 << 10});
    writer.follow(0, growing, 0);
    writer.grown(0);
    writer.markReady(0);
    QString error;
    EXPECT_FALSE(writer.finish(error));
    EXPECT_TRUE(error.contains(u"big.stp"_s)) << error.toStdString();
    QFile::remove(growing);
    EXPECT_EQ(leftOver(sources), QStringList());
}

// The package archive written on several workers, read back with libzip.
#include "session/PackageArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <random>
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

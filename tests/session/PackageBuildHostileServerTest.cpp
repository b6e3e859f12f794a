/*
 * Runs builds against small HTTP servers made for these tests, whose answers a build must refuse
 * or cut down. Each server listens on loopback in its own thread on a port the system picks;
 * useServer() writes that port into the host's connection file, after which build() talks to it.
 * The wizard is opened first, while the fixture's reference server is still the one named. Both
 * parameterised tests then compare the result, the messages shown, the delivery folder and the
 * leftover working folders.
 */
#include "PackageBuildFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <httplib.h>

#include <chrono>
#include <random>
#include <thread>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// An application server on loopback that names the datasets of its export as it pleases
// and serves any path it is asked for.
class HostileServer {
public:
    explicit HostileServer(std::string datasetName)
    {
        // Routes are set before the thread starts, so no request can arrive ahead of its handler.
        m_http.Post("/Export/ExportRequest",
            [name = std::move(datasetName)](const httplib::Request&, httplib::Response& res) {
                // Written through pugixml, which escapes the name, so the client parses back
                // exactly the text of the case.
                pugi::xml_document doc;
                pugi::xml_node root = doc.append_child("ExportResponse");
                root.append_attribute("folder") = "exports/evil";
                root.append_child("Dataset").append_attribute("name") = name.c_str();
                std::ostringstream out;
                doc.save(out, "", pugi::format_raw);
                res.set_content(out.str(), "application/xml");
            });
        m_http.Get("/FileTransfer/file_transfer", [](const httplib::Request& req, httplib::Response& res) {
            // The answer repeats the requested path, so the content of an archive entry shows
            // which path the client asked for.
            res.set_content("served for " + req.get_param_value("path"), "application/octet-stream");
        });
        m_http.Post("/FileTransfer/file_transfer",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        m_http.Put("/FileTransfer/file_transfer", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_content("stored", "text/plain");
        });
        // Binding happens here and not in the thread, so port() is valid as soon as the
        // constructor returns.
        m_port = m_http.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_http.listen_after_bind(); });
    }
    ~HostileServer()
    {
        // stop() makes listen_after_bind() return; only then can join() finish, and a std::thread
        // destroyed without a join ends the process.
        m_http.stop();
        m_thread.join();
    }
    quint16 port() const { return static_cast<quint16>(m_port); }

private:
    httplib::Server m_http;
    int m_port = 0;
    std::thread m_thread;
};

struct HostileCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Sent to the client unchanged as the name of the only dataset.
    std::string dataset;
    // True when the build has to succeed with "x" in the archive.
    bool built;
    QString reportMentions; // empty: the message of a missing export
};

// A build against a server of the test's own.
class OwnServerFixture : public PackageBuildFixture {
protected:
    // From now on the host names the server of this test.
    void useServer(quint16 port)
    {
        // Replaces the whole file; only the port differs between tests. The reference server keeps
        // running, it is just no longer named here.
        fixture.dir.write(u"host/Connection.xml"_s,
            "<Connection><Subscribers><Subscriber key=\"PS\"/></Subscribers>"
            "<ConnectionDetails><UserName>jmiller</UserName><FullName>Jordan Miller</FullName>"
            "<Project>CONVEYOR-2027</Project></ConnectionDetails>"
            "<ConfigDetails><Setting name=\"ServerName\">127.0.0.1</Setting><Setting name=\"PortNumber\">"
                + QByteArray::number(port) + "</Setting></ConfigDetails></Connection>");
    }
};

class PackageBuildHostileServerTest : public OwnServerFixture,
                                      public ::testing::WithParamInterface<HostileCase> { };

} // namespace

TEST_P(PackageBuildHostileServerTest, DatasetNamesCannotPlaceFilesOutsideThePackage)
{
    const HostileCase& c = GetParam();
    open();
    deliverTo(delivery);
    // The user leaves the setup list before Finish, as a click on Finish would: the list
    // fetches its setup's data while the real server still answers.
    QCoreApplication::processEvents();
    wizard->txtPackageName->setFocus();
    QCoreApplication::processEvents();
    // Started only after the setup data has been fetched, because this server has no route for
    // that and would answer 404.
    HostileServer evil(c.dataset);
    useServer(evil.port());

    const QString result = build(u"Hostile"_s);

    const QStringList texts = shownTexts();
    if (c.built) {
        // For "exports/evil/datasets/../../x" only the last segment counts: the entry is "x", and
        // it was fetched from datasets/x below the export's folder, not from the path the dots
        // lead to.
        ASSERT_EQ(result, u"OK"_s) << texts.join(u'\n').toStdString();
        const ArchiveEntries archive = readArchive(delivery + u"/Hostile.zip"_s);
        ASSERT_TRUE(archive.files.count(u"x"_s));
        EXPECT_EQ(archive.files.at(u"x"_s), QByteArray("served for exports/evil/datasets/x"));
    } else {
        EXPECT_EQ(result, u"Error"_s);
        ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
        // Without a usable last segment no dataset remains, and the build reports a missing
        // export; a clash with the package's own files names the file instead.
        if (c.reportMentions.isEmpty())
            EXPECT_EQ(texts[0], resText(u"MSG_SERVER_EXPORT_LOCATION_MISSING"_s));
        else
            EXPECT_TRUE(texts[0].contains(c.reportMentions)) << texts[0].toStdString();
        EXPECT_TRUE(QDir(delivery).isEmpty());
    }
    const QString exportDir = fixture.exportDir();
    // Places where an "x" could land if segments of the name were followed: the export directory,
    // its temp folder, its parent and the fixture's root.
    for (const QString& outside : {exportDir + u"x"_s, exportDir + u"temp/x"_s, exportDir + u"../x"_s,
             exportDir + u"temp/.."_s + u"/x"_s, fixture.dir.file(u"x"_s)})
        EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();
    // Holds for builds that succeed and builds that fail.
    EXPECT_EQ(runFolders(), QStringList());
}

// The second and third names end in ".." and in nothing, so neither leaves a file name. The last
// two match files the package has itself; "Hostile.zip" follows from the package name given to
// build() and must change with it.
INSTANTIATE_TEST_SUITE_P(Names, PackageBuildHostileServerTest,
    ::testing::Values(
        HostileCase{"ParentSegmentsAreCutToTheLastOne", "exports/evil/datasets/../../x", true, {}},
        HostileCase{"BackslashesSplitToo", "exports\\evil\\..\\..", false, {}},
        HostileCase{"NoNameAtAll", "exports/evil/datasets/", false, {}},
        HostileCase{"TheExportXmlsName", "exports/evil/datasets/Export.xml", false, u"Export.xml"_s},
        HostileCase{"TheArchivesName", "exports/evil/datasets/Hostile.zip", false, u"Hostile.zip"_s}),
    [](const auto& param) { return std::string(param.param.name); });

namespace {

// An application server that exports one large dataset and sends it slowly, in pieces, with
// the SHA-256 it announces: the right one, or one the bytes do not have.
class SlowServer {
public:
    SlowServer(QByteArray content, bool rightDigest)
        : m_content(std::move(content))
    {
        // The wrong digest is that of the content with one more byte: well formed, but not
        // matching what is sent.
        const QByteArray digest
            = QCryptographicHash::hash(rightDigest ? m_content : m_content + "x", QCryptographicHash::Sha256);
        // The header carries the Base64 text between colons, as structured header fields write
        // bytes.
        m_digest = "sha-256=:" + digest.toBase64().toStdString() + ":";
        m_http.Post("/Export/ExportRequest", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<ExportResponse folder=\"exports/slow\"><Dataset name=\"big.stp\"/></ExportResponse>",
                "application/xml");
        });
        m_http.Get(
            "/FileTransfer/file_transfer", [this](const httplib::Request& req, httplib::Response& res) {
                // The export's XML is answered at once and without a digest; every other path gets
                // the large content.
                if (req.get_param_value("path").ends_with("Export.xml")) {
                    res.set_content("<Export/>", "application/octet-stream");
                    return;
                }
                res.set_header("Repr-Digest", m_digest);
                // The full length is announced up front, and httplib calls the provider with a
                // growing offset until that many bytes are written.
                res.set_content_provider(size_t(m_content.size()), "application/octet-stream",
                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                        // One piece is at most 64 KiB, so 8 MiB take 128 pieces and at least 384
                        // ms, which leaves time for work on the data while it still arrives.
                        std::this_thread::sleep_for(std::chrono::milliseconds(3));
                        const size_t n = std::min<size_t>(length, 64 << 10);
                        return sink.write(m_content.constData() + offset, n);
                    });
            });
        m_http.Post("/FileTransfer/file_transfer",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        // A connection kept open would hold the server's stop for its whole read time-out.
        m_http.set_keep_alive_max_count(1);
        m_port = m_http.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_http.listen_after_bind(); });
    }
    ~SlowServer()
    {
        m_http.stop();
        m_thread.join();
    }
    quint16 port() const { return static_cast<quint16>(m_port); }

private:
    // Handlers read this from the server's threads; the destructor stops and joins before the
    // members go.
    QByteArray m_content;
    std::string m_digest;
    httplib::Server m_http;
    int m_port = 0;
    std::thread m_thread;
};

struct SlowCase {
    const char* name;
    bool rightDigest;
};

class PackageBuildSlowDownloadTest : public OwnServerFixture, public ::testing::WithParamInterface<SlowCase> {
protected:
    // Lines of digits compress well, unlike random bytes, and the fixed seed repeats them on each
    // run. The loop overshoots by part of a line, and truncate() cuts to the exact size.
    static QByteArray text(qsizetype bytes)
    {
        std::mt19937 random(7);
        QByteArray data;
        while (data.size() < bytes)
            data += "n " + QByteArray::number(random() % 100000) + ' ' + QByteArray::number(random() % 1000)
                + '\n';
        data.truncate(bytes);
        return data;
    }
};

} // namespace

// A large dataset is compressed while it arrives; a download that fails its digest check
// still fails the build, and no archive with its bytes is delivered.
TEST_P(PackageBuildSlowDownloadTest, ALargeDatasetGoesIntoTheArchiveOnlyWhenItArrivedWhole)
{
    const SlowCase& c = GetParam();
    open();
    deliverTo(delivery);
    // 8 << 20 is 8,388,608 bytes.
    const QByteArray content = text(8 << 20);
    SlowServer slow(content, c.rightDigest);
    useServer(slow.port());

    const QString result = build(u"Slow"_s);

    const QStringList texts = shownTexts();
    if (c.rightDigest) {
        ASSERT_EQ(result, u"OK"_s) << texts.join(u'\n').toStdString();
        const ArchiveEntries archive = readArchive(delivery + u"/Slow.zip"_s);
        ASSERT_TRUE(archive.files.count(u"big.stp"_s));
        // Compared inside EXPECT_TRUE, so a mismatch does not print two arrays of 8 MiB.
        EXPECT_TRUE(archive.files.at(u"big.stp"_s) == content);
    } else {
        EXPECT_EQ(result, u"Error"_s);
        // The number of messages is left open; one of them has to name the digest.
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_TRUE(texts.join(u'\n').contains(u"SHA-256 differs"_s)) << texts.join(u'\n').toStdString();
        EXPECT_TRUE(QDir(delivery).isEmpty());
    }
    EXPECT_EQ(runFolders(), QStringList());
}

// Both cases send the same bytes and differ only in the digest header.
INSTANTIATE_TEST_SUITE_P(Digests, PackageBuildSlowDownloadTest,
    ::testing::Values(SlowCase{"Announced", true}, SlowCase{"DamagedOnTheWay", false}),
    [](const auto& param) { return std::string(param.param.name); });

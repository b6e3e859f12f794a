#include "PackageBuildFixture.h"

#include <httplib.h>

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
        m_http.Post("/Export/ExportRequest",
            [name = std::move(datasetName)](const httplib::Request&, httplib::Response& res) {
                pugi::xml_document doc;
                pugi::xml_node root = doc.append_child("ExportResponse");
                root.append_attribute("folder") = "exports/evil";
                root.append_child("Dataset").append_attribute("name") = name.c_str();
                std::ostringstream out;
                doc.save(out, "", pugi::format_raw);
                res.set_content(out.str(), "application/xml");
            });
        m_http.Get("/FileTransfer/file_transfer", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("served for " + req.get_param_value("path"), "application/octet-stream");
        });
        m_http.Post("/FileTransfer/file_transfer",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        m_http.Put("/FileTransfer/file_transfer", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_content("stored", "text/plain");
        });
        m_port = m_http.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_http.listen_after_bind(); });
    }
    ~HostileServer()
    {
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
    const char* name;
    std::string dataset;
    bool built;
    QString reportMentions; // empty: the message of a missing export
};

class PackageBuildHostileServerTest : public PackageBuildFixture,
                                      public ::testing::WithParamInterface<HostileCase> {
protected:
    // From now on the host names the hostile server.
    void useServer(quint16 port)
    {
        fixture.dir.write(u"host/Connection.xml"_s,
            "<Connection><Subscribers><Subscriber key=\"PS\"/></Subscribers>"
            "<ConnectionDetails><UserName>jmiller</UserName><FullName>Jordan Miller</FullName>"
            "<Project>CONVEYOR-2027</Project></ConnectionDetails>"
            "<ConfigDetails><Setting name=\"ServerName\">127.0.0.1</Setting><Setting name=\"PortNumber\">"
                + QByteArray::number(port) + "</Setting></ConfigDetails></Connection>");
    }
};

} // namespace

TEST_P(PackageBuildHostileServerTest, DatasetNamesCannotPlaceFilesOutsideThePackage)
{
    const HostileCase& c = GetParam();
    open();
    deliverTo(delivery);
    HostileServer evil(c.dataset);
    useServer(evil.port());

    const QString result = build(u"Hostile"_s);

    const QStringList texts = shownTexts();
    if (c.built) {
        ASSERT_EQ(result, u"OK"_s) << texts.join(u'\n').toStdString();
        const ArchiveEntries archive = readArchive(delivery + u"/Hostile.zip"_s);
        ASSERT_TRUE(archive.files.count(u"x"_s));
        EXPECT_EQ(archive.files.at(u"x"_s), QByteArray("served for exports/evil/datasets/x"));
    } else {
        EXPECT_EQ(result, u"Error"_s);
        ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
        if (c.reportMentions.isEmpty())
            EXPECT_EQ(texts[0], resText(u"MSG_SERVER_EXPORT_LOCATION_MISSING"_s));
        else
            EXPECT_TRUE(texts[0].contains(c.reportMentions)) << texts[0].toStdString();
        EXPECT_TRUE(QDir(delivery).isEmpty());
    }
    const QString exportDir = fixture.exportDir();
    for (const QString& outside : {exportDir + u"x"_s, exportDir + u"temp/x"_s, exportDir + u"../x"_s,
             exportDir + u"temp/.."_s + u"/x"_s, fixture.dir.file(u"x"_s)})
        EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();
    EXPECT_EQ(runFolders(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Names, PackageBuildHostileServerTest,
    ::testing::Values(
        HostileCase{"ParentSegmentsAreCutToTheLastOne", "exports/evil/datasets/../../x", true, {}},
        HostileCase{"BackslashesSplitToo", "exports\\evil\\..\\..", false, {}},
        HostileCase{"NoNameAtAll", "exports/evil/datasets/", false, {}},
        HostileCase{"TheExportXmlsName", "exports/evil/datasets/Export.xml", false, u"Export.xml"_s},
        HostileCase{"TheArchivesName", "exports/evil/datasets/Hostile.zip", false, u"Hostile.zip"_s}),
    [](const auto& param) { return std::string(param.param.name); });

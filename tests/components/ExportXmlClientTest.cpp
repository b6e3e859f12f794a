// VexaExportXml.IclsMain against the reference server: what the wizard and the package
// build get back, and what they get when the server is not there.

#include "components/sibling/ExportXmlClient.h"
#include "components/ClassNames.h"
#include "components/TransferComponents.h"
#include "foundation/modGlobal.h"
#include "support/FakeSeams.h"
#include "support/ServerFixture.h"

#include <httplib.h>
#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Makes a new object by its class name for each use, so nothing one call leaves in its object can
// help the next; what two calls share lies in the server or in the host connection.
std::unique_ptr<VexaExportXml::IclsMain> client()
{
    return CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
}

// Builds a list of small lists, each with the name under the given key and the value under
// "Value". The pair pdf and True with the key FileType becomes one entry with FileType=pdf and
// Value=True. The entries themselves have no key and are reached by position.
KeyedList entries(std::initializer_list<std::pair<const char*, const char*>> items, const QString& key)
{
    KeyedList list;
    for (const auto& [name, value] : items) {
        KeyedList entry;
        entry.add(QString::fromUtf8(name), key);
        entry.add(QString::fromUtf8(value), u"Value"_s);
        list.add(entry);
    }
    return list;
}

// The object table as the package build hands it over: column 0 of rows 1.. escaped.
Table objectTable(const QString& number)
{
    // Row 0 holds the headings and stays plain; only the number in row 1 is encoded.
    return TableData::fromRows({{u"Number"_s, u"Name"_s}, {modGlobal::EncodeXmlText(number), u"Drive"_s}});
}

} // namespace

TEST(ExportXmlClientTest, TheRequestCarriesColumnZeroAsMarkupAndEscapesEverythingElse)
{
    // The heading in column 0 is plain text and has to be escaped by the builder. "A&B" in the row
    // below arrives escaped already; a second escaping would make the parsed cell read "A&amp;B".
    const Table objects = TableData::fromRows({{u"No. & <key>"_s, u"Name"_s},
        {modGlobal::EncodeXmlText(u"A&B"_s), u"x < y & \"z\""_s}, {u"PLAIN-1"_s, u"R&D"_s}});
    // The criteria are XML themselves but travel as the text of one element, so they must come
    // back as the same string and not as child elements.
    const QString criteria
        = uR"(<LinkCriteria objectType="ITEM"><Link name="PARTLIST" follow="True"/></LinkCriteria>)"_s;
    const QString request = ExportXmlClient::BuildExportRequest(u""_s, u"al&ice"_s, u"P<1>"_s, u"Pkg \"7\""_s,
        u"Set & up"_s, u"WORK"_s, u"ITEM"_s, u"07/01/2024"_s, objects,
        entries({{"xml", "True"}}, u"Format"_s), criteria, entries({{"*", "True"}}, u"FileType"_s));

    pugi::xml_document doc;
    // The request is parsed again before anything is compared, so the checks hold for what a
    // reader of the XML gets, however the characters were escaped.
    ASSERT_TRUE(doc.load_string(request.toStdString().c_str())) << request.toStdString();
    const auto cells = doc.select_nodes("/ExportRequest/Objects/Row/Cell");
    // Three rows of two cells. This has to be an ASSERT, since the loop below indexes up to 5.
    ASSERT_EQ(cells.size(), 6u);
    const char* expected[] = {"No. & <key>", "Name", "A&B", "x < y & \"z\"", "PLAIN-1", "R&D"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_STREQ(cells[i].node().text().get(), expected[i]) << i;
    EXPECT_STREQ(doc.select_node("/ExportRequest/User/@name").attribute().value(), "al&ice");
    EXPECT_STREQ(doc.select_node("/ExportRequest/Package/@name").attribute().value(), "Pkg \"7\"");
    EXPECT_STREQ(doc.select_node("/ExportRequest/Package/@setup").attribute().value(), "Set & up");
    EXPECT_EQ(QString::fromUtf8(doc.child("ExportRequest").child("Criteria").text().get()), criteria);
    EXPECT_STREQ(doc.select_node("/ExportRequest/FileTypes/FileType/@name").attribute().value(), "*");
}

TEST(ExportXmlClientTest, SetupsAndSetupDataBecomeTheListsTheWizardReads)
{
    ServerFixture server;
    EXPECT_EQ(client()->IGetSetups(), (QStringList{u"Drawings only"_s, u"Full release"_s}));

    // The name is looked up without regard to case, and the caller's variable is overwritten with
    // the spelling of the server: "drawings ONLY" comes back as "Drawings only".
    QString name = u"drawings ONLY"_s;
    const KeyedList data = client()->IGetSetupData(name);
    EXPECT_EQ(name, u"Drawings only"_s);
    const KeyedList& formats = data.list(u"Formats"_s);
    // Stops here on a wrong count, because the loop reads entries 1 to 5; the lists count from 1,
    // not from 0.
    ASSERT_EQ(formats.count(), 5);
    QStringList values;
    for (int i = 1; i <= 5; ++i)
        values << formats.list(i).text(u"Value"_s);
    EXPECT_EQ(values, (QStringList{u"true"_s, u"false"_s, u"false"_s, u"false"_s, u"true"_s}));
    const KeyedList& types = data.list(u"FileTypes"_s);
    // Name and value are joined into one text, so a right value under the wrong file type fails as
    // well.
    QStringList rows;
    for (int i = 1; i <= types.count(); ++i)
        rows << types.list(i).text(u"FileType"_s) + u'=' + types.list(i).text(u"Value"_s);
    EXPECT_EQ(rows, (QStringList{u"pdf=true"_s, u"png=false"_s, u"allFiles=false"_s}));

    // A setup the server does not know gives an empty list and no raised error.
    QString unknown = u"No such setup"_s;
    EXPECT_TRUE(client()->IGetSetupData(unknown).isEmpty());
}

TEST(ExportXmlClientTest, AnExportNamesItsFolderAndDatasetsAndMakesThePackageExist)
{
    ServerFixture server;
    QString user = u"alice"_s;
    // Taken before the export so that the same question at the end proves something: the answer
    // must change from false to true because of the export between.
    EXPECT_FALSE(client()->IPackageExists(u"Line 3"_s, user));

    // Starts with a wrong value to show that the call overwrites it.
    QString folder = u"stale"_s;
    const KeyedList datasets = client()->IGetExportRequest({}, u"Line 3"_s, u"Drawings only"_s, u"WORK"_s,
        u"ITEM"_s, {}, objectTable(u"ASM-1000"_s), entries({{"xml", "True"}, {"xls", "False"}}, u"Format"_s),
        uR"(<LinkCriteria objectType="ITEM"><Link name="PARTLIST" follow="False"/></LinkCriteria>)"_s,
        entries({{"pdf", "True"}, {"stp", "True"}, {"*", "False"}}, u"FileType"_s), folder);
    EXPECT_EQ(folder, u"exports/1-Line_3"_s);
    QStringList names;
    // The folder part is cut off here; the test compares only the file names, in the order the
    // server lists them.
    for (int i = 1; i <= datasets.count(); ++i)
        names << modGlobal::GetFileName(datasets.list(i).text(u"NAME"_s));
    EXPECT_EQ(names, (QStringList{u"drawing.pdf"_s, u"drive.stp"_s}));
    EXPECT_TRUE(client()->IPackageExists(u"Line 3"_s, user));

    // The package build fetches each file from the folder it was given.
    TempDir local;
    auto adapter = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
    // Starts at -1, so a download that never set the status would not pass as 0.
    qint32 status = -1;
    QString error;
    QString third;
    // The folder from the response is the only link between the export and the download: the path
    // asked for is that folder, a slash and the file.
    for (const QString& file : {u"Export.xml"_s, u"datasets/drive.stp"_s}) {
        adapter->DownloadFile(server.host(), server.port(), u"/FileTransfer/file_transfer"_s,
            folder + u'/' + file, local.file(modGlobal::GetFileName(file)), true, status, error, third);
        EXPECT_EQ(status, 0) << error.toStdString();
    }
    // Compares the download with the file in the server's vault byte for byte.
    EXPECT_EQ(readAll(local.file(u"drive.stp"_s)), readAll(dataFile(u"server/store/vault/drive.stp"_s)));
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file(local.file(u"Export.xml"_s).toStdString().c_str()));
    EXPECT_STREQ(xml.select_node("//Root_Element/ITEM/@ITEM.NUMBER").attribute().value(), "ASM-1000");
    // Neither the user nor the project is an argument of the export call above; both reach the
    // server by way of the host connection.
    EXPECT_STREQ(xml.child("VexaExport").attribute("user").value(), "alice");
    EXPECT_STREQ(xml.child("VexaExport").attribute("project").value(), "P-100");
}

TEST(ExportXmlClientTest, LocationsComeWithTheirXmlAndTheEntriesTheLocationListShows)
{
    ServerFixture server;
    QString xml;
    const KeyedList locations = client()->IGetLocationRequest(xml);
    // Both lists are read by position below, so a wrong count has to stop the test.
    ASSERT_EQ(locations.count(), 2);
    const KeyedList& share = locations.list(1);
    EXPECT_EQ(share.text(u"Type"_s), u"networkSharedDir"_s);
    EXPECT_EQ(share.text(u"Desc"_s), u"Shared export folder"_s);
    // The fourth item of a location is a list of its own, with the key Path for a shared folder
    // and URL for an FTP server.
    EXPECT_EQ(share.list(4).text(u"Path"_s), u"/srv/share/exports/"_s);
    const KeyedList& ftp = locations.list(2);
    EXPECT_EQ(ftp.text(u"Type"_s), u"ftp"_s);
    EXPECT_EQ(ftp.list(4).text(u"URL"_s), u"ftp://127.0.0.1:2121/incoming/"_s);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.toStdString().c_str()));
    const auto elements = doc.select_nodes("//xml/location");
    ASSERT_EQ(elements.size(), 2u);
    const pugi::xml_node second = elements[1].node();
    // The children are read by position and not by element name, so their order is part of what is
    // checked: the address first, then the account.
    EXPECT_STREQ(second.first_child().text().get(), "ftp://127.0.0.1:2121/incoming/");
    EXPECT_STREQ(second.first_child().next_sibling().text().get(), "supplier");
    // Looks at the raw text as well, since the queries above only show that it parses, not how the
    // type is written.
    EXPECT_TRUE(xml.contains(u"<location type=\"ftp\""_s, Qt::CaseInsensitive));
}

TEST(ExportXmlClientTest, WithoutAnAnsweringServerTheResultsAreEmptyOrARaisedError)
{
    // Collects the message boxes that would have been shown; the last line of the test requires
    // that there were none.
    SeamFixture seams;
    ScopedHostConnection nobody(u"127.0.0.1"_s, unusedPort());
    EXPECT_TRUE(client()->IGetSetups().isEmpty());
    QString name = u"Drawings only"_s;
    EXPECT_TRUE(client()->IGetSetupData(name).isEmpty());
    QString folder = u"stale"_s;
    // Even a failed export must clear the folder. A caller that kept "stale" could go on to fetch
    // files from an earlier export.
    EXPECT_TRUE(client()
                    ->IGetExportRequest({}, u"P"_s, u"S"_s, u"WORK"_s, u"ITEM"_s, {},
                        objectTable(u"ASM-1000"_s), {}, {}, {}, folder)
                    .isEmpty());
    EXPECT_TRUE(folder.isEmpty());

    QString user = u"alice"_s;
    QString xml;
    // These two raise an error where the calls above answer empty. A plain false from
    // IPackageExists, for one, could not be told from a package that does not exist.
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { client()->IPackageExists(u"P"_s, user); }, [&] { client()->IGetLocationRequest(xml); }}) {
        try {
            call();
            // Reached only if the call returned normally.
            ADD_FAILURE() << "no error raised";
        } catch (const VexaError& e) {
            EXPECT_TRUE(e.description.contains(u"127.0.0.1"_s)) << e.description.toStdString();
        }
    }
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST(ExportXmlClientTest, AServerNamingADatasetOutsideItsFolderGivesNoExport)
{
    // Answers with one proper dataset and one whose last part is "..", which as a path means the
    // folder above. The whole response has to be dropped, the proper dataset included.
    httplib::Server rogue;
    rogue.Post("/Export/ExportRequest", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<ExportResponse folder="exports/1"><Dataset name="exports/1/datasets/ok.pdf"/>)"
                        R"(<Dataset name="exports/1/datasets/.."/></ExportResponse>)",
            "application/xml");
    });
    // Binding comes first, because it yields the port the client has to be given; listening then
    // runs on a thread of its own.
    const int port = rogue.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { rogue.listen_after_bind(); });
    // The server must really be running before the test goes on, so that the request is answered
    // and the later stop() has a running loop to end.
    while (!rogue.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ScopedHostConnection rogueHost(u"127.0.0.1"_s, static_cast<quint16>(port));

    QString folder;
    const KeyedList datasets = client()->IGetExportRequest(
        {}, u"P"_s, u"S"_s, u"WORK"_s, u"ITEM"_s, {}, objectTable(u"ASM-1000"_s), {}, {}, {}, folder);
    // listen_after_bind returns only once the server is stopped, so joining first would wait
    // forever.
    rogue.stop();
    thread.join();
    EXPECT_TRUE(datasets.isEmpty());
    EXPECT_TRUE(folder.isEmpty());
}

// What the user is told when the application server does not take the host's token, or
// the token cannot be sent at all; none of these reads as a missing answer.
struct AccessCase {
    const char* name;
    QString token;
    int rogueStatus; // 0: the reference server answers
    QString told; // the error's description starts with this; %1 the server
    bool sent; // whether a request reached the server
};

// Makes googletest print the row's name instead of the object's bytes.
void PrintTo(const AccessCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportXmlAccessTest : public ::testing::TestWithParam<AccessCase> { };

TEST_P(ExportXmlAccessTest, TellsWhatIsWrongWithTheTokenAndWhatToDo)
{
    const AccessCase& c = GetParam();
    // Only rows with rogueStatus 0 start the reference server. The other rows use the rogue
    // server, which answers with a fixed status and counts what reaches it.
    std::optional<ServerFixture> reference;
    httplib::Server rogue;
    // Atomic because the handler adds to it on a thread of the server while the test reads it on
    // its own.
    std::atomic<int> requests{0};
    std::thread thread;
    quint16 port = 0;
    if (c.rogueStatus == 0) {
        ServerFixture::Options options;
        // The fixture must not set up a connection of its own here; the one made below carries the
        // token under test.
        options.registerConnection = false;
        reference.emplace(options);
        port = reference->port();
    } else {
        rogue.Post("/Export/Setups", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = c.rogueStatus;
            res.set_content("Setups of another user.\n", "text/plain");
        });
        port = static_cast<quint16>(rogue.bind_to_any_port("127.0.0.1"));
        thread = std::thread([&] { rogue.listen_after_bind(); });
        while (!rogue.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Made after both branches, because the port is known only then.
    ScopedHostConnection host(u"127.0.0.1"_s, port, u"alice"_s, u"P-100"_s, c.token);

    QString description;
    // If nothing is raised, the description stays empty and the check of its beginning fails, so a
    // silent success is caught as well.
    try {
        (void)client()->IGetSetups();
    } catch (const VexaError& e) {
        description = e.description;
    }
    // The thread is joinable only in the rogue branch, so the count of requests is checked for
    // those rows alone, after the join, when no handler can still be running.
    if (thread.joinable()) {
        rogue.stop();
        thread.join();
        EXPECT_EQ(requests.load() > 0, c.sent);
    }
    const QString told = c.told.arg(u"127.0.0.1:"_s + QString::number(port));
    EXPECT_TRUE(description.startsWith(told)) << description.toStdString();
    EXPECT_TRUE(description.contains(u"vexa-appserver --issue-token"_s)) << description.toStdString();
    // A very short token is left out of the check, since so few letters could occur in the message
    // by chance.
    EXPECT_FALSE(c.token.size() > 4 && description.contains(c.token)) << "the token must not show";
}

// The rows with status 200 would succeed if their request were sent, so an error there can only
// come from the client's own check. The length limit lies between the last two rows: 8192
// characters are sent and refused by the server, 8193 are refused before sending.
INSTANTIATE_TEST_SUITE_P(Tokens, ExportXmlAccessTest,
    ::testing::Values(
        AccessCase{"None", {}, 0,
            u"The application server %1 refused the request because no access token was sent (HTTP 401)."_s,
            true},
        AccessCase{"NotIssued", u"vx1-not-a-token-this-server-issued"_s, 0,
            u"The application server %1 does not accept the access token in the host's Connection.xml "
            "(HTTP 401)."_s,
            true},
        AccessCase{"Forbidden", u"vx1-token-of-bob"_s, 403,
            u"The application server %1 does not allow this request with the access token in the host's "
            "Connection.xml (HTTP 403)."_s,
            true},
        AccessCase{"WithABlank", u"vx1-abc def"_s, 200,
            u"The access token in the host's Connection.xml is malformed:"_s, false},
        AccessCase{"WithAControlCharacter", u"vx1-abc\u0001def"_s, 200,
            u"The access token in the host's Connection.xml is malformed:"_s, false},
        AccessCase{"OneMebibyte", QString(1 << 20, u'a'), 200,
            u"The access token in the host's Connection.xml is malformed:"_s, false},
        AccessCase{"EightKibibytesNotIssued", QString(8 * 1024, u'a'), 0,
            u"The application server %1 does not accept the access token in the host's Connection.xml "
            "(HTTP 401)."_s,
            true},
        AccessCase{"JustOverEightKibibytes", QString(8 * 1024 + 1, u'a'), 200,
            u"The access token in the host's Connection.xml is malformed:"_s, false}),
    [](const auto& param) { return std::string(param.param.name); });

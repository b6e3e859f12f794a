// The export service of the reference server: setups, setup data, package existence, the
// export request and the locations, spoken to over plain HTTP with the request texts the
// export client builds.

#include "components/sibling/ExportXmlClient.h"
#include "foundation/modGlobal.h"
#include "support/ServerFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <httplib.h>
#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Sends one request on a connection of its own, with the fixture's token. The result is false when
// no HTTP answer came, so callers test it before they read the status.
httplib::Result post(const ServerFixture& server, const std::string& operation, const std::string& body)
{
    httplib::Client http("127.0.0.1", server.port());
    http.set_bearer_token_auth(server.token().toStdString());
    return http.Post(("/Export/" + operation).c_str(), body, "application/xml");
}

// Text that is not XML is recorded as a failure, yet a document is still returned. Lookups in it
// then give null nodes and empty strings, so the caller's comparisons fail instead of crashing.
pugi::xml_document parse(const std::string& text)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str())) << "the answer is not XML";
    return doc;
}

// Builds the file type table as rows of FileType and Value. The pair {"pdf", "True"} becomes one
// row with "pdf" under FileType and "True" under Value; the order of the pairs is kept.
KeyedList typeList(std::initializer_list<std::pair<const char*, const char*>> types)
{
    KeyedList list;
    for (const auto& [type, value] : types) {
        KeyedList entry;
        entry.add(QString::fromUtf8(type), u"FileType"_s);
        entry.add(QString::fromUtf8(value), u"Value"_s);
        list.add(entry);
    }
    return list;
}

// The defaults describe an export that succeeds, so a test sets only the fields it is about. The
// user is the one the fixture's token belongs to; a test that changes it asks in another name.
struct ExportCall {
    QString objectType = u"ITEM"_s;
    QStringList numbers = {u"ASM-1000"_s};
    KeyedList fileTypes = typeList({{"*", "True"}});
    QString criteria;
    QString effectiveDate;
    QString user = u"alice"_s;
    QString package = u"PKG"_s;
};

// Turns a call into the client's own request text, so the server is tested against what the client
// really sends. Project, setup and formats are the same for each call.
std::string exportRequest(const ExportCall& call)
{
    // The header row is there even without numbers, so an empty list gives a table that names no
    // object.
    std::vector<QStringList> rows = {{u"Number"_s, u"Name"_s}};
    for (const QString& n : call.numbers)
        rows.push_back({modGlobal::EncodeXmlText(n), u"name"_s});
    KeyedList formats;
    // Both formats are switched on; Export.xml later shows them as "xml,xls", in this order.
    for (const char* f : {"xml", "xls"}) {
        KeyedList entry;
        entry.add(QString::fromUtf8(f), u"Format"_s);
        entry.add(u"True"_s, u"Value"_s);
        formats.add(entry);
    }
    // Many of these arguments are plain strings in a row, so the compiler would not notice two of
    // them swapped. The values used here come back in the folder name and in the attributes of
    // Export.xml.
    return ExportXmlClient::BuildExportRequest({}, call.user, u"P-100"_s, call.package, u"Full release"_s,
        u"WORK"_s, call.objectType, call.effectiveDate, TableData::fromRows(rows), formats, call.criteria,
        call.fileTypes)
        .toStdString();
}

// Status 0 means that no answer came. Folder, datasets and xml are filled only after a 200, while
// body also keeps the error text of a refusal.
struct ExportResult {
    int status = 0;
    std::string body;
    std::string folder;
    std::vector<std::string> datasets; // as answered
    pugi::xml_document xml; // Export.xml
};

// Posts the request, reads folder and datasets from the answer, then loads the Export.xml that the
// server wrote. Each step needs the one before, so a missing answer or a refusal returns early
// with what is known so far.
ExportResult runExport(const ServerFixture& server, const ExportCall& call)
{
    ExportResult r;
    auto res = post(server, "ExportRequest", exportRequest(call));
    if (!res)
        return r;
    r.status = res->status;
    r.body = res->body;
    if (res->status != 200)
        return r;
    const pugi::xml_document answer = parse(res->body);
    // The folder and the dataset paths are relative to the transfer folder, so transferPath turns
    // them into files on disk.
    r.folder = answer.child("ExportResponse").attribute("folder").value();
    for (const pugi::xml_node& d : answer.child("ExportResponse").children("Dataset"))
        r.datasets.emplace_back(d.attribute("name").value());
    // The file is read as soon as the answer is in, so the server has to finish writing it before
    // it answers.
    EXPECT_TRUE(r.xml.load_file(
        server.transferPath(QString::fromStdString(r.folder) + u"/Export.xml"_s).toStdString().c_str()));
    return r;
}

std::set<std::string> fileNames(const std::vector<std::string>& paths)
{
    std::set<std::string> out;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is kept whole.
    // "exports/1-PKG/datasets/drive.stp" gives "drive.stp".
    for (const std::string& p : paths)
        out.insert(p.substr(p.rfind('/') + 1));
    return out;
}

// Counts elements, not distinct objects: an item reached along two paths counts twice.
size_t count(const pugi::xml_document& doc, const std::string& xpath)
{
    return doc.select_nodes(xpath.c_str()).size();
}

// The two criteria are mirror images: each names both links of an item and switches one off. They
// show that a link left out takes everything below it along, while the other is still followed.
const char* const kDocumentsOff
    = R"(<LinkCriteria objectType="ITEM"><Link name="PARTLIST" follow="True"/><Link name="DOCUMENTS" follow="False"/></LinkCriteria>)";
const char* const kPartListOff
    = R"(<LinkCriteria objectType="ITEM"><Link name="PARTLIST" follow="False"/><Link name="DOCUMENTS" follow="True"/></LinkCriteria>)";

} // namespace

TEST(ExportServiceTest, SetupsAreListedAndTheirDataHasFiveFormatsAndTheAllFilesType)
{
    ServerFixture server;
    auto list = post(server, "Setups", "");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    // Comparing the whole text fixes the order of the setups too.
    EXPECT_EQ(list->body,
        R"(<SetupsResponse><Setup name="Drawings only"/><Setup name="Full release"/></SetupsResponse>)");

    // Formats and file types are written as "name=value" pairs with a space between, in the order
    // of the answer, so that a missing, additional or moved entry changes the text.
    struct Case {
        const char* asked;
        const char* answered;
        const char* formats;
        const char* fileTypes;
    };
    const Case cases[] = {
        {"Drawings only", "Drawings only", "XML=true Excel=false HTML=false PDX=false PDF=true",
            "pdf=true png=false allFiles=false"},
        // Matched without regard to case; a type that is no plain extension is dropped.
        {"full RELEASE", "Full release", "XML=true Excel=true HTML=false PDX=false PDF=false",
            "allFiles=true stp=true"},
    };
    for (const Case& c : cases) {
        // The name goes into the attribute unescaped, so a case must not use quotes, ampersands or
        // angle brackets.
        auto res = post(server, "SetupData", std::string("<SetupDataRequest name=\"") + c.asked + "\"/>");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const pugi::xml_document doc = parse(res->body);
        const pugi::xml_node root = doc.child("SetupDataResponse");
        // The answer carries the stored spelling, not the one asked for: "full RELEASE" comes back
        // as "Full release".
        EXPECT_STREQ(root.attribute("name").value(), c.answered);
        std::string formats;
        // The separator is written before each entry but the first: "XML=true", then "XML=true
        // Excel=false".
        for (const pugi::xml_node& f : root.child("Formats").children("Format"))
            formats += std::string(formats.empty() ? "" : " ") + f.attribute("name").value() + "="
                + f.attribute("value").value();
        EXPECT_EQ(formats, c.formats) << c.asked;
        std::string types;
        for (const pugi::xml_node& t : root.child("FileTypes").children("FileType"))
            types += std::string(types.empty() ? "" : " ") + t.attribute("type").value() + "="
                + t.attribute("value").value();
        EXPECT_EQ(types, c.fileTypes) << c.asked;
    }

    auto unknown = post(server, "SetupData", R"(<SetupDataRequest name="Nothing"/>)");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_NE(unknown->body.find("no setup \"Nothing\""), std::string::npos) << unknown->body;
}

TEST(ExportServiceTest, AnExportWritesExportXmlWithTheStoreValuesInExportForm)
{
    ServerFixture server;
    ExportCall call;
    call.numbers = {u"ASM-1000"_s, u"ASM-2000"_s};
    const ExportResult r = runExport(server, call);
    ASSERT_EQ(r.status, 200) << r.body;
    // The folder name is a running number and the package name. The number is 1 because this is
    // the first export of a new server.
    EXPECT_EQ(r.folder, "exports/1-PKG");

    // Each requested number has a Root_Element of its own, in the order of the request; the checks
    // below rely on that order.
    EXPECT_EQ(count(r.xml, "/VexaExport/Root_Element"), 2u);
    // XPath positions start at 1, so this is the element of ASM-1000.
    const pugi::xml_node top = r.xml.select_node("/VexaExport/Root_Element[1]/ITEM").node();
    EXPECT_STREQ(top.attribute("ITEM.NUMBER").value(), "ASM-1000");
    // The parser has already resolved the entity, so the name is compared in its plain form.
    EXPECT_STREQ(top.attribute("ITEM.NAME").value(), "Drive & Frame");
    EXPECT_STREQ(top.attribute("ITEM.CREATED").value(), "03/14/2023"); // stored as 2023-03-14
    EXPECT_STREQ(top.attribute("ITEM.WEIGHT").value(), "18.75");
    // A link is an element between two items: it carries the attributes of the link itself, such
    // as quantity and validity, and the linked item is its child.
    const pugi::xml_node link = top.child("PARTLIST");
    EXPECT_STREQ(link.attribute("PARTLIST.QTY").value(), "1");
    EXPECT_STREQ(link.attribute("PARTLIST.EFF_FROM").value(), "01/01/2023");
    EXPECT_STREQ(link.attribute("PARTLIST.EFF_TO").value(), "FOREVER");
    EXPECT_STREQ(link.child("ITEM").attribute("ITEM.NUMBER").value(), "ASM-1100");
    EXPECT_STREQ(
        r.xml.select_node("/VexaExport/Root_Element[2]/ITEM").node().attribute("ITEM.NUMBER").value(),
        "ASM-2000");
    EXPECT_STREQ(r.xml.child("VexaExport").attribute("user").value(), "alice");
    EXPECT_STREQ(r.xml.child("VexaExport").attribute("formats").value(), "xml,xls");

    // Every dataset element names a file of the datasets folder with its size.
    const auto datasets = r.xml.select_nodes("//DATASETS");
    // Without a dataset the loop below would check nothing and still pass.
    ASSERT_GT(datasets.size(), 0u);
    for (const pugi::xpath_node& d : datasets) {
        const QString name = QString::fromUtf8(d.node().attribute("DATASETS.FILE_NAME").value());
        const QFileInfo file(server.transferPath(QString::fromStdString(r.folder) + u"/datasets/"_s + name));
        EXPECT_TRUE(file.isFile()) << name.toStdString();
        // The size stated in Export.xml is compared with the file on disk, so a dataset that was
        // cut short or replaced by another shows up.
        EXPECT_EQ(d.node().attribute("DATASETS.FILE_SIZE").as_llong(), file.size()) << name.toStdString();
    }
}

// One export and what it must yield. An empty datasets set is itself an expectation, that no file
// is exported, whereas an empty nodeCounts means that the elements are not checked.
struct DatasetCase {
    const char* name;
    QString objectType;
    QStringList numbers;
    KeyedList fileTypes;
    QString criteria;
    QString effectiveDate;
    std::set<std::string> datasets;
    std::vector<std::pair<std::string, size_t>> nodeCounts; // XPath, number of matches
};

// GoogleTest finds this overload by the argument's type and uses it to show a parameter; without
// it a failure would print the raw bytes. It has to stay in the namespace of DatasetCase.
void PrintTo(const DatasetCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state: the test body creates the server, so each case starts with fresh data and its
// folder number starts anew.
class ExportDatasetTest : public ::testing::TestWithParam<DatasetCase> { };

TEST_P(ExportDatasetTest, CarriesTheFilesOfTheChosenTypesAlongTheChosenLinks)
{
    const DatasetCase& c = GetParam();
    ServerFixture server;
    ExportCall call;
    call.objectType = c.objectType;
    call.numbers = c.numbers;
    call.fileTypes = c.fileTypes;
    call.criteria = c.criteria;
    call.effectiveDate = c.effectiveDate;
    const ExportResult r = runExport(server, call);
    ASSERT_EQ(r.status, 200) << r.body;

    // The answer and the folder on disk are compared with the same set, so a file that is listed
    // but not written fails, and so does one that is written but not listed.
    EXPECT_EQ(fileNames(r.datasets), c.datasets);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    for (const std::string& path : r.datasets)
        EXPECT_EQ(path.rfind(r.folder + "/datasets/", 0), 0u) << path;
    // A folder that does not exist lists as empty, which suits the cases that expect no file.
    const QDir folder(server.transferPath(QString::fromStdString(r.folder) + u"/datasets"_s));
    std::set<std::string> onDisk;
    for (const QString& f : folder.entryList(QDir::Files))
        onDisk.insert(f.toStdString());
    EXPECT_EQ(onDisk, c.datasets);
    for (const auto& [xpath, n] : c.nodeCounts)
        EXPECT_EQ(count(r.xml, xpath), n) << xpath;
}

// Case names become test names, so they must be unique and hold only letters, digits or
// underscores. In pdfOnly two files serve three DATASETS elements: a dataset reached twice is
// listed twice but stored once. Names clash without regard to case, hence "drawing (2).pdf"; with
// the part list off there is no clash, and the file stays "drawing.pdf". Types ignore case as
// well: "STP" finds drive.stp. Choosing no type removes the datasets but keeps the three
// documents. In cyclicPartList each item appears once, so the walk stops when it comes back to an
// item it is already inside.
INSTANTIATE_TEST_SUITE_P(Cases, ExportDatasetTest,
    ::testing::Values(
        // Two datasets named drawing.pdf and Drawing.PDF: the second gets a name of its own.
        DatasetCase{"pdfOnly", u"ITEM"_s, {u"ASM-1000"_s}, typeList({{"pdf", "True"}, {"*", "False"}}), {},
            {}, {"Drawing.PDF", "drawing (2).pdf"},
            {{"//DATASETS", 3}, {"//ITEM[@ITEM.NUMBER='PRT-1110']", 2}}},
        DatasetCase{"allFilesRow", u"ITEM"_s, {u"ASM-1000"_s}, typeList({{"pdf", "False"}, {"*", "True"}}),
            {}, {}, {"Drawing.PDF", "bracket.png", "drawing (2).pdf", "drive.stp", "notes.txt"}, {}},
        DatasetCase{"allFilesKeyword", u"ITEM"_s, {u"ASM-1000"_s}, typeList({{"allFiles", "true"}}), {}, {},
            {"Drawing.PDF", "bracket.png", "drawing (2).pdf", "drive.stp", "notes.txt"}, {}},
        DatasetCase{"noTypeChosen", u"ITEM"_s, {u"ASM-1000"_s},
            typeList({{"pdf", "False"}, {"stp", "False"}}), {}, {}, {}, {{"//DOC", 3}, {"//DATASETS", 0}}},
        DatasetCase{"uncheckedTypesIgnored", u"ITEM"_s, {u"ASM-1000"_s},
            typeList({{"pdf", "False"}, {"STP", "True"}}), {}, {}, {"drive.stp"}, {}},
        DatasetCase{"documentsNotFollowed", u"ITEM"_s, {u"ASM-1000"_s}, typeList({{"*", "True"}}),
            QString::fromUtf8(kDocumentsOff), {}, {},
            {{"//DOC", 0}, {"//DOCUMENTS", 0}, {"//ITEM[@ITEM.NUMBER='PRT-1120']", 1}}},
        DatasetCase{"partListNotFollowed", u"ITEM"_s, {u"ASM-1000"_s}, typeList({{"*", "True"}}),
            QString::fromUtf8(kPartListOff), {}, {"drawing.pdf", "drive.stp", "notes.txt"},
            {{"//PARTLIST", 0}, {"//ITEM", 1}}},
        // On 07/01/2024 the direct bracket link (valid until 12/31/2023) is gone.
        DatasetCase{"effectiveDate", u"ITEM"_s, {u"ASM-1000"_s}, typeList({{"png", "True"}}), {},
            u"07/01/2024"_s, {"bracket.png"}, {{"//ITEM[@ITEM.NUMBER='PRT-1110']", 1}}},
        DatasetCase{"beforeTheGearboxBracket", u"ITEM"_s, {u"ASM-1000"_s}, typeList({{"png", "True"}}), {},
            u"03/01/2023"_s, {"bracket.png"}, {{"//ITEM[@ITEM.NUMBER='PRT-1110']", 1}, {"//PARTLIST", 3}}},
        DatasetCase{"cyclicPartList", u"ITEM"_s, {u"CYC-1"_s}, typeList({{"*", "True"}}), {}, {}, {},
            {{"//ITEM[@ITEM.NUMBER='CYC-1']", 1}, {"//ITEM[@ITEM.NUMBER='CYC-2']", 1}}},
        // The manual is reached through the folder and through the item: copied once.
        DatasetCase{"folder", u"FOLDER"_s, {u"FLD-100"_s}, typeList({{"pdf", "True"}}), {}, {},
            {"manual.pdf"},
            {{"/VexaExport/Root_Element/FOLDER/ITEMS/ITEM", 1},
                {"/VexaExport/Root_Element/FOLDER/DOCUMENTS/DOC", 1}, {"//DATASETS", 2}}},
        DatasetCase{"documentDatasetsNotFollowed", u"DOC"_s, {u"DOC-1000"_s}, typeList({{"*", "True"}}),
            uR"(<LinkCriteria objectType="DOC"><Link name="DATASETS" follow="False"/></LinkCriteria>)"_s, {},
            {}, {{"/VexaExport/Root_Element/DOC", 1}}}),
    [](const ::testing::TestParamInfo<DatasetCase>& p) { return std::string(p.param.name); });

TEST(ExportServiceTest, AFailedExportLeavesNoFolderAndRecordsNoPackage)
{
    // All cases share this server, so anything that one of them leaves behind shows in the checks
    // at the end.
    ServerFixture server;
    struct Case {
        const char* name;
        ExportCall call;
        int status;
        const char* text;
    };
    // The first number is valid and the second is not, so the export fails although part of it
    // could have been done.
    ExportCall unknown;
    unknown.numbers = {u"ASM-1000"_s, u"NOPE-1"_s};
    // The number stays ASM-1000, which exists as an ITEM; objects are looked up by type and number
    // together.
    ExportCall wrongType;
    wrongType.objectType = u"DOC"_s;
    ExportCall badType;
    badType.objectType = u"PART"_s;
    // The element is never closed, so the criteria are not well-formed although the request around
    // them is built by the client.
    ExportCall badCriteria;
    badCriteria.criteria = u"<LinkCriteria objectType=\"ITEM\">"_s;
    // A name made of blanks counts as no name.
    ExportCall noUser;
    noUser.user = u" "_s;
    // This is the form the store uses for dates; a request has to use MM/DD/YYYY.
    ExportCall badDate;
    badDate.effectiveDate = u"2024-07-01"_s;
    ExportCall noObject;
    noObject.numbers = {};
    // The statuses draw a line: 404 for an object the store does not have, 400 for a request that
    // is wrong in itself.
    const Case cases[] = {
        {"unknown object", unknown, 404, "no ITEM \"NOPE-1\""},
        {"object of another type", wrongType, 404, "no DOC \"ASM-1000\""},
        {"object type", badType, 400, "\"PART\" is not ITEM, DOC or FOLDER"},
        {"criteria", badCriteria, 400, "link criteria"},
        {"user", noUser, 400, "names no user"},
        {"date", badDate, 400, "not MM/DD/YYYY"},
        {"no object", noObject, 400, "names no object"},
    };
    for (const Case& c : cases) {
        const ExportResult r = runExport(server, c.call);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_NE(r.body.find(c.text), std::string::npos) << c.name << ": " << r.body;
    }
    // This text is sent directly, because exportRequest goes through the client's builder and
    // cannot leave the request unfinished.
    auto malformed = post(server, "ExportRequest", "<ExportRequest><Objects>");
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
    EXPECT_NE(malformed->body.find("not well-formed"), std::string::npos);

    // The list is also empty when the exports folder was never created, so both outcomes pass.
    EXPECT_TRUE(
        QDir(server.transferPath(u"exports"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // Neither the package file nor its journal may exist, so a refused export must not even create
    // them.
    EXPECT_FALSE(QFileInfo::exists(server.dataPath(u"packages.xml"_s)));
    EXPECT_FALSE(QFileInfo::exists(server.dataPath(u"packages.journal"_s)));
}

TEST(ExportServiceTest, APackageExistsForTheUserWhoExportedItAlsoAfterARestart)
{
    ServerFixture server;
    const auto exists = [&](const char* user, const char* package) {
        auto res = post(server, "PackageExists",
            std::string("<PackageExistsRequest user=\"") + user + "\" package=\"" + package + "\"/>");
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        return parse(res->body).child("PackageExistsResponse").attribute("exists").as_bool();
    };
    // The answer before the export is the baseline; otherwise a package present in the test data
    // could pass for the exported one.
    EXPECT_FALSE(exists("alice", "Conveyor 7"));

    ExportCall call;
    // The blanks at the end are dropped from the name, while the one inside becomes an underscore
    // in the folder name: "Conveyor 7  " gives "Conveyor_7".
    call.package = u"Conveyor 7  "_s;
    const ExportResult first = runExport(server, call);
    ASSERT_EQ(first.status, 200) << first.body;
    const ExportResult second = runExport(server, call);
    ASSERT_EQ(second.status, 200) << second.body;
    // Exporting the same package again does not overwrite the first export, since the running
    // number keeps the folders apart.
    EXPECT_EQ(first.folder, "exports/1-Conveyor_7");
    EXPECT_EQ(second.folder, "exports/2-Conveyor_7");

    // After the restart the answer can come only from what the data folder holds, not from the
    // memory of the earlier server.
    server.restart();
    EXPECT_TRUE(exists("alice", "Conveyor 7"));
    // User and package are compared without regard to case, and the blank at the end is ignored.
    EXPECT_TRUE(exists("ALICE", "conveyor 7 "));
    EXPECT_FALSE(exists("alice", "Conveyor 8"));
    // Another user's packages are not for alice to ask about.
    auto other = post(server, "PackageExists", R"(<PackageExistsRequest user="bob" package="Conveyor 7"/>)");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);

    // Blanks alone are no package name; the request is refused instead of being answered with
    // false.
    auto noName = post(server, "PackageExists", R"(<PackageExistsRequest user="alice" package="  "/>)");
    ASSERT_TRUE(noName);
    EXPECT_EQ(noName->status, 400);
}

TEST(ExportServiceTest, LocationsComeAsXmlLocationElementsWithTheTypeFirst)
{
    ServerFixture server;
    auto res = post(server, "Locations", "");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200); // the body holds a password: not printed
    // The client recognises FTP locations by this exact text.
    EXPECT_NE(res->body.find(R"(<location type="ftp")"), std::string::npos);
    // These searches run on the raw answer because a parsed document would no longer show quotes,
    // spacing or the order of the attributes.
    EXPECT_NE(res->body.find(R"(<location type="networkSharedDir")"), std::string::npos);

    const pugi::xml_document doc = parse(res->body);
    const auto locations = doc.select_nodes("//xml/location");
    // The exact count also guards the index below.
    ASSERT_EQ(locations.size(), 2u);
    // The index counts from 0, so this is the second location of the file.
    const pugi::xml_node ftp = locations[1].node();
    std::vector<std::string> children;
    for (const pugi::xml_node& child : ftp.children())
        children.emplace_back(child.name());
    // Comparing a vector, not a set, makes the order of the children part of the check.
    EXPECT_EQ(children, (std::vector<std::string>{"url", "user", "password", "desc"}));
    EXPECT_STREQ(ftp.child("url").text().get(), "ftp://127.0.0.1:2121/incoming/");

    // Without a locations file no location is defined.
    ASSERT_TRUE(QFile::remove(server.dataPath(u"locations.xml"_s)));
    auto none = post(server, "Locations", "");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_EQ(none->body, "<xml/>");
}

// A request's cost follows what it exports, not how it is written: an object named 50,000
// times is exported once, and more than the documented number of objects is refused.
TEST(ExportServiceTest, ARequestsCostIsBoundedByTheObjectsItNames)
{
    ServerFixture server;
    ExportCall repeated;
    repeated.numbers = QStringList(50000, u"ASM-1000"_s);
    QElapsedTimer timer;
    timer.start();
    const ExportResult once = runExport(server, repeated);
    ASSERT_EQ(once.status, 200) << once.body;
    // The time covers building the request, sending it, the export itself and loading Export.xml,
    // so the limit is a generous one for the whole round trip.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(count(once.xml, "/VexaExport/Root_Element"), 1u);
    ExportCall single;
    const ExportResult reference = runExport(server, single);
    ASSERT_EQ(reference.status, 200);
    // An export of the single object serves as reference: equal sizes show that the 49,999 repeats
    // added nothing to the file.
    EXPECT_EQ(QFileInfo(server.transferPath(QString::fromStdString(once.folder) + u"/Export.xml"_s)).size(),
        QFileInfo(server.transferPath(QString::fromStdString(reference.folder) + u"/Export.xml"_s)).size());

    // 1001 distinct items: one too many.
    QByteArray items = readAll(server.dataPath(u"store/items.xml"_s));
    QByteArray extra;
    ExportCall many;
    many.numbers.clear();
    // The loop includes 1000, so X-0 to X-1000 make 1001 items, and each is both added to the
    // store and requested.
    for (int i = 0; i <= 1000; ++i) {
        extra += "<Item number=\"X-" + QByteArray::number(i) + "\" name=\"x\"/>\n";
        many.numbers << u"X-%1"_s.arg(i);
    }
    // The closing tag is replaced by the new items and the tag again, which puts them inside the
    // root element.
    items.replace("</Items>", extra + "</Items>");
    // The store file is rewritten under a running server, and the export of 1000 items below
    // succeeds without a restart, so the server has to pick up the change.
    QFile file(server.dataPath(u"store/items.xml"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(items);
    file.close();
    const ExportResult refused = runExport(server, many);
    // All the items exist in the store, so the refusal comes from their number alone.
    EXPECT_EQ(refused.status, 413) << refused.body;
    EXPECT_NE(refused.body.find("more than 1000 objects"), std::string::npos) << refused.body;
    // Without X-1000 exactly 1000 objects remain, and that is still allowed: the limit itself is
    // included.
    many.numbers.removeLast();
    EXPECT_EQ(runExport(server, many).status, 200);
    // Three exports succeeded: the repeated one, the reference and the 1000 items. The refused one
    // must not have left a folder.
    EXPECT_EQ(QDir(server.transferPath(u"exports"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
}

// Datasets are linked into the export, not copied; replacing one there leaves the vault.
TEST(ExportServiceTest, DatasetsAreLinkedAndTheVaultStaysAsItWas)
{
    ServerFixture server;
    const ExportResult r = runExport(server, ExportCall());
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_FALSE(r.datasets.empty());
    const QString exported = server.transferPath(QString::fromStdString(r.datasets.front()));
    // The file is looked for in the vault under its exported name. This holds only while the first
    // dataset keeps its name; one renamed to "drawing (2).pdf" would not be found there.
    const QString name = QFileInfo(exported).fileName();
    const QString vault = server.dataPath(u"store/vault/"_s + name);
    // The keyword struct is needed because stat is also the name of the function called below.
    struct stat a { };
    struct stat b { };
    ASSERT_EQ(::stat(exported.toLocal8Bit().constData(), &a), 0);
    ASSERT_EQ(::stat(vault.toLocal8Bit().constData(), &b), 0);
    // Equal inode numbers mean that both paths lead to the same file and not to two files with the
    // same content.
    EXPECT_EQ(a.st_ino, b.st_ino);
    // The content has to be read before the PUT, or a changed vault file would be compared with
    // itself.
    const QByteArray before = readAll(vault);
    auto http = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    http->set_bearer_token_auth(server.token().toStdString());
    auto put = http->Put("/FileTransfer/file_transfer?path=" + r.datasets.front(), "replaced", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 201);
    EXPECT_EQ(readAll(exported), "replaced");
    // Both names shared one file until now, so writing into it in place would have changed the
    // vault too. The upload must put a new file under the exported name and leave the old one to
    // the vault.
    EXPECT_EQ(readAll(vault), before);
}

/*
 * Checks the components that answer for the host application, using XML files in the folder that
 * VEXA_HOST_DIR names. The variable must be set before CreateObject makes a component by class
 * name, because the file is looked up at that moment. Tests either point it at a folder with
 * prepared files or write a single file of their own into a temporary one. The workspace, the
 * connection and the metadata are then asked through their interfaces, for good answers as well as
 * for missing and broken content. The last test shows that a reading of Connection.xml outlives
 * the object that made it.
 */
#include "components/HostComponents.h"
#include "components/ClassNames.h"
#include "foundation/modGlobal.h"
#include "support/FakeSeams.h"
#include "support/TestUtil.h"

#include <QFile>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// For tests that use the prepared folder. The variable is set while the fixture is built, so it is
// in force before the test body creates a component.
class HostComponentsTest : public ::testing::Test {
protected:
    test::ScopedEnv hostDir{"VEXA_HOST_DIR", test::dataFile(u"components/host"_s)};
};

// A host folder holding one file written from the test's own text.
class HostFolderFixture {
public:
    // The file is on disk when the constructor ends, so the component must be created after this
    // object. While the object lives, the folder stays the host folder.
    HostFolderFixture(const QString& file, const QByteArray& content)
        : hostDir("VEXA_HOST_DIR", dir.path())
    {
        dir.write(file, content);
    }

    // The folder must be declared before the variable: members are built in this order, and
    // hostDir takes its value from dir.path(). On destruction the variable goes first and the
    // folder after it.
    test::TempDir dir;
    test::ScopedEnv hostDir;
};

} // namespace

TEST_F(HostComponentsTest, WorkspaceAnswersEveryMemberFromTheFile)
{
    auto ws = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);

    EXPECT_EQ(ws->strSpaceType(), u"STRUCTURE"_s);
    EXPECT_EQ(ws->strObjectType(), u"ITEM"_s);
    // The month comes first in this text. The number follows from it: 1 January 2005 is day 38353,
    // and 31 days of January, 28 of February and 6 more give 38418.
    EXPECT_EQ(ws->dtmEffectiveDateAsString(), u"03/07/2005"_s);
    // 7 March 2005 is day 38418 of the host's calendar (the spreadsheet serial number).
    EXPECT_EQ(ws->dtmEffectiveDate(), 38418.0);
    // Several tabs come as a list; a single one comes as a plain text, as the next test shows.
    EXPECT_EQ(
        ws->arrVisibleTabs(), TextListValue(QStringList{u"ATTRIBUTES"_s, u"PARTLIST"_s, u"DOC_DATASET"_s}));

    // Row 0 holds the column names and the objects follow. The second object has no revision, and
    // its cell is still there with an empty text, so all rows keep the same width.
    const Table all = ws->arrAllObjects();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all,
        TableData::fromRows({{u"ITEM_ID"_s, u"NAME"_s, u"REVISION"_s},
            {u"GB-4410"_s, u"Gearbox & Flange"_s, u"C"_s}, {u"SH-0007"_s, u"Output Shaft"_s, u""_s}}));

    // The selection comes in the host's layout: the number at (0,1), the header of
    // column 1 at (1,0); exchanging the two gives header row and object row.
    Table selected = ws->arrSelectedObjects();
    ASSERT_TRUE(selected);
    // Before the exchange row 0 reads ITEM_ID, GB-4410, REVISION and row 1 reads NAME, Gearbox &
    // Flange, C. Swapping the two cells puts NAME into the header and GB-4410 in front of its
    // object.
    EXPECT_EQ(selected->cell(0, 1), u"GB-4410"_s);
    EXPECT_EQ(selected->cell(1, 0), u"NAME"_s);
    selected->swapCells(0, 1, 1, 0);
    EXPECT_EQ(*selected,
        TableData::fromRows(
            {{u"ITEM_ID"_s, u"NAME"_s, u"REVISION"_s}, {u"GB-4410"_s, u"Gearbox & Flange"_s, u"C"_s}}));
}

// An element that is missing and one that is present but empty must read alike. Texts are then
// empty, the date is 0, the tabs hold no value and the tables are null, so a caller has to test a
// table before using it.
TEST(HostWorkspaceTest, OptionalMembersReadAsEmpty)
{
    struct Case {
        const char* name;
        QByteArray xml;
        QString spaceType;
        TextListValue tabs;
    };
    // The middle row fixes the form of a single tab: plain text inside <VisibleTabs> gives one
    // string and not a list with one entry.
    const Case cases[] = {
        {"no active workspace", "<ActiveWorkspace/>", u""_s, std::monostate{}},
        {"single tab text",
            "<ActiveWorkspace><SpaceType>LIST</SpaceType><VisibleTabs>PARTLIST</VisibleTabs>"
            "</ActiveWorkspace>",
            u"LIST"_s, u"PARTLIST"_s},
        {"empty tab list",
            "<ActiveWorkspace><SpaceType>LIST</SpaceType><VisibleTabs/><EffectiveDate/>"
            "<SelectedObjects/><AllObjects></AllObjects></ActiveWorkspace>",
            u"LIST"_s, std::monostate{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round has its own folder, which is gone before the next one starts, so no file is
        // carried over between the cases.
        HostFolderFixture folder(u"ActiveWorkspace.xml"_s, c.xml);
        auto ws = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);
        EXPECT_EQ(ws->strSpaceType(), c.spaceType);
        EXPECT_EQ(ws->strObjectType(), u""_s);
        EXPECT_EQ(ws->dtmEffectiveDate(), 0.0);
        EXPECT_EQ(ws->dtmEffectiveDateAsString(), u""_s);
        EXPECT_EQ(ws->arrVisibleTabs(), c.tabs);
        EXPECT_FALSE(ws->arrSelectedObjects());
        EXPECT_FALSE(ws->arrAllObjects());
    }
}

TEST_F(HostComponentsTest, ConnectionKeepsSubscriptionsAndAnswersTheDetails)
{
    auto connect = CreateObject<zididara2::IConnect>(classname::Connect);

    EXPECT_FALSE(connect->IsConnected(u"PS"_s));
    // A name the host file does not accept is refused, and the refusal must leave no trace: XY is
    // still not connected afterwards.
    EXPECT_FALSE(connect->SubscribeToConnection(u"XY"_s));
    EXPECT_FALSE(connect->IsConnected(u"XY"_s));
    EXPECT_TRUE(connect->SubscribeToConnection(u"PS"_s));
    EXPECT_TRUE(connect->SubscribeToConnection(u"QA"_s));
    EXPECT_TRUE(connect->IsConnected(u"PS"_s));
    // Ending one subscription must not touch the other; QA is connected before and after.
    connect->Disconnect(u"PS"_s, false);
    EXPECT_FALSE(connect->IsConnected(u"PS"_s));
    EXPECT_TRUE(connect->IsConnected(u"QA"_s));

    const Table details = connect->ConnectionDetails();
    ASSERT_TRUE(details);
    // The values stand in row 1. The columns are the login name, the full name and the project, in
    // that order, and callers pick them by position.
    EXPECT_EQ(details->cell(1, 0), u"akoch"_s);
    EXPECT_EQ(details->cell(1, 1), u"Anna Koch"_s);
    EXPECT_EQ(details->cell(1, 2), u"GEARBOX-7"_s);

    const Table config = connect->ConfigDetails();
    ASSERT_TRUE(config);
    // The settings keep their names in row 0 and their values as text in row 1, so the port is
    // "4711" here and not yet a number.
    EXPECT_EQ(*config,
        TableData::fromRows(
            {{u"Timeout"_s, u"ServerName"_s, u"PortNumber"_s}, {u"30"_s, u"127.0.0.1"_s, u"4711"_s}}));
}

TEST_F(HostComponentsTest, ServerNameAndPortReachTheProgramsReader)
{
    // Replaces the message box by a recording one, so that the last check can tell whether
    // anything was shown to the user.
    test::SeamFixture seams;
    QString server;
    quint16 port = 0;
    // Goes through the program's own reader and not the component alone: it has to find ServerName
    // and PortNumber in the settings table and turn the text "4711" into a number.
    modGlobal::GetServerName(server, port);
    EXPECT_EQ(server, u"127.0.0.1"_s);
    EXPECT_EQ(port, 4711);
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST(HostConnectionTest, WithoutSubscribersOrSettingsNothingIsAcceptedAndNoConfigTableComes)
{
    // The file has neither accepted names nor settings. PS, which the prepared folder accepts, is
    // therefore refused here, and the settings table is null and not empty. The details still
    // come, with an empty text for the full name that the file leaves out.
    HostFolderFixture folder(u"Connection.xml"_s,
        "<Connection><ConnectionDetails><UserName>u1</UserName><Project>P</Project></ConnectionDetails>"
        "</Connection>");
    auto connect = CreateObject<zididara2::IConnect>(classname::Connect);
    EXPECT_FALSE(connect->SubscribeToConnection(u"PS"_s));
    EXPECT_FALSE(connect->ConfigDetails());
    ASSERT_TRUE(connect->ConnectionDetails());
    EXPECT_EQ(connect->ConnectionDetails()->cell(1, 1), u""_s);
}

TEST_F(HostComponentsTest, MetaDataTellsObjectTypesLinkTitlesAndPhysicalFields)
{
    auto meta = CreateObject<velmmetadata2::IMetaData>(classname::MetaData);

    for (const QString& type : {u"ITEM"_s, u"DOC"_s, u"FOLDER"_s, u"USERS"_s, u"GROUPS"_s})
        EXPECT_TRUE(meta->IsPdmObject(type)) << type.toStdString();
    // Near misses that must be refused: PARTLIST, the link name USER_GROUP, an object type in
    // lower case, which shows that case counts, and the empty text.
    for (const QString& notType : {u"PARTLIST"_s, u"USER_GROUP"_s, u"item"_s, u""_s})
        EXPECT_FALSE(meta->IsPdmObject(notType)) << notType.toStdString();

    EXPECT_EQ(meta->GetLinkTitle(u"USERS"_s, u"USER_GROUP"_s), u"User Group"_s);
    EXPECT_EQ(meta->GetLinkTitle(u"ITEM"_s, u"DOCUMENTS"_s), u"Documents"_s);
    // The last argument makes no difference for this field: both values lead to the same physical
    // name.
    EXPECT_EQ(meta->GetTovakField(u"USERS"_s, u"E_MAIL"_s, true), u"USR_EMAIL"_s);
    EXPECT_EQ(meta->GetTovakField(u"USERS"_s, u"E_MAIL"_s, false), u"USR_EMAIL"_s);
    EXPECT_EQ(meta->GetTovakField(u"GROUPS"_s, u"GROUP_NAME"_s, false), u"GRP_NAME"_s);
}

// An unknown name must raise an error and not come back as an empty text, which a caller could
// take for a valid field or title.
TEST_F(HostComponentsTest, MetaDataRaisesForWhatItDoesNotKnow)
{
    auto meta = CreateObject<velmmetadata2::IMetaData>(classname::MetaData);
    struct Case {
        std::function<void()> call;
        QString mentions;
    };
    const Case cases[] = {
        {[&] { meta->GetTovakField(u"USERS"_s, u"PHONE"_s, true); }, u"no field \"PHONE\""_s},
        {[&] { meta->GetTovakField(u"VENDORS"_s, u"FIRM_ID"_s, true); }, u"no object type \"VENDORS\""_s},
        {[&] { meta->GetLinkTitle(u"USERS"_s, u"MANAGER"_s); }, u"no link \"MANAGER\""_s},
    };
    for (const Case& c : cases) {
        // The error is caught by hand because its number and its text are both checked, which a
        // plain check for a throw would not do.
        try {
            c.call();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error; expected " << c.mentions.toStdString();
        } catch (const VexaError& e) {
            EXPECT_EQ(e.number, kVexaErrorNumber);
            EXPECT_TRUE(e.description.contains(c.mentions)) << e.description.toStdString();
            // The message has to name the file as well, so that the user knows where the entry is
            // missing.
            EXPECT_TRUE(e.description.contains(u"MetaData.xml"_s)) << e.description.toStdString();
        }
    }
}

TEST(HostDemoFolderTest, AnswersWhatTheProgramAsksOfTheHost)
{
    // The macro must expand to a string literal, because it is joined with the rest of the path at
    // compile time.
    test::ScopedEnv hostDir("VEXA_HOST_DIR", QStringLiteral(VEXA_SOURCE_DIR "/demo/host"));

    auto ws = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);
    EXPECT_NE(ws->strSpaceType(), u"STRUCTURE"_s); // both export modes must work
    EXPECT_EQ(ws->strObjectType(), u"ITEM"_s);
    Table selected = ws->arrSelectedObjects();
    ASSERT_TRUE(selected);
    // The demo selection has the same exchanged layout as the prepared one, so the number is found
    // at (1,0) after the swap.
    selected->swapCells(0, 1, 1, 0);
    EXPECT_EQ(selected->cell(1, 0), u"ASM-1000"_s);
    EXPECT_EQ(selected->cell(1, 1), u"Conveyor Drive Assembly"_s);
    const Table all = ws->arrAllObjects();
    ASSERT_TRUE(all);
    // Three rows are the header and two assemblies. The count is asserted first because the lines
    // below read row 2.
    ASSERT_EQ(all->rows(), 3);
    EXPECT_EQ(all->cell(1, 0), u"ASM-1000"_s);
    EXPECT_EQ(all->cell(2, 0), u"ASM-2000"_s);
    EXPECT_EQ(all->cell(2, 1), u"Tensioner Assembly"_s);

    auto connect = CreateObject<zididara2::IConnect>(classname::Connect);
    EXPECT_TRUE(connect->SubscribeToConnection(u"PS"_s));
    EXPECT_EQ(connect->ConnectionDetails()->cell(1, 0), u"jmiller"_s);

    auto meta = CreateObject<velmmetadata2::IMetaData>(classname::MetaData);
    // Pairs each category with its key field. The loop asks for that field and for E_MAIL, so the
    // demo metadata must hold ten entries in all.
    const std::pair<QString, QString> keyFields[]
        = {{u"USERS"_s, u"USER_NAME"_s}, {u"VENDORS"_s, u"FIRM_ID"_s}, {u"MANUFACTURERS"_s, u"FIRM_ID"_s},
            {u"CUSTOMER"_s, u"CUSTOMER_ID"_s}, {u"GROUPS"_s, u"GROUP_NAME"_s}};
    for (const auto& [category, key] : keyFields) {
        for (const QString& field : {key, u"E_MAIL"_s}) {
            const QString physical = meta->GetTovakField(category, field, true);
            EXPECT_FALSE(physical.isEmpty());
            // The physical name must differ from the logical one, so that a lookup which just
            // hands back its argument is noticed.
            EXPECT_NE(physical, field) << category.toStdString();
        }
    }
    EXPECT_FALSE(meta->GetLinkTitle(u"USERS"_s, u"USER_GROUP"_s).isEmpty());
    for (const QString& type : {u"ITEM"_s, u"DOC"_s, u"FOLDER"_s})
        EXPECT_TRUE(meta->IsPdmObject(type));
}

// A build creates a connection for every transfer: an unchanged Connection.xml is not parsed
// again, a changed one is.
TEST(HostConnectionTest, AnUnchangedFileIsTakenAsLastReadAndAChangedOneIsReadAgain)
{
    const QByteArray first = "<Connection><ConnectionDetails><UserName>u1</UserName><Project>P1</Project>"
                             "</ConnectionDetails></Connection>";
    HostFolderFixture folder(u"Connection.xml"_s, first);
    const QString path = folder.dir.file(u"Connection.xml"_s);
    // This creation reads the file and leaves the reading behind. The object itself is gone at the
    // end of the statement, so what later creations reuse cannot live in it.
    EXPECT_EQ(
        CreateObject<zididara2::IConnect>(classname::Connect)->ConnectionDetails()->cell(1, 2), u"P1"_s);

    // The same size and the same time: as if it had not changed, so what was read stands.
    const std::filesystem::path file(QFile::encodeName(path).constData());
    // The time must be taken before the file is written again, since writing changes it.
    const auto when = std::filesystem::last_write_time(file);
    // P2 is as long as P1, so the size stays equal while the content differs.
    QByteArray same = first;
    same.replace("P1", "P2");
    // Writing sets a new time, and the line after it puts the old one back. Size and time then
    // match the first reading, and the answer P1 proves that the new content was not read.
    folder.dir.write(u"Connection.xml"_s, same);
    std::filesystem::last_write_time(file, when);
    EXPECT_EQ(
        CreateObject<zididara2::IConnect>(classname::Connect)->ConnectionDetails()->cell(1, 2), u"P1"_s);

    // Another time: read again.
    std::filesystem::last_write_time(file, when + std::chrono::seconds(5));
    // The content is the same as in the step before; the time alone has moved, by five seconds,
    // enough to show even on file systems with coarse times. That must be sufficient for a new
    // reading.
    EXPECT_EQ(
        CreateObject<zididara2::IConnect>(classname::Connect)->ConnectionDetails()->cell(1, 2), u"P2"_s);

    // A file that breaks is told as before, not hidden behind the last reading.
    folder.dir.write(u"Connection.xml"_s, "<Connection><ConnectionDetails></Connection>");
    // The error has to come from the creation, even though an earlier good reading of the same
    // path exists.
    EXPECT_THROW(CreateObject<zididara2::IConnect>(classname::Connect), VexaError);
}

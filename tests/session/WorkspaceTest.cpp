// The tab records filled from the workspace's visible tabs, and the date texts.
#include "foundation/ProcessState.h"
#include "session/clsDate.h"
#include "session/ui/clsExport.h"
#include "support/RowName.h"
#include "support/SessionFixture.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::SessionFixture;

// Tests tab flags and date texts, mostly from tables of cases. The tab tests write a small
// workspace XML through SessionFixture, load it with InitExport, then call GetWorkSpaceInfo and
// compare three flag records, for items, documents and folders. One more tab test runs two rounds
// on a single session to show that flags add up. The date tests drive clsDate with texts and QDate
// values; for the regional form they switch the process-wide QLocale default and put it back
// before checking.
struct TabCase {
    // Becomes the last part of the generated test's name, so it must be unique in the table and
    // hold only letters, digits or underscores.
    const char* name;
    const char* objectType;
    // The VisibleTabs element as the host folder holds it (empty: none).
    const char* visibleTabs;
    // The three expected records. Each case compares all of them, so {} demands that a record
    // still equals its default value.
    ITEM_TABS_WorkSpace item;
    DOC_TABS_WorkSpace doc;
    FOLDER_TABS_WorkSpace folder;
    // Rows that omit this expect no message box; true expects exactly one, with all three records
    // left at their defaults.
    bool reportsFailure = false;
};

// Builds an expected record from pointers to members: each listed field becomes 1 and the others
// keep their defaults.
ITEM_TABS_WorkSpace itemTabs(std::initializer_list<qint16 ITEM_TABS_WorkSpace::*> set)
{
    ITEM_TABS_WorkSpace r;
    for (auto field : set)
        r.*field = 1;
    return r;
}
// Same scheme as itemTabs; the pointer type ties the list to this record, so a field of another
// record does not compile.
DOC_TABS_WorkSpace docTabs(std::initializer_list<qint16 DOC_TABS_WorkSpace::*> set)
{
    DOC_TABS_WorkSpace r;
    for (auto field : set)
        r.*field = 1;
    return r;
}
FOLDER_TABS_WorkSpace folderTabs(std::initializer_list<qint16 FOLDER_TABS_WorkSpace::*> set)
{
    FOLDER_TABS_WorkSpace r;
    for (auto field : set)
        r.*field = 1;
    return r;
}

using I = ITEM_TABS_WorkSpace;
using D = DOC_TABS_WorkSpace;
using F = FOLDER_TABS_WorkSpace;

// Tab names are matched by case and by object type: in ItemList the lower-case partlist and
// HISTORY set no flag, and FILE sets one for DOC but not for FOLDER. REFERENCE sets the flag of
// the type's own kind, intTAB_DOC_DOC or intTAB_FOLDER_FOLDER. A bare name without Tab children
// gives an ITEM the same flags as no element, but makes DOC and FOLDER report a failure.
const TabCase kTabCases[] = {
    {"ItemWithoutTabs", "ITEM", "", itemTabs({&I::intTAB_ITEM_PARTLIST, &I::intTAB_ITEM_DOC_DATASET}), {},
        {}},
    {"ItemWithOneTabName", "ITEM", "<VisibleTabs>PROVIDERS</VisibleTabs>",
        itemTabs({&I::intTAB_ITEM_PARTLIST, &I::intTAB_ITEM_DOC_DATASET}), {}, {}},
    {"ItemList", "ITEM",
        "<VisibleTabs><Tab>PROVIDERS</Tab><Tab>FOLDER</Tab><Tab>HISTORY</Tab><Tab>partlist</Tab>"
        "<Tab>DOC_DATASET</Tab></VisibleTabs>",
        itemTabs({&I::intTAB_ITEM_PROVIDERS, &I::intTAB_ITEM_FOLDER, &I::intTAB_ITEM_DOC_DATASET}), {}, {}},
    {"ItemListOfOne", "ITEM", "<VisibleTabs><Tab>FOLDER</Tab></VisibleTabs>",
        itemTabs({&I::intTAB_ITEM_FOLDER}), {}, {}},
    {"DocWithoutTabs", "DOC", "", {},
        docTabs({&D::intTAB_DOC_ITEM, &D::intTAB_DOC_CHILD, &D::intTAB_DOC_FILE}), {}},
    {"DocList", "DOC",
        "<VisibleTabs><Tab>REFERENCE</Tab><Tab>FOLDER</Tab><Tab>FILE</Tab><Tab>PARTLIST</Tab></VisibleTabs>",
        {}, docTabs({&D::intTAB_DOC_DOC, &D::intTAB_DOC_FOLDER, &D::intTAB_DOC_FILE}), {}},
    {"DocWithOneTabName", "DOC", "<VisibleTabs>FILE</VisibleTabs>", {}, {}, {}, true},
    {"FolderWithoutTabs", "FOLDER", "", {}, {},
        folderTabs({&F::intTAB_FOLDER_ITEM, &F::intTAB_FOLDER_CHILD, &F::intTAB_FOLDER_DOC})},
    {"FolderList", "FOLDER",
        "<VisibleTabs><Tab>REFERENCE</Tab><Tab>DOC_DATASET</Tab><Tab>FILE</Tab></VisibleTabs>", {}, {},
        folderTabs({&F::intTAB_FOLDER_FOLDER, &F::intTAB_FOLDER_DOC})},
    {"FolderWithOneTabName", "FOLDER", "<VisibleTabs>ITEM</VisibleTabs>", {}, {}, {}, true},
};

class TabRecordTest : public ::testing::TestWithParam<TabCase> { };

TEST_P(TabRecordTest, SetsTheTabsOfTheWorkspacesObjectType)
{
    const TabCase& c = GetParam();
    SessionFixture fixture;
    // The case texts are pasted in unescaped, so visibleTabs must be a complete XML element. Only
    // the object type and this element differ between cases.
    fixture.writeWorkspace("<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>"
        + QByteArray(c.objectType) + "</ObjectType>" + QByteArray(c.visibleTabs)
        + "<SelectedObjects><Row><Cell>ID</Cell><Cell>NAME</Cell></Row><Row><Cell>X-1</Cell><Cell>X</Cell></"
          "Row>"
          "</SelectedObjects></ActiveWorkspace>");
    const std::shared_ptr<clsExport> session = clsExport::create();
    // ASSERT ends the test here if loading fails, so the records are not judged on a session
    // without a workspace.
    ASSERT_TRUE(session->InitExport(u"SELECTED"_s));

    session->GetWorkSpaceInfo();

    EXPECT_EQ(session->ITEM_TABSWorkSpace(), c.item);
    EXPECT_EQ(session->DOC_TABSWorkSpace(), c.doc);
    EXPECT_EQ(session->FOLDER_TABSWorkSpace(), c.folder);
    if (c.reportsFailure) {
        // The count must be an ASSERT, because front() on an empty vector is undefined behaviour.
        ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
        EXPECT_TRUE(
            fixture.seams.box->shown.front().text.endsWith(u"Occurred in: clsExport:GetWorkSpaceInfo"_s));
    } else {
        EXPECT_TRUE(fixture.seams.box->shown.empty());
    }
}

// The generator puts the row's name in place of an index, giving for example
// Tabs/TabRecordTest.SetsTheTabsOfTheWorkspacesObjectType/ItemList.
INSTANTIATE_TEST_SUITE_P(Tabs, TabRecordTest, ::testing::ValuesIn(kTabCases),
    [](const ::testing::TestParamInfo<TabCase>& p) { return std::string(p.param.name); });

// The first round has no tab list and sets PARTLIST and DOC_DATASET. The second lists FOLDER
// alone, which on a fresh session gives just that flag (see ItemListOfOne), yet here all three are
// set.
TEST(TabRecordTest, FlagsAreNeverResetAndOtherRecordsStay)
{
    SessionFixture fixture;
    fixture.writeWorkspace("<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>ITEM</ObjectType>"
                           "<SelectedObjects><Row><Cell>ID</Cell><Cell>NAME</Cell></Row>"
                           "<Row><Cell>X-1</Cell><Cell>X</Cell></Row></SelectedObjects></ActiveWorkspace>");
    const std::shared_ptr<clsExport> session = clsExport::create();
    ASSERT_TRUE(session->InitExport(u"SELECTED"_s));
    session->GetWorkSpaceInfo();

    fixture.writeWorkspace("<ActiveWorkspace><SpaceType>LIST</SpaceType><ObjectType>ITEM</ObjectType>"
                           "<VisibleTabs><Tab>FOLDER</Tab></VisibleTabs>"
                           "<SelectedObjects><Row><Cell>ID</Cell><Cell>NAME</Cell></Row>"
                           "<Row><Cell>X-1</Cell><Cell>X</Cell></Row></SelectedObjects></ActiveWorkspace>");
    // Loads the rewritten workspace into the same session object; a new session would start with
    // fresh records and hide the accumulation.
    ASSERT_TRUE(session->InitExport(u"SELECTED"_s));
    session->GetWorkSpaceInfo();

    EXPECT_EQ(session->ITEM_TABSWorkSpace(),
        itemTabs({&I::intTAB_ITEM_PARTLIST, &I::intTAB_ITEM_DOC_DATASET, &I::intTAB_ITEM_FOLDER}));
    EXPECT_EQ(session->DOC_TABSWorkSpace(), DOC_TABS_WorkSpace{});
}

// One input text in month/day/year order, the locale to write it in, and the text expected back.
struct RegionalCase {
    const char* text;
    QLocale::Language language;
    QLocale::Territory territory;
    const char* expected;
};

class RegionalDateTest : public ::testing::TestWithParam<RegionalCase> { };

TEST_P(RegionalDateTest, WritesTheDateInTheUsersShortForm)
{
    const RegionalCase& c = GetParam();
    // A default-constructed QLocale copies the current default, which makes it the value to
    // restore.
    const QLocale previous;
    QLocale::setDefault(QLocale(c.language, c.territory));
    const QString result = clsDate().GetRegionalDate(QString::fromUtf8(c.text));
    QLocale::setDefault(previous);
    EXPECT_EQ(result, QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Dates, RegionalDateTest,
    ::testing::Values(RegionalCase{"03/07/2005", QLocale::English, QLocale::UnitedStates, "3/7/05"},
        RegionalCase{"03/07/2005", QLocale::German, QLocale::Germany, "07.03.05"},
        RegionalCase{"12/31/1999", QLocale::English, QLocale::UnitedKingdom, "31/12/1999"},
        RegionalCase{"FOREVER", QLocale::German, QLocale::Germany, "FOREVER"},
        RegionalCase{"", QLocale::English, QLocale::UnitedStates, ""},
        RegionalCase{"ab/cd/2005", QLocale::English, QLocale::UnitedStates, ""},
        // Every part is a number, but there is no 13th month.
        RegionalCase{"13/07/2005", QLocale::English, QLocale::UnitedStates, ""},
        RegionalCase{"02/30/2005", QLocale::English, QLocale::UnitedStates, ""},
        RegionalCase{"3/7/2005", QLocale::English, QLocale::UnitedStates, ""}),
    [](const ::testing::TestParamInfo<RegionalCase>& row) {
        const std::string locale = QLocale(row.param.language, row.param.territory).name().toStdString();
        return test::rowName(locale + " " + row.param.text, row.index);
    });

// Covers both overloads: a QDate is formatted with zero padding, so year 812 becomes 0812, while a
// text is checked and handed back as it came.
TEST(DateTest, DateStringHasTwoDigitMonthAndDayAndFourDigitYear)
{
    const clsDate date;
    EXPECT_EQ(date.GetDateString(QDate(2005, 3, 7)), u"03/07/2005"_s);
    EXPECT_EQ(date.GetDateString(QDate(812, 11, 23)), u"11/23/0812"_s);
    EXPECT_EQ(date.GetDateString(u"FOREVER"_s), u"FOREVER"_s);
    EXPECT_EQ(date.GetDateString(QString()), QString());
    EXPECT_EQ(date.GetDateString(u"12/01/2030"_s), u"12/01/2030"_s);
    // Text that is neither a date nor FOREVER throws here, whereas GetRegionalDate returns
    // normally for ab/cd/2005.
    EXPECT_THROW(date.GetDateString(u"tomorrow"_s), VexaError);
}

// Only the shape is checked, not the calendar: 13/45/2005 passes, so a true result does not
// promise that a QDate can be made from the text.
TEST(DateTest, ValidDateNeedsThreeNumericParts)
{
    const clsDate date;
    EXPECT_TRUE(date.IsValidDate(u"03/07/2005"_s));
    EXPECT_TRUE(date.IsValidDate(u"13/45/2005"_s));
    EXPECT_FALSE(date.IsValidDate(u"ab/07/2005"_s));
    EXPECT_FALSE(date.IsValidDate(u"03/cd/2005"_s));
    EXPECT_FALSE(date.IsValidDate(u"03/07/20x5"_s));
    EXPECT_FALSE(date.IsValidDate(QString()));
}

} // namespace
} // namespace vexa

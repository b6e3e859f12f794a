// Start-up against the host layer: the refusals of the workspace check, the accepted
// starts with their captions, the object table, the effective date, a missing resource
// file, the command-line start, a refused subscription and the session end.
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/host/Connect.h"
#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "session/ProcessLifetime.h"
#include "session/ui/clsExport.h"
#include "session/ui/modStart.h"
#include "support/RowName.h"
#include "support/SessionFixture.h"
#include "wizard/frmExport.h"

#include <QDate>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
// A declaration is enough because the last test only needs a null pointer of this type with its
// own deleter. It stands outside the unnamed namespace so that it names the same class as the
// shared mail object in the process state.
class clsMAPI;
namespace {

using test::SessionFixture;

// The workspace names the host data the fixture serves, the mode is the start-up word, and the
// message is a key of the resource file, not the text shown.
struct Refusal {
    const char* workspace;
    const char* mode;
    const char* message;
};

class StartupRefusalTest : public ::testing::TestWithParam<Refusal> { };

// A refused start must leave nothing behind: one critical box with an OK button, no wizard and no
// hold on the process.
TEST_P(StartupRefusalTest, ShowsTheReasonAndNoWindow)
{
    const Refusal& c = GetParam();
    SessionFixture fixture({.workspace = QString::fromUtf8(c.workspace)});

    EXPECT_EQ(fixture.showExport(QString::fromUtf8(c.mode)), nullptr);

    ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
    const auto& box = fixture.seams.box->shown.front();
    const QString expected = resText(QString::fromUtf8(c.message));
    // Were the text missing, an empty box would equal an empty expectation and the comparison
    // below would prove nothing.
    ASSERT_FALSE(expected.isEmpty()) << "the resource file should hold " << c.message;
    EXPECT_EQ(box.text, expected);
    EXPECT_EQ(box.title, resText(u"MSG_EXPORT_TITLE"_s));
    EXPECT_EQ(box.icon, MsgIcon::Critical);
    EXPECT_EQ(box.buttons, MsgButtons::Ok);
    EXPECT_TRUE(SessionFixture::wizards().isEmpty());
    // The start-up ended before the application title was taken from the texts.
    EXPECT_EQ(processState().applicationTitle, u"VexaExport"_s);
    // An open wizard accounts for one hold, as the accepted starts show; a refused start must not
    // keep any.
    EXPECT_EQ(ProcessLifetime::instance().holds(), 0);
}

// The last three rows use a workspace that starts well with SELECTED. They show that the mode word
// is compared exactly: lower case, a trailing blank or an empty word is not recognised and ends in
// the message for no items.
INSTANTIATE_TEST_SUITE_P(Workspaces, StartupRefusalTest,
    ::testing::Values(Refusal{"no_workspace", "SELECTED", "MSG_NO_ACTIVE_WS"},
        Refusal{"no_workspace", "COLLECTION", "MSG_NO_ACTIVE_WS"},
        Refusal{"part", "SELECTED", "MSG_NO_EO_EXPORT"},
        Refusal{"structure", "COLLECTION", "MSG_NO_EXPORT_COLLECTION_FROM_STRUCTURE_WS"},
        Refusal{"empty", "SELECTED", "MSG_NO_ITEMS"}, Refusal{"empty", "COLLECTION", "MSG_NO_ITEMS"},
        Refusal{"unselected", "SELECTED", "MSG_NO_MULTISELECT_EXPORT"},
        Refusal{"selected", "collection", "MSG_NO_ITEMS"}, Refusal{"selected", "SELECTED ", "MSG_NO_ITEMS"},
        Refusal{"selected", "", "MSG_NO_ITEMS"}),
    [](const ::testing::TestParamInfo<Refusal>& row) {
        // Test names must be unique and made of letters, digits and underscores. Two rows differ
        // only by a trailing blank, so the row index is passed along with the text.
        return test::rowName(std::string(row.param.workspace) + " " + row.param.mode, row.index);
    });

// The caption is the full window title, with the exported object or the collection wording, the
// step and the effective date in its short form.
struct Accepted {
    const char* workspace;
    const char* mode;
    const char* caption;
};

class StartupAcceptedTest : public ::testing::TestWithParam<Accepted> { };

// The counterpart of the refusals: no box, a visible wizard, and the application title now taken
// from the resource texts.
TEST_P(StartupAcceptedTest, ShowsTheWizardWithTheStepOneCaption)
{
    const Accepted& c = GetParam();
    SessionFixture fixture({.workspace = QString::fromUtf8(c.workspace)});

    frmExport* wizard = fixture.showExport(QString::fromUtf8(c.mode));

    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_FALSE(wizard->isModal());
    EXPECT_EQ(wizard->windowTitle(), QString::fromUtf8(c.caption));
    // The streamed text is evaluated only when the check fails, and then the list has an entry, so
    // front() is not called on an empty list.
    EXPECT_TRUE(fixture.seams.box->shown.empty()) << fixture.seams.box->shown.front().text.toStdString();
    EXPECT_EQ(processState().applicationTitle, resText(u"MSG_EXPORT_TITLE"_s));
    // The wizard is not modal, so the start returns while it is open; this one hold stands for it.
    EXPECT_EQ(ProcessLifetime::instance().holds(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, StartupAcceptedTest,
    ::testing::Values(
        Accepted{"selected", "SELECTED", "Export GB-4410 - Gearbox & Flange (Step 1 of 3)  - 3/7/05"},
        Accepted{"selected", "COLLECTION", "Export all root objects (Step 1 of 3)  - 3/7/05"},
        // A structure workspace exports its selection.
        Accepted{"structure", "SELECTED", "Export SH-0007 - Output Shaft (Step 1 of 3)  - 3/7/05"}),
    [](const ::testing::TestParamInfo<Accepted>& row) {
        return test::rowName(std::string(row.param.workspace) + " " + row.param.mode, row.index);
    });

TEST(StartupTest, UnreadableWorkspaceIsReportedAndShowsNoWindow)
{
    SessionFixture fixture;
    // Removed after the fixture has set up the host folder and before the start reads it.
    QFile::remove(fixture.hostFolder() + u"ActiveWorkspace.xml"_s);

    EXPECT_EQ(fixture.showExport(u"SELECTED"_s), nullptr);

    ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
    const auto& box = fixture.seams.box->shown.front();
    // An error report has this fixed title and ends with the name of the routine that failed,
    // whereas a refusal takes title and text from the resource file.
    EXPECT_EQ(box.title, u"Error!"_s);
    EXPECT_TRUE(box.text.contains(u"ActiveWorkspace.xml"_s)) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(u"Occurred in: clsExport:InitExport"_s)) << box.text.toStdString();
    EXPECT_TRUE(SessionFixture::wizards().isEmpty());
}

// Looks at the session's data instead of the wizard, first for the selection and then for the
// collection on the same session.
TEST(StartupTest, ObjectTableLeavesTheSelectionInItsPlainLayout)
{
    SessionFixture fixture;
    const std::shared_ptr<clsExport> session = clsExport::create();
    session->ShowExport(u"SELECTED"_s);

    // The host hands the selection with its number and a header text exchanged.
    const TableData expected = TableData::fromRows(
        {{u"ITEM_ID"_s, u"NAME"_s, u"REVISION"_s}, {u"GB-4410"_s, u"Gearbox & Flange"_s, u"C"_s}});
    ASSERT_TRUE(session->arrObjects());
    EXPECT_EQ(*session->arrObjects(), expected);

    // A second InitExport replaces the table of the first. The collection gives three rows, the
    // header in row 0 and two items, so row 2 is the second item.
    ASSERT_TRUE(session->InitExport(u"COLLECTION"_s));
    ASSERT_TRUE(session->arrObjects());
    EXPECT_EQ(session->arrObjects()->rows(), 3);
    EXPECT_EQ(session->arrObjects()->cell(0, 1), u"NAME"_s);
    EXPECT_EQ(session->arrObjects()->cell(2, 0), u"SH-0007"_s);
    EXPECT_EQ(session->strSpaceType(), u"LIST"_s);
    EXPECT_EQ(session->strObjectType(), u"ITEM"_s);
    // The session keeps the date as MM/dd/yyyy with leading zeros; the 3/7/05 in the captions is
    // the same day in short form.
    EXPECT_EQ(session->strEffectiveDate(), u"03/07/2005"_s);
    EXPECT_EQ(session->arrConnectionDetails()->cell(1, 0), u"jmiller"_s);
}

TEST(StartupTest, WorkspaceWithoutEffectiveDateExportsAsOfToday)
{
    SessionFixture fixture({.workspace = u"undated"_s});
    // Today is read before and after the start, so a run that passes midnight still matches one of
    // the two dates.
    const QDate before = QDate::currentDate();
    frmExport* wizard = fixture.showExport(u"SELECTED"_s);
    const QDate after = QDate::currentDate();

    ASSERT_NE(wizard, nullptr);
    const clsExport& session = *wizard->m_objExport;
    const QDate used = QDate::fromString(session.strEffectiveDate(), u"MM/dd/yyyy"_s);
    EXPECT_TRUE(used == before || used == after) << session.strEffectiveDate().toStdString();
    // Ten characters mean that month and day are padded with zeros, as in 03/07/2005.
    EXPECT_EQ(session.strEffectiveDate().size(), 10);
    // Derived from the parsed date, which ties the display text to the stored one: both must name
    // the same day.
    EXPECT_EQ(session.strEffectiveDateText(), QLocale().toString(used, QLocale::ShortFormat));
    EXPECT_TRUE(wizard->windowTitle().endsWith(u"(Step 1 of 3)  - "_s + session.strEffectiveDateText()))
        << wizard->windowTitle().toStdString();
}

TEST(StartupTest, MissingResourceFileGivesEmptyTextsButAWindow)
{
    SessionFixture fixture;
    test::TempDir nothingInstalled;
    // Has to come before the start, which would otherwise find the resource file and place it in
    // the export folder.
    modResources::setResourceDataFoldersForTests({nothingInstalled.path()});

    frmExport* wizard = fixture.showExport(u"SELECTED"_s);

    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_FALSE(QFile::exists(fixture.exportDir() + u"VexaExportResources.xml"_s));
    EXPECT_TRUE(wizard->cmdNext->text().isEmpty());
    EXPECT_TRUE(wizard->cmdCancel->text().isEmpty());
    // The normal caption with its resource words gone and its blanks kept. The blank after the
    // word Export now leads, and the one before the step text joins the two after it, which makes
    // three before the dash.
    EXPECT_EQ(wizard->windowTitle(), u" GB-4410 - Gearbox & Flange   - 3/7/05"_s);
    // The export folder could not be given its texts; that step says so and the start-up
    // goes on.
    ASSERT_FALSE(fixture.seams.box->shown.empty());
    // Only the first box is checked; further reports may follow it.
    EXPECT_TRUE(fixture.seams.box->shown.front().text.endsWith(u"Occurred in: clsExport:ShowExport"_s))
        << fixture.seams.box->shown.front().text.toStdString();
}

// The first argument is the program name and is dropped. Nothing is trimmed, so a leading blank
// survives, which matters because the mode word is compared exactly.
TEST(StartupTest, CommandLineTextIsTheArgumentsJoinedByBlanks)
{
    EXPECT_EQ(modStart::CommandLineText({u"vexaexport"_s}), QString());
    EXPECT_EQ(modStart::CommandLineText({u"vexaexport"_s, u"SELECTED"_s}), u"SELECTED"_s);
    EXPECT_EQ(modStart::CommandLineText({u"vexaexport"_s, u"ALL"_s, u"ROOTS"_s}), u"ALL ROOTS"_s);
    EXPECT_EQ(modStart::CommandLineText({u"vexaexport"_s, u" COLLECTION"_s}), u" COLLECTION"_s);
}

// Runs the start routine twice in one process, the second time while the first wizard is still
// open.
TEST(StartupTest, CommandLineStartShowsTheWizardForTheModeWord)
{
    SessionFixture fixture;
    modStart::Main(u"COLLECTION"_s);
    ASSERT_EQ(SessionFixture::wizards().size(), 1);
    EXPECT_EQ(SessionFixture::wizards().front()->windowTitle(),
        u"Export all root objects (Step 1 of 3)  - 3/7/05"_s);
    // The start routine keeps no session of its own: the wizard holds the only one.
    EXPECT_EQ(SessionFixture::wizards().front()->m_objExport.use_count(), 1);

    // The wrong case is refused with a message, and the count of one is the wizard from the first
    // start, which stays open.
    modStart::Main(u"collection"_s);
    EXPECT_EQ(SessionFixture::wizards().size(), 1);
    ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
    EXPECT_EQ(fixture.seams.box->shown.front().text, resText(u"MSG_NO_ITEMS"_s));
}

TEST(StartupTest, EmptyCommandLineDoesNothing)
{
    // With subscriptions refused, any session created by mistake would show up in the refusal
    // counter.
    SessionFixture fixture({.acceptSubscriber = false});
    modStart::Main(QString());
    EXPECT_TRUE(SessionFixture::wizards().isEmpty());
    EXPECT_TRUE(fixture.seams.box->shown.empty());
    // No session was created, so none asked to subscribe.
    EXPECT_EQ(fixture.refusedSubscriptions, 0);
}

TEST(StartupTest, RefusedSubscriptionEndsTheStartAtOnceWithoutAMessage)
{
    SessionFixture fixture({.acceptSubscriber = false});
    // Creating a session subscribes to the host at once, so a refusal surfaces as an exception
    // from create() and no session is returned.
    EXPECT_THROW(clsExport::create(), VexaError);
    EXPECT_EQ(fixture.refusedSubscriptions, 1);

    // The same refusal through the start routine, which must catch the exception: the test would
    // fail here if it escaped.
    modStart::Main(u"SELECTED"_s);
    EXPECT_EQ(fixture.refusedSubscriptions, 2);
    EXPECT_TRUE(SessionFixture::wizards().isEmpty());
    // The program would have ended inside the creation; here only the start routine's own
    // report of the aborted creation follows.
    for (const auto& box : fixture.seams.box->shown)
        EXPECT_TRUE(box.text.endsWith(u"Occurred in: modStart:Main"_s)) << box.text.toStdString();
}

// The real host connection, with every call to it recorded.
class RecordingConnect final : public zididara2::IConnect {
public:
    // Owns the wrapped connection but only refers to the list, so the list must outlive every
    // instance.
    RecordingConnect(std::unique_ptr<zididara2::IConnect> inner, QStringList& calls)
        : m_inner(std::move(inner))
        , m_calls(calls)
    {
    }
    bool SubscribeToConnection(const QString& key) override
    {
        // Recorded before it is forwarded, so a call that throws still leaves its entry.
        m_calls << u"Subscribe "_s + key;
        return m_inner->SubscribeToConnection(key);
    }
    bool IsConnected(const QString& key) override
    {
        m_calls << u"IsConnected "_s + key;
        return m_inner->IsConnected(key);
    }
    void Disconnect(const QString& key, bool flag) override
    {
        m_calls << u"Disconnect %1 %2"_s.arg(key, flag ? u"true"_s : u"false"_s);
        m_inner->Disconnect(key, flag);
    }
    // The two table reads are passed on without an entry, so the list holds only subscribing,
    // connection checks and disconnecting.
    Table ConnectionDetails() override { return m_inner->ConnectionDetails(); }
    Table ConfigDetails() override { return m_inner->ConfigDetails(); }

private:
    std::unique_ptr<zididara2::IConnect> m_inner;
    QStringList& m_calls;
};

// Follows one session from its first call on the host to its last, and checks that its end also
// drops the shared mail object.
TEST(StartupTest, SessionEndLeavesTheConnectionAndReleasesTheMailObject)
{
    SessionFixture fixture;
    QStringList calls;
    const QString connectionFile = fixture.hostFolder() + u"Connection.xml"_s;
    // Must be in place before the start, which creates its connection by class name. Each creation
    // wraps a new real connection, and all of them write to the same list. The lambda captures by
    // reference, so calls and connectionFile are declared ahead of it.
    ScopedComponent spy(classname::Connect, [&] {
        return std::make_unique<RecordingConnect>(std::make_unique<host::Connect>(connectionFile), calls);
    });
    bool mailReleased = false;

    frmExport* wizard = fixture.showExport(u"SELECTED"_s);
    ASSERT_NE(wizard, nullptr);
    // A shared_ptr built from a null pointer with a deleter still runs that deleter when its last
    // owner lets go. The process state is the only owner here, so the flag turns true exactly when
    // the session end clears it, and no mail object is needed.
    processState().sharedMapi
        = std::shared_ptr<clsMAPI>(static_cast<clsMAPI*>(nullptr), [&](clsMAPI*) { mailReleased = true; });
    EXPECT_EQ(calls.first(), u"Subscribe PS"_s);

    // The wizard holds the session until it unloads.
    wizard->m_bFinished = true;
    // Closing unloads the wizard and with it the last reference to the session, so the checks
    // below see the finished session end.
    wizard->close();
    EXPECT_TRUE(mailReleased);
    // Compares only the last two entries, as the calls in between are not fixed here. The order
    // counts: the connection is checked first and then left, with the flag false.
    EXPECT_EQ(calls.mid(calls.size() - 2), (QStringList{u"IsConnected PS"_s, u"Disconnect PS false"_s}));
}

} // namespace
} // namespace vexa

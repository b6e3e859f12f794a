/*
 * Drives the server preferences dialog the way a user does and then looks at the file it leaves
 * behind. A test queues a handler, ShowPrefs opens the dialog, and the handler fills the fields,
 * clicks buttons and checks the grid and the recorded message boxes. Only cmdOk is expected to
 * write the list, so most results are read from TrellisConnections.xml once ShowPrefs has
 * returned. The handler therefore has to be queued before the dialog is shown.
 */
#include "support/FakeSeams.h"
#include "support/RowName.h"
#include "support/TestUtil.h"
#include "trellis/TrellisDialogSupport.h"
#include "trellis/clsTrellisConnectXml.h"
#include "trellis/ui/clsTrellisPrefs.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

class TrellisPrefsTest : public ::testing::Test {
protected:
    // Set before any dialog opens, so that captions and messages can be compared as the key
    // followed by " text".
    TrellisPrefsTest() { test::setTrellisTexts(); }

    QString dir() const { return m_dir.path() + u'/'; }
    QString file() const { return dir() + clsTrellisConnectXml::FileName; }
    // Takes the SERVER elements only and puts the root around them.
    void writeServers(const QByteArray& servers)
    {
        m_dir.write(
            clsTrellisConnectXml::FileName, "<TRELLIS_CONNECTIONS>" + servers + "</TRELLIS_CONNECTIONS>");
    }
    // Runs the preferences once; the handler works the open dialog.
    void runPrefs(std::function<void(QDialog&)> handler)
    {
        m_seams.dialogs->queue(std::move(handler));
        clsTrellisPrefs(dir()).ShowPrefs();
        // ran gathers the names of the dialogs shown, so a test that calls this twice has to clear
        // it in between.
        EXPECT_EQ(m_seams.dialogs->ran, QStringList{u"frmTrellisPrefs"_s});
    }
    // Sets the texts without key presses, so that a port such as "abc" reaches the check behind
    // cmdAdd.
    static void type(QDialog& d, const QString& server, const QString& port)
    {
        test::control<QLineEdit>(d, "txtServerName")->setText(server);
        test::control<QLineEdit>(d, "txtPortNum")->setText(port);
    }

    test::SeamFixture m_seams;
    test::TempDir m_dir;
};

struct PortCase {
    const char* port;
    bool accepted;
};

// Joins the fixture with the parameter interface, so the port cases can use runPrefs and type as
// the plain tests do.
class TrellisPrefsPortTest : public TrellisPrefsTest, public ::testing::WithParamInterface<PortCase> { };

TEST_P(TrellisPrefsPortTest, AddTakesEveryPortFromOneTo65535AndNothingElse)
{
    const QString port = QString::fromUtf8(GetParam().port);
    runPrefs([&](QDialog& d) {
        type(d, u"trellis.example.com"_s, port);
        test::click(d, "cmdAdd");
        auto* grid = test::control<QTableWidget>(d, "GridServers");
        if (GetParam().accepted) {
            EXPECT_TRUE(m_seams.box->shown.empty());
            EXPECT_EQ(test::columnTexts(grid, 1), QStringList{port});
        } else {
            // Leaves the handler when it fails, so that shown[0] is not read from an empty list.
            ASSERT_EQ(m_seams.box->shown.size(), 1u);
            EXPECT_EQ(m_seams.box->shown[0].text, u"MSG_TRL_VALID_PORT_NUM_FIELD text"_s);
            EXPECT_EQ(m_seams.box->shown[0].title, u"FRM_TRELLIS_CONNECTION text"_s);
            EXPECT_EQ(m_seams.box->shown[0].icon, MsgIcon::Critical);
            EXPECT_EQ(grid->rowCount(), 0);
            // The typed texts stay for the user to correct.
            EXPECT_EQ(test::control<QLineEdit>(d, "txtPortNum")->text(), port);
        }
        // Clicked in both cases: a refused port must not reach the file even when the user goes on
        // to confirm.
        test::click(d, "cmdOk");
    });
    // Read by a new object, so the value comes from the file and not from the dialog. After a
    // refused port the saved list is empty, which reads back as no value.
    const Table saved = clsTrellisConnectXml(dir()).GetConnections();
    if (GetParam().accepted)
        EXPECT_EQ(saved, normalizedTable(TableData::fromRows({{u"trellis.example.com"_s, port}})));
    else
        EXPECT_FALSE(saved.has_value());
}

// The two ends of the range, 1 and 65535, are accepted and their neighbours 0 and 65536 refused.
INSTANTIATE_TEST_SUITE_P(Ports, TrellisPrefsPortTest,
    ::testing::Values(PortCase{"0", false}, PortCase{"-1", false}, PortCase{"65535", true},
        PortCase{"65536", false}, PortCase{"10000", true}, PortCase{"abc", false}, PortCase{"", false},
        PortCase{"8080", true}, PortCase{"1", true}),
    [](const ::testing::TestParamInfo<PortCase>& row) { return test::rowName(row.param.port, row.index); });

TEST_F(TrellisPrefsTest, AnEmptyServerNameIsRefusedFirstAndABlankOneIsTaken)
{
    runPrefs([&](QDialog& d) {
        // Both fields are wrong here, yet one message is expected, the one about the name: the
        // port is not looked at until the name passes.
        type(d, QString(), u"abc"_s);
        test::click(d, "cmdAdd");
        ASSERT_EQ(m_seams.box->shown.size(), 1u);
        EXPECT_EQ(m_seams.box->shown[0].text, u"MSG_TRL_VALID_SERVER_NAME_FIELD text"_s);
        EXPECT_EQ(m_seams.box->shown[0].title, u"FRM_TRELLIS_CONNECTION text"_s);

        // Two blanks are not an empty name, and the grid shows them untrimmed.
        type(d, u"  "_s, u"80"_s);
        test::click(d, "cmdAdd");
        test::click(d, "cmdAdd"); // the same server twice is allowed
        EXPECT_EQ(test::columnTexts(test::control<QTableWidget>(d, "GridServers"), 0),
            (QStringList{u"  "_s, u"  "_s}));
        // Still the single message from the first attempt, so neither of the later adds was
        // refused.
        EXPECT_EQ(m_seams.box->shown.size(), 1u);
    });
}

TEST_F(TrellisPrefsTest, LoadsTheFileAndRemoveKeepsARowCurrent)
{
    writeServers(
        "<SERVER NAME='a' PORT_NUM='1'/><SERVER NAME='b' PORT_NUM='2'/><SERVER NAME='c' PORT_NUM='3'/>");
    runPrefs([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "GridServers");
        auto* remove = test::control<QPushButton>(d, "cmdRemove");
        EXPECT_EQ(d.windowTitle(), u"FRM_TRELLIS_CONNECTION text"_s);
        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), u"LBL_TRL_SERVER_NAME text"_s);
        EXPECT_EQ(test::columnTexts(grid, 0), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        // Loading makes the last row current, so the first Remove below takes "c" without a click
        // on the grid.
        EXPECT_EQ(grid->currentRow(), 2);
        EXPECT_TRUE(remove->isEnabled());

        test::click(d, "cmdRemove"); // the last row: the new last row becomes current
        EXPECT_EQ(test::columnTexts(grid, 0), (QStringList{u"a"_s, u"b"_s}));
        EXPECT_EQ(grid->currentRow(), 1);
        // Picks "a" while "b" is current, to show that Remove follows the selection and not the
        // end of the list.
        test::clickCell(grid, 0, 0);
        test::click(d, "cmdRemove");
        EXPECT_EQ(test::columnTexts(grid, 0), QStringList{u"b"_s});
        // No click is needed before this one: after "a" went, the remaining row became current by
        // itself.
        test::click(d, "cmdRemove");
        EXPECT_EQ(grid->rowCount(), 0);
        EXPECT_FALSE(remove->isEnabled());
        test::click(d, "cmdOk");
    });
    // Confirming an emptied list still writes the file, with the root alone.
    EXPECT_EQ(test::readAll(file()), "<TRELLIS_CONNECTIONS></TRELLIS_CONNECTIONS>");
}

TEST_F(TrellisPrefsTest, AnEmptyListStartsWithRemoveDisabledAndAClickOnARowEnablesIt)
{
    runPrefs([&](QDialog& d) {
        auto* remove = test::control<QPushButton>(d, "cmdRemove");
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_TRUE(test::control<QPushButton>(d, "cmdAdd")->isEnabled());
        type(d, u"one"_s, u"1"_s);
        test::click(d, "cmdAdd");
        // Adding the row is enough to enable Remove, as the new row becomes current.
        EXPECT_TRUE(remove->isEnabled());
        EXPECT_EQ(test::control<QTableWidget>(d, "GridServers")->item(0, 0)->toolTip(), u"one"_s);
        d.reject();
    });
}

TEST_F(TrellisPrefsTest, CancelLeavesTheFileAsItWas)
{
    runPrefs([&](QDialog& d) {
        type(d, u"one"_s, u"1"_s);
        test::click(d, "cmdAdd");
        test::click(d, "cmdCancel");
    });
    // There was no file at the start, and cancelling must not create one, not even with an empty
    // list.
    EXPECT_FALSE(QFileInfo::exists(file()));

    writeServers("<SERVER NAME='kept' PORT_NUM='1'/>");
    const QByteArray before = test::readAll(file());
    // runPrefs expects exactly one dialog name, and the first run has already left one.
    m_seams.dialogs->ran.clear();
    runPrefs([&](QDialog& d) {
        // The loaded row is current, so this empties the list on screen; closing the frame must
        // discard that just as Cancel does.
        test::click(d, "cmdRemove");
        d.close(); // the frame's close button
    });
    EXPECT_EQ(test::readAll(file()), before);
}

TEST_F(TrellisPrefsTest, AFileThatCannotBeWrittenIsReportedAndTheDialogKeepsTheList)
{
    // Queued directly instead of through runPrefs, which would open the dialog on the existing
    // folder.
    m_seams.dialogs->queue([&](QDialog& d) {
        type(d, u"one"_s, u"1"_s);
        test::click(d, "cmdAdd");
        test::click(d, "cmdOk");
        ASSERT_EQ(m_seams.box->shown.size(), 1u);
        EXPECT_EQ(m_seams.box->shown[0].title, u"Error!"_s);
        // Only the end of the text is compared, as the part before it depends on the error raised.
        EXPECT_TRUE(m_seams.box->shown[0].text.endsWith(u"Occurred in: clsTrellisPrefs:SaveConnections"_s));
        // The failed save leaves the dialog open with its row, so the user loses nothing. It has
        // to be cancelled below to let ShowPrefs return.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(test::control<QTableWidget>(d, "GridServers")->rowCount(), 1);
        test::click(d, "cmdCancel");
    });
    // The folder does not exist, which makes the save behind cmdOk fail.
    clsTrellisPrefs(dir() + u"missing/"_s).ShowPrefs();
    EXPECT_TRUE(m_seams.dialogs->unexpected.isEmpty());
}

} // namespace

/*
 * Operates the folder browser as a user would and checks the path and location markup that
 * clsBrowse holds afterwards. A test queues a function for each dialog it expects and then calls
 * ShowDialog, during which the queued functions run in the order the dialogs open: first the
 * browser, then the list of predefined locations if its button is clicked. The fixture gives every
 * test its own home and working folder, so the starting folder is predictable. Expectations inside
 * a queued function see the open dialog, those after ShowDialog see what was kept.
 */
#include "dialogs/DialogTestSupport.h"
#include "dialogs/LocationServer.h"
#include "dialogs/clsBrowse.h"
#include "foundation/ProcessState.h"
#include "foundation/ui/DialogTexts.h"
#include "support/TestUtil.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include <unistd.h>

#include <functional>
#include <ostream>

using namespace vexa;
using vexa::test::waitFor;
using namespace Qt::StringLiterals;

namespace {

// Gives an empty string if the tree has another kind of model, so a comparison fails instead of
// the test crashing.
QString treeFolder(QDialog& d)
{
    auto* tree = test::control<QTreeView>(d, "Dir1");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    return model ? model->filePath(tree->currentIndex()) : QString();
}

// Clicks a folder of the tree as a user would, once the tree shows it.
void clickFolder(QDialog& d, const QString& path)
{
    // A failed ASSERT leaves only this function and the calling test goes on, so callers check the
    // resulting folder themselves.
    auto* tree = test::control<QTreeView>(d, "Dir1");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex index = model->index(path);
    ASSERT_TRUE(index.isValid()) << path.toStdString();
    // Scrolling to an item also opens its parents. The model reads folders in the background, so
    // the item may get its rectangle only later, and a click before that would miss it.
    tree->scrollTo(index);
    ASSERT_TRUE(waitFor([&] { return !tree->visualRect(index).isEmpty(); })) << path.toStdString();
    // Item rectangles are given in the coordinates of the viewport, so the click has to go there
    // and not to the tree itself.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
}

// Chooses the starting point of that path in the drive list.
void chooseStart(QDialog& d, const QString& path)
{
    auto* drives = test::control<QComboBox>(d, "Drive1");
    // Looks for the path stored with the entry, not the label shown. A path that is not offered
    // gives -1 and stops here.
    const int index = drives->findData(path);
    ASSERT_GE(index, 0) << path.toStdString();
    drives->setCurrentIndex(index);
}

// The tests run with a home folder of their own with two sub-folders; the program's working
// folder is another one, with a sub-folder of the same name.
class BrowseTest : public test::DialogTest {
protected:
    // Members are set up in the order they are declared: the temporary folder has to come before
    // the paths made in it, and HOME is changed before clsBrowse is constructed. Canonical paths
    // keep a link in the temporary folder's path from upsetting the comparisons.
    BrowseTest()
        : m_previous(QDir::currentPath())
        , m_work(QDir(m_dir.mkdir(u"work"_s)).canonicalPath())
        , m_home("HOME", m_work)
    {
        QDir(m_work).mkdir(u"alpha"_s);
        QDir(m_work).mkdir(u"beta"_s);
        m_program = QDir(m_dir.mkdir(u"program"_s)).canonicalPath();
        // Gives the relative name "alpha" something to find in the working folder. Were it looked
        // up there, the tree would open in this folder and the start tests would notice.
        QDir(m_program).mkdir(u"alpha"_s);
        QDir::setCurrent(m_program);
    }
    // This body runs before the members are destroyed, so the process has left the program folder
    // by the time the temporary folder goes.
    ~BrowseTest() override { QDir::setCurrent(m_previous); }

    test::TempDir m_dir;
    QString m_previous;
    QString m_work;
    test::ScopedEnv m_home;
    QString m_program;
    clsBrowse m_browse;
};

TEST_F(BrowseTest, OpensOnTheHomeFolderWithTheLocalFolderChosen)
{
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), test::keyText("LBL_BROWSE_CAPTION"));
        EXPECT_EQ(
            ui::withoutMnemonic(test::control<QRadioButton>(d, "optUrl")->text()), test::keyText("LBL_URL"));
        EXPECT_EQ(ui::withoutMnemonic(test::control<QRadioButton>(d, "optLocal")->text()),
            test::keyText("LBL_BROWSE_DESCRIPTION"));
        EXPECT_EQ(ui::withoutMnemonic(test::control<QPushButton>(d, "cmdLocation")->text()), u"..."_s);
        EXPECT_EQ(
            ui::withoutMnemonic(test::control<QPushButton>(d, "cmdOK")->text()), test::keyText("BTN_OK"));
        EXPECT_EQ(ui::withoutMnemonic(test::control<QPushButton>(d, "cmdCancel")->text()),
            test::keyText("BTN_CANCEL"));
        EXPECT_EQ(test::control<QTreeView>(d, "Dir1")->font().family(), test::kFontFamily);
        EXPECT_EQ(treeFolder(d), m_work);
        // The drive list offers the root and the home folder as starting points.
        auto* drives = test::control<QComboBox>(d, "Drive1");
        EXPECT_GE(drives->findData(u"/"_s), 0);
        EXPECT_GE(drives->findData(QDir::homePath()), 0);
        EXPECT_EQ(d.minimumSize(), d.maximumSize()); // a fixed border
        test::click(d, "cmdOK");
    });
    m_browse.ShowDialog(0, 0);
    // Nothing was clicked in the tree, so OK takes the folder it opened on.
    EXPECT_EQ(m_browse.strDirPath, m_work);
    EXPECT_TRUE(m_browse.strXmlLocatoin.isEmpty());
}

TEST_F(BrowseTest, AHiddenFolderOfTheLastOkIsStillWhereTheTreeStarts)
{
    // QFileSystemModel leaves out dot folders unless its filter asks for them. The hidden folder
    // is the parent here, so the tree has to get through it to reach the last one.
    const QString hidden = m_work + u"/.cache/inner"_s;
    ASSERT_TRUE(QDir().mkpath(hidden));
    m_browse.strDirPath = hidden;
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(treeFolder(d), hidden);
        test::click(d, "cmdOK");
    });
    m_browse.ShowDialog(0, 0);
    EXPECT_EQ(m_browse.strDirPath, hidden);
}

// Where the tree opens: the folder typed in the wizard, else the folder of the last OK, each
// while it is one, else the home folder; never the program's working folder.
struct StartCase {
    const char* name;
    QString last; // strDirPath before the browser opens ($WORK, $DIR: the test's folders)
    QString expected; // "home", or a folder below it
    QString typed = {}; // what the wizard's location field holds
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

// BrowseTest already brings in googletest's Test class, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class BrowseStartTest : public BrowseTest, public ::testing::WithParamInterface<StartCase> { };

TEST_P(BrowseStartTest, TheTreeOpensWhereTheUserLeftOrAtHome)
{
    const StartCase& c = GetParam();
    m_dir.write(u"plain.txt"_s, "x");
    // The table is filled before any fixture exists, so its rows write $WORK and $DIR, which are
    // replaced here. "$WORK/beta" becomes the home folder followed by "/beta".
    const auto place
        = [&](QString path) { return path.replace(u"$WORK"_s, m_work).replace(u"$DIR"_s, m_dir.path()); };
    const QString last = place(c.last);
    m_browse.strDirPath = last;
    // "home" stands for the home folder itself. Any other value is a folder below it, so "beta"
    // becomes the home folder followed by "/beta".
    const QString expected = c.expected == u"home"_s ? m_work : m_work + u'/' + c.expected;
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(treeFolder(d), expected);
        EXPECT_NE(treeFolder(d), m_program + u"/alpha"_s);
        // The drive list stays on the home entry even when the tree opens in a folder below it.
        EXPECT_EQ(test::control<QComboBox>(d, "Drive1")->currentData().toString(), m_work);
        test::click(d, "cmdCancel");
    });
    m_browse.ShowDialog(0, 0, nullptr, place(c.typed));
    // Falling back to the home folder concerns the tree alone: after a cancel the stored path is
    // the old one, even if it names a folder that is gone.
    EXPECT_EQ(m_browse.strDirPath, last);
}

// In the row ATypedFolderThatIsNotThereYet the typed "$WORK/new" does not exist, so the last
// folder "$WORK/beta" is used. In TheLastIsRelative the name "alpha" exists below both home and
// the working folder, yet the tree must open at home.
INSTANTIATE_TEST_SUITE_P(Starts, BrowseStartTest,
    ::testing::Values(StartCase{"NothingChosenYet", QString(), u"home"_s},
        StartCase{"TheLastFolder", u"$WORK/beta"_s, u"beta"_s},
        StartCase{"TheLastFolderWithATrailingSlash", u"$WORK/alpha/"_s, u"alpha"_s},
        StartCase{"TheLastFolderIsGone", u"$DIR/gone"_s, u"home"_s},
        StartCase{"TheLastIsAFile", u"$DIR/plain.txt"_s, u"home"_s},
        StartCase{"TheLastWasAnFtpAddress", u"ftp://127.0.0.1/drop/"_s, u"home"_s},
        StartCase{"TheLastIsRelative", u"alpha"_s, u"home"_s},
        StartCase{"TheTypedFolder", u"$WORK/beta"_s, u"alpha"_s, u"$WORK/alpha"_s},
        StartCase{"TheTypedFolderWithBlanksAround", QString(), u"alpha"_s, u"  $WORK/alpha "_s},
        StartCase{"ATypedFolderThatIsNotThereYet", u"$WORK/beta"_s, u"beta"_s, u"$WORK/new"_s},
        StartCase{"ATypedFtpAddress", QString(), u"home"_s, u"ftp://127.0.0.1/drop/"_s},
        StartCase{"ATypedRelativeName", QString(), u"home"_s, u"alpha"_s}),
    test::CaseName());

TEST_F(BrowseTest, TheOptionsSwitchBetweenTheUrlBoxAndTheFolderTree)
{
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* url = test::control<QLineEdit>(d, "txtUrl");
        auto* list = test::control<QPushButton>(d, "cmdLocation");
        auto* drives = test::control<QComboBox>(d, "Drive1");
        auto* tree = test::control<QTreeView>(d, "Dir1");
        // Reads the four controls anew at each call, in the order URL box, list button, drive
        // list, tree. The first two and the last two must always be opposite.
        const auto states = [&] {
            return std::vector<bool>{
                url->isEnabled(), list->isEnabled(), drives->isEnabled(), tree->isEnabled()};
        };
        EXPECT_TRUE(test::control<QRadioButton>(d, "optLocal")->isChecked());
        EXPECT_FALSE(test::control<QRadioButton>(d, "optUrl")->isChecked());
        EXPECT_EQ(states(), (std::vector<bool>{false, false, true, true}));
        test::click(d, "optUrl");
        EXPECT_EQ(states(), (std::vector<bool>{true, true, false, false}));
        test::click(d, "optLocal");
        EXPECT_EQ(states(), (std::vector<bool>{false, false, true, true}));
        test::click(d, "cmdCancel");
    });
    m_browse.ShowDialog(0, 0);
}

TEST_F(BrowseTest, OkTakesTheFolderClickedInTheTree)
{
    m_seams.dialogs->queue([&](QDialog& d) {
        clickFolder(d, m_work + u"/beta"_s);
        // Shows that the click reached the tree, since a failed assertion in clickFolder would not
        // end this function.
        EXPECT_EQ(treeFolder(d), m_work + u"/beta"_s);
        test::click(d, "cmdOK");
    });
    m_browse.ShowDialog(0, 0);
    EXPECT_EQ(m_browse.strDirPath, m_work + u"/beta"_s);
}

TEST_F(BrowseTest, OkWithTheUrlOptionTakesTheBoxEvenWhenEmpty)
{
    // Neither value typed below equals this, so a path left untouched would be noticed.
    m_browse.strDirPath = u"/earlier"_s;
    // Both rounds use the same browser object. The second starts with the address of the first,
    // which the empty box must replace.
    for (const QString& typed : {u"ftp://127.0.0.1/typed/"_s, QString()}) {
        m_seams.dialogs->queue([&](QDialog& d) {
            test::click(d, "optUrl");
            test::typeInto(test::control<QLineEdit>(d, "txtUrl"), typed);
            test::click(d, "cmdOK");
        });
        m_browse.ShowDialog(0, 0);
        EXPECT_EQ(m_browse.strDirPath, typed);
    }
}

TEST_F(BrowseTest, CancelKeepsThePathOfTheLastOk)
{
    m_seams.dialogs->queue([&](QDialog& d) {
        clickFolder(d, m_work + u"/alpha"_s);
        test::click(d, "cmdOK");
    });
    m_browse.ShowDialog(0, 0);
    // The second dialog changes the folder, the option and the box before it is cancelled, and
    // none of this may reach the stored path.
    m_seams.dialogs->queue([&](QDialog& d) {
        clickFolder(d, m_work + u"/beta"_s);
        test::click(d, "optUrl");
        test::typeInto(test::control<QLineEdit>(d, "txtUrl"), u"ftp://elsewhere/"_s);
        test::click(d, "cmdCancel");
    });
    m_browse.ShowDialog(0, 0);
    EXPECT_EQ(m_browse.strDirPath, m_work + u"/alpha"_s);
}

// A starting point that cannot be read: its error as a warning, and the tree stays.
struct UnreadableCase {
    const char* name;
    std::function<QString(const test::TempDir&)> make; // the folder HOME names
    // The system's own wording of the error, looked for anywhere in the warning.
    QString reason;
    bool needsPermissionBits;
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrowseUnreadableTest : public BrowseTest, public ::testing::WithParamInterface<UnreadableCase> { };

TEST_P(BrowseUnreadableTest, AWarningAndTheTreeStaysWhereItWas)
{
    const UnreadableCase& c = GetParam();
    // Root can read a folder without any permission bits, so the warning would never come.
    if (c.needsPermissionBits && geteuid() == 0)
        GTEST_SKIP() << "running as root: permission bits do not stop reading";
    const QString home = c.make(m_dir);
    // Set before the dialog opens, because the drive list offers the home folder as a starting
    // point and chooseStart needs to find this path in it.
    test::ScopedEnv env("HOME", home);
    // With HOME unusable, the last folder gives the tree a readable place to open on.
    m_browse.strDirPath = m_work;
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* drives = test::control<QComboBox>(d, "Drive1");
        // A refused choice must put the drive list back on this entry, or it would disagree with
        // the tree.
        const int before = drives->currentIndex();
        chooseStart(d, home);
        EXPECT_EQ(drives->currentIndex(), before);
        EXPECT_EQ(treeFolder(d), m_work);
        test::click(d, "cmdOK");
    });
    m_browse.ShowDialog(0, 0);
    // Gives the locked folder its permissions back so that the temporary folder can be removed.
    // For the missing path the call merely returns false.
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An ASSERT, because the first box is read right after it.
    ASSERT_EQ(m_seams.box->shown.size(), 1u);
    const auto& box = m_seams.box->shown[0];
    EXPECT_EQ(box.title, test::keyText("MSG_EXPORT_TITLE"));
    EXPECT_EQ(box.icon, MsgIcon::Exclamation);
    EXPECT_TRUE(box.text.contains(home)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(c.reason)) << box.text.toStdString();
    EXPECT_EQ(m_browse.strDirPath, m_work);
}

INSTANTIATE_TEST_SUITE_P(Folders, BrowseUnreadableTest,
    ::testing::Values(
        UnreadableCase{"NotAFolder", [](const test::TempDir& dir) { return dir.write(u"plain.txt"_s, "x"); },
            u"Not a directory"_s, false},
        UnreadableCase{"Missing", [](const test::TempDir& dir) { return dir.file(u"gone"_s); },
            u"No such file or directory"_s, false},
        UnreadableCase{"NoPermission",
            [](const test::TempDir& dir) {
                const QString path = dir.mkdir(u"locked"_s);
                QFile::setPermissions(path, {});
                return path;
            },
            u"Permission denied"_s, true}),
    test::CaseName());

// The same warning under the German resource file.
class GermanBrowseUnreadableTest : public BrowseTest, public ::testing::WithParamInterface<UnreadableCase> {
protected:
    // The fixture's constructor has already made clsBrowse by now, so the warning is German only
    // if its text is looked up later. The check on one known text stops the test early if the
    // German file did not load.
    void SetUp() override
    {
        test::loadSourceTexts(u"de"_s);
        ASSERT_EQ(resText(u"BTN_CLOSE"_s), u"Schließen"_s);
    }
    void TearDown() override { resetProcessState(); }
};

TEST_P(GermanBrowseUnreadableTest, TheWarningIsGerman)
{
    const UnreadableCase& c = GetParam();
    const QString home = c.make(m_dir);
    test::ScopedEnv env("HOME", home);
    m_browse.strDirPath = m_work;
    m_seams.dialogs->queue([&](QDialog& d) {
        chooseStart(d, home);
        test::click(d, "cmdOK");
    });
    m_browse.ShowDialog(0, 0);
    ASSERT_EQ(m_seams.box->shown.size(), 1u);
    const QString text = m_seams.box->shown[0].text;
    // The expected text ends at the opening bracket, because the reason that follows is checked by
    // itself.
    const QString german = u"Gerät nicht verfügbar: %1 kann nicht gelesen werden ("_s.arg(home);
    EXPECT_TRUE(text.startsWith(german)) << text.toStdString() << "\nexpected: " << german.toStdString();
    // The reason is the system's wording and not a resource text, so the rows expect it in English
    // here as well.
    EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Device unavailable"_s)) << text.toStdString();
}

// There is no row for a folder without permission: the test above does not skip for root, which
// such a row would need.
INSTANTIATE_TEST_SUITE_P(Folders, GermanBrowseUnreadableTest,
    ::testing::Values(
        UnreadableCase{"NotAFolder", [](const test::TempDir& dir) { return dir.write(u"plain.txt"_s, "x"); },
            u"Not a directory"_s, false},
        UnreadableCase{"Missing", [](const test::TempDir& dir) { return dir.file(u"gone"_s); },
            u"No such file or directory"_s, false}),
    test::CaseName());

TEST_F(BrowseTest, AReadableStartingPointMovesTheTreeThere)
{
    const QString home = m_dir.mkdir(u"home"_s);
    test::ScopedEnv env("HOME", home);
    m_seams.dialogs->queue([&](QDialog& d) {
        chooseStart(d, home);
        EXPECT_EQ(treeFolder(d), home);
        test::click(d, "cmdOK");
    });
    m_browse.ShowDialog(0, 0);
    EXPECT_TRUE(m_seams.box->shown.empty());
    EXPECT_EQ(m_browse.strDirPath, home);
}

// Taking a predefined location from the list through the "..." button.
struct ChooseCase {
    const char* name;
    int row; // -1: the list is cancelled
    QString url; // the URL box afterwards
    QString markupHas; // a part of strXmlLocatoin; empty: strXmlLocatoin is empty
};

void PrintTo(const ChooseCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrowseChooseTest : public BrowseTest, public ::testing::WithParamInterface<ChooseCase> { };

TEST_P(BrowseChooseTest, TheUrlBoxAndTheLocationMarkupFollowTheList)
{
    const ChooseCase& c = GetParam();
    test::LocationServer server(test::LocationServer::shareAndFtp());
    // This leaves an empty LOCATION element, not an empty string. The row that cancels the list
    // can therefore tell that the browser itself emptied the markup.
    m_browse.ResetLocation();
    m_seams.dialogs->queue([&](QDialog& d) {
        test::click(d, "optUrl");
        test::typeInto(test::control<QLineEdit>(d, "txtUrl"), u"typed"_s);
        test::click(d, "cmdLocation");
        // The click above returns only after the list has closed, so the box already shows the
        // outcome.
        EXPECT_EQ(test::control<QLineEdit>(d, "txtUrl")->text(), c.url);
        test::click(d, "cmdOK");
    });
    // Serves the list, which opens during the click on the location button while the function
    // queued first is still running.
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "FlexLocation");
        if (c.row < 0) {
            test::click(d, "cmdCancel");
            return;
        }
        // A double click both chooses the row and closes the list, so no OK follows.
        test::doubleClickCell(grid, c.row, 0);
    });
    m_browse.ShowDialog(0, 0);
    // Names are recorded in the order the dialogs opened, so this also proves that the list came
    // from within the browser.
    EXPECT_EQ(m_seams.dialogs->ran, (QStringList{u"frmBrowse"_s, u"frmLocation"_s}));
    EXPECT_EQ(m_browse.strDirPath, c.url);
    if (c.markupHas.isEmpty())
        EXPECT_TRUE(m_browse.strXmlLocatoin.isEmpty()) << m_browse.strXmlLocatoin.toStdString();
    else
        EXPECT_TRUE(m_browse.strXmlLocatoin.contains(c.markupHas)) << m_browse.strXmlLocatoin.toStdString();
}

// The share's path has a plain ampersand in the URL box but an escaped one in the markup, so the
// two values cannot simply be copied from each other.
INSTANTIATE_TEST_SUITE_P(Choices, BrowseChooseTest,
    ::testing::Values(ChooseCase{"ShareGivesItsPath", 0, u"/srv/share/R&D exports/"_s,
                          u"<path>/srv/share/R&amp;D exports/</path>"_s},
        ChooseCase{"FtpGivesItsUrl", 1, u"ftp://127.0.0.1:2121/incoming/"_s,
            u"<location type=\"ftp\" name=\"Supplier FTP\">"_s},
        ChooseCase{"CancelKeepsTheBoxAndEmptiesTheMarkup", -1, u"typed"_s, QString()}),
    test::CaseName());

TEST_F(BrowseTest, WithoutLocationsTheBoxStaysAndNoListOpens)
{
    // Braces are needed here: with round brackets the line would declare a function instead of
    // creating a server.
    test::LocationServer server{QString()};
    m_seams.dialogs->queue([&](QDialog& d) {
        test::click(d, "optUrl");
        test::typeInto(test::control<QLineEdit>(d, "txtUrl"), u"typed"_s);
        test::click(d, "cmdLocation");
        EXPECT_EQ(test::control<QLineEdit>(d, "txtUrl")->text(), u"typed"_s);
        test::click(d, "cmdCancel");
    });
    m_browse.ShowDialog(0, 0);
    // Only the browser ran, so the missing locations were told in a message box and not by an
    // empty list.
    EXPECT_EQ(m_seams.dialogs->ran, QStringList{u"frmBrowse"_s});
    ASSERT_EQ(m_seams.box->shown.size(), 1u);
    EXPECT_EQ(m_seams.box->shown[0].text, test::keyText("MSG_LOCATIONS_NOT_DEFINED"));
}

// The path and the markup are kept apart: OK takes the path from the option chosen last, while the
// markup stays from the location picked before. A caller that no longer wants it has to call
// ResetLocation.
TEST_F(BrowseTest, ALocalFolderConfirmedAfterAPredefinedLocationKeepsItsMarkup)
{
    test::LocationServer server(test::LocationServer::shareAndFtp());
    m_seams.dialogs->queue([&](QDialog& d) {
        test::click(d, "optUrl");
        test::click(d, "cmdLocation");
        test::click(d, "optLocal");
        clickFolder(d, m_work + u"/alpha"_s);
        test::click(d, "cmdOK");
    });
    m_seams.dialogs->queue([&](QDialog& d) {
        // Row 1 is the FTP location, as in the table of choices above. A single click only selects
        // it, so the list's own OK is needed.
        test::clickCell(test::control<QTableWidget>(d, "FlexLocation"), 1, 0);
        test::click(d, "cmdOk");
    });
    m_browse.ShowDialog(0, 0);
    EXPECT_EQ(m_browse.strDirPath, m_work + u"/alpha"_s);
    EXPECT_TRUE(m_browse.strXmlLocatoin.startsWith(u"<location type=\"ftp\""_s))
        << m_browse.strXmlLocatoin.toStdString();
    m_browse.ResetLocation();
    // After a reset the markup is an empty LOCATION element, whereas a browser that never had a
    // location holds an empty string. Code that asks whether a location is set has to allow for
    // both.
    EXPECT_EQ(m_browse.strXmlLocatoin, u"<LOCATION></LOCATION>"_s);
}

} // namespace

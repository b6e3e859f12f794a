/*
 * Drives the login dialog as a user would and checks what it shows, what it asks of the server and
 * what it hands back. A test queues a function for each dialog it expects; ShowLogin() runs the
 * queued function while the dialog is open, so the queue must be filled before the call and a
 * function must close its dialog. Message boxes are recorded instead of shown, and read afterwards
 * through shown(). The offline tests work with connection lists that need no server, while the
 * later fixture starts a Trellis server and points the list at it.
 */
#include "foundation/ui/DialogTexts.h"
#include "support/FakeSeams.h"
#include "support/LayoutCheck.h"
#include "support/TestUtil.h"
#include "support/TrellisServerFixture.h"
#include "trellis/TrellisDialogSupport.h"
#include "trellis/clsTrellisConnectXml.h"
#include "trellis/ui/TrellisUi.h"
#include "trellis/ui/clsTrellisLogin.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Moves the focus into the project list the way the user does, with the Tab key from the
// password box, which starts the login step.
void tabIntoProjects(QDialog& d)
{
    // Focus moves take effect only in the active window, so the window is activated and waited for
    // first.
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    auto* password = test::control<QLineEdit>(d, "txtPassword");
    // This also takes the focus out of the project list when it is already there, so a second call
    // enters the list anew and starts another login step.
    password->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(password, Qt::Key_Tab);
    // Confirms that the Tab key landed in the project list. A failed ASSERT leaves just this
    // helper, and the calling test goes on.
    ASSERT_TRUE(test::control<QComboBox>(d, "cboProject")->hasFocus());
}

class TrellisLoginOfflineTest : public ::testing::Test {
protected:
    // The texts are process-wide state, set here so they are in place before a test makes its
    // dialog.
    TrellisLoginOfflineTest() { test::setTrellisTexts(); }

    QString dir() const { return m_dir.path() + u'/'; }
    // Takes just the SERVER elements and adds the root around them. A test that does not call this
    // starts without a connection file.
    void writeServers(const QByteArray& servers)
    {
        m_dir.write(
            clsTrellisConnectXml::FileName, "<TRELLIS_CONNECTIONS>" + servers + "</TRELLIS_CONNECTIONS>");
    }
    // Gives text first and title second, in the order of appearance, and expects the critical icon
    // on each box along the way.
    std::vector<std::pair<QString, QString>> shown() const
    {
        std::vector<std::pair<QString, QString>> s;
        for (const auto& box : m_seams.box->shown) {
            EXPECT_EQ(box.icon, MsgIcon::Critical);
            s.emplace_back(box.text, box.title);
        }
        return s;
    }

    test::SeamFixture m_seams;
    test::TempDir m_dir;
};

using Shown = std::vector<std::pair<QString, QString>>;

TEST_F(TrellisLoginOfflineTest, CaptionsComeFromTheResourcesAndThePasswordIsMasked)
{
    // The ports are placeholders: this test does not enter the project list, so no login step
    // starts.
    writeServers("<SERVER NAME='first' PORT_NUM='1'/><SERVER NAME='second' PORT_NUM='2'/>");
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), u"FRM_TRELLIS_LOGIN text"_s);
        EXPECT_EQ(
            ui::withoutMnemonic(test::control<QLabel>(d, "lblPassword")->text()), u"LBL_TRL_PASSWORD text"_s);
        EXPECT_EQ(ui::withoutMnemonic(test::control<QAbstractButton>(d, "lblPreferences")->text()),
            u"BTN_TRL_PREFERENCES text"_s);
        auto* connections = test::control<QComboBox>(d, "cboConnection");
        EXPECT_EQ(connections->count(), 2);
        EXPECT_EQ(connections->currentText(), u"first"_s);
        EXPECT_TRUE(test::control<QLineEdit>(d, "txtMemberName")->text().isEmpty());

        auto* password = test::control<QLineEdit>(d, "txtPassword");
        // Six characters typed must show as six asterisks, while text() still returns them with
        // the ampersand intact.
        QTest::keyClicks(password, u"s3cr&t"_s);
        EXPECT_TRUE(password->text() == u"s3cr&t"_s); // no password in the test output
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(password->displayText(), u"******"_s);
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    EXPECT_FALSE(login.bActionConfirmed);
    EXPECT_TRUE(m_seams.box->shown.empty());
}

TEST_F(TrellisLoginOfflineTest, WithoutConnectionsEnteringTheProjectsOrOkSaysTheConnectionFailed)
{
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(test::control<QComboBox>(d, "cboConnection")->count(), 0);
        // With a name filled in, the complaint about an empty name cannot hide the connection
        // failure.
        test::control<QLineEdit>(d, "txtMemberName")->setText(u"anna"_s);
        tabIntoProjects(d);
        // The second attempt, by OK, reports the same failure and must leave the dialog open, so
        // Cancel is needed to end it.
        test::click(d, "lblOk");
        EXPECT_TRUE(d.isVisible());
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    const std::pair<QString, QString> failed{
        u"MSG_TRL_CONNECT_FAILED text"_s, u"MSG_TRL_TITLE_CONNECT_FAILED text"_s};
    EXPECT_EQ(shown(), (Shown{failed, failed}));
    EXPECT_FALSE(login.bActionConfirmed);
}

TEST_F(TrellisLoginOfflineTest, AnEmptyMemberNameHasItsOwnMessageInEachStep)
{
    // There is a connection to choose here, so the name is what stops both steps. The name is
    // looked at before connecting, or the message would be about the connection.
    writeServers("<SERVER NAME='127.0.0.1' PORT_NUM='1'/>");
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        tabIntoProjects(d);
        test::click(d, "lblOk");
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    // Entering the list asks for a valid user name, whereas OK gives the general login failure;
    // the title is the same for both.
    EXPECT_EQ(shown(),
        (Shown{{u"MSG_TRL_VALID_USER_NAME text"_s, u"MSG_TRL_TITLE_LOGIN_FAILED text"_s},
            {u"MSG_TRL_LOGIN_FAILED text"_s, u"MSG_TRL_TITLE_LOGIN_FAILED text"_s}}));
}

TEST_F(TrellisLoginOfflineTest, OkWithoutAProjectAsksForOne)
{
    writeServers("<SERVER NAME='127.0.0.1' PORT_NUM='1'/>");
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        test::control<QLineEdit>(d, "txtMemberName")->setText(u"anna"_s);
        // OK is clicked without entering the project list, so no projects were loaded. The one
        // message concerns the project, which shows that it is checked before a connection is
        // tried.
        test::click(d, "lblOk");
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    EXPECT_EQ(
        shown(), (Shown{{u"MSG_TRL_VALID_PROJECT_FIELD text"_s, u"MSG_TRL_TITLE_INVALID_PROJECT text"_s}}));
}

TEST_F(TrellisLoginOfflineTest, ItsOwnMessageBoxDoesNotStartTheLoginStepAgain)
{
    // No connection file is written, so entering the project list is certain to fail and bring up
    // a box.
    clsTrellisLogin login(dir());
    // While the box is open it holds the focus; closing it gives the focus back to the
    // project list, as a real message box does.
    m_seams.box->onShow = [](const test::FakeMessageBox::Shown&) {
        // Remembered before the box opens, because the active window is the box from then on.
        QWidget* owner = QApplication::activeWindow();
        QDialog box;
        box.setObjectName(u"box"_s);
        box.show();
        box.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        box.close();
        if (owner) {
            // Reactivating the dialog returns the focus to the project list, the same event that
            // starts the login step. If the dialog took it for a new entry, a second box would
            // appear.
            owner->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(owner));
        }
    };
    m_seams.dialogs->queue([&](QDialog& d) {
        test::control<QLineEdit>(d, "txtMemberName")->setText(u"anna"_s);
        tabIntoProjects(d);
        // Lets focus events still in the queue arrive, so that a repeated step would show up in
        // the count below.
        QApplication::processEvents();
        EXPECT_TRUE(test::control<QComboBox>(d, "cboProject")->hasFocus());
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    EXPECT_EQ(m_seams.box->shown.size(), 1u);
}

TEST_F(TrellisLoginOfflineTest, PreferencesRefillTheConnectionsAndSelectTheFirst)
{
    writeServers("<SERVER NAME='first' PORT_NUM='1'/>");
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* connections = test::control<QComboBox>(d, "cboConnection");
        EXPECT_EQ(connections->count(), 1);
        // The click returns only after the preferences dialog has closed, so the next line already
        // sees the refilled list.
        test::click(d, "lblPreferences");
        EXPECT_EQ(connections->count(), 2);
        EXPECT_EQ(connections->itemText(1), u"trellis.example.com"_s);
        EXPECT_EQ(connections->currentIndex(), 0);
        test::click(d, "lblCancel");
    });
    // Queued second because it opens second, while the first function is still running. It must be
    // in the queue before ShowLogin() starts.
    m_seams.dialogs->queue([&](QDialog& prefs) {
        test::control<QLineEdit>(prefs, "txtServerName")->setText(u"trellis.example.com"_s);
        test::control<QLineEdit>(prefs, "txtPortNum")->setText(u"10443"_s);
        test::click(prefs, "cmdAdd");
        test::click(prefs, "cmdOk");
    });
    login.ShowLogin();
    EXPECT_EQ(m_seams.dialogs->ran, (QStringList{u"frmTrellisLogin"_s, u"frmTrellisPrefs"_s}));
    // The login object itself holds the added server too, with its port as text, not just the list
    // on the screen.
    EXPECT_EQ(login.GetConnections(),
        normalizedTable(TableData::fromRows({{u"first"_s, u"1"_s}, {u"trellis.example.com"_s, u"10443"_s}})));
}

TEST(TrellisPicturesTest, TheLoginPicturesAndTheMemberIconRender)
{
    // The ":/" paths below resolve only once the resources are registered.
    trellisui::ensureResources();
    for (const char* name :
        {":/trellis/login_background.svg", ":/trellis/login_button.svg", ":/trellis/member.svg"}) {
        const QImage image = QIcon(QString::fromLatin1(name)).pixmap(QSize(64, 32)).toImage();
        ASSERT_FALSE(image.isNull()) << name;
        // A picture that fails to draw can still give an image of the right size, fully
        // transparent. One pixel with some opacity is enough, and both loops stop at it.
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(painted) << name;
    }
}

} // namespace

namespace {

class TrellisLoginTest : public ::testing::Test {
protected:
    TrellisLoginTest()
    {
        test::setTrellisTexts();
        // The server is a member and so already runs when this body asks for its port. The second
        // entry has the same address with an "x" after the port, as in "8080x", so it differs just
        // in not being a number.
        const QByteArray port = QByteArray::number(m_server.port());
        m_dir.write(clsTrellisConnectXml::FileName,
            "<TRELLIS_CONNECTIONS><SERVER NAME='127.0.0.1' PORT_NUM='" + port
                + "'/><SERVER NAME='127.0.0.1' PORT_NUM='" + port + "x'/></TRELLIS_CONNECTIONS>");
    }
    QString dir() const { return m_dir.path() + u'/'; }
    // Setting the texts directly does not move the focus, so no login step starts until
    // tabIntoProjects() is called.
    static void typeLogin(QDialog& d, const char* member, const char* password)
    {
        test::control<QLineEdit>(d, "txtMemberName")->setText(QString::fromUtf8(member));
        test::control<QLineEdit>(d, "txtPassword")->setText(QString::fromUtf8(password));
    }
    // Unlike its offline namesake, this one does not look at the icon.
    std::vector<std::pair<QString, QString>> shown() const
    {
        std::vector<std::pair<QString, QString>> s;
        for (const auto& box : m_seams.box->shown)
            s.emplace_back(box.text, box.title);
        return s;
    }

    test::SeamFixture m_seams;
    test::TrellisServerFixture m_server;
    test::TempDir m_dir;
};

TEST_F(TrellisLoginTest, EnteringTheProjectListLogsInAndOkConfirmsTheChosenProject)
{
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        typeLogin(d, test::kAnna.name, test::kAnna.password);
        // The login runs inside this call, so the two projects are there when it returns.
        tabIntoProjects(d);
        auto* projects = test::control<QComboBox>(d, "cboProject");
        ASSERT_EQ(projects->count(), 2);
        EXPECT_EQ(projects->itemText(0), u"Conveyor Drive Retrofit"_s);
        EXPECT_EQ(projects->currentIndex(), 0);
        // Picks the second project, to tell a real choice from the preselected first one.
        projects->setCurrentIndex(1);
        test::click(d, "lblOk");
    });
    login.ShowLogin();
    EXPECT_TRUE(m_seams.box->shown.empty());
    // The details are worth reading only after a confirmed login, so the test stops here
    // otherwise.
    ASSERT_TRUE(login.bActionConfirmed);
    QString member, password, project, server, exportPath;
    quint16 port = 0;
    login.GetLoginDetails(member, password, project, server, port, exportPath);
    EXPECT_EQ(member, u"Anna Berg"_s);
    EXPECT_TRUE(password == QString::fromUtf8(test::kAnna.password));
    // The list shows names, but the details carry the identifier of the project: index 1 reads
    // "Tensioner Redesign" and comes back as P-TENS.
    EXPECT_EQ(project, u"P-TENS"_s);
    EXPECT_EQ(server, u"127.0.0.1"_s);
    EXPECT_EQ(port, m_server.port());
    // Neither typed by the test nor part of the connection file, so this path has to come from the
    // service.
    EXPECT_EQ(exportPath, u"trellis/exports/anna/"_s);
}

TEST_F(TrellisLoginTest, TheProjectListWidensToItsLongestProject)
{
    // The English texts, in a large font that the window's own width does not allow for.
    for (const auto& [key, text] :
        {std::pair{"LBL_TRL_CONNECTION", "Connection:"}, {"LBL_TRL_MEMBER_NAME", "Member name:"},
            {"LBL_TRL_PASSWORD", "Password:"}, {"LBL_TRL_PROJECT", "Project:"},
            {"LBL_TRL_LOGIN", "Please log in to Trellis."}, {"BTN_TRL_PREFERENCES", "Preferences"},
            {"BTN_OK", "OK"}, {"BTN_CANCEL", "Cancel"}, {"FONT1", "DejaVu Sans"}, {"FONT_SMALL_SIZE", "14"}})
        processState().resourceTexts.setText(QString::fromLatin1(key), QString::fromLatin1(text));
    // Made after the texts and the font are set, so that the dialog is laid out with them.
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        typeLogin(d, test::kAnna.name, test::kAnna.password);
        tabIntoProjects(d);
        // Layout changes are carried out by posted events, so they must run before widths are
        // measured.
        QCoreApplication::processEvents();
        auto* projects = test::control<QComboBox>(d, "cboProject");
        ASSERT_EQ(projects->count(), 2);
        QStyleOptionComboBox option;
        option.initFrom(projects);
        // The text has less room than the whole box, which also holds the frame and the arrow. The
        // style is asked for the part left to the text.
        const QRect field = projects->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, projects);
        for (int i = 0; i < projects->count(); ++i)
            EXPECT_LE(projects->fontMetrics().horizontalAdvance(projects->itemText(i)), field.width())
                << projects->itemText(i).toStdString();
        // Widening the list must not push the other controls over one another or out of the
        // window.
        const QStringList faults = test::layoutFaults(&d);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
}

TEST_F(TrellisLoginTest, AWrongPasswordShowsTheServicesTextAndEmptiesTheProjects)
{
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        typeLogin(d, test::kAnna.name, test::kAnna.password);
        tabIntoProjects(d);
        auto* projects = test::control<QComboBox>(d, "cboProject");
        EXPECT_EQ(projects->count(), 2);
        // The first login filled the list; the changed password has no effect until the list is
        // entered again below.
        test::control<QLineEdit>(d, "txtPassword")->setText(u"guess"_s);
        tabIntoProjects(d);
        // The projects of the earlier login must not stay on offer under credentials that were
        // refused.
        EXPECT_EQ(projects->count(), 0);
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    // This text lacks the " text" ending of the resource texts, so it was passed on from the
    // service; the title is the dialog's own.
    EXPECT_EQ(shown(),
        (Shown{{u"The member name or the password is wrong."_s, u"MSG_TRL_TITLE_LOGIN_FAILED text"_s}}));
    EXPECT_FALSE(login.bActionConfirmed);
}

TEST_F(TrellisLoginTest, OkChecksThePasswordAgainAndKeepsTheDialogOpenWhenRefused)
{
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        typeLogin(d, test::kAnna.name, test::kAnna.password);
        tabIntoProjects(d);
        // The password changes after the projects were loaded, and the list is not entered again.
        // OK must therefore ask the server itself and not rely on the earlier success.
        test::control<QLineEdit>(d, "txtPassword")->setText(u"changed"_s);
        test::click(d, "lblOk");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(test::control<QComboBox>(d, "cboProject")->count(), 0);
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    // A refusal at OK shows the dialog's own message, not the service's text as on entering the
    // list.
    EXPECT_EQ(shown(), (Shown{{u"MSG_TRL_LOGIN_FAILED text"_s, u"MSG_TRL_TITLE_LOGIN_FAILED text"_s}}));
    EXPECT_FALSE(login.bActionConfirmed);
    // The refused password is not handed out with the details.
    EXPECT_TRUE(login.loginDetails().password.isEmpty());
}

TEST_F(TrellisLoginTest, AConnectionWhosePortIsNoNumberCannotConnect)
{
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        typeLogin(d, test::kAnna.name, test::kAnna.password);
        // Selects the entry whose port ends in "x"; name and password are right, so the port is
        // the sole cause of the failure.
        test::control<QComboBox>(d, "cboConnection")->setCurrentIndex(1);
        tabIntoProjects(d);
        EXPECT_EQ(test::control<QComboBox>(d, "cboProject")->count(), 0);
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    EXPECT_EQ(shown(), (Shown{{u"MSG_TRL_CONNECT_FAILED text"_s, u"MSG_TRL_TITLE_CONNECT_FAILED text"_s}}));
    // The empty log shows that the port was turned down before a request went out.
    EXPECT_TRUE(m_server.fixture().log().isEmpty());
}

TEST_F(TrellisLoginTest, PickingAProjectFromTheOpenListDoesNotLogInAgain)
{
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        typeLogin(d, test::kAnna.name, test::kAnna.password);
        tabIntoProjects(d);
        auto* projects = test::control<QComboBox>(d, "cboProject");
        // The open list takes the focus and gives it back on closing, which looks like entering
        // the project list once more.
        projects->showPopup();
        QApplication::processEvents();
        // Down moves from the first project to the second, and Return chooses it and closes the
        // list.
        QTest::keyClick(projects->view(), Qt::Key_Down);
        QTest::keyClick(projects->view(), Qt::Key_Return);
        // Lets the closing and the returning focus be handled before the state is checked.
        QApplication::processEvents();
        EXPECT_TRUE(projects->hasFocus());
        EXPECT_EQ(projects->currentText(), u"Tensioner Redesign"_s);
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    // One login leaves one entry in the log, so a repeat caused by the returning focus would make
    // it two.
    EXPECT_EQ(m_server.fixture().log().size(), 1);
}

} // namespace

#include "support/FakeSeams.h"
#include "support/TestUtil.h"
#include "trellis/TrellisDialogSupport.h"
#include "trellis/clsTrellisConnectXml.h"
#include "trellis/ui/TrellisUi.h"
#include "trellis/ui/clsTrellisLogin.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Moves the focus into the project list the way the user does, with the Tab key from the
// password box, which starts the login step.
void tabIntoProjects(QDialog& d)
{
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    auto* password = test::control<QLineEdit>(d, "txtPassword");
    password->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(password, Qt::Key_Tab);
    ASSERT_TRUE(test::control<QComboBox>(d, "cboProject")->hasFocus());
}

class TrellisLoginOfflineTest : public ::testing::Test {
protected:
    TrellisLoginOfflineTest() { test::setTrellisTexts(); }

    QString dir() const { return m_dir.path() + u'/'; }
    void writeServers(const QByteArray& servers)
    {
        m_dir.write(
            clsTrellisConnectXml::FileName, "<TRELLIS_CONNECTIONS>" + servers + "</TRELLIS_CONNECTIONS>");
    }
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
    writeServers("<SERVER NAME='first' PORT_NUM='1'/><SERVER NAME='second' PORT_NUM='2'/>");
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), u"FRM_TRELLIS_LOGIN text"_s);
        EXPECT_EQ(test::control<QLabel>(d, "lblPassword")->text(), u"LBL_TRL_PASSWORD text"_s);
        EXPECT_EQ(test::control<QAbstractButton>(d, "lblPreferences")->text(), u"BTN_TRL_PREFERENCES text"_s);
        auto* connections = test::control<QComboBox>(d, "cboConnection");
        EXPECT_EQ(connections->count(), 2);
        EXPECT_EQ(connections->currentText(), u"first"_s);
        EXPECT_TRUE(test::control<QLineEdit>(d, "txtMemberName")->text().isEmpty());

        auto* password = test::control<QLineEdit>(d, "txtPassword");
        QTest::keyClicks(password, u"s3cr&t"_s);
        EXPECT_EQ(password->text(), u"s3cr&t"_s);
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
        test::control<QLineEdit>(d, "txtMemberName")->setText(u"anna"_s);
        tabIntoProjects(d);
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
    writeServers("<SERVER NAME='127.0.0.1' PORT_NUM='1'/>");
    clsTrellisLogin login(dir());
    m_seams.dialogs->queue([&](QDialog& d) {
        tabIntoProjects(d);
        test::click(d, "lblOk");
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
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
        test::click(d, "lblOk");
        test::click(d, "lblCancel");
    });
    login.ShowLogin();
    EXPECT_EQ(
        shown(), (Shown{{u"MSG_TRL_VALID_PROJECT_FIELD text"_s, u"MSG_TRL_TITLE_INVALID_PROJECT text"_s}}));
}

TEST_F(TrellisLoginOfflineTest, ItsOwnMessageBoxDoesNotStartTheLoginStepAgain)
{
    clsTrellisLogin login(dir());
    // While the box is open it holds the focus; closing it gives the focus back to the
    // project list, as a real message box does.
    m_seams.box->onShow = [](const test::FakeMessageBox::Shown&) {
        QWidget* owner = QApplication::activeWindow();
        QDialog box;
        box.setObjectName(u"box"_s);
        box.show();
        box.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        box.close();
        if (owner) {
            owner->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(owner));
        }
    };
    m_seams.dialogs->queue([&](QDialog& d) {
        test::control<QLineEdit>(d, "txtMemberName")->setText(u"anna"_s);
        tabIntoProjects(d);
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
        test::click(d, "lblPreferences");
        EXPECT_EQ(connections->count(), 2);
        EXPECT_EQ(connections->itemText(1), u"trellis.example.com"_s);
        EXPECT_EQ(connections->currentIndex(), 0);
        test::click(d, "lblCancel");
    });
    m_seams.dialogs->queue([&](QDialog& prefs) {
        test::control<QLineEdit>(prefs, "txtServerName")->setText(u"trellis.example.com"_s);
        test::control<QLineEdit>(prefs, "txtPortNum")->setText(u"10443"_s);
        test::click(prefs, "cmdAdd");
        test::click(prefs, "cmdOk");
    });
    login.ShowLogin();
    EXPECT_EQ(m_seams.dialogs->ran, (QStringList{u"frmTrellisLogin"_s, u"frmTrellisPrefs"_s}));
    EXPECT_EQ(login.GetConnections(),
        normalizedTable(TableData::fromRows({{u"first"_s, u"1"_s}, {u"trellis.example.com"_s, u"10443"_s}})));
}

TEST(TrellisPicturesTest, TheLoginPicturesAndTheMemberIconRender)
{
    trellisui::ensureResources();
    for (const char* name :
        {":/trellis/login_background.svg", ":/trellis/login_button.svg", ":/trellis/member.svg"}) {
        const QImage image = QIcon(QString::fromLatin1(name)).pixmap(QSize(64, 32)).toImage();
        ASSERT_FALSE(image.isNull()) << name;
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(painted) << name;
    }
}

} // namespace

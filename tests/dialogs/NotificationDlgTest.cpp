#include "dialogs/DialogTestSupport.h"
#include "dialogs/clsNotificationDlg.h"
#include "distribution/clsXml.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// The texts as the session holds them: subject, link and body escaped.
struct NotificationTexts {
    QString address = u"anna@dorn.example"_s;
    QString subject = u"R&amp;D &lt;draft&gt;"_s;
    QString link = u"/srv/R&amp;D/Conveyor.zip"_s;
    QString message = u"Dear Anna,\r\nclick &lt;file:/srv/R&amp;D/Conveyor.zip&gt; to open it."_s;
    clsXml addressList;
    bool canceled = false;

    void show(bool viewOnly = false)
    {
        clsNotificationDlg dlg;
        dlg.ShowDialog(1440, 2880, address, subject, link, message, addressList, canceled, viewOnly);
    }
};

class NotificationDlgTest : public test::DialogTest { };

TEST_F(NotificationDlgTest, ShowsTheTextsUnescapedAndTheLinkReadOnlyOnGrey)
{
    NotificationTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), test::keyText("LBL_EMAIL_DLG_CAPTION"));
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSendTo")->text(), u"anna@dorn.example"_s);
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->text(), u"R&D <draft>"_s);
        auto* link = test::control<QLineEdit>(d, "txtLink");
        EXPECT_EQ(link->text(), u"/srv/R&D/Conveyor.zip"_s);
        EXPECT_TRUE(link->isReadOnly());
        EXPECT_EQ(link->palette().color(QPalette::Base), QColor(192, 192, 192));
        EXPECT_EQ(test::control<QPlainTextEdit>(d, "txtMessage")->toPlainText(),
            u"Dear Anna,\nclick <file:/srv/R&D/Conveyor.zip> to open it."_s);
        auto* book = test::control<QPushButton>(d, "cmdSendTo");
        EXPECT_EQ(book->text(), test::keyText("BTN_3_DOTS"));
        EXPECT_EQ(test::control<QLineEdit>(d, "txtLink")->accessibleName(), test::keyText("LBL_LINK"));
        EXPECT_EQ(test::control<QPlainTextEdit>(d, "txtMessage")->font().family(), test::kFontFamily);
        test::click(d, "cmdCancel");
    });
    texts.show();
    EXPECT_EQ(m_seams.dialogs->ran, QStringList{u"frmNotificationDlg"_s});
}

TEST_F(NotificationDlgTest, OkWithValidAddressesReturnsTheEditsEscapedOnce)
{
    NotificationTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        QTest::keyClicks(test::control<QLineEdit>(d, "txtSendTo"), u" ben@dorn.example"_s);
        test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"Package \"A&B\" is ready"_s);
        // The link cannot be typed into.
        QTest::keyClicks(test::control<QLineEdit>(d, "txtLink"), u"x"_s);
        test::click(d, "cmdOk");
    });
    texts.show();
    EXPECT_TRUE(m_seams.box->shown.empty());
    EXPECT_FALSE(texts.canceled);
    EXPECT_EQ(texts.address, u"anna@dorn.example ben@dorn.example"_s);
    EXPECT_EQ(texts.subject, u"Package &quot;A&amp;B&quot; is ready"_s);
    EXPECT_EQ(texts.link, u"/srv/R&amp;D/Conveyor.zip"_s);
    EXPECT_EQ(texts.message, u"Dear Anna,\r\nclick &lt;file:/srv/R&amp;D/Conveyor.zip&gt; to open it."_s);
}

struct BadAddressCase {
    const char* name;
    QString typed;
    QStringList messages; // the boxes the check shows, in order
};

class NotificationBadAddressTest : public NotificationDlgTest,
                                   public ::testing::WithParamInterface<BadAddressCase> { };

TEST_P(NotificationBadAddressTest, OkShowsTheCheckAndStaysOpenWithTheTextAsTyped)
{
    NotificationTexts texts;
    const NotificationTexts before;
    const BadAddressCase& c = GetParam();
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* to = test::control<QLineEdit>(d, "txtSendTo");
        test::typeInto(to, c.typed);
        test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"edited"_s);
        test::click(d, "cmdOk");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(to->text(), c.typed);
        test::click(d, "cmdCancel");
    });
    texts.show();
    QStringList shown;
    for (const auto& box : m_seams.box->shown) {
        shown << box.text;
        EXPECT_EQ(box.title, test::keyText("MSG_EXPORT_TITLE"));
        EXPECT_EQ(box.icon, MsgIcon::Information);
    }
    EXPECT_EQ(shown, c.messages);
    EXPECT_TRUE(texts.canceled);
    EXPECT_EQ(texts.address, before.address);
    EXPECT_EQ(texts.subject, before.subject);
}

INSTANTIATE_TEST_SUITE_P(Addresses, NotificationBadAddressTest,
    ::testing::Values(BadAddressCase{"Empty", QString(), {test::keyText("MSG_NO_EMAIL_ADDERSS")}},
        BadAddressCase{"Blank", u"   "_s, {test::keyText("MSG_NO_EMAIL_ADDERSS")}},
        BadAddressCase{"TwoBadOneGood", u"anna ben@dorn.example a@b.c"_s,
            {u"anna  "_s + test::keyText("MSG_NOT_VALID_EMAIL_ADDERSS"),
                u"a@b.c  "_s + test::keyText("MSG_NOT_VALID_EMAIL_ADDERSS")}}),
    test::CaseName());

struct CancelCase {
    const char* name;
    bool viewOnly;
    std::function<void(QDialog&)> leave;
};

class NotificationCancelTest : public NotificationDlgTest,
                               public ::testing::WithParamInterface<CancelCase> { };

TEST_P(NotificationCancelTest, LeavingWithoutOkReportsCanceledAndReturnsWhatCameIn)
{
    NotificationTexts texts;
    const NotificationTexts before;
    const CancelCase& c = GetParam();
    m_seams.dialogs->queue([&](QDialog& d) {
        if (!c.viewOnly)
            test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"edited"_s);
        c.leave(d);
        EXPECT_FALSE(d.isVisible());
    });
    texts.show(c.viewOnly);
    EXPECT_TRUE(texts.canceled);
    EXPECT_EQ(texts.subject, before.subject);
    EXPECT_EQ(texts.link, before.link);
    EXPECT_EQ(texts.message, before.message);
}

INSTANTIATE_TEST_SUITE_P(Ways, NotificationCancelTest,
    ::testing::Values(CancelCase{"CancelButton", false, [](QDialog& d) { test::click(d, "cmdCancel"); }},
        CancelCase{"Escape", false,
            [](QDialog& d) { QTest::keyClick(test::control<QLineEdit>(d, "txtSubject"), Qt::Key_Escape); }},
        CancelCase{"CloseBox", false, [](QDialog& d) { d.close(); }},
        CancelCase{"ViewOnlyClose", true, [](QDialog& d) { test::click(d, "cmdCancel"); }}),
    test::CaseName());

TEST_F(NotificationDlgTest, ViewOnlyChangesNothingAndOffersOnlyClose)
{
    NotificationTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        for (const char* name : {"txtSendTo", "txtSubject", "txtLink"}) {
            auto* box = test::control<QLineEdit>(d, name);
            EXPECT_TRUE(box->isReadOnly()) << name;
            const QString was = box->text();
            QTest::keyClicks(box, u"typed"_s);
            EXPECT_EQ(box->text(), was) << name;
        }
        EXPECT_TRUE(test::control<QPlainTextEdit>(d, "txtMessage")->isReadOnly());
        EXPECT_FALSE(test::control<QPushButton>(d, "cmdSendTo")->isEnabled());
        EXPECT_FALSE(test::control<QPushButton>(d, "cmdOk")->isVisible());
        EXPECT_EQ(test::control<QPushButton>(d, "cmdCancel")->text(), test::keyText("BTN_CLOSE"));
        test::click(d, "cmdCancel");
    });
    texts.show(true);
    EXPECT_TRUE(texts.canceled);
}

TEST_F(NotificationDlgTest, NothingDoublesOverRepeatedOpens)
{
    NotificationTexts texts;
    const NotificationTexts before;
    for (int round = 0; round < 2; ++round) {
        m_seams.dialogs->queue([](QDialog& d) {
            EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->text(), u"R&D <draft>"_s);
            EXPECT_EQ(test::control<QLineEdit>(d, "txtLink")->text(), u"/srv/R&D/Conveyor.zip"_s);
            test::click(d, "cmdOk");
        });
        texts.show();
        EXPECT_FALSE(texts.canceled);
        EXPECT_EQ(texts.subject, before.subject) << "round " << round;
        EXPECT_EQ(texts.link, before.link) << "round " << round;
        EXPECT_EQ(texts.message, before.message) << "round " << round;
    }
}

} // namespace

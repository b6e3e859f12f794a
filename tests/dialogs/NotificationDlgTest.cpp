/*
 * Drives the notification dialog as a user would and checks what it shows and what it hands back.
 * The texts go in escaped, are seen and edited unescaped, and come back escaped after OK; any
 * other way out leaves them as they came and reports canceled. Each test queues a function that
 * acts on the open dialog, then calls show(), which returns when the dialog has ended, and reads
 * the results from the same NotificationTexts. Tests that use the address book queue a second
 * function, which runs inside the click that opens the book.
 */
#include "dialogs/DialogTestSupport.h"
#include "dialogs/clsNotificationDlg.h"
#include "foundation/clsXml.h"
#include "foundation/ui/DialogTexts.h"
#include "support/ServerFixture.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <ostream>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// The texts as the session holds them: subject, link and body escaped.
struct NotificationTexts {
    // The address has nothing to escape and looks the same in the session and in the box.
    QString address = u"anna@dorn.example"_s;
    QString subject = u"R&amp;D &lt;draft&gt;"_s;
    QString link = u"/srv/R&amp;D/Conveyor.zip"_s;
    // Lines end in CR LF here, while the text box gives plain LF; the way back has to restore the
    // CR.
    QString message = u"Dear Anna,\r\nclick &lt;file:/srv/R&amp;D/Conveyor.zip&gt; to open it."_s;
    // Receives the names picked from the address book, apart from the address text itself.
    clsXml addressList;
    bool canceled = false;

    // The members are both input and output: the dialog writes its results into them. A second
    // call therefore opens with whatever the first one left. The dialog object itself is new on
    // each call.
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
    // Runs while the dialog is open, inside show(). It has to end the dialog itself, here with
    // Cancel, or show() would not return.
    m_seams.dialogs->queue([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), test::keyText("LBL_EMAIL_DLG_CAPTION"));
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSendTo")->text(), u"anna@dorn.example"_s);
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSubject")->text(), u"R&D <draft>"_s);
        auto* link = test::control<QLineEdit>(d, "txtLink");
        EXPECT_EQ(link->text(), u"/srv/R&D/Conveyor.zip"_s);
        EXPECT_TRUE(link->isReadOnly());
        EXPECT_EQ(link->palette().color(QPalette::Base), QColor(192, 192, 192));
        // Shown with LF only, although the session text has CR LF.
        EXPECT_EQ(test::control<QPlainTextEdit>(d, "txtMessage")->toPlainText(),
            u"Dear Anna,\nclick <file:/srv/R&D/Conveyor.zip> to open it."_s);
        auto* book = test::control<QPushButton>(d, "cmdSendTo");
        // The button's text may carry an access key mark, which is taken out before the
        // comparison.
        EXPECT_EQ(ui::withoutMnemonic(book->text()), test::keyText("BTN_3_DOTS"));
        // The link box has no text of its own that tells what it is; a screen reader reads the
        // label's text as its name.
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
        // Typed at the cursor without selecting anything first. The address expected below
        // therefore also shows that the box opens with its cursor at the end.
        QTest::keyClicks(test::control<QLineEdit>(d, "txtSendTo"), u" ben@dorn.example"_s);
        test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"Package \"A&B\" is ready"_s);
        // The link cannot be typed into.
        QTest::keyClicks(test::control<QLineEdit>(d, "txtLink"), u"x"_s);
        test::click(d, "cmdOk");
    });
    texts.show();
    // Two valid addresses must pass the check without a message box.
    EXPECT_TRUE(m_seams.box->shown.empty());
    EXPECT_FALSE(texts.canceled);
    EXPECT_EQ(texts.address, u"anna@dorn.example ben@dorn.example"_s);
    // Quotation marks are escaped as well as the ampersand.
    EXPECT_EQ(texts.subject, u"Package &quot;A&amp;B&quot; is ready"_s);
    // The ampersand comes back as one &amp;amp; entity would not: the text equals what went in, so
    // the link was unescaped for display and escaped once on return.
    EXPECT_EQ(texts.link, u"/srv/R&amp;D/Conveyor.zip"_s);
    // The untouched message gets its CR LF line ends back.
    EXPECT_EQ(texts.message, u"Dear Anna,\r\nclick &lt;file:/srv/R&amp;D/Conveyor.zip&gt; to open it."_s);
}

// What is typed into the To box and the message boxes that OK must then show. An address that is
// fine adds no entry.
struct BadAddressCase {
    const char* name;
    QString typed;
    QStringList messages; // the boxes the check shows, in order
};

void PrintTo(const BadAddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotificationBadAddressTest : public NotificationDlgTest,
                                   public ::testing::WithParamInterface<BadAddressCase> { };

TEST_P(NotificationBadAddressTest, OkShowsTheCheckAndStaysOpenWithTheTextAsTyped)
{
    NotificationTexts texts;
    // A second, untouched set supplies the expected values, so they need not be repeated here.
    const NotificationTexts before;
    const BadAddressCase& c = GetParam();
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* to = test::control<QLineEdit>(d, "txtSendTo");
        // typeInto replaces the text, so an empty case really empties the box instead of leaving
        // the first address in it.
        test::typeInto(to, c.typed);
        test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"edited"_s);
        // The message boxes are recorded by the fake and do not wait for anyone, so the click
        // returns once the check has run.
        test::click(d, "cmdOk");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(to->text(), c.typed);
        // Since OK was refused, the dialog is still open and needs another way out. This is why
        // canceled is expected below and the edited subject must be gone.
        test::click(d, "cmdCancel");
    });
    texts.show();
    QStringList shown;
    for (const auto& box : m_seams.box->shown) {
        shown << box.text;
        EXPECT_EQ(box.title, test::keyText("MSG_EXPORT_TITLE"));
        EXPECT_EQ(box.icon, MsgIcon::Information);
    }
    // Compares number, order and wording at once.
    EXPECT_EQ(shown, c.messages);
    EXPECT_TRUE(texts.canceled);
    EXPECT_EQ(texts.address, before.address);
    EXPECT_EQ(texts.subject, before.subject);
}

// Blanks alone count as no address. In the third case two of three addresses are refused, each
// with a box of its own in the order typed: the address, two blanks, then the text. The valid one
// in the middle must not stop the check or add a box.
INSTANTIATE_TEST_SUITE_P(Addresses, NotificationBadAddressTest,
    ::testing::Values(BadAddressCase{"Empty", QString(), {test::keyText("MSG_NO_EMAIL_ADDERSS")}},
        BadAddressCase{"Blank", u"   "_s, {test::keyText("MSG_NO_EMAIL_ADDERSS")}},
        BadAddressCase{"TwoBadOneGood", u"anna ben@dorn.example a@b.c"_s,
            {u"anna  "_s + test::keyText("MSG_NOT_VALID_EMAIL_ADDERSS"),
                u"a@b.c  "_s + test::keyText("MSG_NOT_VALID_EMAIL_ADDERSS")}}),
    test::CaseName());

// leave is the action that ends the dialog; viewOnly chooses the form it is tried on.
struct CancelCase {
    const char* name;
    bool viewOnly;
    std::function<void(QDialog&)> leave;
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotificationCancelTest : public NotificationDlgTest,
                               public ::testing::WithParamInterface<CancelCase> { };

TEST_P(NotificationCancelTest, LeavingWithoutOkReportsCanceledAndReturnsWhatCameIn)
{
    NotificationTexts texts;
    const NotificationTexts before;
    const CancelCase& c = GetParam();
    m_seams.dialogs->queue([&](QDialog& d) {
        // An edit is made first so that returning the old subject proves it was dropped. The
        // view-only form takes no typing, so there is nothing to edit.
        if (!c.viewOnly)
            test::typeInto(test::control<QLineEdit>(d, "txtSubject"), u"edited"_s);
        c.leave(d);
        // Shows that the action itself closed the dialog.
        EXPECT_FALSE(d.isVisible());
    });
    texts.show(c.viewOnly);
    EXPECT_TRUE(texts.canceled);
    EXPECT_EQ(texts.subject, before.subject);
    EXPECT_EQ(texts.link, before.link);
    EXPECT_EQ(texts.message, before.message);
}

// Button, key and window close must all end the same way. Escape is sent to the subject box and
// has to get from there to the dialog. In the view-only form the same cmdCancel button serves as
// Close.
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
        // The read-only flag and its effect are both tried: keys sent to the box must leave its
        // text alone.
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
        // The one button left keeps its object name but reads Close instead of Cancel.
        EXPECT_EQ(ui::withoutMnemonic(test::control<QPushButton>(d, "cmdCancel")->text()),
            test::keyText("BTN_CLOSE"));
        test::click(d, "cmdCancel");
    });
    texts.show(true);
    // Closing a view counts as leaving without OK, so the caller sees canceled here too.
    EXPECT_TRUE(texts.canceled);
}

TEST_F(NotificationDlgTest, NothingDoublesOverRepeatedOpens)
{
    NotificationTexts texts;
    const NotificationTexts before;
    // The second round opens with what the first one returned. If a text were escaped on the way
    // out but not unescaped on the way in, the second round would show it: "R&amp;D" would have
    // become "R&amp;amp;D".
    for (int round = 0; round < 2; ++round) {
        // One function serves one opening, so it is queued anew in each round.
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

// The address book of the user's mail profile. Choosing names sends nothing, so the
// profile's SMTP server is never contacted.
class NotificationAddressBookTest : public NotificationDlgTest {
protected:
    // Writes a mail profile whose address book is the test's contact file. The body runs after the
    // members below are set up, so the file's path is known by then. The extra message text is set
    // here because the base fixture does not cover that key.
    NotificationAddressBookTest()
    {
        const QString profile
            = u"<Profile name=\"Work\"><SmtpUrl>smtp://127.0.0.1:%1</SmtpUrl>"
              "<SenderAddress>sender@vexa.example</SenderAddress><SenderName>Demo</SenderName>"
              "<AddressBook>%2</AddressBook><Login>no</Login></Profile>"_s.arg(
                  QString::number(test::unusedPort()), test::dataFile(u"dialogs/contacts.vcf"_s));
        EXPECT_FALSE(test::SmtpFixture::writeProfiles(m_profiles, u"Work"_s, {profile}).isEmpty());
        processState().resourceTexts.setText(u"MSG_EMAIL_NOT_DEFINED"_s, u"MSG_EMAIL_NOT_DEFINED text"_s);
    }

    // In "Select Names": finds a contact by its name and adds it to the To or Cc list.
    static void pick(QDialog& book, const QString& name, const char* list)
    {
        // Typing the name narrows the list. It must leave exactly one contact, so that taking item
        // 0 cannot pick someone else; the name passed in has to be chosen accordingly. The list
        // parameter is the object name of the button to press, cmdTo or cmdCc.
        QLineEdit* search = test::control<QLineEdit>(book, "txtSearch");
        search->clear();
        QTest::keyClicks(search, name);
        auto* contacts = test::control<QTreeWidget>(book, "lstContacts");
        ASSERT_EQ(contacts->topLevelItemCount(), 1) << name.toStdString();
        contacts->topLevelItem(0)->setSelected(true);
        test::click(book, list);
    }

    // The order of these three matters: the path is made from the folder and the variable from the
    // path. On the way out the variable is restored before the folder goes.
    test::TempDir m_dir;
    QString m_profiles = m_dir.file(u"mail-profiles.xml"_s);
    test::ScopedEnv m_profilesVar{"VEXA_MAIL_PROFILES", m_profiles};
};

TEST_F(NotificationAddressBookTest, PickedAddressesFollowTheTypedOnesEachWithABlank)
{
    NotificationTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        // Opens the book and returns after the function queued second has ended it, so the picks
        // are already in the box on the next line.
        test::click(d, "cmdSendTo");
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSendTo")->text(),
            u"anna@dorn.example purchasing@smith-sons.example bob.stone@customer.example "_s);
        test::click(d, "cmdOk");
    });
    // The book opens empty: the address already typed is not carried over into its To list.
    m_seams.dialogs->queue([](QDialog& book) {
        EXPECT_EQ(test::control<QListWidget>(book, "lstTo")->count(), 0);
        pick(book, u"Smith"_s, "cmdTo");
        pick(book, u"Stone"_s, "cmdCc");
        test::click(book, "cmdOk");
    });
    texts.show();
    // The book is opened from within the notification dialog, hence this order.
    EXPECT_EQ(m_seams.dialogs->ran, (QStringList{u"frmNotificationDlg"_s, u"frmSelectNames"_s}));
    EXPECT_TRUE(processState().sharedMapi) << "the shared mail session is created when missing";
    EXPECT_FALSE(texts.canceled);
    // The old address gets a blank, then each pick is added with a blank behind it. To and Cc
    // picks end up in the same box, and OK keeps the last blank.
    EXPECT_EQ(
        texts.address, u"anna@dorn.example purchasing@smith-sons.example bob.stone@customer.example "_s);
    // The picks are recorded in the recipient's address list, escaped once.
    clsXml parser;
    // Entries and their fields count from 1: field 1 is the kind with its trailing blank, 2 the
    // name, 3 the address. Only the list tells To from Cc, as the address text does not. The name
    // is still escaped after parsing.
    const NestedList entries = parser.XmlToCollection(texts.addressList.strXml);
    ASSERT_EQ(entries.count(), 2);
    EXPECT_EQ(entries.list(1).text(1), u"To "_s);
    EXPECT_EQ(entries.list(1).text(2), u"Smith &amp; Sons, Purchasing"_s);
    EXPECT_EQ(entries.list(2).text(1), u"Cc "_s);
    EXPECT_EQ(entries.list(2).text(3), u"bob.stone@customer.example"_s);
}

// Cancel undoes the address text but not the list: a pick is recorded there when the book is
// closed with OK, whatever happens to the dialog afterwards.
TEST_F(NotificationAddressBookTest, PicksStayInTheAddressListWhenTheDialogIsCancelled)
{
    NotificationTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        test::click(d, "cmdSendTo");
        test::click(d, "cmdCancel");
    });
    m_seams.dialogs->queue([](QDialog& book) {
        pick(book, u"Cleo"_s, "cmdTo");
        test::click(book, "cmdOk");
    });
    texts.show();
    EXPECT_TRUE(texts.canceled);
    EXPECT_EQ(texts.address, u"anna@dorn.example"_s);
    EXPECT_TRUE(texts.addressList.strXml.contains(u"<ADDRESS>cleo.hart@partner.example</ADDRESS>"_s))
        << texts.addressList.strXml.toStdString();
}

struct BookLeftCase {
    const char* name;
    bool profile; // false: no mail profile, the book cannot be used
};

void PrintTo(const BookLeftCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotificationBookLeftTest : public NotificationAddressBookTest,
                                 public ::testing::WithParamInterface<BookLeftCase> { };

TEST_P(NotificationBookLeftTest, OnlyTheSeparatingBlankIsAppended)
{
    // The fixture has written the profile already, so it is removed before the dialog opens. The
    // environment variable goes on naming the file.
    if (!GetParam().profile)
        QFile::remove(m_profiles);
    NotificationTexts texts;
    m_seams.dialogs->queue([](QDialog& d) {
        test::click(d, "cmdSendTo");
        // The blank is added even when nothing was picked, so the next address can be typed
        // straight after it.
        EXPECT_EQ(test::control<QLineEdit>(d, "txtSendTo")->text(), u"anna@dorn.example "_s);
        test::click(d, "cmdOk");
    });
    // A book opens only when there is a profile. Without one the click must end in a message box,
    // and a function queued for the book would be left over.
    if (GetParam().profile)
        m_seams.dialogs->queue([](QDialog& book) { test::click(book, "cmdCancel"); });
    texts.show();
    // Would name the book if it had opened without a profile.
    EXPECT_TRUE(m_seams.dialogs->unexpected.isEmpty());
    EXPECT_EQ(texts.address, u"anna@dorn.example "_s);
    QStringList shown;
    for (const auto& box : m_seams.box->shown)
        shown << box.text;
    // Cancelling the book is silent; not being able to use it is reported once.
    EXPECT_EQ(shown, GetParam().profile ? QStringList() : QStringList{u"MSG_EMAIL_NOT_DEFINED text"_s});
}

INSTANTIATE_TEST_SUITE_P(Book, NotificationBookLeftTest,
    ::testing::Values(BookLeftCase{"Cancelled", true}, BookLeftCase{"NoMailProfile", false}),
    test::CaseName());

} // namespace

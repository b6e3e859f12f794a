// The session's side of the recipients step: the default mail texts in both language
// orders, the FTP test of a chosen location, setup data without an answer, the recent
// recipients read and saved, the life of the default texts, the notification link, the
// Trellis members and the address book.
#include "session/RecipientsFixture.h"

#include "dialogs/clsBrowse.h"
#include "foundation/modResources.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::control;
using test::press;
using test::RecipientsTest;

// LoadResources takes no argument and works from the process state, so the path has to be set
// first.
void loadResources(const char* file)
{
    processState().resourceFilePath = test::dataFile(u"recipients/resources/"_s + QString::fromLatin1(file));
    modResources::LoadResources();
}

// The resource file that sets the language, and the line with which both the mail and the
// notification are expected to begin.
struct LanguageCase {
    const char* name;
    const char* file;
    const char* greeting;
};

// googletest finds this overload through the argument's namespace and prints the case by name;
// without it a failure would show the bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << c.name;
}

// RecipientsTest is also used as a plain fixture through TEST_F, so the parameter is mixed in here
// rather than built into it.
class DefaultTextsTest : public RecipientsTest, public ::testing::WithParamInterface<LanguageCase> { };

// Compares one default text in two forms: the mail body is plain text, the notification body is
// escaped markup. The ampersand of the closing line therefore stays as it is in the first and
// becomes an entity in the second.
TEST_P(DefaultTextsTest, GreetingOrderFollowsTheLanguageAndTheNotificationComesEscaped)
{
    open();
    // Loaded after open(), so that these texts are the ones in force when the defaults are built.
    loadResources(GetParam().file);
    const QString greeting = QString::fromUtf8(GetParam().greeting);

    // Fills strMsgMsg, which the next check reads. The notification, subject and size come from
    // static functions instead.
    session().PrepareMessageText();
    EXPECT_EQ(
        session().strMsgMsg, greeting + u"\r\nThe package is attached.\r\nRegards & thanks,\r\n[SENDER]."_s);
    // The location gets the file: prefix and a pair of angle brackets, and brackets and ampersand
    // are escaped with the rest. [SENDER] is still a placeholder at this point.
    EXPECT_EQ(clsExport::DefaultNotificationBody(u"/srv/R&D/"_s),
        modGlobal::EncodeXmlText(greeting)
            + u"\r\nThe package is at &lt;file:/srv/R&amp;D/&gt; for you.\r\nRegards &amp; thanks,\r\n[SENDER]."_s);
    // An FTP link stands without the file: prefix.
    EXPECT_TRUE(clsExport::DefaultNotificationBody(u"ftp://127.0.0.1:2121/in/"_s)
                    .contains(u" &lt;ftp://127.0.0.1:2121/in/&gt; "_s));
    // The subject comes back unescaped; it is escaped when a recipient is added, as the next test
    // shows.
    EXPECT_EQ(clsExport::DefaultSubject(), u"R&D <3D> package [PACKAGE]"_s);
    EXPECT_EQ(clsExport::DefaultSize(), u"10"_s);
}

// The lambda turns the case name into the end of the test name. googletest accepts letters, digits
// and underscores there, so a new case needs a name without blanks or hyphens that is unique in
// its suite.
INSTANTIATE_TEST_SUITE_P(Languages, DefaultTextsTest,
    ::testing::Values(LanguageCase{"GreetingFirst", "language1.xml", "Dear [RECIPIENT]"},
        LanguageCase{"NameFirst", "language2.xml", "[RECIPIENT] zum Gruß"}),
    [](const auto& row) { return std::string(row.param.name); });

// The recipient's name holds an ampersand and the default subject an ampersand and angle brackets.
// One of them left unescaped would spoil the markup the entry is read from, and fields would be
// missing.
TEST_F(RecipientsTest, DefaultTextsWithMarkupCharactersLeaveTheRecipientWhole)
{
    open();
    loadResources("language1.xml");
    session().PrepareMessageText();
    session().AddRecipient(
        u"Smith & Sons"_s, u"orders@smith-sons.example"_s, 0, u"SendToEmailMethod"_s, u"SUPPLIER"_s);

    ASSERT_EQ(session().colRecipients().count(), 1);
    const NestedList& recipient = entry(1);
    // Ends the test on an incomplete entry, since the checks below reach into its sixth field.
    ASSERT_EQ(recipient.count(), 9) << "the fragment did not parse";
    EXPECT_EQ(plain(recipient, 1), u"Smith & Sons"_s);
    // The sixth field is a list of its own: address, subject, size and, in fifth place, the
    // message. As the expected values show, text() gives the stored, still escaped form and
    // plain() the readable one.
    const NestedList& message = recipient.list(6);
    EXPECT_EQ(message.text(1), u"orders@smith-sons.example"_s);
    EXPECT_EQ(message.text(2), u"R&amp;D &lt;3D&gt; package [PACKAGE]"_s);
    EXPECT_EQ(message.text(3), u"10"_s);
    EXPECT_EQ(plain(message, 5), session().strMsgMsg);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join(u'\n').toStdString();
}

struct FtpCase {
    const char* name;
    const char* markup;
    bool ftp;
};

void PrintTo(const FtpCase& c, std::ostream* os)
{
    *os << c.name;
}

class FtpLocationTest : public RecipientsTest, public ::testing::WithParamInterface<FtpCase> { };

// What counts is the type attribute, and there "ftp" in either letter case, also as part of a
// longer word: tftp and sftp pass too. The folder /ftp/ in the path of a shared directory does
// not.
TEST_P(FtpLocationTest, OnlyAnFtpTypeCounts)
{
    open();
    // Set directly on the browse object, so no location dialog has to run first.
    session().objBrowse().strXmlLocatoin = QString::fromUtf8(GetParam().markup);
    EXPECT_EQ(session().IsFtpLocation(), GetParam().ftp);
    // Empty markup is an ordinary "no" and brings no message.
    EXPECT_TRUE(boxes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Markups, FtpLocationTest,
    ::testing::Values(
        FtpCase{"Ftp", "<location type=\"ftp\" name=\"x\"><url>ftp://h/</url></location>", true},
        FtpCase{"UpperCase", "<location type=\"FTP\"><url>ftp://h/</url></location>", true},
        FtpCase{"Tftp", "<location type=\"tftp\"/>", true},
        FtpCase{"TypeAfterAnotherAttribute", "<location name=\"Supplier\" type=\"ftp\"/>", true},
        FtpCase{"Sftp", "<location type=\"sftp\"><url>sftp://h:2222/in/</url></location>", true},
        FtpCase{
            "SharedDirectory", "<location type=\"networkSharedDir\"><path>/ftp/</path></location>", false},
        FtpCase{"EmptyLocation", "<LOCATION></LOCATION>", false}, FtpCase{"Nothing", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

// An unknown setup name leaves the collection empty and brings one critical message. The wording
// is fetched through resText, so the test follows the loaded resource file.
TEST_F(RecipientsTest, SetupDataWithoutAnAnswerSaysSo)
{
    open();
    session().GetSetupData(u"No such setup"_s);
    EXPECT_TRUE(session().colSetupData().isEmpty());
    ASSERT_EQ(box().shown.size(), 1u);
    EXPECT_EQ(box().shown[0].text, resText(u"MSG_NO_SERVER_RESPONCE"_s));
    EXPECT_EQ(box().shown[0].title, resText(u"MSG_EXPORT_TITLE"_s));
    EXPECT_EQ(box().shown[0].icon, MsgIcon::Critical);
}

// A file of recent recipients and what it should yield, each entry as name, type and address in
// that order.
struct RecentCase {
    const char* name;
    const char* file; // empty: no file
    std::vector<QStringList> entries;
};

void PrintTo(const RecentCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecentRecipientsReadTest : public RecipientsTest, public ::testing::WithParamInterface<RecentCase> { };

// The session's list and the To box are checked against the same expectations, because a position
// in the box stands for an entry of the list.
TEST_P(RecentRecipientsReadTest, TheListHoldsPlainTextsAndEveryEntryHasAnIcon)
{
    open(QString::fromUtf8(GetParam().file));
    const NestedList& recent = session().colBPData();
    const auto& expected = GetParam().entries;
    // Both counts must stop the test when wrong, as the loop uses them to index the expected
    // entries and the box.
    ASSERT_EQ(recent.count(), static_cast<int>(expected.size()));
    ASSERT_EQ(w().cboTo->count(), recent.count());
    // NestedList counts from 1, the box and the vector from 0: list entry 1 is compared with item
    // 0.
    for (int i = 1; i <= recent.count(); ++i) {
        const NestedList& e = recent.list(i);
        EXPECT_EQ((QStringList{e.text(1), e.text(2), e.text(3)}), expected[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(w().cboTo->itemText(i - 1), e.text(1));
        EXPECT_FALSE(w().cboTo->itemIcon(i - 1).isNull()) << "entry " << i;
    }
    // In Qt, -1 means no current item: the box is filled but nothing is chosen yet.
    EXPECT_EQ(w().cboTo->currentIndex(), -1);
}

const QString kLabel = u"Recipient"_s; // LBL_NOT_DEFIEND of the English texts

// A missing file and an empty root both give one entry, the label with the type Not_defined. An
// address field can hold two addresses parted by a blank, as for Stone Corp.
INSTANTIATE_TEST_SUITE_P(Files, RecentRecipientsReadTest,
    ::testing::Values(RecentCase{"NoFile", "", {{kLabel, u"Not_defined"_s, QString()}}},
        RecentCase{"EmptyRoot", "empty-root.xml", {{kLabel, u"Not_defined"_s, QString()}}},
        RecentCase{"TypeWrittenAsTheLabel", "old-label-type.xml",
            {{kLabel, u"Not_defined"_s, QString()},
                {u"Anna Berg"_s, u"USERS"_s, u"anna.berg@berg.example"_s}}},
        RecentCase{"EscapedTexts", "recent.xml",
            {{u"Smith & Sons"_s, u"SUPPLIER"_s, u"orders@smith-sons.example"_s},
                {u"Anna Berg"_s, u"USERS"_s, u"anna.berg@berg.example"_s},
                {u"Stone Corp"_s, u"CUSTOMER"_s, u"buyer@stone.example purchasing@stone.example"_s},
                {u"sigma works"_s, u"MANUFACTURERS"_s, u"info@sigma.example"_s}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Builds an entry in the field order the session reads: 1 name, 2 type, 3 address. The values go
// in as plain text, since escaping belongs to the save.
NestedList recentEntry(const QString& name, const QString& type, const QString& address)
{
    NestedList e;
    e.append(name);
    e.append(type);
    e.append(address);
    return e;
}

// Four entries come from recent.xml and two are inserted, which gives Smith, O'Neil, R&D, Anna
// Berg, Stone, sigma. The save keeps the first four, so the last two drop out.
TEST_F(RecipientsTest, ClosingSavesTheFirstFourRecentRecipientsEscapedOnce)
{
    open(u"recent.xml"_s);
    // Two look-ups enter their partners behind the first entry.
    session().colBPData().insert(2, recentEntry(u"R&D <Lab>"_s, u"GROUPS"_s, u"lab@rd.example"_s));
    // Position 2 again: this pushes R&D to position 3, so the later look-up stands before the
    // earlier one.
    session().colBPData().insert(
        2, recentEntry(u"O'Neil \"Tools\""_s, u"VENDORS"_s, u"tools@oneil.example"_s));
    // Closing the wizard writes the file, so it has to come before the read.
    cancelWizard();

    EXPECT_EQ(recentFile(),
        u"<RECIPIENTS>"
        "<RECIPIENT><ID>Smith &amp; Sons</ID><TYPE>SUPPLIER</TYPE>"
        "<EMAIL_ADDRESS>orders@smith-sons.example</EMAIL_ADDRESS></RECIPIENT>"
        "<RECIPIENT><ID>O&apos;Neil &quot;Tools&quot;</ID><TYPE>VENDORS</TYPE>"
        "<EMAIL_ADDRESS>tools@oneil.example</EMAIL_ADDRESS></RECIPIENT>"
        "<RECIPIENT><ID>R&amp;D &lt;Lab&gt;</ID><TYPE>GROUPS</TYPE>"
        "<EMAIL_ADDRESS>lab@rd.example</EMAIL_ADDRESS></RECIPIENT>"
        "<RECIPIENT><ID>Anna Berg</ID><TYPE>USERS</TYPE>"
        "<EMAIL_ADDRESS>anna.berg@berg.example</EMAIL_ADDRESS></RECIPIENT>"
        "</RECIPIENTS>"_s);
}

// The name is the label in the current language, while the type is the fixed key Not_defined. An
// empty address still gets its element.
TEST_F(RecipientsTest, TheNotDefinedEntryIsSavedWithItsIconKey)
{
    open();
    cancelWizard();
    EXPECT_EQ(recentFile(),
        u"<RECIPIENTS><RECIPIENT><ID>Recipient</ID><TYPE>Not_defined</TYPE><EMAIL_ADDRESS></EMAIL_ADDRESS>"
        "</RECIPIENT></RECIPIENTS>"_s);
}

// Opens the message dialog of the recipient being prepared and hands it to `fill`.
void openMessage(RecipientsTest* test, clsExport& session, const std::function<void(QDialog&)>& fill)
{
    // Queued first because ShowMessageDlg runs the dialog before it returns.
    test->dialogs().queue(fill);
    session.ShowMessageDlg(u"orders@smith-sons.example"_s, false);
}

// Follows a draft through its life: defaults at first, an edit that survives reopening, then a
// reset by adding and another by removing a recipient.
TEST_F(RecipientsTest, DefaultTextsStartEveryNewRecipientAndEditsStayUntilItIsAdded)
{
    open();
    session().PrepareMessageText();
    const QString defaultSubject = clsExport::DefaultSubject();
    auto subjectIs = [](const QString& expected) {
        // The expected text is copied into the handler, which runs after subjectIs has returned.
        // Cancel closes the dialog without storing anything, so looking does not disturb the later
        // steps.
        return [expected](QDialog& d) {
            EXPECT_EQ(control<QLineEdit>(d, "txtSubject")->text(), expected);
            press(d, "cmdCancel");
        };
    };

    openMessage(this, session(), [&](QDialog& d) {
        EXPECT_EQ(control<QLineEdit>(d, "txtSendTo")->text(), u"orders@smith-sons.example"_s);
        // The edit control parts lines with a line feed alone, strMsgMsg with carriage return and
        // line feed, so the line ends are matched before comparing.
        EXPECT_EQ(control<QPlainTextEdit>(d, "txtMessage")->toPlainText().replace(u'\n', u"\r\n"_s),
            session().strMsgMsg);
        EXPECT_EQ(control<QLineEdit>(d, "txtSubject")->text(), defaultSubject);
        control<QLineEdit>(d, "txtSubject")->setText(u"Drive & gears"_s);
        press(d, "cmdOk");
    });
    EXPECT_FALSE(session().bResetTexts());
    openMessage(this, session(), subjectIs(u"Drive & gears"_s));

    // Adding moves the draft into the entry, escapes its subject and empties the draft, so the
    // edit does not carry over to the next recipient.
    session().AddRecipient(
        u"Smith & Sons"_s, u"orders@smith-sons.example"_s, 0, u"SendToEmailMethod"_s, u"SUPPLIER"_s);
    EXPECT_EQ(entry(1).list(6).text(2), u"Drive &amp; gears"_s);
    EXPECT_TRUE(session().bResetTexts());
    EXPECT_TRUE(session().m_strMsgSubject.isEmpty());
    openMessage(this, session(), subjectIs(defaultSubject));

    // Removing a recipient also starts the next one from the defaults.
    openMessage(this, session(), [](QDialog& d) {
        control<QLineEdit>(d, "txtSubject")->setText(u"Half written"_s);
        press(d, "cmdOk");
    });
    session().RemoveRecipient(1);
    EXPECT_TRUE(session().colRecipients().isEmpty());
    openMessage(this, session(), subjectIs(defaultSubject));
    EXPECT_TRUE(dialogs().unexpected.isEmpty());
}

// Shows the dialog three times, twice for one location and once for another. The words typed by
// the user must survive, while the link inside them follows the location.
TEST_F(RecipientsTest, NotificationLinkWithAnAmpersandIsReplacedOnlyWhenTheLocationChanges)
{
    open(u"recent.xml"_s, true);
    dialogs().queue([](QDialog& d) {
        EXPECT_EQ(control<QLineEdit>(d, "txtSendTo")->text(), u"orders@smith-sons.example"_s);
        EXPECT_EQ(control<QLineEdit>(d, "txtLink")->text(), u"/srv/R&D/"_s);
        auto* message = control<QPlainTextEdit>(d, "txtMessage");
        EXPECT_TRUE(message->toPlainText().contains(u"<file:/srv/R&D/>"_s));
        // This sentence lies outside the link and has its own ampersand, so the last step can tell
        // a replaced link from a rewritten text.
        message->setPlainText(message->toPlainText() + u" Gate code 4 & 5."_s);
        press(d, "cmdOk");
    });
    session().ShowNotificationDlg(u"/srv/R&D/"_s, 1);
    const QString written = session().m_strNotiMessage;
    // Stored escaped although the dialog shows it plain. Comparing a new plain location with this
    // form directly would report a change for the very same folder.
    EXPECT_EQ(session().m_strNotiLink, u"/srv/R&amp;D/"_s);

    // The same location again: the written text stays as it is.
    dialogs().queue([&](QDialog& d) {
        // Checked while the dialog is open, before OK can write the text back.
        EXPECT_EQ(session().m_strNotiMessage, written) << "the link was taken for a changed one";
        press(d, "cmdOk");
    });
    session().ShowNotificationDlg(u"/srv/R&D/"_s, 1);
    EXPECT_EQ(session().m_strNotiMessage, written);

    // Another location: its link replaces the old one in the written text.
    dialogs().queue([](QDialog& d) {
        EXPECT_EQ(control<QLineEdit>(d, "txtLink")->text(), u"/srv/R&D 2/"_s);
        const QString text = control<QPlainTextEdit>(d, "txtMessage")->toPlainText();
        EXPECT_TRUE(text.contains(u"<file:/srv/R&D 2/>"_s)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(u" Gate code 4 & 5."_s)) << text.toStdString();
        press(d, "cmdOk");
    });
    session().ShowNotificationDlg(u"/srv/R&D 2/"_s, 1);
    // The stored text is markup, so it has to parse inside a root element; a bare ampersand from
    // the link or the typed sentence would make the load fail.
    clsXml parser;
    EXPECT_TRUE(parser.LoadText(u"<MESSAGE>"_s + session().m_strNotiMessage + u"</MESSAGE>"_s))
        << session().m_strNotiMessage.toStdString();
    EXPECT_TRUE(dialogs().unexpected.isEmpty());
}

TEST_F(RecipientsTest, CancellingTheNotificationUnchecksTheBox)
{
    open({}, true);
    typeLocation(dir().mkdir(u"out"_s));
    click(w().chkNotification);
    // Without this check, a box that had not been ticked at all would satisfy the end of the test.
    ASSERT_TRUE(w().chkNotification->isChecked());
    dialogs().queue([](QDialog& d) { press(d, "cmdCancel"); });
    session().ShowNotificationDlg(w().txtLocation->text(), 0);
    EXPECT_FALSE(w().chkNotification->isChecked());
    EXPECT_FALSE(w().cmdMessage->isEnabled());
}

// The second cell of a row marks a To member, the third a copy member, and the fourth is the name
// with a trailing blank. Dan Weiss goes to the list, A, B and C to the box, and Eve, with No
// twice, to neither.
TEST_F(RecipientsTest, TrellisMembersFillTheToListAndTheCcBox)
{
    open();
    const Table members = TableData::fromRows({{QString(), u"No"_s, u"Yes"_s, u"A "_s},
        {QString(), u"Yes"_s, u"No"_s, u"Dan Weiss "_s}, {QString(), u"No"_s, u"Yes"_s, u"B "_s},
        {QString(), u"No"_s, u"No"_s, u"Eve "_s}, {QString(), u"No"_s, u"Yes"_s, u"C "_s}});
    session().ApplyTrellisMembers(members);
    ASSERT_EQ(w().cboToTRELNET->count(), 1);
    EXPECT_EQ(w().cboToTRELNET->currentText(), u"Dan Weiss"_s);
    EXPECT_FALSE(w().cboToTRELNET->itemIcon(0).isNull());
    EXPECT_EQ(w().txtLocation->text(), u"A,B,C"_s);
}

// In "Select Names": adds the one contact whose name holds `name` to the To list.
void pickTo(QDialog& book, const QString& name)
{
    auto* search = control<QLineEdit>(book, "txtSearch");
    search->clear();
    // Typed key by key, so the dialog filters its contacts as it would for a user.
    QTest::keyClicks(search, name);
    auto* contacts = control<QTreeWidget>(book, "lstContacts");
    // A failed ASSERT leaves this helper but not the test: nothing is added then, and the caller
    // still presses OK.
    ASSERT_EQ(contacts->topLevelItemCount(), 1);
    contacts->topLevelItem(0)->setSelected(true);
    press(book, "cmdTo");
}

TEST_F(RecipientsTest, TheAddressBookAddsItsPicksToTheTypedAddresses)
{
    // The second argument matters: after a plain open() the same request ends in a message instead
    // of the address book, as the next test shows.
    open({}, true);
    dialogs().queue([](QDialog& book) {
        EXPECT_EQ(control<QListWidget>(book, "lstTo")->count(), 1); // the typed address
        pickTo(book, u"Smith"_s);
        press(book, "cmdOk");
    });
    // The typed address comes first and the pick after it, each followed by a blank, so the result
    // ends in one.
    EXPECT_EQ(session().GetAddressList(u"anna.berg@berg.example"_s),
        u"anna.berg@berg.example purchasing@smith-sons.example "_s);
    const NestedList picked = clsXml().XmlToCollection(session().objAddressList().strXml);
    ASSERT_EQ(picked.count(), 2);
    EXPECT_EQ(picked.list(2).text(2), u"Smith &amp; Sons, Purchasing"_s);
}

// The typed text comes back unchanged, down to its trailing blank, and the one message takes the
// place of the dialog.
TEST_F(RecipientsTest, WithoutAMailProfileTheTypedAddressesStay)
{
    open();
    EXPECT_EQ(session().GetAddressList(u"anna.berg@berg.example "_s), u"anna.berg@berg.example "_s);
    EXPECT_TRUE(dialogs().ran.isEmpty());
    EXPECT_EQ(boxes(), QStringList{resText(u"MSG_EMAIL_NOT_DEFINED"_s)});
}

} // namespace
} // namespace vexa

// Step 1 driven as a user drives it: the setup list, folder, FTP, web and e-mail
// recipients with their checks, the notification that must be written before Add, Remove
// down to the header row, the first-letter search, and a name and folder with "&" from
// the recent list through to the delivery and back into the file.
#include "foundation/ui/DialogTexts.h"
#include "session/RecipientsFixture.h"

#include "dialogs/clsBrowse.h"
#include "distribution/clsDistribution.h"

#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTreeView>

#include <functional>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::control;
using test::press;
using test::RecipientsTest;

// Both constants are resource keys, not the displayed words; the tests pass them through resText
// before comparing them with what a message box showed.
const QString kDirNotExists = u"MSG_DIR_NOT_EXISTS"_s;
const QString kFtpFromDialog = u"MSG_ENTER_FTP_LOCATION_FROM_DLG"_s;

// One location and its outcome. An empty message sends the test down its accepting half, where
// method is checked; with a message set, method is not read.
struct LocationCase {
    const char* name;
    // The typed location, made from the test's temporary folder.
    std::function<QString(const test::TempDir&)> typed;
    // The box's text after Add; empty: as typed.
    std::function<QString(const test::TempDir&)> afterAdd;
    QString message; // a resource key, or empty when the recipient is added
    // Compared with field 4 of the recorded recipient, even when empty: a web address and a
    // missing folder named "ftpfiles" are added with no method.
    QString method;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// LocationCase. Failures then print the case name instead of the raw bytes of the struct.
void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds GetParam to the existing fixture, so the parameterised test can still
// use open(), w(), rows() and entry().
class LocationRecipientTest : public RecipientsTest, public ::testing::WithParamInterface<LocationCase> { };

TEST_P(LocationRecipientTest, AddDecidesTheMethodOrSaysWhyNot)
{
    const LocationCase& c = GetParam();
    open();
    // typed runs once and before afterAdd, because for the existing folders it creates the folder
    // while building the path; afterAdd then merely names the same place.
    const QString typed = c.typed(dir());
    const QString expected = c.afterAdd ? c.afterAdd(dir()) : typed;
    addLocation(typed);

    if (!c.message.isEmpty()) {
        // The size is asserted because the next lines index shown[0]. Exactly one box also proves
        // that the refusal is not reported twice.
        ASSERT_EQ(box().shown.size(), 1u);
        EXPECT_EQ(box().shown[0].text, resText(c.message));
        EXPECT_EQ(box().shown[0].title, resText(u"MSG_EXPORT_TITLE"_s));
        EXPECT_EQ(box().shown[0].icon, MsgIcon::Information);
        // A refusal must leave no trace in either place: no row in the grid and no entry in the
        // session.
        EXPECT_EQ(rows(), 0);
        EXPECT_TRUE(session().colRecipients().isEmpty());
        // The text stays for correction, but a separator added by the check stays with it:
        // "//fileserver/exports" is refused and remains as "//fileserver/exports/".
        EXPECT_EQ(w().txtLocation->text(), expected);
        EXPECT_FALSE(w().cmdNext->isEnabled());
        return;
    }
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join(u'\n').toStdString();
    ASSERT_EQ(rows(), 1);
    // A recipient typed, not chosen from the list, is named by where it goes.
    const QString folderName = QFileInfo(QDir::cleanPath(expected)).fileName();
    // cleanPath has to drop a trailing separator first, since fileName of a path ending in "/" is
    // empty; ".../share/" thus gives "share". Without SaveMethod the whole location is the name.
    // The third column is empty because no notification was asked for.
    EXPECT_EQ(
        row(0), (QStringList{c.method == u"SaveMethod"_s ? folderName : expected, expected, QString()}));
    // The session list counts from 1 and the grid from 0, so row(0) and entry(1) are the same
    // recipient.
    ASSERT_EQ(session().colRecipients().count(), 1);
    EXPECT_EQ(entry(1).text(4), c.method);
    // The session keeps text escaped, with "&" as "&amp;", so a path such as "out/R&D" is compared
    // through plain, not text.
    EXPECT_EQ(plain(entry(1), 2), expected);
    // The step is ready for the next recipient.
    EXPECT_EQ(method(), 0);
    EXPECT_TRUE(w().txtLocation->text().isEmpty());
    EXPECT_FALSE(w().cmdAdd->isEnabled());
    EXPECT_TRUE(w().cmdNext->isEnabled());
    EXPECT_FALSE(w().cmdFinish->isEnabled()) << "no package name yet";
}

// Calling this creates the folder as well as naming it. A case about a missing folder must use
// d.file instead, or the folder would exist by the time Add checks it.
QString under(const test::TempDir& d, const char* name)
{
    return d.mkdir(QString::fromUtf8(name));
}

// The fields after the typed location are afterAdd, message and method. "ftpfiles" appears twice
// on purpose: as an existing folder it gets SaveMethod, while as a missing one it is added without
// a method instead of being refused like "missing". The last lambda turns the names into test
// names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Locations, LocationRecipientTest,
    ::testing::Values(LocationCase{"ExistingFolder", [](const auto& d) { return under(d, "out/R&D"); }, {},
                          {}, u"SaveMethod"_s},
        LocationCase{
            "MissingFolder", [](const auto& d) { return d.file(u"missing"_s); }, {}, kDirNotExists, {}},
        // On this system a leading "//" names the root, so the folder exists once it ends in "/".
        LocationCase{"SlashPathGetsItsSeparator", [](const auto& d) { return u"/"_s + under(d, "share"); },
            [](const auto& d) { return u"/"_s + d.file(u"share"_s) + u"/"_s; }, {}, u"SaveMethod"_s},
        LocationCase{"MissingSlashPathKeepsItsSeparator",
            [](const auto&) { return u"//fileserver/exports"_s; },
            [](const auto&) { return u"//fileserver/exports/"_s; }, kDirNotExists, {}},
        LocationCase{"BackslashPathGetsItsSeparator",
            [](const auto&) { return u"\\\\fileserver\\exports"_s; },
            [](const auto&) { return u"\\\\fileserver\\exports\\"_s; }, kDirNotExists, {}},
        LocationCase{
            "WebAddress", [](const auto&) { return u"http://www.example.com/drop"_s; }, {}, {}, QString()},
        LocationCase{"ExistingFolderNamedFtp", [](const auto& d) { return under(d, "ftpfiles"); }, {}, {},
            u"SaveMethod"_s},
        LocationCase{
            "MissingFolderNamedFtp", [](const auto& d) { return d.file(u"ftpfiles"_s); }, {}, {}, QString()},
        LocationCase{"TypedFtpAddress", [](const auto&) { return u"FTP://127.0.0.1:2121/incoming/"_s; }, {},
            kFtpFromDialog, {}},
        LocationCase{"TypedSftpAddress", [](const auto&) { return u"sftp://127.0.0.1:2222/drop/"_s; }, {},
            kFtpFromDialog, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// The position of a dialog opened from step 1: near the Message button.
QPoint expectedDialogPosition(frmExport& wizard)
{
    // Maps the button's top left corner into the wizard's own coordinates, whatever containers lie
    // between them, so that adding the wizard's position gives a screen position.
    const QPoint button = wizard.cmdMessage->mapTo(&wizard, QPoint(0, 0));
    // The offset is 100 by 50 units of 1/1440 inch, scaled by the logical resolution. The division
    // is in integers: at 96 dpi it gives 9600 / 1440 = 6 and 4800 / 1440 = 3 pixels.
    return wizard.pos() + button
        + QPoint(100 * wizard.logicalDpiX() / 1440, 50 * wizard.logicalDpiY() / 1440);
}

// Allows a total of 3 pixels over both axes, which absorbs rounding in the conversion above: being
// off by 2 and 1 passes, by 2 and 2 fails.
void expectNear(const QPoint& actual, const QPoint& expected)
{
    EXPECT_LE((actual - expected).manhattanLength(), 3)
        << actual.x() << "," << actual.y() << " != " << expected.x() << "," << expected.y();
}

TEST_F(RecipientsTest, AnFtpLocationChosenInTheDialogsIsUploadedOneTypedIsRefused)
{
    open();
    // The handlers must be queued before the click, because the dialogs run inside it. The order
    // matters too: pressing cmdLocation here opens the list, which takes the second handler before
    // cmdOK is pressed.
    dialogs().queue([&](QDialog& browse) {
        expectNear(browse.pos(), expectedDialogPosition(w()));
        press(browse, "optUrl");
        press(browse, "cmdLocation");
        press(browse, "cmdOK");
    });
    dialogs().queue([&](QDialog& list) {
        auto* grid = control<QTableWidget>(list, "FlexLocation");
        // A failed ASSERT inside a handler returns from the lambda alone, not from the test, so
        // the checks after the click still run.
        ASSERT_EQ(grid->rowCount(), 2);
        // A table receives its mouse events on the viewport, so the click goes there, at the
        // middle of the first cell in the second row.
        QTest::mouseClick(
            grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 0)).center());
        press(list, "cmdOk");
    });
    click(w().cmdLocation);
    EXPECT_EQ(dialogs().ran, (QStringList{u"frmBrowse"_s, u"frmLocation"_s}));
    ASSERT_EQ(w().txtLocation->text(), u"ftp://127.0.0.1:2121/incoming/"_s);

    click(w().cmdAdd);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join(u'\n').toStdString();
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(entry(1).text(4), u"UploadToFtpMethod"_s);
    // Field 8 is a nested list with the details of the chosen location, which a typed address
    // could not supply; this is what separates the two ways of entering it.
    const NestedList& location = entry(1).list(8);
    EXPECT_EQ(plain(location, 1), u"ftp://127.0.0.1:2121/incoming/"_s);
    EXPECT_EQ(plain(location, 2), u"supplier"_s);

    // The chosen location served one recipient; the same address typed is refused.
    addLocation(u"ftp://127.0.0.1:2121/incoming/"_s);
    // No box had been shown before this Add, so the whole list can be compared. The first
    // recipient must survive the refusal of the second.
    EXPECT_EQ(boxes(), QStringList{resText(kFtpFromDialog)});
    EXPECT_EQ(rows(), 1);
}

// The server's list with an S3 location third, its fields in an order of their own.
void listWithS3(test::ServerFixture& server, const QString& bucket)
{
    // Replaces the server's list as a whole, so it must be called before the location dialog asks
    // for it. A failed ASSERT here leaves this helper but not the calling test.
    QFile file(server.dataPath(u"locations.xml"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bucket name goes in at %1. The description is escaped for XML, so "Rolltec &amp; Co
    // bucket" must arrive as "Rolltec & Co bucket".
    file.write(
        u"<xml><location type=\"networkSharedDir\"><path>/srv/share/</path><desc>Share</desc></location>"
        "<location type=\"ftp\"><url>ftp://127.0.0.1:2121/in/</url><user>u</user><password>p</password>"
        "<desc>Drop box</desc></location><location type=\"s3\" name=\"Rolltec\">"
        "<desc>Rolltec &amp; Co bucket</desc><url>https://s3.rolltec.example</url><bucket>%1</bucket>"
        "<accesskey>AKIA1</accesskey><addressing>virtual-host</addressing></location></xml>"_s.arg(bucket)
            .toUtf8());
}

// Queues the two dialogs but opens nothing; the caller still has to click cmdLocation. The row
// counts from 0, so 2 takes the S3 entry, third in the list.
void takeLocationRow(test::FakeDialogRunner& dialogs, int row)
{
    dialogs.queue([](QDialog& browse) {
        press(browse, "optUrl");
        press(browse, "cmdLocation");
        press(browse, "cmdOK");
    });
    // The row is captured by value because the handler runs after this function has returned.
    dialogs.queue([row](QDialog& list) {
        auto* grid = control<QTableWidget>(list, "FlexLocation");
        // Without this check a row that does not exist would give an empty rectangle, and the
        // click would land somewhere unrelated.
        ASSERT_GT(grid->rowCount(), row);
        QTest::mouseClick(
            grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 0)).center());
        press(list, "cmdOk");
    });
}

TEST_F(RecipientsTest, AnS3LocationChosenInTheListIsARecipientOfItsOwnOneTypedIsNot)
{
    listWithS3(server(), u"rolltec-drop"_s);
    open();
    takeLocationRow(dialogs(), 2);
    click(w().cmdLocation);
    ASSERT_EQ(w().txtLocation->text(), u"https://s3.rolltec.example"_s);

    click(w().cmdAdd);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join(u'\n').toStdString();
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(row(0)[1], u"https://s3.rolltec.example"_s);
    EXPECT_EQ(entry(1).text(4), u"UploadToS3Method"_s);
    EXPECT_EQ(plain(entry(1), 2), u"https://s3.rolltec.example"_s);
    // The location's fields in their fixed places, whatever order the server wrote them in.
    const NestedList& location = entry(1).list(8);
    // The loop below reads fields 1 to 9, so the count has to be certain first.
    ASSERT_EQ(location.count(), 9);
    // The description comes first in the XML but ninth here. "us-east-1" and "7" do not occur in
    // the XML at all: they are the values expected when the server leaves those fields out. The
    // list counts from 1 and this array from 0, hence i - 1.
    const QStringList fields{u"https://s3.rolltec.example"_s, u"rolltec-drop"_s, QString(), u"us-east-1"_s,
        u"virtual-host"_s, u"AKIA1"_s, QString(), u"7"_s, u"Rolltec & Co bucket"_s};
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(plain(location, i), fields[i - 1]) << i;

    // The address typed by hand is no S3 location, nor a folder.
    addLocation(u"https://s3.rolltec.example"_s);
    // Unlike the http address in the table of locations, this https one ends in the check for a
    // folder, so the message is the one for a missing directory.
    EXPECT_EQ(boxes(), QStringList{resText(kDirNotExists)});
    EXPECT_EQ(rows(), 1);
}

TEST_F(RecipientsTest, AnS3LocationThatCannotBeUsedIsRefusedAtAddAndSaysWhy)
{
    // Capital letters and underscores are not allowed in an S3 bucket name, so the location can be
    // listed and chosen but not used.
    listWithS3(server(), u"Not_A_Bucket"_s);
    open();
    takeLocationRow(dialogs(), 2);
    click(w().cmdLocation);

    click(w().cmdAdd);
    // A count of one after both clicks shows that choosing the location raised no message; the
    // refusal comes at Add.
    ASSERT_EQ(box().shown.size(), 1u);
    // section cuts the resource text at its first "%", leaving the fixed words before the
    // placeholder. The inserted reason is checked separately through the bucket name.
    EXPECT_TRUE(box().shown[0].text.startsWith(resText(u"MSG_S3_LOCATION_UNUSABLE"_s).section(u'%', 0, 0)))
        << box().shown[0].text.toStdString();
    EXPECT_TRUE(box().shown[0].text.contains(u"Not_A_Bucket"_s)) << box().shown[0].text.toStdString();
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(session().colRecipients().isEmpty());
}

TEST_F(RecipientsTest, TheBrowserFillsTheBoxAndCancelGivesItsLastChoiceAgain)
{
    const QString folder = dir().mkdir(u"picked"_s);
    open();
    dialogs().queue([&](QDialog& browse) {
        press(browse, "optUrl");
        auto* url = control<QLineEdit>(browse, "txtUrl");
        url->setText(folder);
        press(browse, "cmdOK");
    });
    click(w().cmdLocation);
    EXPECT_EQ(w().txtLocation->text(), folder);
    // Cancel returns what the last OK chose.
    typeLocation(u"/typed/by/hand"_s);
    // The hand-typed path is deliberately different from the picked folder, so finding the folder
    // again proves that Cancel overwrote the box instead of leaving it alone.
    dialogs().queue([](QDialog& browse) { press(browse, "cmdCancel"); });
    click(w().cmdLocation);
    EXPECT_EQ(w().txtLocation->text(), folder);
}

struct EmailCase {
    const char* name;
    QString addresses;
    // Holds the offending addresses, not whole messages; the test appends the common text to each
    // and expects one box per entry.
    QStringList messages; // empty: added
};

void PrintTo(const EmailCase& c, std::ostream* os)
{
    *os << c.name;
}

class EmailRecipientTest : public RecipientsTest, public ::testing::WithParamInterface<EmailCase> { };

TEST_P(EmailRecipientTest, AddressesAreCheckedAtAdd)
{
    // The second argument supplies the mail profile. Without it the switch to method 1 would be
    // refused, as WithoutAMailProfileEmailAndNotificationAreRefused shows.
    open(u"recent.xml"_s, true);
    chooseMethod(1);
    ASSERT_EQ(method(), 1);
    // The label carries a "&" for its keyboard shortcut, which has to be removed before comparing
    // it with the resource text.
    EXPECT_EQ(vexa::ui::withoutMnemonic(w().lblLocation->text()), resText(u"LBL_LOCATOIN_SEND"_s));
    EXPECT_EQ(w().txtLocation->text(), u"orders@smith-sons.example"_s) << "the first recent recipient's";
    EXPECT_FALSE(w().chkNotification->isEnabled());
    EXPECT_TRUE(w().cmdMessage->isEnabled());

    // Choosing Stone Corp fills in its addresses, and addLocation then overwrites them. The name
    // and type of the chosen recipient are still expected in the row and the record below.
    chooseFromList(w().cboTo, 2);
    EXPECT_EQ(w().txtLocation->text(), u"buyer@stone.example purchasing@stone.example"_s);
    addLocation(GetParam().addresses);

    QStringList expected;
    for (const QString& m : GetParam().messages)
        expected << m + u"  "_s + resText(u"MSG_NOT_VALID_EMAIL_ADDERSS"_s);
    EXPECT_EQ(boxes(), expected);
    if (!expected.isEmpty()) {
        // One bad address refuses the recipient as a whole, and the step stays on the e-mail
        // method so that the input can be corrected.
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(method(), 1);
        return;
    }
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(row(0), (QStringList{u"Stone Corp"_s, GetParam().addresses, QString()}));
    EXPECT_FALSE(w().FlexRecipients->model()->index(0, 0).data(Qt::DecorationRole).isNull());
    const NestedList& recipient = entry(1);
    EXPECT_EQ(recipient.text(4), u"SendToEmailMethod"_s);
    EXPECT_EQ(recipient.text(9), u"CUSTOMER"_s);
    // Field 6 holds the mail for an e-mail recipient, while a notification goes in field 7. The
    // message dialog was never opened here, so subject, size and body must be the defaults.
    const NestedList& message = recipient.list(6);
    EXPECT_EQ(plain(message, 1), GetParam().addresses);
    EXPECT_EQ(plain(message, 2), clsExport::DefaultSubject());
    EXPECT_EQ(plain(message, 3), clsExport::DefaultSize());
    EXPECT_EQ(plain(message, 5), clsExport::DefaultMessageBody());
    EXPECT_EQ(method(), 0) << "every Add returns to the location method";
}

INSTANTIATE_TEST_SUITE_P(Addresses, EmailRecipientTest,
    ::testing::Values(EmailCase{"SevenCharacters", u"ab@c.de"_s, {}},
        EmailCase{"SixCharacters", u"a@b.cd"_s, {u"a@b.cd"_s}},
        EmailCase{"Two", u"buyer@stone.example o&m@stone.example"_s, {}},
        EmailCase{"OneOfTwoWithoutAtSign", u"buyer@stone.example purchasing"_s, {u"purchasing"_s}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RecipientsTest, TheMessageIsMailedToTheAddressesAddedEvenWhenEditedAfterwards)
{
    open(u"recent.xml"_s, true);
    chooseMethod(1);
    dialogs().queue([](QDialog& d) {
        EXPECT_EQ(control<QLineEdit>(d, "txtSendTo")->text(), u"orders@smith-sons.example"_s);
        control<QLineEdit>(d, "txtSubject")->setText(u"Gears & shafts"_s);
        press(d, "cmdOk");
    });
    click(w().cmdMessage);
    // The addresses are changed after the message was confirmed with one address in it. The mail
    // must follow the box at Add, while the subject from the dialog is kept.
    addLocation(u"orders@smith-sons.example sales@smith-sons.example"_s);
    ASSERT_EQ(rows(), 1);
    const NestedList& message = entry(1).list(6);
    EXPECT_EQ(plain(message, 1), u"orders@smith-sons.example sales@smith-sons.example"_s);
    // Read with text to see the stored form: the subject typed with a plain "&" is kept escaped.
    EXPECT_EQ(message.text(2), u"Gears &amp; shafts"_s);
}

TEST_F(RecipientsTest, WithoutAMailProfileEmailAndNotificationAreRefused)
{
    open();
    chooseMethod(1);
    ASSERT_EQ(box().shown.size(), 1u);
    EXPECT_EQ(box().shown[0].text, resText(u"MSG_EMAIL_NOT_DEFINED"_s));
    EXPECT_EQ(box().shown[0].icon, MsgIcon::Information);
    // The refused switch has to be undone completely, so the selected method and the label are
    // both checked for being back at the location method.
    EXPECT_EQ(method(), 0);
    EXPECT_EQ(vexa::ui::withoutMnemonic(w().lblLocation->text()), resText(u"LBL_LOCATOIN_SAVE"_s));

    // Clears the first refusal, so that the list compared below holds the box raised by the
    // notification alone.
    forgetBoxes();
    click(w().chkNotification);
    EXPECT_EQ(boxes(), QStringList{resText(u"MSG_EMAIL_NOT_DEFINED"_s)});
    EXPECT_FALSE(w().chkNotification->isChecked());
    EXPECT_TRUE(w().optMethod[0]->hasFocus());
}

TEST_F(RecipientsTest, ANotificationMustBeWrittenBeforeTheRecipientIsAdded)
{
    open(u"recent.xml"_s, true);
    const QString folder = dir().mkdir(u"out/R&D"_s);
    typeLocation(folder);
    chooseFromList(w().cboTo, 2); // Stone Corp
    EXPECT_EQ(w().txtLocation->text(), folder) << "under the location method a choice fills no address";

    click(w().chkNotification);
    ASSERT_TRUE(w().chkNotification->isChecked());
    EXPECT_TRUE(w().cmdMessage->isEnabled());
    // A ticked notification with no text blocks Add, although the location by itself would do.
    EXPECT_FALSE(w().cmdAdd->isEnabled());
    // Changing the location makes the step decide about Add again, and that decision must still
    // respect the unwritten notification.
    typeLocation(folder + u"/"_s);
    EXPECT_FALSE(w().cmdAdd->isEnabled()) << "still not written";
    typeLocation(folder);

    // Cancelled: the notification is dropped.
    dialogs().queue([&](QDialog& d) {
        expectNear(d.pos(), expectedDialogPosition(w()));
        // The addresses come from the recipient chosen in the list, even though under the location
        // method they were never put into the box.
        EXPECT_EQ(
            control<QLineEdit>(d, "txtSendTo")->text(), u"buyer@stone.example purchasing@stone.example"_s);
        EXPECT_EQ(control<QLineEdit>(d, "txtLink")->text(), folder);
        EXPECT_TRUE(
            control<QPlainTextEdit>(d, "txtMessage")->toPlainText().contains(u"<file:"_s + folder + u">"_s));
        press(d, "cmdCancel");
    });
    click(w().cmdMessage);
    // Dropping the notification also lifts its hold on Add, because the recipient is then complete
    // without it.
    EXPECT_FALSE(w().chkNotification->isChecked());
    EXPECT_FALSE(w().cmdMessage->isEnabled());
    EXPECT_TRUE(w().cmdAdd->isEnabled());

    // Written: Add becomes possible.
    click(w().chkNotification);
    dialogs().queue([](QDialog& d) {
        control<QLineEdit>(d, "txtSendTo")->setText(u"o&m@stone.example"_s);
        press(d, "cmdOk");
    });
    click(w().cmdMessage);
    EXPECT_TRUE(w().chkNotification->isChecked());
    ASSERT_TRUE(w().cmdAdd->isEnabled());
    click(w().cmdAdd);

    ASSERT_EQ(rows(), 1);
    // The third column reports the notification, and is empty for recipients added without one.
    EXPECT_EQ(row(0), (QStringList{u"Stone Corp"_s, folder, resText(u"YES"_s)}));
    const NestedList& recipient = entry(1);
    EXPECT_EQ(recipient.text(3), u"1"_s);
    EXPECT_EQ(recipient.text(4), u"SaveMethod"_s);
    EXPECT_EQ(recipient.text(9), u"CUSTOMER"_s) << "the type of the recipient chosen";
    // In this list field 1 holds the addresses, field 3 the link and field 4 the body. The address
    // is the one typed in the dialog, not those it was opened with.
    const NestedList& notification = recipient.list(7);
    EXPECT_EQ(plain(notification, 1), u"o&m@stone.example"_s);
    EXPECT_EQ(plain(notification, 3), folder);
    EXPECT_TRUE(plain(notification, 4).contains(u"<file:"_s + folder + u">"_s));
    // Add clears the notification and the chosen name, so neither carries over to the next
    // recipient.
    EXPECT_FALSE(w().chkNotification->isChecked());
    EXPECT_FALSE(w().cmdMessage->isEnabled());
    EXPECT_EQ(w().cboTo->currentIndex(), -1);
    EXPECT_TRUE(dialogs().unexpected.isEmpty());
}

TEST_F(RecipientsTest, ANotificationWrittenBeforeTheLocationChangedLinksTheLocationAdded)
{
    open({}, true);
    const QString first = dir().mkdir(u"first"_s);
    const QString second = dir().mkdir(u"second & last"_s);
    typeLocation(first);
    click(w().chkNotification);
    dialogs().queue([](QDialog& d) {
        control<QLineEdit>(d, "txtSendTo")->setText(u"buyer@stone.example"_s);
        press(d, "cmdOk");
    });
    click(w().cmdMessage);
    // The notification was written while the box held the first folder. Add must bring both its
    // link field and the link inside the body up to date, and the "&" in the new name must survive
    // that.
    typeLocation(second);
    click(w().cmdAdd);
    ASSERT_EQ(rows(), 1);
    const NestedList& notification = entry(1).list(7);
    EXPECT_EQ(plain(notification, 3), second);
    EXPECT_TRUE(plain(notification, 4).contains(u"<file:"_s + second + u">"_s))
        << plain(notification, 4).toStdString();
    // Finding the new link is not enough: the old folder must be gone from the body, or the
    // message would point to two places.
    EXPECT_FALSE(plain(notification, 4).contains(first));
}

TEST_F(RecipientsTest, ARecipientTheSessionCannotRecordGetsNoRowAndTheInputStays)
{
    open();
    const QString folder = dir().mkdir(u"out"_s);
    typeLocation(folder);
    // A location description that is not well-formed, as a broken server might send it.
    session().objBrowse().strXmlLocatoin = u"<location type=\"networkSharedDir\"><path>/srv/</location>"_s;
    click(w().cmdAdd);
    ASSERT_EQ(box().shown.size(), 1u);
    // The failure reaches the user as a message naming the routine, and the wizard must remain
    // usable afterwards.
    EXPECT_TRUE(box().shown[0].text.contains(u"clsExport:AddRecipient"_s))
        << box().shown[0].text.toStdString();
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(session().colRecipients().isEmpty());
    EXPECT_EQ(w().txtLocation->text(), folder);
    EXPECT_FALSE(w().cmdNext->isEnabled());

    // The next Add works with the location reset.
    session().objBrowse().ResetLocation();
    forgetBoxes();
    click(w().cmdAdd);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(session().colRecipients().count(), 1);
}

TEST_F(RecipientsTest, RemoveKeepsGridAndSessionInStepDownToTheHeaderRow)
{
    open();
    // With a package name given, Finish depends on the recipients alone, so its state can be
    // followed as they are removed.
    w().txtPackageName->setText(u"Conveyor"_s);
    const QString folders[] = {dir().mkdir(u"a"_s), dir().mkdir(u"b"_s), dir().mkdir(u"c"_s)};
    for (const QString& folder : folders)
        addLocation(folder);
    ASSERT_EQ(rows(), 3);
    EXPECT_TRUE(w().cmdNext->isEnabled());
    EXPECT_TRUE(w().cmdFinish->isEnabled());
    EXPECT_FALSE(w().cmdRemove->isEnabled());

    // Compares the location column of the grid with field 2 of the session entries, in order, and
    // returns the grid's version. It uses EXPECT because ASSERT needs a function that returns
    // void.
    auto locations = [&] {
        QStringList grid;
        QStringList recorded;
        for (int r = 0; r < rows(); ++r)
            grid << row(r)[1];
        for (int n = 1; n <= session().colRecipients().count(); ++n)
            recorded << plain(entry(n), 2);
        EXPECT_EQ(grid, recorded);
        return grid;
    };
    // These are row numbers at the moment of each removal. From a, b, c, removing row 1 leaves a,
    // c; row 0 then leaves c; row 0 again leaves nothing.
    const int order[] = {1, 0, 0};
    const QStringList after[] = {{folders[0], folders[2]}, {folders[2]}, {}};
    for (int step = 0; step < 3; ++step) {
        // A row has to be clicked before every removal, as Remove is available only with a row
        // selected.
        QTest::mouseClick(w().FlexRecipients->viewport(), Qt::LeftButton, {}, cell(order[step], 1).center());
        ASSERT_TRUE(w().cmdRemove->isEnabled());
        click(w().cmdRemove);
        EXPECT_EQ(locations(), after[step]);
    }
    EXPECT_FALSE(w().cmdRemove->isEnabled());
    EXPECT_FALSE(w().cmdNext->isEnabled());
    EXPECT_FALSE(w().cmdFinish->isEnabled());
    EXPECT_TRUE(session().bResetTexts());
}

TEST_F(RecipientsTest, TypingALetterCyclesThroughTheRecipientsBeginningWithIt)
{
    open(u"recent.xml"_s, true);
    // Under the location method a choice fills no address, so the e-mail method is needed for the
    // check of the box at the end.
    chooseMethod(1);
    w().cboTo->setFocus();
    struct Press {
        char key;
        int index;
    };
    // Smith & Sons, Anna Berg, Stone Corp, sigma works
    const Press presses[] = {{'s', 0}, {'S', 2}, {'s', 3}, {'s', 0}, {'x', 0}, {'a', 1}, {'S', 2}};
    // The search goes on from the current entry, ignores case and wraps round: "s" moves from 0 to
    // 2, 3 and back to 0. "x" matches nothing and leaves 0 selected, "a" goes to 1, and "S" from
    // there finds 2.
    for (const Press& p : presses) {
        QTest::keyClicks(w().cboTo, QString(QChar::fromLatin1(p.key)));
        EXPECT_EQ(w().cboTo->currentIndex(), p.index) << p.key;
    }
    // The entry chosen by keyboard serves as one chosen by the mouse.
    EXPECT_EQ(w().txtLocation->text(), u"buyer@stone.example purchasing@stone.example"_s);
    // This member counts from 1, whereas currentIndex counts from 0: the entry at index 2 is item
    // 3.
    EXPECT_EQ(w().m_intSelectedItem, 3);
}

// The "..." beside a typed folder opens the browser there, not at the program's folder.
TEST_F(RecipientsTest, TheLocationButtonOpensTheBrowserAtTheTypedFolder)
{
    open();
    // The canonical form resolves symbolic links, which the temporary folder's path may contain,
    // so the comparison with the tree's path does not fail over two spellings of one folder.
    const QString typed = QDir(dir().mkdir(u"typed/engineering share"_s)).canonicalPath();
    typeLocation(typed);
    QString shown;
    m_session.seams.dialogs->queue([&](QDialog& browser) {
        const auto* tree = browser.findChild<QTreeView*>(u"Dir1"_s);
        ASSERT_NE(tree, nullptr);
        const auto* folders = qobject_cast<const QFileSystemModel*>(tree->model());
        ASSERT_NE(folders, nullptr);
        // The path is copied out while the dialog is still open; the comparison follows the click,
        // once the handler has run.
        shown = folders->filePath(tree->currentIndex());
        browser.reject();
    });
    click(w().cmdLocation);
    EXPECT_EQ(shown, typed);
}

// Counts the logged requests since the server started, including any made while the wizard opened.
// Callers therefore take a count beforehand and compare the difference.
int setupRequests(const test::ServerFixture& server)
{
    int n = 0;
    for (const QString& line : server.log())
        n += line.contains(u"SetupData"_s) ? 1 : 0;
    return n;
}

// Reads the first column from top to bottom, so comparisons cover the order of the file types as
// well as their values.
QStringList fileTypes(const QTableWidget* grid)
{
    QStringList types;
    for (int r = 0; r < grid->rowCount(); ++r)
        types << grid->item(r, 0)->text();
    return types;
}

TEST_F(RecipientsTest, TheSetupIsChosenFromTheListAndAppliedWhenTheListIsLeft)
{
    open();
    QComboBox* setups = w().cboSetup;
    ASSERT_EQ(setups->currentText(), u"Release"_s);
    EXPECT_FALSE(w().chkFormat[1]->isChecked());
    const int before = setupRequests(*m_session.server);

    setups->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(setups, u"Dr"_s);
    EXPECT_EQ(setups->currentText(), u"Release"_s) << "typed keys are discarded";
    // The arrow key changes the selection, but the setup is applied when focus leaves the list, so
    // the request is counted after the Tab that follows.
    QTest::keyClick(setups, Qt::Key_Down);
    ASSERT_EQ(setups->currentText(), u"Drawings"_s);
    QTest::keyClick(setups, Qt::Key_Tab);
    // Exactly one more request: neither the discarded letters nor leaving the list may cause a
    // second.
    EXPECT_EQ(setupRequests(*m_session.server), before + 1);
    EXPECT_TRUE(w().chkFormat[1]->isChecked());
    EXPECT_EQ(fileTypes(w().FlexFileTypes), (QStringList{u"*.dxf"_s, u"*.*"_s}));

    // Back to the first setup: its file types; a format already ticked stays ticked.
    setups->setFocus(Qt::TabFocusReason);
    QTest::keyClick(setups, Qt::Key_Up);
    QTest::keyClick(setups, Qt::Key_Tab);
    // The first setup had left this format unticked at opening, so the tick can only have remained
    // from the second setup.
    EXPECT_TRUE(w().chkFormat[1]->isChecked());
    EXPECT_EQ(fileTypes(w().FlexFileTypes), (QStringList{u"*.pdf"_s, u"*.stp"_s, u"*.*"_s}));
    // Leaving it again unchanged asks nothing.
    const int applied = setupRequests(*m_session.server);
    setups->setFocus(Qt::TabFocusReason);
    QTest::keyClick(setups, Qt::Key_Tab);
    EXPECT_EQ(setupRequests(*m_session.server), applied);
}

TEST_F(RecipientsTest, ANameAndAFolderWithAnAmpersandGoFromTheListToTheDeliveryAndBack)
{
    open(u"recent.xml"_s);
    ASSERT_EQ(w().cboTo->itemText(0), u"Smith & Sons"_s);
    const QString folder = dir().mkdir(u"out/R&D"_s);
    chooseFromList(w().cboTo, 0);
    addLocation(folder);

    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(row(0), (QStringList{u"Smith & Sons"_s, folder, QString()}));
    const NestedList& recipient = entry(1);
    ASSERT_EQ(recipient.count(), 9);
    EXPECT_EQ(plain(recipient, 1), u"Smith & Sons"_s);
    EXPECT_EQ(plain(recipient, 2), folder);
    EXPECT_EQ(recipient.text(9), u"SUPPLIER"_s);

    // The distribution receives the folder and the package name separately, and the folder is
    // passed with its closing separator.
    const QString packageDir = dir().mkdir(u"package"_s) + u"/"_s;
    dir().write(u"package/Conveyor.zip"_s, "PK\x03\x04 the package");
    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Conveyor"_s, session().colRecipients());
    EXPECT_EQ(processState().intDistributionStatus, 0) << boxes().join(u'\n').toStdString();
    // The comparison sits inside EXPECT_TRUE so that a failure does not print the binary content.
    // The bytes must match exactly, control characters included.
    EXPECT_TRUE(test::readAll(folder + u"/Conveyor.zip"_s) == QByteArray("PK\x03\x04 the package"));

    // Closing the wizard comes before reading the file, as the recent list is checked in the form
    // it has after the wizard has ended.
    cancelWizard();
    const QString saved = recentFile();
    EXPECT_TRUE(saved.contains(u"<ID>Smith &amp; Sons</ID>"_s)) << saved.toStdString();
    // Escaping text that is already escaped would turn "&amp;" into "&amp;amp;", and the name
    // would then grow with every save.
    EXPECT_FALSE(saved.contains(u"&amp;amp;"_s));

    forgetBoxes();
    // The pointer must be replaced by the new wizard before w() is used again, since the first one
    // has been closed.
    wizard = m_session.showExport(u"SELECTED"_s);
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(w().cboTo->itemText(0), u"Smith & Sons"_s);
}

} // namespace
} // namespace vexa

/*
 * Sends mail through clsMAPI to a local SMTP fixture and compares what the fixture received, or
 * the reason returned, with the expected text. The helpers turn plain texts into the XML fragment
 * and parsed NestedList that the send calls take, and read an address list back as decoded
 * triples. MailSessionTest owns the server, the temporary profiles file and the environment
 * variable that points to it, and the dialog and German fixtures build on it. A profiles file must
 * be in place before an object logs on, and a dialog script must be queued before ShowAddressBook
 * runs it. The clsMAPITest cases need no session and call static functions directly.
 */
#include "mail/clsMAPI.h"
#include "foundation/ProcessState.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/DialogTexts.h"
#include "support/FakeSeams.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace vexa;
using namespace Qt::StringLiterals;
using modGlobal::EncodeXmlText;

namespace {

// The defaults make a sendable record apart from its recipients, so a test sets just the fields it
// is about. The msg fields feed SendPackageMail and the noti fields SendNotification; a record
// carries both groups at once.
struct RecordTexts {
    QString to = u"Smith & Sons"_s;
    QString addressList; // a finished ADDRESS_LIST text; empty for none
    QString msgAddresses;
    QString msgSubject = u"[PACKAGE]"_s;
    QString msgBody = u"Dear [RECIPIENT]"_s;
    QString notiAddresses;
    QString notiSubject = u"[PACKAGE]"_s;
    QString notiBody = u"Dear [RECIPIENT]"_s;
};

// A recipient entry as the session builds it: texts typed in the dialogs are escaped
// there, the rest by the fragment builder.
NestedList record(const RecordTexts& t)
{
    clsXml x;
    // An empty list still has to be passed as list markup, so InitAddressList supplies it. A given
    // text replaces strXml as it stands and must already be closed.
    if (t.addressList.isEmpty())
        x.InitAddressList();
    else
        x.strXml = t.addressList;
    // The recipient name and the typed addresses go in unescaped, while subjects, bodies and the
    // archive path are encoded first. Encoding the name here as well would escape it twice, and
    // "Smith & Sons" would reach the mail as "Smith &amp; Sons".
    const QString fragment = x.BuildRecipientXml(t.to, u"bob@customer.example"_s, u"1"_s,
        u"SendToEmailMethod"_s, x.strXml, u"<LOCATION></LOCATION>"_s, u"USERS"_s, t.notiAddresses,
        EncodeXmlText(t.notiSubject), EncodeXmlText(u"/srv/exports/R&D/pkg.zip"_s), EncodeXmlText(t.notiBody),
        t.msgAddresses, EncodeXmlText(t.msgSubject), u"10"_s, EncodeXmlText(t.msgBody));
    return x.XmlToCollection(fragment);
}

// Each entry is kind, display name and address. The kind keeps its trailing space, as in "To ",
// and the tests expect it back in that form.
QString addressList(const std::vector<std::array<QString, 3>>& entries)
{
    clsXml x;
    for (const auto& e : entries)
        x.AddAddress(e[0], e[1], e[2]);
    // The closing call must follow the last AddAddress; the text is a finished list from then on.
    x.CloseAddressList();
    return x.strXml;
}

NestedList parsedList(const QString& strXml)
{
    clsXml x;
    return x.XmlToCollection(strXml);
}

// Turns a list back into kind, name and address so that tests compare values and not markup. The
// parsed fields are still XML-encoded, hence the decoding: "R&amp;D" in the list comes out as
// "R&D".
std::vector<std::array<QString, 3>> entriesOf(const QString& strXml)
{
    std::vector<std::array<QString, 3>> out;
    const NestedList list = parsedList(strXml);
    // NestedList counts from 1, so the loop runs up to and including count().
    for (int i = 1; i <= list.count(); ++i) {
        const NestedList& e = list.list(i);
        out.push_back({modGlobal::DecodeXmlText(e.text(1)), modGlobal::DecodeXmlText(e.text(2)),
            modGlobal::DecodeXmlText(e.text(3))});
    }
    return out;
}

// Gives an expected text the CRLF line ends that mail uses on the wire.
QString crlf(const QString& text)
{
    QString t = text;
    // Existing CRLF pairs are reduced to LF first. Without this step "a\r\nb" would become
    // "a\r\r\nb" in the second replacement.
    t.replace(u"\r\n"_s, u"\n"_s);
    return t.replace(u"\n"_s, u"\r\n"_s);
}

class MailSessionTest : public ::testing::Test {
public:
    // Checks that the server runs before anything else, then sets the texts the mail code looks
    // up: the three placeholder markers and the message shown when no profile is found. It ends
    // with a profiles file whose default is the working profile "Work".
    void SetUp() override
    {
        ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
        auto& texts = processState().resourceTexts;
        texts.setText(u"DLG_BP_NAME"_s, u"[RECIPIENT]"_s);
        texts.setText(u"DLG_USER_NAME"_s, u"[SENDER]"_s);
        texts.setText(u"DLG_PACKAGE_NAME"_s, u"[PACKAGE]"_s);
        texts.setText(u"MSG_EMAIL_NOT_DEFINED"_s, u"No default mail profile is set up."_s);
        texts.setText(u"MSG_EXPORT_TITLE"_s, u"VexaExport"_s);
        writeProfiles(u"Work"_s, {work()});
    }

    // Builds a profile that points to the fixture's server and takes its address book from the
    // contacts file. The name "Demo Sender" is what [SENDER] turns into in the bodies.
    QString work(const QString& name = u"Work"_s) const
    {
        return smtp.profileXml(
            name, u"sender@vexa.example"_s, u"Demo Sender"_s, test::dataFile(u"mail/contacts.vcf"_s));
    }
    // Overwrites the one file named by the environment variable. An object that has already logged
    // on keeps its profile, so call this before the object under test is used.
    void writeProfiles(const QString& defaultProfile, const QStringList& profiles)
    {
        ASSERT_FALSE(test::SmtpFixture::writeProfiles(profilesPath, defaultProfile, profiles).isEmpty());
    }

    test::SeamFixture seams;
    test::SmtpFixture smtp{[] {
        test::SmtpFixture::Options o;
        o.reject = {u"gone@customer.example"_s};
        return o;
    }()};
    // The order of these three members matters: members are initialised as declared, profilesPath
    // needs dir, and profilesVar needs profilesPath.
    test::TempDir dir;
    QString profilesPath = dir.file(u"mail-profiles.xml"_s);
    test::ScopedEnv profilesVar{"VEXA_MAIL_PROFILES", profilesPath};
};

} // namespace

TEST_F(MailSessionTest, PackageMailCarriesTheArchiveToEveryRecipientWithPlaceholdersReplaced)
{
    // The fixed seed gives the same 300000 bytes in each run. Random bytes bring line ends, zeros
    // and values above 127 into the attachment, so a transfer that treats it as text would change
    // it.
    QRandomGenerator gen(42);
    QByteArray zip(300000, Qt::Uninitialized);
    for (char& c : zip)
        c = char(gen.generate() & 0xFF);
    const QString zipPath = dir.write(u"temp/ExportedPackage/ASM-1000 Drive.zip"_s, zip);

    RecordTexts t;
    // The name holds a literal "&amp;" beside a bare "&". It must arrive unchanged, which shows
    // that encoding and decoding are paired: one decoding too many would turn it into "&".
    t.to = u"R&D <Team> &amp; Co"_s;
    // The second address of a contact with two: the address picked must be the one sent to.
    t.addressList = addressList({{u"To "_s, u"Anna Berg"_s, u"anna@home.example"_s},
        {u"Cc "_s, u"Smith & Sons, Purchasing"_s, u"purchasing@smith-sons.example"_s},
        {u"Bcc "_s, u"Bob Stone"_s, u"bob.stone@customer.example"_s}});
    // Two spaces separate the addresses, so splitting leaves a space before the second one, which
    // must not hinder the match. That address is also in the list as a To entry and must be mailed
    // once.
    t.msgAddresses = u"juergen.maier@supplier.example  anna@home.example "_s;
    // The marker occurs twice, so replacing the first occurrence alone would fail. The dash and
    // the angle brackets have to survive the header encoding too.
    t.msgSubject = u"[PACKAGE] – Paket & Co <[PACKAGE]>"_s;
    t.msgBody = u"Dear [RECIPIENT],\r\nplease find the package attached.\r\nBest regards,\r\n[SENDER]."_s;

    clsMAPI mapi;
    // No LogonSession call comes first: sending logs on by itself when the object has no session
    // yet.
    const MailResult r = mapi.SendPackageMail(record(t), zipPath, u"ASM-1000 Drive"_s);
    ASSERT_TRUE(r.accepted) << r.reason.toStdString();
    EXPECT_TRUE(r.reason.isEmpty());
    EXPECT_TRUE(seams.box->shown.empty());

    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    const test::ReceivedMail& got = mails[0];
    EXPECT_TRUE(got.defects.isEmpty()) << got.defects.join(u", "_s).toStdString();
    EXPECT_EQ(got.envelopeFrom, u"sender@vexa.example"_s);
    // The envelope runs To, Cc, Bcc. The typed address is a To recipient and so comes second,
    // ahead of the Cc and Bcc entries from the list, although it was added after them.
    EXPECT_EQ(got.envelopeRecipients,
        (QStringList{u"anna@home.example"_s, u"juergen.maier@supplier.example"_s,
            u"purchasing@smith-sons.example"_s, u"bob.stone@customer.example"_s}));
    EXPECT_EQ(got.header(u"From"_s), u"Demo Sender <sender@vexa.example>"_s);
    // The typed address was found in the address book and gained its display name there.
    EXPECT_EQ(got.header(u"To"_s),
        u"Anna Berg <anna@home.example>, Jürgen Maier <juergen.maier@supplier.example>"_s);
    // The comma in the name forces the quotes; without them the header would read as two
    // recipients.
    EXPECT_EQ(got.header(u"Cc"_s), u"\"Smith & Sons, Purchasing\" <purchasing@smith-sons.example>"_s);
    // A Bcc recipient belongs in the envelope alone. The search through the raw message also
    // catches the address in places other than a Bcc header.
    EXPECT_FALSE(got.hasHeader(u"Bcc"_s));
    EXPECT_FALSE(got.raw.contains("bob.stone"));
    EXPECT_EQ(got.header(u"Subject"_s), u"ASM-1000 Drive – Paket & Co <ASM-1000 Drive>"_s);
    EXPECT_EQ(got.body,
        crlf(u"Dear R&D <Team> &amp; Co,\nplease find the package attached.\nBest regards,\nDemo Sender."_s))
        << got.body.toStdString();
    ASSERT_EQ(got.attachments.size(), 1u);
    EXPECT_EQ(got.attachments[0].fileName, u"ASM-1000 Drive.zip"_s);
    EXPECT_EQ(got.attachments[0].contentType, u"application/zip"_s);
    // Compared as a plain condition so that a failure does not print 300000 bytes.
    EXPECT_TRUE(got.attachments[0].data == zip);
}

TEST_F(MailSessionTest, NotificationUsesItsOwnGroupAndHasNoAttachment)
{
    RecordTexts t;
    // The package group is filled with different values on purpose. If the notification read the
    // wrong group, this address or subject would show up in the checks below.
    t.msgAddresses = u"wrong@customer.example"_s;
    t.msgSubject = u"package subject"_s;
    // The first address is in the address book and gets a name in the header. The second is not,
    // but it is a valid address and is sent to as typed, without a name.
    t.notiAddresses = u"bob.stone@customer.example new.person@elsewhere.example"_s;
    t.notiSubject = u"[PACKAGE] is ready ([PACKAGE])"_s;
    t.notiBody = u"Dear [RECIPIENT],\nthe package is at <file:/srv/exports/R&D/pkg.zip>.\n[SENDER]"_s;

    clsMAPI mapi;
    const MailResult r = mapi.SendNotification(record(t), u"ASM-1000"_s);
    ASSERT_TRUE(r.accepted) << r.reason.toStdString();
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].envelopeRecipients,
        (QStringList{u"bob.stone@customer.example"_s, u"new.person@elsewhere.example"_s}));
    EXPECT_EQ(
        mails[0].header(u"To"_s), u"Bob Stone <bob.stone@customer.example>, new.person@elsewhere.example"_s);
    EXPECT_EQ(mails[0].header(u"Subject"_s), u"ASM-1000 is ready (ASM-1000)"_s);
    // The expected text ends with a line break, unlike the package mail's: this message is a
    // single text part and not one part among several.
    EXPECT_EQ(mails[0].body,
        crlf(u"Dear Smith & Sons,\nthe package is at <file:/srv/exports/R&D/pkg.zip>.\nDemo Sender\n"_s));
    EXPECT_EQ(mails[0].contentType, u"text/plain"_s);
    EXPECT_TRUE(mails[0].attachments.empty());
}

// Each row fails for one cause, and the returned reason must name it. The failures come back in
// MailResult and not in a message box, which the last check confirms.
TEST_F(MailSessionTest, MailsThatCannotGoOutSayWhyAndNothingArrives)
{
    // The rows about recipients need an attachment that can be read; otherwise a missing file
    // could be the reason they fail. Its content plays no part.
    const QString zipPath = dir.write(u"pkg.zip"_s, "PK\x05\x06" + QByteArray(18, '\0'));
    const struct {
        const char* name;
        QString list;
        QString typed;
        QString zip;
        QString reasonHas;
    } cases[] = {
        {"no recipient", {}, u"   "_s, zipPath, u"no recipient"_s},
        {"typed text that does not resolve", {}, u"anna@home.example nobody"_s, zipPath,
            u"\"nobody\" is neither in the address book nor a valid e-mail address"_s},
        {"ambiguous name", addressList({{u"To "_s, u"Anna Berg"_s, QString()}}), {}, zipPath,
            u"\"Anna Berg\" is the name of more than one address"_s},
        {"list entry that does not resolve", addressList({{u"To "_s, u"Somebody"_s, u"not-an-address"_s}}),
            {}, zipPath, u"\"Somebody\""_s},
        {"recipient refused by the server", {}, u"gone@customer.example"_s, zipPath,
            u"refused the recipient gone@customer.example"_s},
        {"missing archive", {}, u"anna@home.example"_s, dir.file(u"missing.zip"_s),
            dir.file(u"missing.zip"_s)},
    };
    // One object serves all rows, so a failed send must leave it usable for the next.
    clsMAPI mapi;
    for (const auto& c : cases) {
        RecordTexts t;
        t.addressList = c.list;
        t.msgAddresses = c.typed;
        const MailResult r = mapi.SendPackageMail(record(t), c.zip, u"pkg"_s);
        EXPECT_FALSE(r.accepted) << c.name;
        EXPECT_TRUE(r.reason.contains(c.reasonHas)) << c.name << ": " << r.reason.toStdString();
    }
    EXPECT_TRUE(smtp.mails().empty());
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST_F(MailSessionTest, UnreachableServerIsAConnectionFailure)
{
    // Listening on port 0 lets the system choose a free port. Closing the probe then leaves a
    // local port where nothing answers, so the connection is refused at once and no timeout has to
    // pass.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString url = u"smtp://127.0.0.1:%1"_s.arg(probe.serverPort());
    probe.close();
    writeProfiles(u"Work"_s, {work().replace(smtp.url(), url)});
    RecordTexts t;
    t.notiAddresses = u"anna@home.example"_s;
    clsMAPI mapi;
    const MailResult r = mapi.SendNotification(record(t), u"pkg"_s);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.reason.contains(u"connection to the mail server"_s)) << r.reason.toStdString();
}

// The profile named in the file is tried first, then the one named in the process state. With the
// file naming "Broken" and the process "Work", the session starts with "Work". The message box
// appears in the rows where no name is set in the process; a named profile that cannot be used
// fails without one.
TEST_F(MailSessionTest, LogOnByDefaultProfileThenByTheNamedOne)
{
    // This profile exists in the file but has an http address where an SMTP one is needed, so it
    // can be found and still not be used.
    const QString broken = u"<Profile name=\"Broken\"><SmtpUrl>http://mail.example.com</SmtpUrl>"
                           u"<SenderAddress>a@vexa.example</SenderAddress></Profile>"_s;
    const struct {
        const char* name;
        bool fileExists;
        QString fileDefault;
        QString processDefault;
        bool loggedOn;
        bool message;
    } cases[] = {
        {"default profile", true, u"Work"_s, QString(), true, false},
        {"no profiles file, nothing named", false, QString(), QString(), false, true},
        {"no DefaultProfile entry, named profile", true, QString(), u"Work"_s, true, false},
        {"default without SMTP URL, named profile", true, u"Broken"_s, u"Work"_s, true, false},
        {"default without SMTP URL, nothing named", true, u"Broken"_s, QString(), false, true},
        {"no such profile, named the same", true, u"Missing"_s, u"Missing"_s, false, false},
    };
    for (const auto& c : cases) {
        // SetUp has already written a file, and the earlier rows write their own, so it is removed
        // before each row decides whether there is one.
        QFile::remove(profilesPath);
        if (c.fileExists)
            writeProfiles(c.fileDefault, {work(), broken});
        processState().defaultMailProfile = c.processDefault;
        // Messages collect in the box across rows; clearing them lets each row count its own.
        seams.box->shown.clear();

        // A new object per row is needed because a logged-on object keeps its profile.
        clsMAPI mapi;
        mapi.LogonSession();
        EXPECT_EQ(mapi.loggedOn(), c.loggedOn) << c.name;
        ASSERT_EQ(seams.box->shown.size(), c.message ? 1u : 0u) << c.name;
        if (c.message) {
            EXPECT_EQ(seams.box->shown[0].text, u"No default mail profile is set up."_s);
            EXPECT_EQ(seams.box->shown[0].title, u"VexaExport"_s);
            EXPECT_EQ(seams.box->shown[0].icon, MsgIcon::Information);
        }
        // A send without a session has to fail with a reason as well. It comes after the message
        // checks because it makes a further attempt to log on.
        if (!c.loggedOn) {
            RecordTexts t;
            t.notiAddresses = u"anna@home.example"_s;
            const MailResult r = mapi.SendNotification(record(t), u"pkg"_s);
            EXPECT_FALSE(r.accepted) << c.name;
            EXPECT_TRUE(r.reason.contains(u"no mail profile could be used"_s)) << r.reason.toStdString();
        }
    }
    EXPECT_TRUE(smtp.mails().empty());
}

// The first half shows that the session lives in the object, the second that it is not shared:
// after the file is gone the old object still sends, while a new one cannot log on.
TEST_F(MailSessionTest, OneLogOnPerObjectAndTheSharedObjectIsCreatedOnce)
{
    clsMAPI& shared = sharedMapi();
    EXPECT_EQ(&sharedMapi(), &shared);
    shared.LogonSession();
    ASSERT_TRUE(shared.loggedOn());
    // The profile stays in use for the life of the object, even when the file goes.
    QFile::remove(profilesPath);
    RecordTexts t;
    t.notiAddresses = u"anna@home.example"_s;
    EXPECT_TRUE(shared.SendNotification(record(t), u"pkg"_s).accepted);
    EXPECT_EQ(smtp.mails().size(), 1u);

    // Drops the shared object, so that the new one below starts with no shared session around.
    processState().sharedMapi.reset();
    clsMAPI fresh;
    fresh.LogonSession();
    EXPECT_FALSE(fresh.loggedOn());
}

TEST(clsMAPITest, SplitAddresses)
{
    // The separator is the space, and the number of spaces counts. Two spaces leave one in front
    // of the second address, three leave none, and a leading space stays with the first address. A
    // tab does not separate. Blank text gives an empty list, not a list with an empty entry.
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {u""_s, {}},
        {u"   "_s, {}},
        {u"a@x.example"_s, {u"a@x.example"_s}},
        {u"a@x.example b@x.example "_s, {u"a@x.example"_s, u"b@x.example"_s}},
        {u"a@x.example  b@x.example"_s, {u"a@x.example"_s, u" b@x.example"_s}},
        {u"a@x.example   b@x.example"_s, {u"a@x.example"_s, u"b@x.example"_s}},
        {u" a@x.example"_s, {u" a@x.example"_s}},
        {u"a@x.example\tb@x.example"_s, {u"a@x.example\tb@x.example"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clsMAPI::SplitAddresses(c.text), c.expected) << c.text.toStdString();
}

TEST(clsMAPITest, IsInAddressListComparesTrimmedDecodedAddresses)
{
    const NestedList entries = parsedList(addressList(
        {{u"To "_s, u"Anna"_s, u" anna@home.example "_s}, {u"Cc "_s, u"R&D"_s, u"r&d@lab.example"_s}}));
    const struct {
        QString address;
        bool found;
    } cases[] = {
        {u"anna@home.example"_s, true},
        {u"anna@home.example "_s, true},
        {u"  anna@home.example  "_s, true},
        {u"ANNA@home.example"_s, false},
        {u"r&d@lab.example"_s, true},
        {u"r&amp;d@lab.example"_s, false},
        {u"anna"_s, false},
        {u""_s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clsMAPI::IsInAddressList(entries, c.address), c.found) << c.address.toStdString();
    EXPECT_FALSE(clsMAPI::IsInAddressList(NestedList(), u"anna@home.example"_s));
}

// The "Select Names" dialog, driven as a user would through the modal seam.
class SelectNamesTest : public MailSessionTest {
protected:
    // Finds a widget by type and object name, so renaming a control in the dialog breaks these
    // tests. The check is an EXPECT because ASSERT macros need a function that returns void.
    template <class T> static T* child(QDialog& d, const char* name)
    {
        T* w = d.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void click(QDialog& d, const char* button)
    {
        QTest::mouseClick(child<QPushButton>(d, button), Qt::LeftButton);
    }
    // Types key by key so that the filter reacts as it does for a user. The text left in the field
    // also matters afterwards: with no contact selected, the To, Cc and Bcc buttons take it as a
    // typed recipient.
    static void search(QDialog& d, const QString& text)
    {
        auto* s = child<QLineEdit>(d, "txtSearch");
        s->clear();
        QTest::keyClicks(s, text);
    }
    // Selects the contacts the search shows, or only the one with that address.
    static void pick(QDialog& d, const QString& address = {})
    {
        auto* contacts = child<QTreeWidget>(d, "lstContacts");
        // A selection left from an earlier step would be added along with the new one.
        contacts->clearSelection();
        for (int i = 0; i < contacts->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = contacts->topLevelItem(i);
            // Column 1 holds the address. It is needed where the name is not enough: "Anna Berg"
            // stands for two addresses.
            if (address.isEmpty() || item->text(1) == address)
                item->setSelected(true);
        }
    }
    static QStringList texts(QDialog& d, const char* list)
    {
        QStringList out;
        auto* l = child<QListWidget>(d, list);
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
        return out;
    }
};

TEST_F(SelectNamesTest, ChoosingFromAnEmptyDialogFillsTheAddressList)
{
    // The queued function runs while ShowAddressBook has the dialog open, and it has to close the
    // dialog itself, here with cmdOk.
    seams.dialogs->queue([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), u"Select Names"_s);
        EXPECT_TRUE(texts(d, "lstTo").isEmpty());
        EXPECT_EQ(child<QTreeWidget>(d, "lstContacts")->topLevelItemCount(), 5);
        // Lower-case "smith" finds "Smith & Sons, Purchasing", so the search ignores case. The
        // count falls from 5 to 1 because contacts that do not match leave the tree.
        search(d, u"smith"_s);
        EXPECT_EQ(child<QTreeWidget>(d, "lstContacts")->topLevelItemCount(), 1);
        pick(d);
        click(d, "cmdTo");
        search(d, u"berg"_s);
        pick(d, u"anna@home.example"_s);
        click(d, "cmdTo");
        search(d, u"stone"_s);
        pick(d);
        click(d, "cmdBcc");
        EXPECT_EQ(texts(d, "lstTo"),
            (QStringList{u"Smith & Sons, Purchasing <purchasing@smith-sons.example>"_s,
                u"Anna Berg <anna@home.example>"_s}));
        click(d, "cmdOk");
    });
    clsXml list;
    clsMAPI mapi;
    ASSERT_TRUE(mapi.ShowAddressBook(list, QString()));
    EXPECT_EQ(seams.dialogs->ran, QStringList{u"frmSelectNames"_s});
    EXPECT_TRUE(seams.box->shown.empty());
    // Entries are written group by group, and within a group in the order they were chosen.
    EXPECT_EQ(entriesOf(list.strXml),
        (std::vector<std::array<QString, 3>>{
            {u"To "_s, u"Smith & Sons, Purchasing"_s, u"purchasing@smith-sons.example"_s},
            {u"To "_s, u"Anna Berg"_s, u"anna@home.example"_s},
            {u"Bcc "_s, u"Bob Stone"_s, u"bob.stone@customer.example"_s}}));
}

// Offered addresses become part of the list before the user decides, so Cancel keeps them and the
// call still returns true. False is kept for the case where no dialog could open.
TEST_F(SelectNamesTest, OfferedRecipientsArePrefilledAndStayWhenCancelled)
{
    clsXml list;
    list.strXml = addressList({{u"Cc "_s, u"Jürgen Maier"_s, u"juergen.maier@supplier.example"_s}});
    const QString before = list.strXml;
    seams.dialogs->queue([](QDialog& d) {
        EXPECT_EQ(texts(d, "lstCc"), QStringList{u"Jürgen Maier <juergen.maier@supplier.example>"_s});
        EXPECT_EQ(texts(d, "lstTo"),
            (QStringList{
                u"Bob Stone <bob.stone@customer.example>"_s, u"new@elsewhere.example"_s, u"Anna"_s}));
        click(d, "cmdCancel");
    });
    clsMAPI mapi;
    // The typed address already in the list is not offered twice; "Anna" resolves to nothing.
    ASSERT_TRUE(mapi.ShowAddressBook(
        list, u"bob.stone@customer.example juergen.maier@supplier.example  new@elsewhere.example Anna "_s));
    EXPECT_NE(list.strXml, before);
    // The existing entry stays first and the offered ones follow as To. Text without a contact,
    // such as "Anna", is stored as both name and address, so it is not lost and can be refused
    // later when the mail is sent.
    EXPECT_EQ(entriesOf(list.strXml),
        (std::vector<std::array<QString, 3>>{
            {u"Cc "_s, u"Jürgen Maier"_s, u"juergen.maier@supplier.example"_s},
            {u"To "_s, u"Bob Stone"_s, u"bob.stone@customer.example"_s},
            {u"To "_s, u"new@elsewhere.example"_s, u"new@elsewhere.example"_s},
            {u"To "_s, u"Anna"_s, u"Anna"_s}}));
}

// Typed entries are accepted into the lists unchecked and are resolved on OK. A refusal shows one
// message and leaves the dialog open, so the user can correct the entries one after another.
TEST_F(SelectNamesTest, OkRefusesAnEntryThatNeitherResolvesNorIsAnAddress)
{
    seams.dialogs->queue([this](QDialog& d) {
        search(d, u"nobody here"_s);
        click(d, "cmdCc");
        search(d, u"Anna Berg"_s);
        // With a row selected, the button would add that contact and not the typed text.
        child<QTreeWidget>(d, "lstContacts")->clearSelection();
        click(d, "cmdTo"); // typed text: the name of two addresses
        search(d, u"new@elsewhere.example"_s);
        click(d, "cmdBcc");
        EXPECT_EQ(texts(d, "lstCc"), QStringList{u"nobody here"_s});

        // Two entries are bad, yet one message appears. It names the To entry although the Cc
        // entry was added earlier: the check goes by group, not by time.
        click(d, "cmdOk");
        ASSERT_EQ(seams.box->shown.size(), 1u);
        EXPECT_TRUE(
            seams.box->shown[0].text.contains(u"\"Anna Berg\" is the name of more than one address"_s))
            << seams.box->shown[0].text.toStdString();
        EXPECT_EQ(seams.box->shown[0].title, u"Select Names"_s);
        EXPECT_TRUE(d.isVisible());
        child<QListWidget>(d, "lstTo")->item(0)->setSelected(true);
        click(d, "cmdRemove");

        click(d, "cmdOk");
        ASSERT_EQ(seams.box->shown.size(), 2u);
        EXPECT_TRUE(seams.box->shown[1].text.contains(
            u"\"nobody here\" is neither a name in the address book nor a valid e-mail address"_s))
            << seams.box->shown[1].text.toStdString();
        EXPECT_TRUE(d.isVisible());
        // The refused entry is selected by the dialog, which is why cmdRemove works next without a
        // selection step.
        EXPECT_TRUE(child<QListWidget>(d, "lstCc")->item(0)->isSelected());
        click(d, "cmdRemove");

        search(d, u"Bob Stone"_s);
        child<QTreeWidget>(d, "lstContacts")->clearSelection();
        click(d, "cmdCc"); // typed display name of one address: resolves on OK
        click(d, "cmdOk");
        // Still two messages: this OK raised none, and the dialog has closed. "Bob Stone" fits a
        // single contact, so the entry gets that contact's address below.
        EXPECT_EQ(seams.box->shown.size(), 2u);
        EXPECT_FALSE(d.isVisible());
    });
    clsXml list;
    clsMAPI mapi;
    ASSERT_TRUE(mapi.ShowAddressBook(list, QString()));
    EXPECT_EQ(entriesOf(list.strXml),
        (std::vector<std::array<QString, 3>>{{u"Cc "_s, u"Bob Stone"_s, u"bob.stone@customer.example"_s},
            {u"Bcc "_s, u"new@elsewhere.example"_s, u"new@elsewhere.example"_s}}));
}

TEST_F(SelectNamesTest, TheDialogSpeaksTheResourceFilesLanguage)
{
    // The texts must be set before the dialog opens, since they are read while it is built.
    auto& texts = processState().resourceTexts;
    texts.setText(u"BTN_SN_TO"_s, u"An ->"_s);
    texts.setText(u"BTN_OK"_s, u"Übernehmen"_s);
    texts.setText(u"LBL_SN_SEARCH"_s, u"&Suchen:"_s);
    texts.setText(u"MSG_SN_UNKNOWN"_s, u"„%1“ ist unbekannt."_s);
    texts.setText(u"LBL_SN_CAPTION"_s, u"Namen auswählen"_s);
    seams.dialogs->queue([this](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), u"Namen auswählen"_s);
        EXPECT_EQ(ui::withoutMnemonic(child<QPushButton>(d, "cmdTo")->text()), u"An ->"_s);
        EXPECT_EQ(ui::withoutMnemonic(child<QPushButton>(d, "cmdOk")->text()), u"Übernehmen"_s);
        // The label "&Suchen:" names the field for assistive tools without its mnemonic sign and
        // colon.
        EXPECT_EQ(child<QLineEdit>(d, "txtSearch")->accessibleName(), u"Suchen"_s);
        // Keys the file lacks keep their built-in text.
        EXPECT_EQ(ui::withoutMnemonic(child<QPushButton>(d, "cmdBcc")->text()), u"Bcc ->"_s);
        search(d, u"nobody here"_s);
        click(d, "cmdTo");
        click(d, "cmdOk");
        ASSERT_EQ(seams.box->shown.size(), 1u);
        EXPECT_EQ(seams.box->shown[0].text, u"„nobody here“ ist unbekannt."_s);
        // OK would be refused as long as "nobody here" is in the list, so Cancel ends the dialog.
        click(d, "cmdCancel");
    });
    clsXml list;
    clsMAPI mapi;
    EXPECT_TRUE(mapi.ShowAddressBook(list, QString()));
}

// The logon comes before anything touches the list: the offered address is not added, the text
// stays identical, and the user gets a single message.
TEST_F(SelectNamesTest, WithoutAProfileNoDialogOpensAndTheListStays)
{
    QFile::remove(profilesPath);
    clsXml list;
    list.strXml = addressList({{u"To "_s, u"Anna Berg"_s, u"anna@home.example"_s}});
    const QString before = list.strXml;
    clsMAPI mapi;
    EXPECT_FALSE(mapi.ShowAddressBook(list, u"bob@customer.example"_s));
    EXPECT_EQ(list.strXml, before);
    EXPECT_TRUE(seams.dialogs->ran.isEmpty());
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_EQ(seams.box->shown[0].text, u"No default mail profile is set up."_s);
}

namespace {

// The rows are built before a fixture exists, while paths such as the profiles file are known only
// inside a running test. Both the failure and the expected text are therefore functions that take
// the fixture.
struct GermanMailCase {
    const char* name;
    // Makes the failure and returns what the user is told.
    std::function<QString(MailSessionTest&)> fail;
    // The German text the reason holds.
    std::function<QString(const MailSessionTest&)> german;
    // A piece of the English text that must not be there.
    QString english;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. Without it a failure would print the raw bytes of the row.
void PrintTo(const GermanMailCase& c, std::ostream* os)
{
    *os << c.name;
}

class GermanMailTest : public MailSessionTest, public ::testing::WithParamInterface<GermanMailCase> {
protected:
    void SetUp() override
    {
        // The order is fixed: reset, load the German texts, then run the base SetUp. A reset after
        // the base SetUp would discard the placeholder markers it sets.
        resetProcessState();
        test::loadSourceTexts(u"de"_s);
        // Stops the test if the German texts did not load; otherwise the failures further on would
        // point to the mail code.
        ASSERT_EQ(resText(u"BTN_CLOSE"_s), u"Schließen"_s);
        MailSessionTest::SetUp();
    }
    // Keeps the German texts from reaching tests that run later in the same process.
    void TearDown() override { resetProcessState(); }
};

// Uses a new object for each call, so the profiles file is read again and a row can remove it
// beforehand.
QString packageMailReason(const QString& typed, const QString& zip)
{
    RecordTexts texts;
    texts.msgAddresses = typed;
    const MailResult r = clsMAPI().SendPackageMail(record(texts), zip, u"pkg"_s);
    // If the mail goes out after all, the test fails with "(sent)" in its output instead of an
    // empty reason.
    return r.accepted ? u"(sent)"_s : r.reason;
}

QString emptyArchive(const MailSessionTest& t)
{
    return t.dir.write(u"pkg.zip"_s, "PK\x05\x06" + QByteArray(18, '\0'));
}

} // namespace

TEST_P(GermanMailTest, TheReasonIsGerman)
{
    const GermanMailCase& c = GetParam();
    // The failure is made first, because the expected text may describe the state it leaves
    // behind.
    const QString told = c.fail(*this);
    const QString german = c.german(*this);
    EXPECT_TRUE(told.contains(german)) << told.toStdString() << "\nexpected: " << german.toStdString();
    // Guards against a reason put together from both languages.
    EXPECT_FALSE(told.contains(c.english)) << told.toStdString();
    EXPECT_TRUE(smtp.mails().empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, GermanMailTest,
    ::testing::Values(
        GermanMailCase{"NoRecipient",
            [](MailSessionTest& fixture) { return packageMailReason(u"   "_s, emptyArchive(fixture)); },
            [](const MailSessionTest&) {
                return u"Die Mail wurde nicht gesendet: Sie hat keinen Empfänger."_s;
            },
            u"no recipient"_s},
        GermanMailCase{"NameNeitherInTheBookNorAnAddress",
            [](MailSessionTest& fixture) {
                return packageMailReason(u"anna@home.example nobody"_s, emptyArchive(fixture));
            },
            [](const MailSessionTest&) {
                return u"\"nobody\" steht weder im Adressbuch, noch ist es eine gültige E-Mail-Adresse"_s;
            },
            u"is neither in the address book"_s},
        GermanMailCase{"RecipientRefusedByTheServer",
            [](MailSessionTest& fixture) {
                return packageMailReason(u"gone@customer.example"_s, emptyArchive(fixture));
            },
            [](const MailSessionTest&) { return u"hat den Empfänger gone@customer.example"_s; },
            u"refused the recipient"_s},
        GermanMailCase{"ArchiveThatCannotBeRead",
            [](MailSessionTest& fixture) {
                return packageMailReason(u"anna@home.example"_s, fixture.dir.file(u"gone.zip"_s));
            },
            [](const MailSessionTest& fixture) {
                // The expected text stops at the colon; the cause that follows it is left
                // unchecked.
                return u"Die Mail wurde nicht gesendet: Der Anhang %1 kann nicht gelesen werden: "_s.arg(
                    fixture.dir.file(u"gone.zip"_s));
            },
            u"cannot be read"_s},
        GermanMailCase{"NoProfilesFile",
            [](MailSessionTest& fixture) {
                QFile::remove(fixture.profilesPath);
                return packageMailReason(u"anna@home.example"_s, emptyArchive(fixture));
            },
            [](const MailSessionTest& fixture) {
                // The adjacent literals are joined into one string before arg fills in %1.
                return u"Die Mail wurde nicht gesendet, weil kein Mailprofil verwendet werden konnte: es "
                       u"gibt keine "
                       "Mailprofildatei %1."_s.arg(fixture.profilesPath);
            },
            u"no mail profile could be used"_s}),
    [](const ::testing::TestParamInfo<GermanMailCase>& row) { return std::string(row.param.name); });

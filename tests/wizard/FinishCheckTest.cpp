// Finish tries every recipient before the package is built: the user learns which would
// fail and why, and goes back or on without them.
#include "distribution/DeliveryRecord.h"
#include "session/PackageBuildFixture.h"
#include "support/FtpFixture.h"
#include "support/RowName.h"
#include "support/SmtpFixture.h"
#include "support/TrellisServerFixture.h"

#include <QTest>

using namespace vexa;
using namespace vexa::test;

namespace {

using modGlobal::EncodeXmlText;

// The servers a case may use, started for each test.
struct Peers {
    explicit Peers(const TempDir& d)
        : dir(d)
    {
    }
    // Only a reference: the folder must outlive the peers. In the test class it belongs to the
    // base fixture, which is built first and destroyed last.
    const TempDir& dir;
    FtpFixture ftp{{FtpAccount(u"acme"_s, u"s3cret"_s, u"acme"_s)}};
    SmtpFixture smtp{[] {
        SmtpFixture::Options o;
        o.reject = {u"gone@customer.example"_s};
        return o;
    }()};
    TrellisServerFixture trellis{nullptr};
};

// Builds the recipient as XML and parses it back, which gives the nested list the session takes.
// The password is a parameter of its own, so a case can pair a real member with a wrong one.
NestedList trellisEntry(quint16 port, const TrellisMember& sender, const QString& password)
{
    clsXml xml;
    return xml.XmlToCollection(xml.BuildTrellisRecipientXml(u"Ben Okafor"_s, QString(), u"P-CONV"_s,
        u"PostMethod"_s, u"TRELLIS"_s, u"127.0.0.1"_s, QString::number(port), QString::fromUtf8(sender.name),
        password, u"P-CONV"_s, QString::fromUtf8(sender.folder)));
}

struct FinishCase {
    const char* name;
    // A function, not a value: the table is built before a test has its ports and temporary
    // folders, so the recipient is made from the running peers.
    std::function<NestedList(Peers&)> recipient;
    QString shownName;
    // Gives the text that the message must contain, not the whole reason.
    std::function<QString(Peers&)> reasonHolds;
};

const FinishCase kCases[] = {
    {"folder missing", [](Peers& p) { return entry(folder(u"Gone"_s, p.dir.file(u"gone/away"_s))); },
        u"Gone"_s,
        [](Peers& p) { return resText(u"MSG_CHECK_FOLDER_MISSING"_s).arg(p.dir.file(u"gone/away"_s)); }},
    // Nobody, root included, writes into /sys.
    {"folder read only", [](Peers&) { return entry(folder(u"System"_s, u"/sys"_s)); }, u"System"_s,
        [](Peers&) {
            // The text is cut before %2 and only %1 is filled, so the check does not depend on the
            // detail that follows the folder's name.
            const QString text = resText(u"MSG_CHECK_FOLDER_NOT_WRITABLE"_s);
            return text.left(text.indexOf(u"%2"_s)).arg(u"/sys"_s);
        }},
    {"ftp wrong password",
        [](Peers& p) { return entry(ftp(u"Acme"_s, p.ftp.url(u"in/"_s), u"acme"_s, u"wrong"_s)); }, u"Acme"_s,
        [](Peers&) { return u"or its password"_s; }},
    {"ftp missing folder",
        [](Peers& p) { return entry(ftp(u"Acme"_s, p.ftp.url(u"nowhere/"_s), u"acme"_s, u"s3cret"_s)); },
        u"Acme"_s, [](Peers&) { return u"The folder \"nowhere\" on the FTP server"_s; }},
    {"smtp refused address",
        [](Peers&) { return entry(mail(u"Gone Co"_s, u"gone@customer.example"_s, u"10"_s)); }, u"Gone Co"_s,
        [](Peers&) { return u"refused the recipient gone@customer.example"_s; }},
    {"trellis wrong login", [](Peers& p) { return trellisEntry(p.trellis.port(), kAnna, u"not-annas"_s); },
        u"Ben Okafor"_s, [](Peers&) { return u"The member name or the password is wrong."_s; }},
};

// Serves both kinds of test: TEST_P reads its row through GetParam, while the TEST_F cases have no
// row and must not call it.
class FinishCheckTest : public PackageBuildFixture, public ::testing::WithParamInterface<FinishCase> {
protected:
    // A failed assertion here keeps the test body from running, so a server that did not start is
    // reported as that. The folder "in" exists for the FTP account, which leaves the wrong
    // password as that case's only fault; "nowhere" is not made.
    void SetUp() override
    {
        ASSERT_TRUE(peers.ftp.running()) << peers.ftp.error().toStdString();
        ASSERT_TRUE(peers.smtp.isRunning()) << peers.smtp.startError().toStdString();
        QDir().mkpath(peers.ftp.homeOf(u"acme"_s) + u"/in"_s);
        ASSERT_FALSE(SmtpFixture::writeProfiles(fixture.dir.file(u"no-mail-profiles.xml"_s), u"Work"_s,
            {peers.smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)})
                         .isEmpty());
        open();
        delivery = fixture.dir.mkdir(u"delivered"_s);
    }

    // The working folder goes in first and the failing recipient second, which is why the delivery
    // record later shows the failure at position 2. The click returns after Finish has run with
    // its message boxes, so answers must be queued before the call.
    void finishWith(const NestedList& failing)
    {
        NestedList recipients;
        recipients.append(entry(folder(u"Archive share"_s, delivery)));
        recipients.append(failing);
        session->setColRecipients(recipients);
        wizard->txtPackageName->setText(u"Checked"_s);
        QTest::mouseClick(wizard->cmdFinish, Qt::LeftButton);
    }

    Peers peers = Peers(fixture.dir);
    QString delivery;
};

} // namespace

TEST_P(FinishCheckTest, TheUserIsToldBeforeTheBuildAndMayGoBack)
{
    const FinishCase& c = GetParam();
    fixture.seams.box->queueAnswer(MsgAnswer::No);

    finishWith(c.recipient(peers));

    const auto& shown = fixture.seams.box->shown;
    ASSERT_EQ(shown.size(), 1u) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(shown[0].title, resText(u"MSG_EXPORT_TITLE"_s));
    const QString& text = shown[0].text;
    EXPECT_TRUE(text.startsWith(resText(u"MSG_CHECK_FAILED_INTRO"_s))) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\r\n"_s + c.shownName + u": "_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(c.reasonHolds(peers))) << text.toStdString();
    // The typed password must not appear in the message. The working recipient is left out too,
    // since the list names only those that failed.
    EXPECT_FALSE(text.contains(u"not-annas"_s));
    EXPECT_FALSE(text.contains(u"Archive share"_s)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(resText(u"MSG_CHECK_GO_ON"_s))) << text.toStdString();
    // Back in the wizard with everything as it was; nothing was asked of the server.
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(session->colRecipients().count(), 2);
    EXPECT_EQ(wizard->txtPackageName->text(), u"Checked"_s);
    EXPECT_TRUE(serverExports().isEmpty());
    EXPECT_TRUE(QDir(delivery).isEmpty());
    EXPECT_TRUE(peers.smtp.mails().empty());
    EXPECT_TRUE(peers.trellis.publications().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishCheckTest, ::testing::ValuesIn(kCases), RowName());

TEST_F(FinishCheckTest, GoingOnServesTheOthersAndKeepsEveryRecipient)
{
    fixture.seams.box->queueAnswer(MsgAnswer::Yes);

    finishWith(entry(folder(u"Gone"_s, fixture.dir.file(u"gone/away"_s))));

    const auto& shown = fixture.seams.box->shown;
    ASSERT_EQ(shown.size(), 2u) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(shown[1].text, resText(u"MSG_EXPORT_COMPLETED"_s));
    EXPECT_TRUE(readArchive(delivery + u"/Checked.zip"_s).files.count(u"Export.xml"_s));
    // Looks at the parent of the missing folder: neither the check nor the delivery may create it.
    EXPECT_FALSE(QFileInfo::exists(fixture.dir.file(u"gone"_s)));
    EXPECT_EQ(session->colRecipients().count(), 2);
    // The one left out is recorded as not served, with why, and the archive is kept for it.
    const DeliveryRecord record(fixture.exportDir(), true);
    const auto run = record.run(1);
    ASSERT_TRUE(run);
    const auto latest = run->latest();
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0]->result, recordResult::Delivered);
    // Positions count from 1, so the second entry, at index 1, has position 2.
    EXPECT_EQ(latest[1]->position, 2);
    EXPECT_EQ(latest[1]->result, recordResult::Failed);
    EXPECT_EQ(
        latest[1]->reason, resText(u"MSG_CHECK_FOLDER_MISSING"_s).arg(fixture.dir.file(u"gone/away"_s)));
    EXPECT_FALSE(run->outbox.isEmpty());
    EXPECT_TRUE(run->outbox.endsWith(u"/Checked.zip"_s)) << run->outbox.toStdString();
    // The stored path is relative to the export folder and is appended without a separator.
    EXPECT_TRUE(QFileInfo::exists(fixture.exportDir() + run->outbox)) << run->outbox.toStdString();
}

TEST_F(FinishCheckTest, WhenNoRecipientCanBeServedNothingIsBuilt)
{
    // The list is made here because finishWith puts a working folder first, and this case needs
    // one without.
    NestedList recipients;
    recipients.append(entry(folder(u"Gone"_s, fixture.dir.file(u"gone/away"_s))));
    recipients.append(entry(ftp(u"Acme"_s, peers.ftp.url(u"nowhere/"_s), u"acme"_s, u"s3cret"_s)));
    session->setColRecipients(recipients);
    wizard->txtPackageName->setText(u"Checked"_s);

    QTest::mouseClick(wizard->cmdFinish, Qt::LeftButton);

    const auto& shown = fixture.seams.box->shown;
    ASSERT_EQ(shown.size(), 1u) << shownTexts().join(u'\n').toStdString();
    // There is nobody left to go on for, so the box offers no choice and no answer is queued.
    EXPECT_EQ(shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(shown[0].text.contains(u"\r\nGone: "_s)) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(u"\r\nAcme: "_s)) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith(resText(u"MSG_CHECK_NONE_LEFT"_s))) << shown[0].text.toStdString();
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(serverExports().isEmpty());
}

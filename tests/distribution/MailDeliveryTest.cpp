/*
 * Sends packages and notices through the distribution to an SMTP server running in the test, then
 * compares the mails that arrived, the message boxes and the status. SetUp writes a mail profile
 * that leads the program to this server, which refuses one fixed address so that refusals can be
 * provoked. A handler for the size dialog has to be queued before PerformDistribution, because the
 * dialog opens during that call. Recipients are served side by side, so a test that expects mails
 * from more than one of them sorts before comparing.
 */
#include "DistributionFixture.h"

#include "support/FtpFixture.h"
#include "support/SmtpFixture.h"

#include <QDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <algorithm>

using namespace vexa;
using namespace vexa::test;

namespace {

// Works on its own copy of the recipient, so it can wrap a call to folder(), ftp() or mail() in
// place. The placeholders are filled in when the notice is sent: for the recipient Share and the
// package Pkg the subject becomes "Pkg is ready" and the greeting "Dear Share,".
Recipient notified(Recipient r, const QString& addresses)
{
    r.notify = u"1"_s;
    r.notifyAddresses = addresses;
    r.notifySubject = u"%%PACKAGE%% is ready"_s;
    r.notifyMessage = u"Dear %%PARTNER%%,\r\nthe package is in place.\r\n%%SENDER%%"_s;
    return r;
}

// Envelope recipients and subjects of the mails that arrived, one text per mail.
QStringList arrived(const SmtpFixture& smtp)
{
    QStringList mails;
    for (const ReceivedMail& m : smtp.mails())
        mails << m.envelopeRecipients.join(u","_s) + u" | "_s + m.header(u"Subject"_s);
    return mails;
}

class MailDeliveryTest : public DistributionTest {
protected:
    // The profile is made from the running server, so the server is checked first. An empty result
    // from writeProfiles means that there is no profile to send with, and the test stops there.
    void SetUp() override
    {
        ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
        ASSERT_FALSE(SmtpFixture::writeProfiles(mailProfilesPath(), u"Work"_s,
            {smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)})
                         .isEmpty());
    }

    // The lambda is called at once, so the options are complete before the server is constructed
    // from them. The address in reject is answered with 550 5.1.1, while the others used in these
    // tests are accepted.
    SmtpFixture smtp{[] {
        SmtpFixture::Options o;
        o.reject = {u"gone@customer.example"_s};
        return o;
    }()};
};

} // namespace

TEST_F(MailDeliveryTest, ArchiveAtTheLimitIsMailedAndOneOverItIsListedButStillNotified)
{
    writeArchive(u"Pkg"_s, 5 * 1048576); // exactly 5 MB
    bool dialogShown = false;
    // Checks the list of recipients whose limit is too small and then answers No. The handler must
    // close the dialog, as PerformDistribution waits for the answer.
    seams.dialogs->queue([&](QDialog& dialog) {
        dialogShown = true;
        const auto* grid = dialog.findChild<QTableWidget*>(u"VSFlexGrid"_s);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->rowCount(), 1);
        EXPECT_EQ(grid->item(0, 0)->text(), u"Small Box GmbH"_s);
        EXPECT_EQ(grid->item(0, 1)->text(), u"4.99"_s);
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"cmdNo"_s), Qt::LeftButton);
    });

    clsDistribution distribution;
    // The limit counts megabytes of 1048576 bytes and is inclusive. The archive has 5242880 bytes:
    // 5 allows exactly that, while 4.99 allows only about 5232394 and puts the recipient on the
    // list.
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({mail(u"Exact & Co"_s, u"exact@customer.example"_s, u"5"_s),
            notified(mail(u"Small Box GmbH"_s, u"small@customer.example"_s, u"4.99"_s),
                u"small.notify@customer.example"_s)}));

    EXPECT_TRUE(dialogShown);
    // Status 2 tells that a recipient was left out for the size of the archive; it is told in the
    // dialog, so no message box follows.
    EXPECT_EQ(status(), 2);
    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    // The two recipients are served side by side: their mails arrive in either order.
    auto mails = smtp.mails();
    std::sort(mails.begin(), mails.end(),
        [](const auto& a, const auto& b) { return a.envelopeRecipients < b.envelopeRecipients; });
    ASSERT_EQ(mails.size(), 2u) << arrived(smtp).join(u"\n"_s).toStdString();
    EXPECT_EQ(mails[0].envelopeRecipients, QStringList{u"exact@customer.example"_s});
    EXPECT_EQ(mails[0].header(u"Subject"_s), u"Package Pkg"_s);
    EXPECT_EQ(mails[0].body.toStdString(), "Dear Exact & Co,\r\nhere is the package.\r\nDemo Sender");
    ASSERT_EQ(mails[0].attachments.size(), 1u);
    EXPECT_EQ(mails[0].attachments[0].fileName, u"Pkg.zip"_s);
    EXPECT_TRUE(mails[0].attachments[0].data == archiveBytes);
    EXPECT_EQ(mails[1].envelopeRecipients, QStringList{u"small.notify@customer.example"_s});
    EXPECT_EQ(mails[1].header(u"Subject"_s), u"Pkg is ready"_s);
    // The notice goes out without the package, though the archive was too large to be mailed.
    EXPECT_TRUE(mails[1].attachments.empty());
    // The run released the shared mail session.
    EXPECT_EQ(processState().sharedMapi, nullptr);
}

TEST_F(MailDeliveryTest, NotificationsFollowOnlyDeliveriesThatSucceeded)
{
    FtpFixture ftpServer(u"partner"_s, u"right"_s);
    ASSERT_TRUE(ftpServer.running()) << ftpServer.error().toStdString();
    writeArchive(u"Pkg"_s, 100 * 1024);
    const QString share = dir.mkdir(u"share"_s);
    // The parent of this folder is a plain file, so the folder cannot be created whatever rights
    // the test runs with.
    const QString blocked = dir.write(u"a-file"_s, "x") + u"/sub"_s;
    Recipient unclassified
        = notified(folder(u"Typed Location"_s, u"somewhere"_s), u"typed@customer.example"_s);
    // Without a method nothing is copied or sent for this recipient. It does not count as a
    // failure either, so its notice is still expected below.
    unclassified.method = QString();

    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({notified(folder(u"Share"_s, share), u"share@customer.example"_s),
            notified(folder(u"Blocked"_s, blocked), u"blocked@customer.example"_s),
            notified(
                ftp(u"FTP Partner"_s, ftpServer.url(), u"partner"_s, u"wrong"_s), u"ftp@customer.example"_s),
            unclassified}));

    // The recipients are served side by side: the notices arrive in either order.
    QStringList notices = arrived(smtp);
    notices.sort();
    // Blocked and FTP Partner are missing here because their deliveries failed; a notice would
    // announce a package that never arrived.
    EXPECT_EQ(notices,
        (QStringList{
            u"share@customer.example | Pkg is ready"_s, u"typed@customer.example | Pkg is ready"_s}));
    auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 2u);
    std::sort(mails.begin(), mails.end(),
        [](const auto& a, const auto& b) { return a.envelopeRecipients < b.envelopeRecipients; });
    EXPECT_EQ(mails[0].body.toStdString(), "Dear Share,\r\nthe package is in place.\r\nDemo Sender\r\n");
    // The failed copy and the failed upload each showed their own message.
    EXPECT_EQ(seams.box->shown.size(), 2u) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_EQ(status(), 32);
}

TEST_F(MailDeliveryTest, MailsTheServerRefusesAreReportedAsDeliveryFailures)
{
    writeArchive(u"Pkg"_s, 10 * 1024);
    const QString share = dir.mkdir(u"share"_s);

    clsDistribution distribution;
    // Gone Ltd is refused as the recipient of the package itself, Share only as the recipient of
    // the notice. Both meet the same refusal but must be told differently.
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({notified(mail(u"Gone Ltd"_s, u"gone@customer.example"_s, u"10"_s),
                  u"gone.notify@customer.example"_s),
            notified(folder(u"Share"_s, share), u"gone@customer.example"_s)}));

    // Refused mail gives status 128, not the 32 of a failed copy or upload, even where only the
    // notice was refused.
    EXPECT_EQ(status(), 128);
    // The address for Gone Ltd's notice would have been accepted, so an empty list also proves
    // that no notice followed the failed mail.
    EXPECT_TRUE(smtp.mails().empty()) << arrived(smtp).join(u"\n"_s).toStdString();
    ASSERT_EQ(seams.box->shown.size(), 2u) << messages().join(u"\n---\n"_s).toStdString();
    // Both messages end in the same reason; the port is filled in because it belongs to the server
    // started for this test.
    const QString reason
        = u"The mail server 127.0.0.1:%1 refused the recipient gone@customer.example: 550 5.1.1 "
          u"<gone@customer.example>: Recipient address rejected"_s.arg(smtp.port());
    EXPECT_EQ(seams.box->shown[0].text, u"The package could not be delivered to Gone Ltd\r\n\r\n"_s + reason);
    // The package reached the share; only its notice did not go out.
    EXPECT_EQ(seams.box->shown[1].text, u"Delivered, but no notice to gone@customer.example: "_s + reason);
    for (const auto& box : seams.box->shown) {
        EXPECT_EQ(box.title, u"Parcel Export - Delivery problem"_s);
        EXPECT_EQ(box.icon, MsgIcon::Exclamation);
    }
    EXPECT_TRUE(QFileInfo::exists(share + u"/Pkg.zip"_s));
}

// One refused address among several costs the others nothing, and the message names the
// refused one; the recipient's notification still goes out, as the package arrived.
TEST_F(MailDeliveryTest, APartlyRefusedListServesTheOthersAndNamesTheRefused)
{
    writeArchive(u"Pkg"_s, 10 * 1024);
    clsDistribution distribution;
    // The two addresses stand in one field, separated by a blank, and are sent as one mail for one
    // recipient.
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({notified(mail(u"Two Ltd"_s, u"ok@customer.example gone@customer.example"_s, u"10"_s),
            u"notify@customer.example"_s)}));

    // No sorting is needed: with a single recipient the notice can only follow the package.
    EXPECT_EQ(arrived(smtp),
        (QStringList{u"ok@customer.example | Package Pkg"_s, u"notify@customer.example | Pkg is ready"_s}));
    // The mail reached one address, yet the refused one is enough to set the status.
    EXPECT_EQ(status(), 128);
    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_EQ(seams.box->shown[0].text,
        u"Mailed to the others of Two Ltd, refused: gone@customer.example: 550 5.1.1 "
        u"<gone@customer.example>: "
        u"Recipient address rejected"_s);
    EXPECT_EQ(seams.box->shown[0].title, u"Parcel Export - Delivery problem"_s);
}

// The package arrived at the FTP server; only the notice was refused, and the user is
// told exactly that.
TEST_F(MailDeliveryTest, ARefusedNotificationAfterAnFtpUploadSaysThePackageArrived)
{
    FtpFixture ftpServer(u"partner"_s, u"right"_s);
    ASSERT_TRUE(ftpServer.running()) << ftpServer.error().toStdString();
    writeArchive(u"Pkg"_s, 100 * 1024);
    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({notified(
            ftp(u"FTP Partner"_s, ftpServer.url(), u"partner"_s, u"right"_s), u"gone@customer.example"_s)}));

    // Checked first, because the message below is right only if the upload really is complete on
    // the server.
    EXPECT_TRUE(readAll(ftpServer.root() + u"/Pkg.zip"_s) == archiveBytes);
    // Only the bit for mail is set; a failed upload would have given 32.
    EXPECT_EQ(status(), 128);
    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_EQ(seams.box->shown[0].text,
        u"Delivered, but no notice to gone@customer.example: The mail server 127.0.0.1:%1 refused the "
        u"recipient gone@customer.example: 550 5.1.1 <gone@customer.example>: Recipient address rejected"_s
            .arg(smtp.port()));
}

// A recipient typed as a bare address has no name: it is greeted, listed and named by
// its address.
TEST_F(MailDeliveryTest, ARecipientWithoutANameIsGreetedListedAndNamedByItsAddress)
{
    writeArchive(u"Pkg"_s, 100 * 1024);
    QString listed;
    // The name is taken out through listed and compared after the run, so a dialog that never
    // opened leaves it empty and fails that comparison.
    seams.dialogs->queue([&](QDialog& dialog) {
        const auto* grid = dialog.findChild<QTableWidget*>(u"VSFlexGrid"_s);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->rowCount(), 1);
        listed = grid->item(0, 0)->text();
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"cmdNo"_s), Qt::LeftButton);
    });
    clsDistribution distribution;
    // Three ways for the address to stand in for the name. The archive has 102400 bytes: a limit
    // of 10 lets it through, while 0.01 allows only about 10485 and sends that recipient to the
    // dialog.
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({mail(QString(), u"bare@customer.example"_s, u"10"_s),
            mail(QString(), u"small@customer.example"_s, u"0.01"_s),
            mail(QString(), u"gone@customer.example"_s, u"10"_s)}));

    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u) << arrived(smtp).join(u"\n"_s).toStdString();
    EXPECT_EQ(
        mails[0].body.toStdString(), "Dear bare@customer.example,\r\nhere is the package.\r\nDemo Sender");
    EXPECT_EQ(listed, u"small@customer.example"_s);
    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_TRUE(seams.box->shown[0].text.startsWith(
        u"The package could not be delivered to gone@customer.example\r\n\r\n"_s))
        << seams.box->shown[0].text.toStdString();
}

// Under a German locale "1,500" is one and a half megabytes, not fifteen hundred.
TEST_F(MailDeliveryTest, TheSizeLimitIsReadInTheUsersLocale)
{
    // A default-constructed QLocale copies the current default, which is put back after the run.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 1677721 bytes, chosen to lie between the limits of 1.5 and 1.75 megabytes.
    writeArchive(u"Pkg"_s, static_cast<qint64>(1.6 * 1048576));
    QStringList listed;
    seams.dialogs->queue([&](QDialog& dialog) {
        const auto* grid = dialog.findChild<QTableWidget*>(u"VSFlexGrid"_s);
        ASSERT_NE(grid, nullptr);
        for (int row = 0; row < grid->rowCount(); ++row)
            listed << grid->item(row, 0)->text();
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"cmdNo"_s), Qt::LeftButton);
    });
    clsDistribution distribution;
    // "1,500" means 1572864 bytes and is too small, while "1,75" means 1835008 and is enough.
    // "1.5" must count as one and a half as well: if the point were taken for a thousands
    // separator, the limit would be 15 and the mail would go out.
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({mail(u"Comma"_s, u"comma@customer.example"_s, u"1,500"_s),
            mail(u"Point"_s, u"point@customer.example"_s, u"1.5"_s),
            mail(u"Roomy"_s, u"roomy@customer.example"_s, u"1,75"_s)}));
    // Restored before the checks, so that a failing one cannot leave the German locale to later
    // tests.
    QLocale::setDefault(saved);

    EXPECT_EQ(listed, (QStringList{u"Comma"_s, u"Point"_s}));
    EXPECT_EQ(arrived(smtp), QStringList{u"roomy@customer.example | Package Pkg"_s});
    // Two of the three were left out for size, which gives the same status as one.
    EXPECT_EQ(status(), 2);
}

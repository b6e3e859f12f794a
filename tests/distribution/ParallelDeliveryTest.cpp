// Recipients served side by side: real folders, an FTP server and a mail server on
// loopback; what the user is told and what is recorded stays in the recipients' order.
#include "DistributionFixture.h"

#include "support/FtpFixture.h"
#include "support/SmtpFixture.h"

#include <QElapsedTimer>

using namespace vexa;
using namespace vexa::test;

namespace {

class ParallelDeliveryTest : public DistributionTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ftpServer.running()) << ftpServer.error().toStdString();
        ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
        QDir().mkpath(ftpServer.homeOf(u"acme"_s) + u"/in"_s);
        ASSERT_FALSE(SmtpFixture::writeProfiles(mailProfilesPath(), u"Work"_s,
            {smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)})
                         .isEmpty());
        distribution.onDelivered = [this](const RecordedDelivery& d) { rows.push_back(d); };
    }

    QStringList rowResults() const
    {
        QStringList out;
        for (const RecordedDelivery& d : rows)
            out << QString::number(d.position) + u' ' + d.kind + u' ' + d.result;
        return out;
    }

    FtpFixture ftpServer{{FtpAccount(u"acme"_s, u"s3cret"_s, u"acme"_s)}};
    SmtpFixture smtp{[] {
        SmtpFixture::Options o;
        o.reject = {u"gone@customer.example"_s};
        return o;
    }()};
    clsDistribution distribution;
    std::vector<RecordedDelivery> rows;
};

} // namespace

// The first recipient's server takes its time over a wrong password (pyftpdlib waits three
// seconds); the others are served meanwhile. Its message still comes first, before the
// third recipient's, and the rows follow the recipients' order.
TEST_F(ParallelDeliveryTest, FourRecipientsAtOnceAreToldAndRecordedInTheirOrder)
{
    writeArchive(u"Pkg"_s, 3 * 1024 * 1024 + 5);
    const QString share = dir.mkdir(u"share"_s);
    QElapsedTimer clock;
    clock.start();
    qint64 shareServedAt = -1;
    QList<int> begun;
    distribution.onRecipient = [&](int index, int count, const QString&) {
        EXPECT_EQ(count, 4);
        begun << index;
    };
    distribution.keepAlive = [&] {
        if (shareServedAt < 0 && QFileInfo::exists(share + u"/Pkg.zip"_s))
            shareServedAt = clock.elapsed();
    };

    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({ftp(u"Slow Ltd"_s, ftpServer.url(u"in/"_s), u"acme"_s, u"wrong"_s),
            mail(u"Fine Co"_s, u"fine@customer.example"_s, u"10"_s),
            mail(u"Gone Co"_s, u"gone@customer.example"_s, u"10"_s), folder(u"Share"_s, share)}));
    const qint64 total = clock.elapsed();

    EXPECT_EQ(begun, (QList<int>{1, 2, 3, 4}));
    // The folder was served while the first recipient was still being refused.
    ASSERT_GE(shareServedAt, 0);
    EXPECT_GT(total - shareServedAt, 1000) << "served " << shareServedAt << " ms, done " << total << " ms";

    EXPECT_EQ(rowResults(),
        (QStringList{u"1 ftp failed"_s, u"2 mail delivered"_s, u"3 mail failed"_s, u"4 folder delivered"_s}));
    const QStringList told = messages();
    ASSERT_EQ(told.size(), 2) << told.join(u"\n---\n"_s).toStdString();
    EXPECT_TRUE(told[0].startsWith(u"The package could not be delivered to Slow Ltd\r\n"_s))
        << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith(u"The package could not be delivered to Gone Co\r\n"_s))
        << told[1].toStdString();
    EXPECT_TRUE(told[1].contains(u"gone@customer.example"_s)) << told[1].toStdString();
    EXPECT_EQ(rows[0].reason, told[0]);
    EXPECT_EQ(rows[2].reason, told[1]);
    // Each store replaces the last, in the recipients' order: the mail's comes last.
    EXPECT_EQ(status(), distributionStatus::MailFailed);
    EXPECT_TRUE(readAll(share + u"/Pkg.zip"_s) == archiveBytes);
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].envelopeRecipients, QStringList{u"fine@customer.example"_s});
    ASSERT_EQ(mails[0].attachments.size(), 1u);
    EXPECT_TRUE(mails[0].attachments[0].data == archiveBytes);
}

TEST_F(ParallelDeliveryTest, OneRecipientFailingLeavesTheThreeOthersServedWhole)
{
    writeArchive(u"Pkg"_s, 2 * 1024 * 1024 + 17);
    const QString share = dir.mkdir(u"share"_s);

    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({folder(u"Share"_s, share), ftp(u"Acme"_s, ftpServer.url(u"in/"_s), u"acme"_s, u"s3cret"_s),
            folder(u"Gone"_s, dir.file(u"gone/away"_s)),
            mail(u"Fine Co"_s, u"fine@customer.example"_s, u"10"_s)}));

    EXPECT_EQ(rowResults(),
        (QStringList{
            u"1 folder delivered"_s, u"2 ftp delivered"_s, u"3 folder failed"_s, u"4 mail delivered"_s}));
    EXPECT_EQ(status(), distributionStatus::CopyOrTrellisFailed);
    const QStringList told = messages();
    ASSERT_EQ(told.size(), 1) << told.join(u"\n---\n"_s).toStdString();
    EXPECT_TRUE(told[0].startsWith(u"The package could not be delivered to Gone\r\n"_s))
        << told[0].toStdString();
    EXPECT_TRUE(readAll(share + u"/Pkg.zip"_s) == archiveBytes);
    EXPECT_TRUE(readAll(ftpServer.homeOf(u"acme"_s) + u"/in/Pkg.zip"_s) == archiveBytes);
    EXPECT_EQ(filesIn(ftpServer.homeOf(u"acme"_s) + u"/in"_s), QStringList{u"Pkg.zip"_s});
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(mails[0].attachments.size(), 1u);
    EXPECT_TRUE(mails[0].attachments[0].data == archiveBytes);
    EXPECT_EQ(processState().sharedMapi, nullptr);
}

// A recipient the user left out after the check is not served, not told of, and recorded
// as failed with the check's reason, in its place among the others.
TEST_F(ParallelDeliveryTest, ARecipientLeftOutGetsNothingAndIsRecordedWithItsReason)
{
    writeArchive(u"Pkg"_s, 64 * 1024);
    const QString first = dir.mkdir(u"first"_s);
    const QString leftOut = dir.mkdir(u"left-out"_s);
    const QString last = dir.mkdir(u"last"_s);
    distribution.leftOut.insert(2, u"The check found it full."_s);
    QList<int> begun;
    distribution.onRecipient = [&](int index, int, const QString&) { begun << index; };

    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({folder(u"First"_s, first), folder(u"Left out"_s, leftOut, u"1"_s), folder(u"Last"_s, last)}));

    EXPECT_EQ(begun, (QList<int>{1, 3}));
    EXPECT_EQ(
        rowResults(), (QStringList{u"1 folder delivered"_s, u"2 folder failed"_s, u"3 folder delivered"_s}));
    EXPECT_EQ(rows[1].reason, u"The check found it full."_s);
    EXPECT_EQ(rows[1].bytes, 0);
    EXPECT_TRUE(filesIn(leftOut).isEmpty());
    EXPECT_EQ(filesIn(first), QStringList{u"Pkg.zip"_s});
    EXPECT_EQ(filesIn(last), QStringList{u"Pkg.zip"_s});
    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    // Its notification was not sent either.
    EXPECT_TRUE(smtp.mails().empty());
    EXPECT_EQ(status(), 0);
}

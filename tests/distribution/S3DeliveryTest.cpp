// S3 locations as recipients and the download link in place of an oversize mail, against
// a real gateway (radosgw), the reference server's location list and a real SMTP server.
#include "DistributionFixture.h"

#include "components/transfer/S3Client.h"
#include "distribution/DeliveryRecord.h"
#include "distribution/S3Recipient.h"
#include "foundation/ui/DialogTexts.h"
#include "support/RowName.h"
#include "support/S3Gateway.h"
#include "support/ServerFixture.h"
#include "support/SmtpFixture.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using namespace vexa;
using namespace vexa::test;

namespace {

// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest then owns
// the environment and tears it down after the last test, so nothing here may delete the pointer;
// it exists to give the call a place at namespace scope.
[[maybe_unused]] ::testing::Environment* const kStopGateway
    = ::testing::AddGlobalTestEnvironment(S3Gateway::environment());

// Lower-case hex, 64 characters. The mail body is searched for it case-sensitively, so the case
// matters.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Tests share one gateway but each gets a bucket of its own. The code under test has to find its
// secret through the environment and the netrc file, while readBack hands the gateway's
// credentials straight to its client.
class S3DeliveryTest : public DistributionTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from this function only. A derived SetUp goes on running after the
        // call and has to ask IsSkipped() itself.
        if (!gateway().running())
            GTEST_SKIP() << gateway().error().toStdString();
        // The counter separates tests within one process and the pid separates processes running
        // against the same gateway: the second test of process 4242 uses vexa-dist-4242-2.
        static int counter = 0;
        bucket = u"vexa-dist-%1-%2"_s.arg(getpid()).arg(++counter);
        ASSERT_EQ(gateway().createBucket(bucket).toStdString(), "");
        useSecret(gateway().secret());
    }

    static S3Gateway& gateway() { return S3Gateway::shared(); }

    // The secret the netrc file gives for the gateway's access key.
    void useSecret(const QString& secret)
    {
        // The access key is the login and the secret the password, under the host 127.0.0.1. SetUp
        // writes the right secret; a test that calls this again afterwards changes what the next
        // delivery reads.
        const QString netrc = dir.write(u"netrc"_s,
            u"machine 127.0.0.1 login %1 password %2\n"_s.arg(gateway().accessKeyId(), secret).toUtf8());
        QFile::setPermissions(netrc, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The location element as the server's list gives it.
    QString locationXml(const QString& inBucket, const QString& desc = u"Partner bucket"_s) const
    {
        // The prefix makes the key of package Pkg drop/Pkg.zip, and the three link days are what
        // the expiry checks count from. Values go in without XML escaping, so a description must
        // not hold & or <.
        return uR"(<location type="s3" name="Partner"><url>%1</url><bucket>%2</bucket>)"
               uR"(<prefix>drop/</prefix><accesskey>%3</accesskey><linkdays>3</linkdays><desc>%4</desc></location>)"_s
                   .arg(gateway().endpoint(), inBucket, gateway().accessKeyId(), desc);
    }

    Recipient s3(const QString& to, const QString& inBucket, const QString& notify = u"0"_s) const
    {
        Recipient r;
        r.to = to;
        r.location = gateway().endpoint();
        r.notify = notify;
        r.method = s3recipient::UploadToS3Method;
        QString problem;
        // Empty markup means the location was not accepted, with the cause left in problem. EXPECT
        // is used because ASSERT cannot stand in a function that returns a value.
        r.locationMarkup = s3recipient::entryMarkup(locationXml(inBucket), problem);
        EXPECT_FALSE(r.locationMarkup.isEmpty()) << problem.toStdString();
        r.bpType = u"SUPPLIER"_s;
        return r;
    }

    // The object under the key, fetched with the gateway's credentials.
    QByteArray readBack(const QString& key)
    {
        // Built from the gateway's own data and not from netrc, so reading back still works after
        // a test has put a wrong secret there.
        transfer::S3Location location;
        location.endpoint = gateway().endpoint();
        location.bucket = bucket;
        location.accessKeyId = gateway().accessKeyId();
        transfer::S3Client client(location, {gateway().accessKeyId(), gateway().secret()});
        // A fresh file name for each fetch, fetched-1, fetched-2 and so on, so a failed download
        // cannot be mistaken for the content of an earlier one.
        const QString fetched = dir.file(u"fetched-"_s + QString::number(++m_fetches));
        QString error;
        // A failure comes back as text in place of the content: a comparison with the archive then
        // fails, and a test expecting no object can look for the "not fetched" prefix.
        if (!client.download(key, fetched, error))
            return "not fetched: " + error.toUtf8();
        return readAll(fetched);
    }

    QString bucket;
    // Set while the fixture is constructed, before SetUp writes the file. The path comes from dir,
    // a base class member, which already exists at that point.
    ScopedEnv netrcFile{"VEXA_NETRC", dir.file(u"netrc"_s)};
    // Names a file that this fixture does not create, so credentials in the developer's own AWS
    // file cannot take the place of the netrc entry.
    ScopedEnv noSharedFile{"AWS_SHARED_CREDENTIALS_FILE", dir.file(u"no-credentials"_s)};

private:
    int m_fetches = 0;
};

} // namespace

TEST_F(S3DeliveryTest, AnS3RecipientGetsThePackageVerifiedAndTheRecordSaysWhatWasChecked)
{
    writeArchive(u"Line 3"_s, 3 * 1048576 + 17);
    std::vector<RecordedDelivery> outcomes;
    clsDistribution distribution;
    // The callback appends to a local by reference; outcomes is declared before distribution and
    // therefore outlives it.
    distribution.onDelivered = [&](const RecordedDelivery& d) { outcomes.push_back(d); };
    distribution.PerformDistribution(packageDir, u"Line 3"_s, list({s3(u"Partner"_s, bucket)}));

    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(readBack(u"drop/Line 3.zip"_s) == archiveBytes);
    ASSERT_EQ(outcomes.size(), 1u);
    const RecordedDelivery& d = outcomes[0];
    EXPECT_EQ(d.kind, u"s3"_s);
    EXPECT_EQ(d.name, u"Partner"_s);
    EXPECT_EQ(d.result, recordResult::Delivered);
    EXPECT_TRUE(d.verified);
    EXPECT_EQ(d.bytes, archiveBytes.size());
    EXPECT_EQ(d.target, u"s3://%1/drop/Line 3.zip at %2"_s.arg(bucket, gateway().endpoint()));
    // Only the start is compared, since the ETag's value is the gateway's to choose.
    EXPECT_TRUE(d.verification.startsWith(u"HEAD: %1 bytes, ETag "_s.arg(archiveBytes.size())))
        << d.verification.toStdString();
    // The entry kept for Deliver again holds the location, never the secret.
    EXPECT_FALSE(d.entry.contains(gateway().secret().toUtf8()));
    // The stored entry is decoded again and its element 8, the location, compared with that of a
    // newly built recipient. The differing names, Partner and P, do not matter because just the
    // location XML is compared.
    const NestedList kept = DeliveryRecord::entryFromJson(d.entry);
    EXPECT_EQ(s3recipient::locationXmlOf(kept.list(8)),
        s3recipient::locationXmlOf(entry(s3(u"P"_s, bucket)).list(8)));
}

// One row of the refusal test. Each row below turns exactly one of the two flags off, so the
// quoted code can have only one cause.
struct S3Refusal {
    std::string name;
    bool bucketExists;
    bool rightSecret;
    QString code; // the service's code the message quotes
};

class S3RefusalTest : public S3DeliveryTest, public ::testing::WithParamInterface<S3Refusal> { };

TEST_P(S3RefusalTest, TheServiceRefusalIsToldWithItsCodeAndTheNextRecipientIsStillServed)
{
    const S3Refusal& c = GetParam();
    // SetUp has already created the bucket through the gateway object, so the wrong secret affects
    // just the delivery that follows.
    if (!c.rightSecret)
        useSecret(u"not-the-secret"_s);
    writeArchive(u"Pkg"_s, 200000);
    const QString last = dir.mkdir(u"last"_s);
    std::vector<RecordedDelivery> outcomes;
    clsDistribution distribution;
    distribution.onDelivered = [&](const RecordedDelivery& d) { outcomes.push_back(d); };
    // The suffixed bucket is never created, while the test's own bucket exists in both cases.
    const QString target = c.bucketExists ? bucket : bucket + u"-missing"_s;
    distribution.PerformDistribution(
        packageDir, u"Pkg"_s, list({s3(u"Partner"_s, target, u"1"_s), folder(u"Last"_s, last)}));

    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    const auto& shown = seams.box->shown[0];
    EXPECT_EQ(shown.title, u"Parcel Export - Delivery problem"_s);
    EXPECT_TRUE(shown.text.startsWith(u"The package could not be delivered to Partner\r\n\r\n"_s))
        << shown.text.toStdString();
    EXPECT_TRUE(shown.text.contains(c.code)) << shown.text.toStdString();
    EXPECT_FALSE(shown.text.contains(gateway().secret()));
    EXPECT_EQ(status(), 64);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].kind, u"s3"_s);
    EXPECT_EQ(outcomes[0].result, recordResult::Failed);
    EXPECT_EQ(outcomes[0].reason, shown.text);
    EXPECT_FALSE(outcomes[0].verified);
    EXPECT_EQ(outcomes[1].result, recordResult::Delivered);
    EXPECT_TRUE(QFileInfo(last + u"/Pkg.zip"_s).isFile());
    // Worth asking only when the delivery aimed at the test's own bucket. readBack signs with the
    // right secret, so "not fetched" here is not merely the wrong netrc secret showing again.
    if (c.bucketExists) {
        EXPECT_TRUE(readBack(u"drop/Pkg.zip"_s).startsWith("not fetched"));
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, S3RefusalTest,
    ::testing::Values(S3Refusal{"MissingBucket", false, true, u"NoSuchBucket"_s},
        S3Refusal{"WrongSecret", true, false, u"SignatureDoesNotMatch"_s}),
    RowName());

// The size-limit dialog's third choice: the package goes once to the S3 location the server
// lists, and every recipient over the limit gets a mail with a link that works.
class S3LinkTest : public S3DeliveryTest {
protected:
    // The base SetUp runs first, as it provides the bucket and netrc that the link upload needs.
    // Its skip does not end this function, hence the check before the mail server is touched.
    void SetUp() override
    {
        S3DeliveryTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
        ASSERT_FALSE(SmtpFixture::writeProfiles(mailProfilesPath(), u"Work"_s,
            {smtp.profileXml(u"Work"_s, u"sender@vexa.example"_s, u"Demo Sender"_s)})
                         .isEmpty());
        // Setting the texts here lets the tests compare exact wording. The %1 in each is filled in
        // when the mail is composed.
        ResourceTexts& t = processState().resourceTexts;
        t.setText(u"LBL_LINK_OFFER"_s, u"Or send a link through:"_s);
        t.setText(u"BTN_SEND_LINK"_s, u"Send link"_s);
        t.setText(u"DLG_LINK_INTRO"_s, u"Fetch %1 here:"_s);
        t.setText(u"DLG_LINK_SIZE"_s, u"Size: %1 bytes"_s);
        t.setText(u"DLG_LINK_SHA256"_s, u"SHA-256: %1"_s);
        t.setText(u"DLG_LINK_EXPIRES"_s, u"Until %1."_s);
    }

    // Replaces the whole list the server gives out; call it before PerformDistribution. The file
    // is flushed and closed when the function returns, and a failed ASSERT leaves this helper
    // only, not the calling test.
    void listLocations(const QString& xml)
    {
        QFile file(server.dataPath(u"locations.xml"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml.toUtf8());
    }

    ServerFixture server;
    SmtpFixture smtp;
};

TEST_F(S3LinkTest, TheThirdChoiceStoresThePackageOnceAndMailsEachRecipientAWorkingLink)
{
    // A shared directory is listed next to the S3 location, so the single combo entry expected
    // below shows that other location types are filtered out.
    listLocations(
        u"<xml><location type=\"networkSharedDir\"><path>/srv/x/</path><desc>Share</desc></location>"_s
        + locationXml(bucket, u"Partner bucket"_s) + u"</xml>"_s);
    // 2 * 1048576 + 5 is 2097157 bytes, above the limits of 1 and 1.5 given to the two recipients,
    // so both are held back.
    writeArchive(u"Line 3"_s, 2 * 1048576 + 5);
    // The handler is queued before the distribution starts and drives the dialog once it opens. An
    // ASSERT failing inside it leaves the lambda, not the test.
    seams.dialogs->queue([&](QDialog& dialog) {
        auto* stores = dialog.findChild<QComboBox*>(u"cboLinkStore"_s);
        ASSERT_NE(stores, nullptr);
        EXPECT_TRUE(stores->isVisible());
        ASSERT_EQ(stores->count(), 1);
        EXPECT_EQ(stores->itemText(0), u"Partner bucket"_s);
        EXPECT_EQ(ui::withoutMnemonic(dialog.findChild<QLabel*>(u"lblLink"_s)->text()),
            u"Or send a link through:"_s);
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"cmdLink"_s), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
    });
    std::vector<RecordedDelivery> outcomes;
    clsDistribution distribution;
    distribution.onDelivered = [&](const RecordedDelivery& d) { outcomes.push_back(d); };
    // Taken before the upload, this bounds the expiry from below; the clock read again after the
    // delivery bounds it from above.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    distribution.PerformDistribution(packageDir, u"Line 3"_s,
        list({mail(u"Mario"_s, u"mario@customer.example"_s, u"1"_s),
            mail(u"Anna"_s, u"anna@customer.example"_s, u"1.5"_s)}));

    EXPECT_TRUE(seams.dialogs->unexpected.isEmpty());
    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 2u);
    QStringList links;
    for (const ReceivedMail& m : mails) {
        SCOPED_TRACE(m.envelopeRecipients.join(u',').toStdString());
        EXPECT_TRUE(m.attachments.empty());
        EXPECT_EQ(m.header(u"Subject"_s), u"Package Line 3"_s);
        // Without the carriage returns gone, neither the "\n" comparison nor the multiline $ of
        // the URL pattern would match the lines of the mail.
        const QString body = QString(m.body).remove(u'\r');
        EXPECT_TRUE(body.startsWith(u"Fetch Line 3 here:\n"_s)) << body.toStdString();
        EXPECT_TRUE(body.contains(u"Size: %1 bytes"_s.arg(archiveBytes.size()))) << body.toStdString();
        EXPECT_TRUE(body.contains(u"SHA-256: "_s + sha256Hex(archiveBytes))) << body.toStdString();
        const QRegularExpressionMatch until
            = QRegularExpression(u"Until (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d) UTC\\."_s).match(body);
        ASSERT_TRUE(until.hasMatch()) << body.toStdString();
        // The mail gives minutes only: "2030-01-05 14:07" is read as 2030-01-05T14:07:00Z. The
        // dropped seconds can put it up to 59 seconds early, which the 60 second allowance below
        // covers.
        const QDateTime expires
            = QDateTime::fromString(until.captured(1).replace(u' ', u'T') + u":00Z"_s, Qt::ISODate);
        EXPECT_GE(expires, before.addDays(3).addSecs(-60));
        EXPECT_LE(expires, QDateTime::currentDateTimeUtc().addDays(3));
        const QRegularExpressionMatch url
            = QRegularExpression(u"^(http\\S+)$"_s, QRegularExpression::MultilineOption).match(body);
        ASSERT_TRUE(url.hasMatch()) << body.toStdString();
        EXPECT_FALSE(url.captured(1).contains(gateway().secret()));
        links << url.captured(1);
    }
    // One upload: both mails carry the link to the same object.
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0], links[1]);
    const QString fetched = dir.file(u"from the mail.zip"_s);
    // The link is the only thing handed over besides the output path, so a 200 means it works
    // without separate credentials.
    EXPECT_EQ(gateway().curlGet(links[0], fetched), 200);
    EXPECT_TRUE(readAll(fetched) == archiveBytes);

    // Each recipient: held back, then served by the link; the record keeps the expiry.
    ASSERT_EQ(outcomes.size(), 4u);
    // Both recipients are recorded as held back first, and then each gets a second record once the
    // link has been mailed.
    EXPECT_EQ(outcomes[0].result, recordResult::HeldBack);
    EXPECT_EQ(outcomes[1].result, recordResult::HeldBack);
    for (const RecordedDelivery& d : {outcomes[2], outcomes[3]}) {
        EXPECT_EQ(d.kind, u"mail"_s);
        EXPECT_EQ(d.result, recordResult::Delivered);
        const QRegularExpressionMatch expiry
            = QRegularExpression(u"expires (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)"_s)
                  .match(d.verification);
        ASSERT_TRUE(expiry.hasMatch()) << d.verification.toStdString();
        const QDateTime expires = QDateTime::fromString(expiry.captured(1), Qt::ISODate);
        // Kept to the second.
        EXPECT_GE(expires, before.addDays(3).addSecs(-1));
        EXPECT_LE(expires, QDateTime::currentDateTimeUtc().addDays(3));
        // X-Amz parameters carry the signature of a presigned URL. The record may state the expiry
        // but must not keep a link that still opens the package.
        EXPECT_FALSE(d.verification.contains(u"X-Amz"_s, Qt::CaseInsensitive))
            << d.verification.toStdString();
        EXPECT_FALSE(d.verification.contains(links[0])) << d.verification.toStdString();
    }
    // The second round keeps the recipients' original positions, 1 and 2, instead of counting on
    // to 3 and 4.
    EXPECT_EQ(outcomes[2].position, 1);
    EXPECT_EQ(outcomes[3].position, 2);
    EXPECT_EQ(outcomes[3].target, u"anna@customer.example"_s);
}

TEST_F(S3LinkTest, WithoutAnS3LocationInTheListNoLinkIsOfferedAndNothingIsMailed)
{
    listLocations(
        u"<xml><location type=\"networkSharedDir\"><path>/srv/x/</path><desc>Share</desc></location></xml>"_s);
    writeArchive(u"Pkg"_s, 2 * 1048576);
    seams.dialogs->queue([&](QDialog& dialog) {
        // The controls are still part of the dialog and merely hidden, so findChild finds them and
        // their visibility can be asked.
        EXPECT_FALSE(dialog.findChild<QComboBox*>(u"cboLinkStore"_s)->isVisible());
        EXPECT_FALSE(dialog.findChild<QPushButton*>(u"cmdLink"_s)->isVisible());
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"cmdNo"_s), Qt::LeftButton);
    });
    clsDistribution distribution;
    distribution.PerformDistribution(
        packageDir, u"Pkg"_s, list({mail(u"Mario"_s, u"mario@customer.example"_s, u"1"_s)}));

    EXPECT_EQ(seams.dialogs->ran, QStringList{u"frmDistribution"_s});
    EXPECT_TRUE(smtp.mails().empty());
    EXPECT_EQ(status(), 2);
}

TEST_F(S3LinkTest, ALinkStoreThatRefusesThePackageSaysSoAndNoMailGoesOut)
{
    processState().resourceTexts.setText(u"MSG_LINK_NOT_STORED"_s, u"Not stored in %1."_s);
    // The location itself is listed properly and can be chosen; the upload fails because its
    // bucket does not exist.
    listLocations(u"<xml>"_s + locationXml(bucket + u"-missing"_s, u"Gone bucket"_s) + u"</xml>"_s);
    writeArchive(u"Pkg"_s, 2 * 1048576);
    seams.dialogs->queue([&](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"cmdLink"_s), Qt::LeftButton);
    });
    std::vector<RecordedDelivery> outcomes;
    clsDistribution distribution;
    distribution.onDelivered = [&](const RecordedDelivery& d) { outcomes.push_back(d); };
    distribution.PerformDistribution(
        packageDir, u"Pkg"_s, list({mail(u"Mario"_s, u"mario@customer.example"_s, u"1"_s)}));

    ASSERT_EQ(seams.box->shown.size(), 1u);
    // %1 is filled with the location's description, not its bucket name, and the service's own
    // refusal follows after a blank line.
    EXPECT_TRUE(seams.box->shown[0].text.startsWith(u"Not stored in Gone bucket.\r\n\r\n"_s))
        << seams.box->shown[0].text.toStdString();
    EXPECT_TRUE(seams.box->shown[0].text.contains(u"NoSuchBucket"_s))
        << seams.box->shown[0].text.toStdString();
    EXPECT_TRUE(smtp.mails().empty());
    EXPECT_EQ(status(), 64);
    ASSERT_EQ(outcomes.size(), 1u);
    // Nothing is added after the held-back record: with no stored package there is no link, and so
    // no second round for the recipient.
    EXPECT_EQ(outcomes[0].result, recordResult::HeldBack);
}

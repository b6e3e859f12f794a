// The S3 client against a real gateway (radosgw): verified uploads read back whole, failed
// uploads that leave nothing behind, the service's refusals, and presigned links fetched
// with curl.

#include "components/transfer/S3Client.h"
#include "components/transfer/Sha256.h"
#include "foundation/ProcessState.h"
#include "support/FaultProxy.h"
#include "support/S3Gateway.h"
#include "support/TestUtil.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vexa;
using namespace vexa::test;
using namespace vexa::transfer;
using namespace Qt::StringLiterals;

namespace {

// The variable exists for its initializer, which registers the environment before the tests run.
// GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kStopGateway
    = ::testing::AddGlobalTestEnvironment(S3Gateway::environment());

// Of type qint64 so that products such as 69 * kMiB are computed in 64 bits.
constexpr qint64 kMiB = qint64(1) << 20;

// Hashes a file in blocks of 1 MiB, so that the larger packages are not held in memory whole. A
// file that cannot be opened gives an empty array instead of a digest.
QByteArray fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 sha;
    QByteArray block(static_cast<qsizetype>(kMiB), Qt::Uninitialized);
    // Ends at 0, the end of the file, and also at -1, a read error.
    for (qint64 n; (n = file.read(block.data(), block.size())) > 0;)
        sha.addData(block.constData(), n);
    return sha.result();
}

std::string text(const QString& s)
{
    return s.toStdString();
}

// The tests share one gateway, but each works in a bucket of its own, so what one test stores
// cannot disturb the checks of another.
class S3ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a running gateway the tests are skipped with its reason instead of failing; a
        // skip in SetUp also keeps the test body from running.
        if (!gateway().running())
            GTEST_SKIP() << text(gateway().error());
        // The process number and the counter together make the bucket name unique, both among the
        // tests of a process and among processes running at once.
        static int counter = 0;
        m_bucket = u"vexa-%1-%2"_s.arg(getpid()).arg(++counter);
        // createBucket answers with an error text, empty on success. Comparing texts puts the
        // reason into the failure message.
        ASSERT_EQ(text(gateway().createBucket(m_bucket)), "");
    }

    static S3Gateway& gateway() { return S3Gateway::shared(); }

    // A test that wants a proxy in between passes the proxy's address; otherwise the client talks
    // to the gateway directly.
    S3Location location(const QString& endpoint = {}) const
    {
        S3Location l;
        l.endpoint = endpoint.isEmpty() ? gateway().endpoint() : endpoint;
        l.bucket = m_bucket;
        // The space makes each key need escaping in the request path, and with it in the
        // signature.
        l.prefix = u"incoming/line 3/"_s;
        l.accessKeyId = gateway().accessKeyId();
        return l;
    }
    S3Credentials credentials() const { return {gateway().accessKeyId(), gateway().secret()}; }

    // The seed chooses both the content and the local name. The name of the object comes from the
    // argument to upload, not from this file.
    QString makeFile(qint64 size, char seed = 1)
    {
        return m_dir.write(u"Package %1.zip"_s.arg(static_cast<int>(seed)), noiseBytes(size, seed));
    }

    // Nothing of a failed upload is left: no unfinished upload, no object under the key.
    void expectNothingLeft(const QString& key)
    {
        // Asks the gateway directly with the correct bucket and credentials, since the client
        // under test may have a faulty proxy or wrong settings.
        S3Client direct(location(), credentials());
        QString error;
        const std::optional<QStringList> open = direct.listMultipartUploads(error);
        // An empty optional means that the listing itself failed, which must not pass for an empty
        // list.
        ASSERT_TRUE(open) << text(error);
        EXPECT_TRUE(open->isEmpty()) << text(open->join(u", "_s));
        EXPECT_EQ(direct.head(key).status, 404);
    }

    QString m_bucket;
    TempDir m_dir;
};

// A row of the round trips. The number of parts tells which way the upload must go: 0 for a single
// PUT, otherwise the exact count of a multipart upload.
struct RoundTrip {
    const char* name;
    qint64 size;
    int parts; // 0: a single PUT
    bool virtualHost;
};

class S3RoundTripTest : public S3ClientTest, public ::testing::WithParamInterface<RoundTrip> { };

TEST_P(S3RoundTripTest, TheObjectReadBackIsTheFileAndHeadConfirmedItsETag)
{
    const RoundTrip& row = GetParam();
    const QString path = makeFile(row.size);
    S3Location l = location();
    if (row.virtualHost) {
        // In this style the bucket becomes part of the host name, which works with localhost but
        // not with a numeric address.
        l.endpoint = u"http://localhost:%1"_s.arg(gateway().port());
        l.pathStyle = false;
    }
    S3Client client(l, credentials());
    // Starts below 0, so a first report of 0 bytes is accepted.
    qint64 lastDone = -1;
    qint64 lastTotal = -1;
    const S3UploadResult result = client.upload(path, u"Package 1.zip"_s, [&](qint64 done, qint64 total) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
    });
    ASSERT_TRUE(result.ok) << text(result.error);
    // The key is the prefix of the location followed by the given name.
    EXPECT_EQ(result.key, u"incoming/line 3/Package 1.zip"_s);
    EXPECT_EQ(result.size, row.size);
    EXPECT_EQ(result.parts, row.parts);
    EXPECT_EQ(lastDone, row.size);
    EXPECT_EQ(lastTotal, row.size);
    EXPECT_EQ(result.sha256, fileSha256(path));
    // The ETag shows how the object was stored: 32 characters for a single PUT, and a suffix with
    // the number of parts, such as "-5", for a multipart upload.
    if (row.parts == 0)
        EXPECT_EQ(result.etag.size(), 32) << text(result.etag);
    else
        EXPECT_TRUE(result.etag.endsWith(u"-%1"_s.arg(row.parts))) << text(result.etag);
    EXPECT_TRUE(result.verified.contains(result.etag)) << text(result.verified);

    const QString back = m_dir.file(u"back.zip"_s);
    QString error;
    ASSERT_TRUE(client.download(result.key, back, error)) << text(error);
    EXPECT_EQ(QFileInfo(back).size(), row.size);
    EXPECT_EQ(fileSha256(back), fileSha256(path));
    // A finished multipart upload must no longer be listed as open.
    const std::optional<QStringList> open = client.listMultipartUploads(error);
    ASSERT_TRUE(open) << text(error);
    EXPECT_TRUE(open->isEmpty());
}

// The row of exactly 64 MiB still goes as a single PUT, so the limit is inclusive.
INSTANTIATE_TEST_SUITE_P(S3, S3RoundTripTest,
    ::testing::Values(RoundTrip{"SmallSinglePut", 3 * kMiB + 123, 0, false},
        RoundTrip{"SinglePutVirtualHost", 200 * 1024 + 7, 0, true},
        RoundTrip{"AtTheSinglePutLimit", 64 * kMiB, 0, false},
        // 64 + 5 MiB: four full parts of 16 MiB and a short fifth.
        RoundTrip{"MultipartFiveParts", 69 * kMiB + 7, 5, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A fault on the way to the gateway. The offset lies inside the data sent, so the connection
// breaks in the middle of a body: 2 MiB into a file of 4, or 8 MiB, which is half of a full 16 MiB
// part.
struct Cut {
    const char* name;
    qint64 size;
    FaultProxy::Kind kind;
    qint64 offset;
};

class S3CutTest : public S3ClientTest, public ::testing::WithParamInterface<Cut> { };

TEST_P(S3CutTest, ACutConnectionFailsTheUploadAndLeavesNothing)
{
    const Cut& row = GetParam();
    const QString path = makeFile(row.size, 2);
    FaultProxy proxy(gateway().port());
    ASSERT_TRUE(proxy.running());
    // Set before the client connects, so the upload runs into the fault from its first connection
    // on.
    proxy.setFault({row.kind, FaultProxy::Direction::Upstream, row.offset});
    S3Client client(location(u"http://127.0.0.1:%1"_s.arg(proxy.port())), credentials());
    const S3UploadResult result = client.upload(path, u"Cut.zip"_s);
    EXPECT_FALSE(result.ok);
    // Shows that the proxy really cut something and that the upload did not fail for another
    // reason.
    EXPECT_GE(proxy.faultsApplied(), 1);
    EXPECT_TRUE(result.error.contains(u"broke"_s) || result.error.contains(u"could not be reached"_s))
        << text(result.error);
    EXPECT_FALSE(result.error.contains(gateway().secret()));
    // The key is filled in for a failed upload too, which is what lets the test look for remains.
    expectNothingLeft(result.key);
}

INSTANTIATE_TEST_SUITE_P(S3, S3CutTest,
    ::testing::Values(Cut{"SinglePutReset", 4 * kMiB, FaultProxy::Kind::Rst, 2 * kMiB},
        Cut{"EveryPartReset", 69 * kMiB, FaultProxy::Kind::Rst, 8 * kMiB},
        Cut{"EveryPartClosed", 69 * kMiB, FaultProxy::Kind::Fin, 8 * kMiB}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(S3ClientTest, ABodyChangedOnTheWayIsRefusedByItsDigestsAndNothingIsStored)
{
    // 3 MiB goes as a single PUT and 69 MiB in parts, so both ways must notice the change. The
    // fault at 1 MiB falls inside the data of either.
    for (const qint64 size : {3 * kMiB, 69 * kMiB}) {
        const QString path = makeFile(size, 6);
        FaultProxy proxy(gateway().port());
        proxy.setFault({FaultProxy::Kind::Flip, FaultProxy::Direction::Upstream, kMiB});
        S3Client client(location(u"http://127.0.0.1:%1"_s.arg(proxy.port())), credentials());
        const S3UploadResult result = client.upload(path, u"Flipped.zip"_s);
        EXPECT_FALSE(result.ok) << size;
        EXPECT_GE(proxy.faultsApplied(), 1);
        // Two digests guard the body, and either may be the one that the service reports.
        EXPECT_TRUE(result.code == u"BadDigest"_s || result.code == u"XAmzContentSHA256Mismatch"_s)
            << text(result.error);
        EXPECT_TRUE(result.error.contains(result.code)) << text(result.error);
        expectNothingLeft(result.key);
    }
}

TEST_F(S3ClientTest, AnObjectStoredWhoseAnswerWasLostIsConfirmedByHead)
{
    const QString path = makeFile(5 * kMiB, 8);
    FaultProxy proxy(gateway().port());
    // Past "HTTP/1.1 100 Continue": the body goes out whole, the final answer is cut.
    proxy.setFault({FaultProxy::Kind::Rst, FaultProxy::Direction::Downstream, 40});
    S3Client client(location(u"http://127.0.0.1:%1"_s.arg(proxy.port())), credentials());
    // Once the whole body has been sent the proxy is told to stop interfering, so that the HEAD
    // request after the lost answer gets through.
    const S3UploadResult result = client.upload(path, u"Unanswered.zip"_s, [&](qint64 done, qint64 total) {
        if (done == total)
            proxy.setFault({});
    });
    // Exactly one fault: the upload's answer was cut, and the confirming request was not.
    EXPECT_EQ(proxy.faultsApplied(), 1);
    ASSERT_TRUE(result.ok) << text(result.error);
    EXPECT_EQ(result.sha256, fileSha256(path));
    EXPECT_EQ(client.head(result.key).size, 5 * kMiB);
}

TEST_F(S3ClientTest, APartCutAfterOthersWereStoredAbortsTheWholeUpload)
{
    // Only the connections after the first few carry the fault: the early parts are
    // stored, so the abort has parts to remove.
    const QString path = makeFile(69 * kMiB, 3);
    FaultProxy proxy(gateway().port());
    S3Client::Options options;
    // One part at a time, so the parts are stored in order and the progress tells which are
    // complete.
    options.partsInFlight = 1;
    S3Client client(location(u"http://127.0.0.1:%1"_s.arg(proxy.port())), credentials(), options);
    bool armed = false;
    const S3UploadResult result = client.upload(path, u"Late cut.zip"_s, [&](qint64 done, qint64) {
        // Past 20 MiB the first part of 16 MiB is done and the second is under way. The flag arms
        // the fault once only, although progress goes on being reported.
        if (!armed && done > 20 * kMiB) {
            proxy.setFault({FaultProxy::Kind::Rst, FaultProxy::Direction::Upstream, 4 * kMiB});
            armed = true;
        }
    });
    EXPECT_FALSE(result.ok);
    // Without this the test could pass on an upload that failed before a part was stored.
    EXPECT_TRUE(armed);
    EXPECT_GE(proxy.faultsApplied(), 1);
    expectNothingLeft(result.key);
}

// The expected code also selects what the test breaks, so a new row needs a matching branch there.
struct Refusal {
    const char* name;
    const char* code;
};

class S3RefusalTest : public S3ClientTest, public ::testing::WithParamInterface<Refusal> { };

TEST_P(S3RefusalTest, TheServiceCodeIsToldAndNothingIsStored)
{
    const Refusal& row = GetParam();
    const QString code = QString::fromUtf8(row.code);
    S3Location l = location();
    S3Credentials c = credentials();
    S3Client::Options options;
    // Each row spoils one thing and leaves the rest valid: the secret, the bucket name, or the
    // clock, which is set back by 7200 seconds.
    if (code == u"SignatureDoesNotMatch"_s)
        c.secret = u"not-the-secret-0123456789abcdefghijklmn"_s;
    else if (code == u"NoSuchBucket"_s)
        l.bucket = m_bucket + u"-missing"_s;
    else if (code == u"RequestTimeTooSkewed"_s)
        options.clockOffsetSeconds = -2 * 3600;
    // 1 MiB is a single PUT and 65 MiB is above the limit of 64, so the refusal is met both by a
    // plain upload and by a multipart one.
    for (const qint64 size : {kMiB, 65 * kMiB}) {
        const QString path = makeFile(size, 4);
        S3Client client(l, c, options);
        const S3UploadResult result = client.upload(path, u"Refused.zip"_s);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(text(result.code), row.code) << text(result.error);
        EXPECT_TRUE(result.error.contains(code)) << text(result.error);
        // Names the bucket that was asked for, which in the row for a missing bucket is the one
        // that does not exist.
        EXPECT_TRUE(result.error.contains(l.bucket)) << text(result.error);
        EXPECT_FALSE(result.error.contains(c.secret));
        expectNothingLeft(result.key);
    }
}

INSTANTIATE_TEST_SUITE_P(S3, S3RefusalTest,
    ::testing::Values(Refusal{"WrongSecret", "SignatureDoesNotMatch"},
        Refusal{"MissingBucket", "NoSuchBucket"}, Refusal{"SkewedClock", "RequestTimeTooSkewed"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(S3ClientTest, APresignedLinkGetsTheObjectWithoutCredentialsUntilItExpires)
{
    const QString path = makeFile(2 * kMiB + 5, 5);
    S3Client client(location(), credentials());
    // The & and the spaces in the name must be escaped in the link, or it would point to another
    // key.
    const S3UploadResult result = client.upload(path, u"Linked & shared.zip"_s);
    ASSERT_TRUE(result.ok) << text(result.error);

    const QString link = client.presignedGetUrl(result.key);
    EXPECT_FALSE(link.contains(gateway().secret()));
    // The default lifetime: 7 days x 86,400 seconds = 604,800.
    EXPECT_TRUE(link.contains(u"X-Amz-Expires=604800"_s)) << text(link);
    const QString fetched = m_dir.file(u"fetched.zip"_s);
    EXPECT_EQ(gateway().curlGet(link, fetched), 200);
    EXPECT_EQ(fileSha256(fetched), fileSha256(path));

    // One second less is a harmless value in itself, but the lifetime is covered by the signature,
    // so changing it makes the link invalid.
    const QString tampered = QString(link).replace(u"X-Amz-Expires=604800"_s, u"X-Amz-Expires=604799"_s);
    EXPECT_EQ(gateway().curlGet(tampered, m_dir.file(u"tampered"_s)), 403);

    // Signed as if two hours ago with a life of 60 seconds, so it ran out long before it is used;
    // the test need not wait.
    const QString expired
        = client.presignedGetUrl(result.key, 60, QDateTime::currentDateTimeUtc().addSecs(-2 * 3600));
    const QString refusedBody = m_dir.file(u"expired.xml"_s);
    EXPECT_EQ(gateway().curlGet(expired, refusedBody), 403);
    EXPECT_TRUE(readAll(refusedBody).contains("AccessDenied")) << readAll(refusedBody).toStdString();
}

TEST_F(S3ClientTest, AnOversizePackageGoesOnceToTheBucketAndTheMailCarriesAWorkingLink)
{
    TempDir home;
    // The location entry below holds the access key but no secret; the secret comes from this
    // file.
    const QString netrc = home.write(u"netrc"_s,
        u"machine 127.0.0.1 login %1 password %2\n"_s.arg(gateway().accessKeyId(), gateway().secret())
            .toUtf8());
    QFile::setPermissions(netrc, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ScopedEnv netrcFile("VEXA_NETRC", netrc);
    // Points to a file that does not exist, so credentials in the user's own shared file cannot
    // take part in the test.
    ScopedEnv noSharedFile("AWS_SHARED_CREDENTIALS_FILE", home.file(u"absent"_s));
    // The adjacent literals are joined before arg runs, so the three placeholders are filled
    // across all of them.
    const QString entry = uR"(<location type="s3" name="Outbox"><url>%1</url><bucket>%2</bucket>)"
                          uR"(<prefix>outbox/</prefix><accesskey>%3</accesskey><linkdays>2</linkdays>)"
                          uR"(<desc>Links for large packages</desc></location>)"_s.arg(
                              gateway().endpoint(), m_bucket, gateway().accessKeyId());
    const QString path = makeFile(69 * kMiB + 11, 7);

    // Taken before the upload. The expiry must lie between this time plus two days and the present
    // plus two days, whenever in between the link was signed.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const S3Link link = shareViaS3(entry, path, u"Line 3 release.zip"_s);
    ASSERT_TRUE(link.delivery.ok) << text(link.delivery.error);
    EXPECT_EQ(link.delivery.target,
        u"s3://%1/outbox/Line 3 release.zip at %2"_s.arg(m_bucket, gateway().endpoint()));
    EXPECT_EQ(link.delivery.upload.parts, 5);
    EXPECT_GE(link.expires, before.addDays(2));
    EXPECT_LE(link.expires, QDateTime::currentDateTimeUtc().addDays(2));
    // Two link days are 2 x 86,400 = 172,800 seconds.
    EXPECT_TRUE(link.url.contains(u"X-Amz-Expires=172800"_s)) << text(link.url);

    // The mail is built from the German texts loaded here. The second reset below clears them
    // again, so later tests do not inherit them.
    resetProcessState();
    test::loadSourceTexts(u"de"_s);
    const QString body = s3LinkMailText({u"Line 3 release"_s, link.url, link.delivery.upload.size,
        link.delivery.upload.sha256, link.expires});
    resetProcessState();
    EXPECT_FALSE(body.contains(gateway().secret()));
    // The link has to stand on a line of its own. Carriage returns are removed first, because $
    // matches before a line feed only and a \r in front of it would prevent the match.
    const QRegularExpressionMatch url
        = QRegularExpression(u"^(http\\S+)$"_s, QRegularExpression::MultilineOption)
              .match(QString(body).remove(u'\r'));
    ASSERT_TRUE(url.hasMatch()) << text(body);
    const QString fetched = m_dir.file(u"from the mail.zip"_s);
    // Fetches the link as it stands in the mail, not link.url, so damage done while the text was
    // put together would show.
    EXPECT_EQ(gateway().curlGet(url.captured(1), fetched), 200);
    EXPECT_EQ(fileSha256(fetched), fileSha256(path));
    EXPECT_TRUE(body.contains(QString::fromLatin1(fileSha256(path).toHex()))) << text(body);
}

} // namespace

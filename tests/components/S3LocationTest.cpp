// The S3 location entry as the server lists it, the credentials looked up for it, and the
// text of the mail that carries a presigned link.

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "components/transfer/S3Client.h"
#include "foundation/ProcessState.h"
#include "support/ServerFixture.h"
#include "support/TestUtil.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace vexa;
using namespace vexa::test;
using namespace vexa::transfer;
using namespace Qt::StringLiterals;

namespace {

std::string text(const QString& s)
{
    return s.toStdString();
}

QString entry(const QString& endpoint, const QString& extra = {})
{
    return uR"(<location type="s3" name="Rolltec bucket"><url>%1</url><bucket>rolltec-drop</bucket>)"
           uR"(<prefix>incoming/vexa/</prefix><region>eu-central-1</region><accesskey>AKIAEXAMPLE01</accesskey>)"
           uR"(%2<desc>Rolltec object store</desc></location>)"_s.arg(endpoint, extra);
}

struct LocationCase {
    const char* name;
    QString xml;
    const char* problem; // empty: accepted
};

class S3LocationParseTest : public ::testing::TestWithParam<LocationCase> { };

TEST_P(S3LocationParseTest, AnEntryIsTakenOrRefusedWithItsReason)
{
    const LocationCase& row = GetParam();
    QString problem;
    const std::optional<S3Location> location = parseS3Location(row.xml, problem);
    if (*row.problem == 0) {
        ASSERT_TRUE(location) << text(problem);
        EXPECT_EQ(location->bucket, u"rolltec-drop"_s);
        EXPECT_EQ(location->prefix, u"incoming/vexa/"_s);
        EXPECT_EQ(location->region, u"eu-central-1"_s);
        EXPECT_EQ(location->accessKeyId, u"AKIAEXAMPLE01"_s);
    } else {
        EXPECT_FALSE(location);
        EXPECT_TRUE(problem.contains(QString::fromUtf8(row.problem))) << text(problem);
    }
}

INSTANTIATE_TEST_SUITE_P(S3, S3LocationParseTest,
    ::testing::Values(LocationCase{"Https", entry(u"https://s3.rolltec.example"_s), ""},
        LocationCase{"HttpsWithPort", entry(u"https://s3.rolltec.example:8443/"_s), ""},
        LocationCase{"HttpOnLoopback", entry(u"http://127.0.0.1:7480"_s), ""},
        LocationCase{"HttpOnLocalhost", entry(u"http://localhost:7480"_s), ""},
        LocationCase{"HttpOnIpv6Loopback", entry(u"http://[::1]:7480"_s), ""},
        LocationCase{"HttpElsewhere", entry(u"http://s3.rolltec.example"_s), "must use https"},
        LocationCase{"HttpOnAnotherAddress", entry(u"http://10.0.0.7:7480"_s), "must use https"},
        LocationCase{"FtpScheme", entry(u"ftp://s3.rolltec.example"_s), "must use https"},
        LocationCase{
            "UserInEndpoint", entry(u"https://key:secret@s3.rolltec.example"_s), "is not an address"},
        LocationCase{"PathInEndpoint", entry(u"https://s3.rolltec.example/other"_s), "is not an address"},
        LocationCase{"VirtualHost",
            entry(u"https://s3.rolltec.example"_s, u"<addressing>virtual-host</addressing>"_s), ""},
        LocationCase{"UnknownAddressing",
            entry(u"https://s3.rolltec.example"_s, u"<addressing>dns</addressing>"_s), "\"path\" or"},
        LocationCase{"LinkDays", entry(u"https://s3.rolltec.example"_s, u"<linkdays>3</linkdays>"_s), ""},
        LocationCase{"LinkDaysPastSigV4", entry(u"https://s3.rolltec.example"_s, u"<linkdays>8</linkdays>"_s),
            "1 to 7 days"},
        LocationCase{"BadBucket",
            QString(entry(u"https://s3.rolltec.example"_s)).replace(u"rolltec-drop"_s, u"Rolltec/drop"_s),
            "not a valid S3 bucket name"},
        LocationCase{"PrefixWithDotDot",
            QString(entry(u"https://s3.rolltec.example"_s)).replace(u"incoming/vexa/"_s, u"incoming/../x/"_s),
            "without \".\" or \"..\""},
        LocationCase{"PrefixWithoutSlash",
            QString(entry(u"https://s3.rolltec.example"_s)).replace(u"incoming/vexa/"_s, u"incoming"_s),
            "followed by \"/\""},
        LocationCase{"NoKeyNoProfile",
            QString(entry(u"https://s3.rolltec.example"_s)).replace(u"AKIAEXAMPLE01"_s, QString()),
            "neither an access key id nor"},
        LocationCase{"AnFtpLocation", uR"(<location type="ftp"><url>ftp://h/</url></location>)"_s,
            "not an S3 location"}),
    [](const auto& p) { return std::string(p.param.name); });

struct CredentialCase {
    const char* name;
    QByteArray netrc;
    QByteArray credentials;
    const char* accessKeyId; // of the location
    const char* profile;
    const char* wantKey; // empty: none found
    const char* wantSecret;
};

class S3CredentialsTest : public ::testing::TestWithParam<CredentialCase> { };

TEST_P(S3CredentialsTest, TheSecretComesFromNetrcOrTheCredentialsFileNeverFromTheEntry)
{
    const CredentialCase& row = GetParam();
    TempDir dir;
    ScopedEnv netrc("VEXA_NETRC", dir.write(u"netrc"_s, row.netrc));
    ScopedEnv shared("AWS_SHARED_CREDENTIALS_FILE", dir.write(u"credentials"_s, row.credentials));
    S3Location location;
    location.endpoint = u"https://s3.rolltec.example:8443"_s;
    location.bucket = u"rolltec-drop"_s;
    location.accessKeyId = QString::fromUtf8(row.accessKeyId);
    location.profile = QString::fromUtf8(row.profile);
    QString problem;
    const std::optional<S3Credentials> found = findS3Credentials(location, problem);
    if (*row.wantKey == 0) {
        EXPECT_FALSE(found);
        EXPECT_FALSE(problem.isEmpty());
        EXPECT_FALSE(problem.contains(u"right-secret"_s)) << text(problem);
        EXPECT_FALSE(problem.contains(u"other-secret"_s)) << text(problem);
        return;
    }
    ASSERT_TRUE(found) << text(problem);
    EXPECT_EQ(text(found->accessKeyId), row.wantKey);
    EXPECT_EQ(text(found->secret), row.wantSecret);
}

INSTANTIATE_TEST_SUITE_P(S3, S3CredentialsTest,
    ::testing::Values(CredentialCase{"NetrcByHostAndLogin",
                          "machine mail.example login AKIA1 password other-secret\n"
                          "machine s3.rolltec.example\n  login AKIA1\n  password right-secret\n",
                          "", "AKIA1", "", "AKIA1", "right-secret"},
        CredentialCase{"NetrcOtherLoginFallsToCredentialsFile",
            "machine s3.rolltec.example login AKIA9 password other-secret\n",
            "[default]\naws_access_key_id = AKIA1\naws_secret_access_key = right-secret\n", "AKIA1", "",
            "AKIA1", "right-secret"},
        CredentialCase{"NetrcQuotedPassword",
            "machine s3.rolltec.example login AKIA1 password \"right secret\"\n", "", "AKIA1", "", "AKIA1",
            "right secret"},
        CredentialCase{"ProfileGivesKeyAndSecret", "",
            "[default]\naws_access_key_id = AKIA0\naws_secret_access_key = other-secret\n"
            "# the partner's\n[rolltec]\naws_access_key_id=AKIA2\naws_secret_access_key=right-secret\n",
            "", "rolltec", "AKIA2", "right-secret"},
        CredentialCase{"ProfileOfAnotherKeyIsNotUsed", "",
            "[rolltec]\naws_access_key_id = AKIA2\naws_secret_access_key = other-secret\n", "AKIA1",
            "rolltec", "", ""},
        CredentialCase{"NothingAnywhere", "machine elsewhere.example login AKIA1 password other-secret\n", "",
            "AKIA1", "", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(S3LocationListTest, TheServerListsAnS3EntryWhoseXmlIsTheLocation)
{
    ServerFixture server;
    const QString s3 = entry(u"https://s3.rolltec.example"_s, u"<profile>rolltec</profile>"_s);
    {
        QFile file(server.dataPath(u"locations.xml"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            (u"<xml><location type=\"networkSharedDir\"><path>/srv/x/</path><desc>Share</desc></location>"_s
                + s3 + u"</xml>"_s)
                .toUtf8());
    }
    QString xml;
    const KeyedList locations
        = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml)->IGetLocationRequest(xml);
    ASSERT_EQ(locations.count(), 2);
    EXPECT_EQ(locations.list(2).text(u"Type"_s), u"s3"_s);
    EXPECT_EQ(locations.list(2).text(u"Desc"_s), u"Rolltec object store"_s);
    EXPECT_EQ(locations.list(2).list(4).text(u"URL"_s), u"https://s3.rolltec.example"_s);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.toStdString().c_str()));
    pugi::xml_node second = doc.select_nodes("//xml/location")[1].node();
    std::ostringstream markup;
    second.print(markup, "", pugi::format_raw);
    QString problem;
    const std::optional<S3Location> location = parseS3Location(QString::fromStdString(markup.str()), problem);
    ASSERT_TRUE(location) << text(problem);
    EXPECT_EQ(location->endpoint, u"https://s3.rolltec.example"_s);
    EXPECT_EQ(location->profile, u"rolltec"_s);
    EXPECT_TRUE(location->pathStyle);
}

TEST(S3DeliveryTest, WithoutCredentialsNothingIsSentAndTheReasonNamesWhereTheyWereLookedFor)
{
    TempDir home;
    ScopedEnv netrc(
        "VEXA_NETRC", home.write(u"netrc"_s, "machine s3.rolltec.example login AKIA9 password pw-9\n"));
    ScopedEnv shared("AWS_SHARED_CREDENTIALS_FILE", home.file(u"absent"_s));
    const QString archive = home.write(u"Line 3.zip"_s, "PK");
    // A closed port: had anything been sent, the error would name the connection.
    const S3Delivery delivery = deliverToS3(entry(u"http://127.0.0.1:9"_s), archive, u"Line 3.zip"_s);
    EXPECT_FALSE(delivery.ok);
    EXPECT_TRUE(delivery.error.contains(u"AKIAEXAMPLE01"_s)) << text(delivery.error);
    EXPECT_TRUE(delivery.error.contains(home.file(u"netrc"_s))) << text(delivery.error);
    EXPECT_FALSE(delivery.error.contains(u"pw-9"_s));
    EXPECT_FALSE(delivery.error.contains(u"reached"_s)) << text(delivery.error);

    const S3Delivery refused = deliverToS3(entry(u"http://s3.rolltec.example"_s), archive, u"Line 3.zip"_s);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains(u"must use https"_s)) << text(refused.error);
}

struct MailCase {
    const char* language;
    const char* phrase; // a phrase of that language's text
};

class S3LinkMailTest : public ::testing::TestWithParam<MailCase> {
protected:
    void TearDown() override { resetProcessState(); }
};

TEST_P(S3LinkMailTest, TheMailCarriesLinkSizeHashAndExpiryThatReadBack)
{
    resetProcessState();
    test::loadSourceTexts(QString::fromUtf8(GetParam().language));

    S3LinkMail mail;
    mail.packageName = u"Line 3 release"_s;
    mail.link
        = u"https://s3.rolltec.example/rolltec-drop/incoming/Line%203.zip?X-Amz-Algorithm=AWS4-HMAC-SHA256"
          u"&X-Amz-Signature=00ff"_s;
    mail.size = 73400327;
    mail.sha256 = QByteArray::fromHex("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    mail.expires = QDateTime(QDate(2027, 1, 7), QTime(20, 22, 41), QTimeZone::utc());
    const QString body = s3LinkMailText(mail);

    EXPECT_TRUE(body.contains(QString::fromUtf8(GetParam().phrase))) << text(body);
    EXPECT_TRUE(body.contains(mail.packageName));
    const QStringList lines = body.split(u"\r\n"_s);
    EXPECT_TRUE(lines.contains(mail.link)) << text(body);
    const QRegularExpressionMatch size
        = QRegularExpression(u"(\\d+) byte"_s, QRegularExpression::CaseInsensitiveOption).match(body);
    ASSERT_TRUE(size.hasMatch()) << text(body);
    EXPECT_EQ(size.captured(1).toLongLong(), mail.size);
    const QRegularExpressionMatch sha = QRegularExpression(u"SHA-256: ([0-9a-f]{64})"_s).match(body);
    ASSERT_TRUE(sha.hasMatch()) << text(body);
    EXPECT_EQ(QByteArray::fromHex(sha.captured(1).toLatin1()), mail.sha256);
    const QRegularExpressionMatch expiry
        = QRegularExpression(u"(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d) UTC"_s).match(body);
    ASSERT_TRUE(expiry.hasMatch()) << text(body);
    QDateTime readBack = QDateTime::fromString(expiry.captured(1), u"yyyy-MM-dd HH:mm"_s);
    readBack.setTimeZone(QTimeZone::utc());
    EXPECT_EQ(readBack, mail.expires.addSecs(-41));
}

INSTANTIATE_TEST_SUITE_P(S3, S3LinkMailTest,
    ::testing::Values(MailCase{"en", "Please download it from this link"}, MailCase{"de", "gültig bis"}),
    [](const auto& p) { return std::string(p.param.language); });

} // namespace

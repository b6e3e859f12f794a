#include "mail/MailProfiles.h"
#include "foundation/modApi.h"
#include "support/TestUtil.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::mail;
using namespace Qt::StringLiterals;

namespace {

const QByteArray twoProfiles = R"(<?xml version="1.0" encoding="UTF-8"?>
<MailProfiles>
  <DefaultProfile> Work </DefaultProfile>
  <Profile name="Work">
    <SmtpUrl>smtp://mail.example.com:587</SmtpUrl>
    <SenderAddress>anna.berg@example.com</SenderAddress>
    <SenderName>Anna Berg</SenderName>
    <AddressBook>books/work.vcf</AddressBook>
  </Profile>
  <Profile name="Private">
    <SmtpUrl>smtps://smtp.example.net:465</SmtpUrl>
    <SenderAddress>anna@example.net</SenderAddress>
    <SenderName>Anna Bérg</SenderName>
    <AddressBook>~/contacts.vcf</AddressBook>
    <Login>no</Login>
    <CaFile>/etc/ssl/ca.pem</CaFile>
  </Profile>
</MailProfiles>
)";

} // namespace

TEST(MailProfilesTest, ReadsProfilesAndResolvesTheirPaths)
{
    test::TempDir dir;
    const QString path = dir.write(u"cfg/mail-profiles.xml"_s, twoProfiles);
    const MailProfiles p = loadMailProfiles(path);

    ASSERT_TRUE(p.loaded) << p.error.toStdString();
    EXPECT_EQ(p.defaultProfile, u"Work"_s);
    ASSERT_EQ(p.profiles.size(), 2u);
    const MailProfile* work = p.find(u"Work"_s);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->smtpUrl, u"smtp://mail.example.com:587"_s);
    EXPECT_EQ(work->senderAddress, u"anna.berg@example.com"_s);
    EXPECT_EQ(work->senderName, u"Anna Berg"_s);
    EXPECT_EQ(work->addressBook, dir.path() + u"/cfg/books/work.vcf"_s);
    EXPECT_TRUE(work->login);
    EXPECT_TRUE(work->caFile.isEmpty());

    const MailProfile* priv = p.find(u" Private "_s);
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->senderName, u"Anna Bérg"_s);
    EXPECT_EQ(priv->addressBook, QDir::homePath() + u"/contacts.vcf"_s);
    EXPECT_FALSE(priv->login);
    EXPECT_EQ(priv->caFile, u"/etc/ssl/ca.pem"_s);

    EXPECT_EQ(p.find(u"work"_s), nullptr);
    EXPECT_EQ(p.find(u""_s), nullptr);
}

TEST(MailProfilesTest, MissingOrMalformedFilesAreNotLoadedAndSayWhy)
{
    test::TempDir dir;
    const struct {
        const char* name;
        std::optional<QByteArray> content;
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"truncated", twoProfiles.left(120)},
        {"other root", QByteArray("<Profiles><DefaultProfile>Work</DefaultProfile></Profiles>")},
    };
    for (const auto& c : cases) {
        const QString path = c.content ? dir.write(QString::fromLatin1(c.name) + u".xml"_s, *c.content)
                                       : dir.file(u"none.xml"_s);
        const MailProfiles p = loadMailProfiles(path);
        EXPECT_FALSE(p.loaded) << c.name;
        EXPECT_TRUE(p.defaultProfile.isEmpty()) << c.name;
        EXPECT_TRUE(p.profiles.empty()) << c.name;
        EXPECT_TRUE(p.error.contains(path)) << c.name << ": " << p.error.toStdString();
    }
}

TEST(MailProfilesTest, ProfilesFileIsFoundByVariableThenByXdgConfigHome)
{
    test::TempDir dir;
    const QString named
        = dir.write(u"named.xml"_s, "<MailProfiles><DefaultProfile>Named</DefaultProfile></MailProfiles>");
    dir.write(u"xdg/vexaexport/mail-profiles.xml"_s,
        "<MailProfiles><DefaultProfile>FromXdg</DefaultProfile></MailProfiles>");
    dir.write(u"home/.config/vexaexport/mail-profiles.xml"_s,
        "<MailProfiles><DefaultProfile>FromHome</DefaultProfile></MailProfiles>");
    test::ScopedEnv home("HOME", dir.file(u"home"_s));

    {
        test::ScopedEnv var("VEXA_MAIL_PROFILES", named);
        test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.file(u"xdg"_s));
        EXPECT_EQ(mailProfilesPath(), named);
        EXPECT_EQ(modApi::GetDefaultMailProfile(), u"Named"_s);
    }
    {
        test::ScopedEnv var("VEXA_MAIL_PROFILES", std::nullopt);
        test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.file(u"xdg"_s));
        EXPECT_EQ(modApi::GetDefaultMailProfile(), u"FromXdg"_s);
    }
    {
        test::ScopedEnv var("VEXA_MAIL_PROFILES", std::nullopt);
        test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(mailProfilesPath(), dir.file(u"home/.config/vexaexport/mail-profiles.xml"_s));
        EXPECT_EQ(modApi::GetDefaultMailProfile(), u"FromHome"_s);
    }
    {
        // A relative XDG_CONFIG_HOME is not a valid value and falls back to ~/.config.
        test::ScopedEnv var("VEXA_MAIL_PROFILES", std::nullopt);
        test::ScopedEnv xdg("XDG_CONFIG_HOME", u"relative/config"_s);
        EXPECT_EQ(modApi::GetDefaultMailProfile(), u"FromHome"_s);
    }
}

TEST(MailProfilesTest, DefaultMailProfileIsEmptyWithoutFileOrEntry)
{
    test::TempDir dir;
    {
        test::ScopedEnv var("VEXA_MAIL_PROFILES", dir.file(u"absent.xml"_s));
        EXPECT_EQ(modApi::GetDefaultMailProfile(), QString());
    }
    {
        test::ScopedEnv var("VEXA_MAIL_PROFILES",
            dir.write(u"no-default.xml"_s, "<MailProfiles><Profile name=\"A\"/></MailProfiles>"));
        EXPECT_EQ(modApi::GetDefaultMailProfile(), QString());
    }
}

TEST(MailProfilesTest, ProfileProblemsNameWhatIsWrongButNeverAPassword)
{
    const struct {
        QString url;
        QString sender;
        bool usable;
        QString mention;
    } cases[] = {
        {u"smtp://mail.example.com:587"_s, u"a.b@example.com"_s, true, {}},
        {u"smtps://mail.example.com:465"_s, u"a.b@example.com"_s, true, {}},
        {u"SMTP://127.0.0.1:2525"_s, u"a.b@example.com"_s, true, {}},
        {u"smtp://anna@mail.example.com:587"_s, u"a.b@example.com"_s, true, {}},
        {u""_s, u"a.b@example.com"_s, false, u"no SMTP server"_s},
        {u"http://mail.example.com"_s, u"a.b@example.com"_s, false, u"http://mail.example.com"_s},
        {u"mail.example.com:587"_s, u"a.b@example.com"_s, false, u"mail.example.com:587"_s},
        {u"smtp://"_s, u"a.b@example.com"_s, false, u"not an smtp://"_s},
        {u"smtp://anna:s3cret@mail.example.com:587"_s, u"a.b@example.com"_s, false, u"holds a password"_s},
        {u"ftp://anna:s3cret@mail.example.com"_s, u"a.b@example.com"_s, false, u"holds a password"_s},
        {u"smtp://mail.example.com:587"_s, u""_s, false, u"sender address"_s},
        {u"smtp://mail.example.com:587"_s, u"Anna <a.b@example.com>"_s, false, u"sender address"_s},
    };
    for (const auto& c : cases) {
        MailProfile p;
        p.name = u"Work"_s;
        p.smtpUrl = c.url;
        p.senderAddress = c.sender;
        const QString problem = profileProblem(p);
        EXPECT_EQ(problem.isEmpty(), c.usable) << c.url.toStdString() << ": " << problem.toStdString();
        EXPECT_TRUE(problem.contains(c.mention)) << problem.toStdString();
        EXPECT_FALSE(problem.contains(u"s3cret"_s)) << problem.toStdString();
    }
}

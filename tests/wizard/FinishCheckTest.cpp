// Finish tries every recipient before the package is built: the user learns which would
// fail and why, and goes back or on without them.
#include "session/PackageBuildFixture.h"
#include "support/FtpFixture.h"
#include "support/RowName.h"

#include <QTest>

using namespace vexa;
using namespace vexa::test;

namespace {

struct FinishCase {
    const char* name;
    // The failing recipient; the FTP server is there for a case to use.
    std::function<Recipient(const FtpFixture& ftp, const TempDir& dir)> recipient;
    QString shownName;
    std::function<QString(const FtpFixture& ftp, const TempDir& dir)> reasonHolds;
};

const FinishCase kCases[] = {
    {"folder missing",
        [](const FtpFixture&, const TempDir& d) { return folder(u"Gone"_s, d.file(u"gone/away"_s)); },
        u"Gone"_s,
        [](const FtpFixture&, const TempDir& d) {
            return resText(u"MSG_CHECK_FOLDER_MISSING"_s).arg(d.file(u"gone/away"_s));
        }},
    // Nobody, root included, writes into /sys.
    {"folder read only", [](const FtpFixture&, const TempDir&) { return folder(u"System"_s, u"/sys"_s); },
        u"System"_s,
        [](const FtpFixture&, const TempDir&) {
            const QString text = resText(u"MSG_CHECK_FOLDER_NOT_WRITABLE"_s);
            return text.left(text.indexOf(u"%2"_s)).arg(u"/sys"_s);
        }},
    {"ftp wrong password",
        [](const FtpFixture& f, const TempDir&) {
            return ftp(u"Acme"_s, f.url(u"in/"_s), u"acme"_s, u"wrong"_s);
        },
        u"Acme"_s, [](const FtpFixture&, const TempDir&) { return u"or its password"_s; }},
    {"ftp missing folder",
        [](const FtpFixture& f, const TempDir&) {
            return ftp(u"Acme"_s, f.url(u"nowhere/"_s), u"acme"_s, u"s3cret"_s);
        },
        u"Acme"_s,
        [](const FtpFixture&, const TempDir&) { return u"The folder \"nowhere\" on the FTP server"_s; }},
};

class FinishCheckTest : public PackageBuildFixture, public ::testing::WithParamInterface<FinishCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ftpServer.running()) << ftpServer.error().toStdString();
        QDir().mkpath(ftpServer.homeOf(u"acme"_s) + u"/in"_s);
        open();
        delivery = fixture.dir.mkdir(u"delivered"_s);
    }

    void finishWith(const Recipient& failing)
    {
        NestedList recipients;
        recipients.append(entry(folder(u"Archive share"_s, delivery)));
        recipients.append(entry(failing));
        session->setColRecipients(recipients);
        wizard->txtPackageName->setText(u"Checked"_s);
        QTest::mouseClick(wizard->cmdFinish, Qt::LeftButton);
    }

    FtpFixture ftpServer{{FtpAccount(u"acme"_s, u"s3cret"_s, u"acme"_s)}};
    QString delivery;
};

} // namespace

TEST_P(FinishCheckTest, TheUserIsToldBeforeTheBuildAndMayGoBack)
{
    const FinishCase& c = GetParam();
    fixture.seams.box->queueAnswer(MsgAnswer::No);

    finishWith(c.recipient(ftpServer, fixture.dir));

    const auto& shown = fixture.seams.box->shown;
    ASSERT_EQ(shown.size(), 1u) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(shown[0].title, resText(u"MSG_EXPORT_TITLE"_s));
    const QString& text = shown[0].text;
    EXPECT_TRUE(text.startsWith(resText(u"MSG_CHECK_FAILED_INTRO"_s))) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\r\n"_s + c.shownName + u": "_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(c.reasonHolds(ftpServer, fixture.dir))) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Archive share"_s)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(resText(u"MSG_CHECK_GO_ON"_s))) << text.toStdString();
    // Back in the wizard with everything as it was; nothing was asked of the server.
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(session->colRecipients().count(), 2);
    EXPECT_EQ(wizard->txtPackageName->text(), u"Checked"_s);
    EXPECT_TRUE(serverExports().isEmpty());
    EXPECT_TRUE(QDir(delivery).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishCheckTest, ::testing::ValuesIn(kCases), RowName());

TEST_F(FinishCheckTest, GoingOnServesTheOthersAndKeepsEveryRecipient)
{
    fixture.seams.box->queueAnswer(MsgAnswer::Yes);

    finishWith(folder(u"Gone"_s, fixture.dir.file(u"gone/away"_s)));

    const auto& shown = fixture.seams.box->shown;
    ASSERT_EQ(shown.size(), 2u) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(shown[1].text, resText(u"MSG_EXPORT_COMPLETED"_s));
    EXPECT_TRUE(readArchive(delivery + u"/Checked.zip"_s).files.count(u"Export.xml"_s));
    EXPECT_FALSE(QFileInfo::exists(fixture.dir.file(u"gone"_s)));
    EXPECT_EQ(session->colRecipients().count(), 2);
}

TEST_F(FinishCheckTest, WhenNoRecipientCanBeServedNothingIsBuilt)
{
    NestedList recipients;
    recipients.append(entry(folder(u"Gone"_s, fixture.dir.file(u"gone/away"_s))));
    recipients.append(entry(ftp(u"Acme"_s, ftpServer.url(u"nowhere/"_s), u"acme"_s, u"s3cret"_s)));
    session->setColRecipients(recipients);
    wizard->txtPackageName->setText(u"Checked"_s);

    QTest::mouseClick(wizard->cmdFinish, Qt::LeftButton);

    const auto& shown = fixture.seams.box->shown;
    ASSERT_EQ(shown.size(), 1u) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(shown[0].text.contains(u"\r\nGone: "_s)) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(u"\r\nAcme: "_s)) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith(resText(u"MSG_CHECK_NONE_LEFT"_s))) << shown[0].text.toStdString();
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(serverExports().isEmpty());
}

// Trying a mail at a real SMTP server (aiosmtpd) without sending it.
#include "mail/SmtpSender.h"
#include "support/RowName.h"
#include "support/SmtpFixture.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::mail;
using namespace Qt::StringLiterals;

namespace {

struct CheckCase {
    const char* name;
    QStringList recipients;
    qint64 messageBytes;
    bool accepted;
    QString reasonHolds;
};

const CheckCase kCases[] = {
    {"taken", {u"a@customer.example"_s, u"b@customer.example"_s}, 500 * 1024, true, QString()},
    {"size not known", {u"a@customer.example"_s}, -1, true, QString()},
    {"over the server's size", {u"a@customer.example"_s}, 2 * 1024 * 1024, false,
        u"takes mails of at most 1048576 bytes"_s},
    {"one address refused", {u"a@customer.example"_s, u"gone@customer.example"_s}, 1024, false,
        u"refused the recipient gone@customer.example"_s},
    // An address that would end its command line and start another is never sent.
    {"address with a line break", {u"a@customer.example>\r\nRCPT TO:<x@customer.example"_s}, 1024, false,
        u"cannot be given to a mail server"_s},
};

class SmtpCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    test::SmtpFixture smtp{[] {
        test::SmtpFixture::Options o;
        o.reject = {u"gone@customer.example"_s};
        o.sizeLimit = 1024 * 1024;
        return o;
    }()};
};

} // namespace

TEST_P(SmtpCheckTest, SaysWhetherTheServerWouldTakeTheMailAndSendsNone)
{
    const CheckCase& c = GetParam();
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    SmtpOptions options;
    options.url = smtp.url();
    options.login = false;

    const MailResult r = checkSmtp(options, u"sender@vexa.example"_s, c.recipients, c.messageBytes, 5);

    EXPECT_EQ(r.accepted, c.accepted) << r.reason.toStdString();
    EXPECT_TRUE(r.reason.contains(c.reasonHolds)) << r.reason.toStdString();
    EXPECT_TRUE(smtp.mails().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SmtpCheckTest, ::testing::ValuesIn(kCases), test::RowName());

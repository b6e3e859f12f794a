// A package mail through a proxy that cuts the connection to the SMTP server at offsets
// of either direction: the send counts as done only when the server took the message
// after DATA, and then the whole attachment arrived.

#include "components/transfer/TransferLimits.h"
#include "mail/MimeMessage.h"
#include "mail/SmtpSender.h"
#include "support/FaultProxy.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::mail;
using namespace vexa::test;
using namespace Qt::StringLiterals;

using Kind = FaultProxy::Kind;
using Direction = FaultProxy::Direction;

namespace {

struct SmtpCut {
    const char* name;
    Kind kind;
    Direction direction;
    double at; // share of the bytes a clean send carries in that direction
    qint64 shift; // bytes added to that offset
};

void PrintTo(const SmtpCut& c, std::ostream* os)
{
    *os << c.name;
}

class SmtpCutTest : public ::testing::TestWithParam<SmtpCut> { };

TEST_P(SmtpCutTest, OnlyAMessageTheServerTookCountsAsSentAndItArrivedWhole)
{
    const SmtpCut& c = GetParam();
    const transfer::Limits saved = transfer::limits();
    transfer::limits() = {2, 3, 1024, 2};
    SmtpFixture smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    TempDir dir;
    QByteArray content(120 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 31 + i / 97) & 0xff);
    const QString zip = dir.write(u"Pkg.zip"_s, content);
    FaultProxy proxy(smtp.port());
    ASSERT_TRUE(proxy.running());

    const auto sendOnce = [&] {
        MailMessage m;
        m.from = {u"Anna Berg"_s, u"anna@vexa.example"_s};
        m.to = {{u"Bob"_s, u"bob@customer.example"_s}};
        m.subject = u"Package"_s;
        m.body = u"Here it is.\n"_s;
        m.attachment = MailAttachment{zip, u"Pkg.zip"_s};
        MimeStream stream(m);
        EXPECT_TRUE(stream.open());
        SmtpOptions options;
        options.url = u"smtp://127.0.0.1:%1"_s.arg(proxy.port());
        options.login = false;
        return sendSmtp(options, m.from.address, stream.envelopeRecipients(), stream);
    };
    ASSERT_TRUE(sendOnce().accepted);
    ASSERT_EQ(smtp.mails().size(), 1u);
    const qint64 clean = proxy.carried(c.direction);

    proxy.setFault({c.kind, c.direction, static_cast<qint64>(clean * c.at) + c.shift});
    const MailResult result = sendOnce();
    transfer::limits() = saved;

    EXPECT_EQ(proxy.faultsApplied(), 1);
    const auto mails = smtp.mails();
    if (result.accepted) {
        ASSERT_EQ(mails.size(), 2u);
        ASSERT_EQ(mails[1].attachments.size(), 1u);
        EXPECT_TRUE(mails[1].attachments[0].data == content);
    } else {
        EXPECT_FALSE(result.reason.isEmpty());
        // A message cut before its end never reaches a mailbox.
        if (c.direction == Direction::Upstream) {
            EXPECT_EQ(mails.size(), 1u);
        }
    }
    // Cut before the server's answer to the message, the send cannot count as done.
    if (c.direction == Direction::Upstream || c.at < 0.9) {
        EXPECT_FALSE(result.accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SmtpCutTest,
    ::testing::Values(SmtpCut{"FinUpAt0", Kind::Fin, Direction::Upstream, 0, 0},
        SmtpCut{"FinUpInGreeting", Kind::Fin, Direction::Upstream, 0, 10},
        SmtpCut{"FinUpMidMessage", Kind::Fin, Direction::Upstream, 0.5, 0},
        SmtpCut{"RstUpMidMessage", Kind::Rst, Direction::Upstream, 0.5, 0},
        SmtpCut{"FinUpBeforeTheEndOfData", Kind::Fin, Direction::Upstream, 1, -12},
        SmtpCut{"FinDownAt0", Kind::Fin, Direction::Downstream, 0, 0},
        SmtpCut{"FinDownMidDialogue", Kind::Fin, Direction::Downstream, 0.5, 0},
        SmtpCut{"RstDownMidDialogue", Kind::Rst, Direction::Downstream, 0.5, 0},
        SmtpCut{"FinDownInTheLastReply", Kind::Fin, Direction::Downstream, 1, -3}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

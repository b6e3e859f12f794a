#include "mail/MailAddress.h"

#include <gtest/gtest.h>

using namespace vexa::mail;
using namespace Qt::StringLiterals;

TEST(MailAddressTest, WellFormedAddresses)
{
    const struct {
        QString address;
        bool ok;
    } cases[] = {
        {u"anna.berg@example.com"_s, true},
        {u"o'brien+export@sub-1.example.co.uk"_s, true},
        {u"x@a.b"_s, true},
        {u""_s, false},
        {u"anna"_s, false},
        {u"anna@localhost"_s, false},
        {u"@example.com"_s, false},
        {u"anna@"_s, false},
        {u"anna@@example.com"_s, false},
        {u"an@na@example.com"_s, false},
        {u".anna@example.com"_s, false},
        {u"anna.@example.com"_s, false},
        {u"an..na@example.com"_s, false},
        {u"anna@-example.com"_s, false},
        {u"anna@example..com"_s, false},
        {u"an na@example.com"_s, false},
        {u"anna@example.com\r\nBcc: x@evil.example"_s, false},
        {u"anna@example.com,bob@example.com"_s, false},
        {u"<anna@example.com>"_s, false},
        {u"jürgen@example.com"_s, false},
        {u"anna@exämple.com"_s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWellFormedAddress(c.address), c.ok) << c.address.toStdString();
}

TEST(MailAddressTest, DisplayTextRoundTrip)
{
    EXPECT_EQ(displayText({u"Anna Berg"_s, u"anna@example.com"_s}), u"Anna Berg <anna@example.com>"_s);
    EXPECT_EQ(displayText({u"anna@example.com"_s, u"anna@example.com"_s}), u"anna@example.com"_s);
    EXPECT_EQ(displayText({u""_s, u"anna@example.com"_s}), u"anna@example.com"_s);

    EXPECT_EQ(parseDisplayText(u" Anna Berg <anna@example.com> "_s),
        (MailAddress{u"Anna Berg"_s, u"anna@example.com"_s}));
    EXPECT_EQ(parseDisplayText(u"\"Berg, Anna\" <anna@example.com>"_s),
        (MailAddress{u"Berg, Anna"_s, u"anna@example.com"_s}));
    EXPECT_EQ(parseDisplayText(u"<anna@example.com>"_s),
        (MailAddress{u"anna@example.com"_s, u"anna@example.com"_s}));
    EXPECT_EQ(parseDisplayText(u"Anna <anna>"_s).address, QString());
    EXPECT_EQ(parseDisplayText(u"anna@example.com"_s).address, QString());
}

/*
 * Exercises clsXml: building recipient fragments, turning XML into nested lists, saving and
 * loading the recent recipients, picking out a location and joining attribute values. Most tests
 * are round trips, where built or saved text goes through XmlToCollection, which returns a
 * NestedList whose items count from 1 and hold a text or another list. Texts in that list stay in
 * markup form, so comparisons with plain text go through DecodeXmlText, while
 * DecodeRecentRecipients hands back plain texts. Address lists gather in the public strXml, which
 * has to be finished by InitAddressList or CloseAddressList before it is passed to a builder.
 */
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "support/FileSizeLimit.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;
using modGlobal::DecodeXmlText;
using modGlobal::EncodeXmlText;

namespace {

// Every character that means something in markup.
const QString nasty = u"A&B <c> 'd' \"e\""_s;

// One recent recipient in the shape the save expects: three plain texts that end up as ID, TYPE
// and EMAIL_ADDRESS, in this order.
NestedList entry(const QString& name, const QString& type, const QString& address)
{
    NestedList e;
    e.append(name);
    e.append(type);
    e.append(address);
    return e;
}

// Plain-text fields of an e-mail recipient, each with the markup characters in it.
struct MailRecipient {
    QString to = u"Smith & Sons <Sales>"_s;
    QString location = u"/srv/R&D/it's \"here\""_s;
    QString method = u"SendToEmailMethod"_s;
    QString type = u"SUPPLIER"_s;
    QString msgAddress = u"o'brien&co@example.com"_s;
    QString notiAddress = u"a<b>@example.com"_s;
    QString subject = u"Parts & <prices> 'Q3' \"final\""_s;
    QString size = u"<5>"_s;
    // The CR LF matters too: XML parsers may normalise it to a bare LF, but the round trip has to
    // bring back both characters.
    QString body = u"Dear \"Smith\" & Sons,\r\nsee <attached>."_s;
    QString link = u"file:/srv/R&D/pack.zip"_s;
};

// Address list and location go in as ready markup, while the names, addresses, path, method and
// type go in plain and are escaped by the builder. Subject and body are passed twice, first for
// the notification (item 7 of the parsed entry) and then for the message (item 6).
QString buildMail(clsXml& xml, const MailRecipient& r, const QString& addressList, const QString& location)
{
    // The dialogs hand subjects, sizes, links and bodies over escaped.
    return xml.BuildRecipientXml(r.to, r.location, u"1"_s, r.method, addressList, location, r.type,
        r.notiAddress, EncodeXmlText(r.subject), EncodeXmlText(r.link), EncodeXmlText(r.body), r.msgAddress,
        EncodeXmlText(r.subject), EncodeXmlText(r.size), EncodeXmlText(r.body));
}

// Reads with a fresh clsXml, so nothing from an earlier save can carry over. A file that does not
// load gives the same empty list as a file without entries.
NestedList readRecent(const QString& path)
{
    clsXml xml;
    if (!xml.LoadFile(path))
        return {};
    return clsXml::DecodeRecentRecipients(xml.XmlToCollection(xml.xmlText()));
}

} // namespace

TEST(RecipientXmlTest, MailFragmentParsesToTheNineItemEntry)
{
    clsXml xml;
    xml.InitAddressList();
    const MailRecipient r;
    const NestedList e = xml.XmlToCollection(buildMail(xml, r, xml.strXml, u"<LOCATION></LOCATION>"_s));

    // The items in order are name, path, the "1", method, address list, message, notification,
    // location markup and type. Later tests pick fields by these positions, so a new or moved
    // element shifts them all.
    ASSERT_EQ(e.count(), 9);
    EXPECT_EQ(e.text(5), u""_s) << "the empty address list";
    ASSERT_TRUE(e.isList(6));
    ASSERT_EQ(e.list(6).count(), 5);
    EXPECT_EQ(e.list(6).text(4), u""_s) << "SPLIT is always empty";
    ASSERT_TRUE(e.isList(7));
    EXPECT_EQ(e.list(7).count(), 4);
    EXPECT_EQ(e.text(8), u""_s) << "the empty location element";
    EXPECT_EQ(e.text(3), u"1"_s);
}

TEST(RecipientXmlTest, PlainTextFieldsComeBackWholeAndMarkupFieldsAreNotEscapedTwice)
{
    clsXml xml;
    const MailRecipient r;
    // Recipients are added to an empty strXml; text left over from InitAddressList would end up in
    // front of them.
    xml.strXml.clear();
    xml.AddAddress(u"To "_s, u"Smith & Sons"_s, u"a&b@example.com"_s);
    xml.AddAddress(u"Cc "_s, u"<Jones>"_s, u"'jones'@example.com"_s);
    xml.CloseAddressList();
    // This is markup already and must be inserted as it stands: one decoding of "R&amp;D" gives
    // "R&D", but after a second escaping it would give "R&amp;D".
    const QString location = u"<location type=\"folder\"><path>/srv/R&amp;D</path></location>"_s;
    const NestedList e = xml.XmlToCollection(buildMail(xml, r, xml.strXml, location));
    ASSERT_EQ(e.count(), 9);

    struct Case {
        QString item;
        QString plain;
    };
    // Each row pairs an item of the parsed entry with the plain text that went in. Item 4 of list
    // 6 is missing because it is the empty SPLIT.
    const Case cases[] = {
        {e.text(1), r.to},
        {e.text(2), r.location},
        {e.text(4), r.method},
        {e.list(5).list(1).text(2), u"Smith & Sons"_s},
        {e.list(5).list(1).text(3), u"a&b@example.com"_s},
        {e.list(5).list(2).text(2), u"<Jones>"_s},
        {e.list(5).list(2).text(3), u"'jones'@example.com"_s},
        {e.list(6).text(1), r.msgAddress},
        {e.list(6).text(2), r.subject},
        {e.list(6).text(3), r.size},
        {e.list(6).text(5), r.body},
        {e.list(7).text(1), r.notiAddress},
        {e.list(7).text(2), r.subject},
        {e.list(7).text(3), r.link},
        {e.list(7).text(4), r.body},
        {e.list(8).text(1), u"/srv/R&D"_s},
        {e.text(9), r.type},
    };
    // Decoding exactly once is the point: a field escaped twice would still show an entity, such
    // as "Smith &amp; Sons" for "Smith & Sons".
    for (const Case& c : cases)
        EXPECT_EQ(DecodeXmlText(c.item), c.plain) << c.plain.toStdString();

    // Items are in markup form; the escaped subject stays escaped, not turned plain.
    EXPECT_EQ(e.text(1), u"Smith &amp; Sons &lt;Sales&gt;"_s);
    // Only & < > stay entities in an item; quotes and apostrophes come back as characters, because
    // element text does not need them escaped.
    EXPECT_EQ(e.list(6).text(2), u"Parts &amp; &lt;prices&gt; 'Q3' \"final\""_s);
    EXPECT_EQ(e.list(5).list(1).text(1), u"To "_s) << "the kind keeps its trailing blank";
    EXPECT_EQ(e.list(5).count(), 2);
    // Each recipient is a list of three: kind, name, address.
    EXPECT_EQ(e.list(5).list(2).count(), 3);
}

TEST(RecipientXmlTest, ANameHoldingMarkupDoesNotChangeTheEntrysStructure)
{
    clsXml xml;
    xml.InitAddressList();
    MailRecipient r;
    // Written raw, this name would close TO and add two more elements beside it, so the count
    // would no longer be 9.
    r.to = u"</TO><LOCATION>evil</LOCATION><TO>"_s;
    // Written raw, the stray closing tag would make the whole fragment ill-formed and the entry
    // would come back empty.
    r.location = u"/srv/</LOCATION>"_s;
    const NestedList e = xml.XmlToCollection(buildMail(xml, r, xml.strXml, u"<LOCATION></LOCATION>"_s));
    ASSERT_EQ(e.count(), 9);
    EXPECT_EQ(DecodeXmlText(e.text(1)), r.to);
    EXPECT_EQ(DecodeXmlText(e.text(2)), r.location);
}

TEST(RecipientXmlTest, TrellisFragmentKeepsEveryFieldWhole)
{
    clsXml xml;
    // Eleven fields in the order of the builder's parameters. The first five become items 1 to 5,
    // the other six the nested list at item 6.
    const QString fields[] = {u"To & <Member>"_s, u"A&B,C<D>"_s, u"PRJ&1"_s, u"PostMethod"_s, u"TRELLIS"_s,
        u"host'\"1\""_s, u"8080"_s, u"me & myself"_s, nasty, u"<project>"_s, u"/export/R&D/"_s};
    const NestedList e = xml.XmlToCollection(xml.BuildTrellisRecipientXml(fields[0], fields[1], fields[2],
        fields[3], fields[4], fields[5], fields[6], fields[7], fields[8], fields[9], fields[10]));

    ASSERT_EQ(e.count(), 6);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(DecodeXmlText(e.text(i)), fields[i - 1]) << i;
    ASSERT_TRUE(e.isList(6));
    ASSERT_EQ(e.list(6).count(), 6);
    // Item 1 of the inner list is fields[5] and item 6 is fields[10], hence the offset of 4.
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(DecodeXmlText(e.list(6).text(i)), fields[i + 4]) << i;
}

TEST(RecipientXmlTest, AddressListIsBuiltAndClosed)
{
    clsXml xml;
    xml.InitAddressList();
    // The blank between the tags is dropped in parsing as whitespace-only text, so the empty list
    // reads as an empty text and not as a list.
    EXPECT_EQ(xml.strXml, u"<ADDRESS_LIST> </ADDRESS_LIST>"_s);

    xml.strXml.clear();
    xml.AddAddress(u"To "_s, u"Ann & Co"_s, u"ann@example.com"_s);
    xml.CloseAddressList();
    EXPECT_EQ(xml.strXml,
        u"<ADDRESS_LIST><RECIPIENT><TO_CC>To </TO_CC><NAME>Ann &amp; Co</NAME>"
        u"<ADDRESS>ann@example.com</ADDRESS></RECIPIENT></ADDRESS_LIST>"_s);
}

TEST(XmlToCollectionTest, ItemRules)
{
    struct Case {
        QString xml;
        NestedList expected;
        const char* why;
    };
    // For <A>text<B>x</B></A> the leading text makes A a text item, and the B after it is lost.
    NestedList firstText;
    firstText.append(u"text"_s);
    // Here the first child of A is an element, so A becomes a list of "x" and an empty text for
    // the childless C.
    NestedList nested;
    NestedList inner;
    inner.append(u"x"_s);
    inner.append(QString());
    nested.append(inner);
    // A text of blanks only gives an empty text, but blanks around real characters are kept, as in
    // " a ". The line breaks between the elements add no items.
    NestedList blank;
    blank.append(QString());
    blank.append(u" a "_s);
    NestedList markup;
    markup.append(u"a &amp; b &lt;c&gt; 'q' \"d\""_s);

    const Case cases[] = {
        {u"<R><A>text<B>x</B></A></R>"_s, firstText, "the first child decides"},
        {u"<R><A><B>x</B><C/></A></R>"_s, nested, "an element child gives a list"},
        {u"<R>\n  <A>   </A>\n  <B> a </B>\n</R>"_s, blank, "whitespace-only text is dropped"},
        {u"<R><A>a &amp; b &lt;c&gt; &apos;q&apos; &quot;d&quot;</A></R>"_s, markup, "& < > as entities"},
        {u"<R><A><![CDATA[a & b <c> 'q' \"d\"]]></A></R>"_s, markup, "CDATA text like any other"},
        {u"<R/>"_s, NestedList(), "no children"},
    };
    // One object parses all the cases in turn, so a result must not depend on what was parsed
    // before it.
    clsXml xml;
    for (const Case& c : cases)
        EXPECT_EQ(xml.XmlToCollection(c.xml), c.expected) << c.why;
}

TEST(XmlToCollectionTest, TextsThatDoNotParseGiveAnEmptyList)
{
    clsXml xml;
    // pugixml can keep the nodes it read before an error, such as the TO of the third text. The
    // object has to drop them, or a later use of objXml() would work on half a document.
    const QString texts[] = {u""_s, u"   "_s, u"<RECIPIENTS><TO>a</TO>"_s, u"<RECIPIENTS><TO>a<b</TO>"_s,
        u"not xml at all"_s, u"<A></B>"_s, u"<RECIPIENTS><TO>a</TO><!-- cut"_s};
    for (const QString& t : texts) {
        EXPECT_TRUE(xml.XmlToCollection(t).isEmpty()) << t.toStdString();
        EXPECT_FALSE(xml.objXml().first_child()) << "no half-parsed document: " << t.toStdString();
    }
}

TEST(XmlToCollectionTest, NestingUpToTheLimitIsReadAndDeeperTextsGiveAnEmptyList)
{
    // Gives a root with a text item and then depth nested L elements around "x". The text item
    // makes the L chain item 2.
    const auto nested = [](int depth) {
        return u"<RECIPIENTS><TO>a</TO>"_s + u"<L>"_s.repeated(depth) + u"x"_s + u"</L>"_s.repeated(depth)
            + u"</RECIPIENTS>"_s;
    };
    clsXml xml;
    // The root and 255 levels below it: the deepest item is a text 254 lists down.
    const NestedList entry = xml.XmlToCollection(nested(255));
    ASSERT_EQ(entry.count(), 2);
    // Walks down from the outermost L, which counts as list 1. The innermost L holds only text and
    // is therefore an item, so 255 levels give 254 lists.
    const NestedList* at = &entry.list(2);
    int lists = 1;
    while (at->count() == 1 && at->isList(1)) {
        at = &at->list(1);
        ++lists;
    }
    EXPECT_EQ(lists, 254);
    EXPECT_EQ(at->text(1), u"x"_s);
    // Copying and comparing a list must cope with the full permitted depth as well, not just
    // parsing.
    EXPECT_EQ(NestedList(entry), entry);

    // 256 is the first depth refused, one more than the 255 read above; 10000 has to end the same
    // way.
    for (const int depth : {256, 10000})
        EXPECT_TRUE(xml.XmlToCollection(nested(depth)).isEmpty()) << depth;
}

TEST(RecentRecipientsTest, AFileNestedBeyondTheLimitLoadsAsNoFile)
{
    test::TempDir dir;
    // The tags all match, so the depth alone is the reason for the refusal.
    const QString path = dir.write(u"Recipients.xml"_s,
        "<RECIPIENTS><RECIPIENT>" + QByteArray("<ID>").repeated(100000) + "x"
            + QByteArray("</ID>").repeated(100000) + "</RECIPIENT></RECIPIENTS>");
    clsXml xml;
    EXPECT_FALSE(xml.LoadFile(path));
    // After the refused load xmlText() must not offer anything that still parses to entries.
    EXPECT_TRUE(clsXml::DecodeRecentRecipients(xml.XmlToCollection(xml.xmlText())).isEmpty());
}

TEST(RecentRecipientsTest, SavingAndReadingBackThreeTimesGrowsNoEscapes)
{
    const test::TempDir tmp;
    const QString path = tmp.file(u"Recipients.xml"_s);
    NestedList recent;
    recent.append(entry(nasty, u"SUP<PLIER>"_s, u"/srv/R&D/'x'/\"y\""_s));
    // Plain text that merely looks escaped: its "&amp;" has to be stored as "&amp;amp;" to come
    // back as it was typed.
    recent.append(entry(u"AT&amp;T writes &lt; literally"_s, u"USERS"_s, u"o'brien&co@example.com"_s));
    // Three empty texts are still an entry and must not be dropped.
    recent.append(entry(u""_s, u""_s, u""_s));

    clsXml xml;
    xml.SaveRecentRecipients(recent, path);
    const QByteArray firstFile = test::readAll(path);
    NestedList read = recent;
    for (int round = 1; round <= 3; ++round) {
        // Each round reads what the round before wrote. One escape too many per round would turn &
        // into &amp; and then &amp;amp;, and both the list and the file bytes would differ.
        read = readRecent(path);
        ASSERT_EQ(read, recent) << "round " << round;
        clsXml writer;
        writer.SaveRecentRecipients(read, path);
        EXPECT_EQ(test::readAll(path), firstFile) << "round " << round;
    }
    // In the file quotes and apostrophes are entities too, unlike in the items that
    // XmlToCollection returns.
    EXPECT_TRUE(firstFile.startsWith(
        "<RECIPIENTS><RECIPIENT><ID>A&amp;B &lt;c&gt; &apos;d&apos; &quot;e&quot;</ID>"));
}

TEST(RecentRecipientsTest, AtMostFourEntriesAreWrittenAndNoneGivesAnEmptyRoot)
{
    const test::TempDir tmp;
    const QString path = tmp.file(u"Recipients.xml"_s);
    NestedList six;
    for (int i = 1; i <= 6; ++i)
        six.append(entry(u"R%1"_s.arg(i), u"USERS"_s, u"r%1@example.com"_s.arg(i)));
    clsXml xml;
    xml.SaveRecentRecipients(six, path);
    const NestedList read = readRecent(path);
    // The first four are kept in their order, so a caller that wants the newest kept has to put it
    // in front.
    ASSERT_EQ(read.count(), 4);
    EXPECT_EQ(read.list(4).text(1), u"R4"_s);

    // Saving no entries still replaces the file, so the earlier four do not survive it.
    xml.SaveRecentRecipients(NestedList(), path);
    EXPECT_EQ(test::readAll(path), QByteArray("<RECIPIENTS></RECIPIENTS>"));

    NestedList one;
    one.append(entry(u"Ann"_s, u"USERS"_s, u"ann@example.com"_s));
    xml.SaveRecentRecipients(one, path);
    EXPECT_EQ(test::readAll(path),
        QByteArray("<RECIPIENTS><RECIPIENT><ID>Ann</ID><TYPE>USERS</TYPE>"
                   "<EMAIL_ADDRESS>ann@example.com</EMAIL_ADDRESS></RECIPIENT></RECIPIENTS>"));
}

TEST(RecentRecipientsTest, AReadOnlyOldFileIsReplacedAndTheNewOneIsWritable)
{
    const test::TempDir tmp;
    const QString path = tmp.write(u"Recipients.xml"_s, "<RECIPIENTS></RECIPIENTS>");
    // Without write permission the old file cannot simply be opened and rewritten by an ordinary
    // user; the save has to put a new file in its place.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    NestedList one;
    one.append(entry(u"Ann"_s, u"USERS"_s, u"ann@example.com"_s));

    clsXml xml;
    xml.SaveRecentRecipients(one, path);
    EXPECT_EQ(readRecent(path), one);
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::WriteOwner);
}

TEST(RecentRecipientsTest, AFailedSaveLeavesTheOldFileWhole)
{
    const test::TempDir tmp;
    const QByteArray old = "<RECIPIENTS><RECIPIENT><ID>Old</ID><TYPE>USERS</TYPE>"
                           "<EMAIL_ADDRESS>old@example.com</EMAIL_ADDRESS></RECIPIENT></RECIPIENTS>";
    const QString path = tmp.write(u"Recipients.xml"_s, old);
    NestedList four;
    for (int i = 1; i <= 4; ++i)
        four.append(entry(u"New recipient %1"_s.arg(i), u"USERS"_s, u"new%1@example.com"_s.arg(i)));

    clsXml xml;
    {
        // Applies to this one save only. The four entries need more than the 64 allowed, so the
        // write fails and must raise.
        const test::FileSizeLimit limit(64);
        EXPECT_THROW(xml.SaveRecentRecipients(four, path), VexaError);
    }
    EXPECT_EQ(test::readAll(path), old);
    // Hidden files are listed as well, since the name of a temporary file may start with a dot.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Recipients.xml"_s})
        << "no temporary file left behind";

    // The save does not create a missing folder; it raises.
    EXPECT_THROW(xml.SaveRecentRecipients(four, tmp.file(u"missing/Recipients.xml"_s)), VexaError);

    // An entry that is not three texts raises before anything is written.
    NestedList bad;
    bad.append(u"just text"_s);
    EXPECT_THROW(xml.SaveRecentRecipients(bad, path), VexaError);
    EXPECT_EQ(test::readAll(path), old);
}

TEST(RecentRecipientsTest, BadFilesGiveAnEmptyListAndOddEntriesArePadded)
{
    for (const QString& name : {u"empty.xml"_s, u"truncated.xml"_s, u"notxml.xml"_s, u"missing.xml"_s})
        EXPECT_TRUE(readRecent(test::dataFile(u"foundation/recipients/"_s + name)).isEmpty())
            << name.toStdString();

    const NestedList read = readRecent(test::dataFile(u"foundation/recipients/odd.xml"_s));
    // An entry with too few fields is filled up with empty texts, so "Short" also has its three
    // items.
    NestedList expected;
    expected.append(entry(u"Smith & Sons"_s, u"SUPPLIER"_s, u"sales@smith.example"_s));
    expected.append(entry(u"Short"_s, u""_s, u""_s));
    EXPECT_EQ(read, expected) << "a RECIPIENT holding only text is skipped";
}

TEST(GetLocationXmlTest, ReturnsTheMarkupOfTheNthLocation)
{
    const QString locations = u"<xml><location type=\"ftp\"><url>ftp://host/in</url><user>u&amp;1</user>"
                              u"<password>p&lt;w</password></location>"
                              u"<location type=\"folder\"><path>/srv/R&amp;D</path></location></xml>"_s;
    clsXml xml;
    const QString ftp = xml.GetLocationXml(locations, 1);
    EXPECT_TRUE(ftp.startsWith(u"<location type=\"ftp\"><url>ftp://host/in</url>"_s)) << ftp.toStdString();
    // The markup is returned with its entities untouched, ready to be inserted into a fragment
    // without another escaping.
    EXPECT_EQ(xml.GetLocationXml(locations, 2),
        u"<location type=\"folder\"><path>/srv/R&amp;D</path></location>"_s);

    // Inserted into a fragment it becomes item 8 with the FTP fields first.
    xml.InitAddressList();
    const NestedList e = xml.XmlToCollection(buildMail(xml, MailRecipient(), xml.strXml, ftp));
    ASSERT_EQ(e.count(), 9);
    ASSERT_TRUE(e.isList(8));
    EXPECT_EQ(DecodeXmlText(e.list(8).text(1)), u"ftp://host/in"_s);
    EXPECT_EQ(DecodeXmlText(e.list(8).text(2)), u"u&1"_s);
    EXPECT_EQ(DecodeXmlText(e.list(8).text(3)), u"p<w"_s);

    // Locations count from 1 and there are two, so each of these lies outside and gives an empty
    // text, not an error.
    for (const int n : {0, 3, -1})
        EXPECT_EQ(xml.GetLocationXml(locations, n), u""_s) << n;
    EXPECT_EQ(xml.GetLocationXml(u"<xml><location>"_s, 1), u""_s);
    EXPECT_EQ(xml.GetLocationXml(u""_s, 1), u""_s);
    // Locations are looked for under an xml root only.
    EXPECT_EQ(xml.GetLocationXml(u"<other><location/></other>"_s, 1), u""_s);
}

TEST(JoinAttributeValuesTest, JoinsTheFirstAttributeOfEveryRowOrSaysNotRetrieved)
{
    clsXml xml;
    ASSERT_TRUE(xml.LoadText(u"<RESULTS><ROW><FIELDS><NAME v=\"Ann\"/><E_MAIL v=\"ann@example.com\" x=\"1\"/>"
                             u"</FIELDS></ROW><ROW><FIELDS/><FIELDS><E_MAIL v=\"bob@example.com\"/></FIELDS>"
                             u"</ROW></RESULTS>"_s));
    // Every value is followed by a blank, the last one too. From the first row only the first
    // attribute counts, so x="1" is left out; in the second row the address is found although the
    // first FIELDS is empty.
    EXPECT_EQ(xml.JoinAttributeValues(u"FIELDS/E_MAIL"_s), u"ann@example.com bob@example.com "_s);
    EXPECT_EQ(xml.JoinAttributeValues(u"FIELDS/PHONE"_s), u"Email Not Retrieved"_s);
    EXPECT_EQ(xml.JoinAttributeValues(u"FIELDS/*"_s), u"Email Not Retrieved"_s)
        << "names are matched exactly";

    // An element that is found but has no attribute counts as not retrieved; its text is not used
    // instead.
    ASSERT_TRUE(
        xml.LoadText(u"<RESULTS><ROW><FIELDS><E_MAIL>no attribute</E_MAIL></FIELDS></ROW></RESULTS>"_s));
    EXPECT_EQ(xml.JoinAttributeValues(u"FIELDS/E_MAIL"_s), u"Email Not Retrieved"_s);
    ASSERT_TRUE(xml.LoadText(u"<RESULTS/>"_s));
    // Without any ROW the result is empty, which differs from rows that lack the value.
    EXPECT_EQ(xml.JoinAttributeValues(u"FIELDS/E_MAIL"_s), u""_s);
    EXPECT_FALSE(xml.LoadText(u"<RESULTS>"_s));
    // The failed load must also drop the earlier <RESULTS/>, which would have given an empty text
    // here.
    EXPECT_EQ(xml.JoinAttributeValues(u"FIELDS/E_MAIL"_s), u"Email Not Retrieved"_s);
}

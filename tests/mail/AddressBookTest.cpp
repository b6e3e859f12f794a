/*
 * Checks the address book that is read from vCard data and used to find mail recipients. fromVCard
 * turns raw bytes into name and address entries, load does the same for a file, and search and
 * resolve work on the resulting entries. Search is generous and returns each entry that contains
 * the text, while resolve has to settle on one mailbox or say that it is ambiguous or unknown. The
 * parsing cases carry their own bytes; the search and resolve tests share contacts.vcf, so a
 * change to that file affects both.
 */
#include "mail/AddressBook.h"
#include "support/TestUtil.h"

#include <QFile>

#include <cctype>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::mail;
using namespace Qt::StringLiterals;

namespace {

// Puts the entries into a failure message in readable form, as [name | address].
std::string describe(const std::vector<MailAddress>& entries)
{
    std::string s;
    for (const MailAddress& e : entries)
        s += "[" + e.name.toStdString() + " | " + e.address.toStdString() + "] ";
    return s;
}

struct VCardCase {
    const char* name;
    QByteArray data;
    std::vector<MailAddress> expected;
};

class VCardParsing : public ::testing::TestWithParam<VCardCase> { };

// The vectors are compared element by element, so the order of the entries counts as well as their
// content.
TEST_P(VCardParsing, GivesOneEntryPerAddress)
{
    const VCardCase& c = GetParam();
    const AddressBook book = AddressBook::fromVCard(c.data);
    EXPECT_EQ(book.entries(), c.expected) << describe(book.entries());
}

// A folded line is joined by dropping the line break and the one blank or tab after it, so "Ma"
// and "ier" give Maier. N is stored as family, given, additional, prefix, suffix and is shown as
// prefix, given, additional, family: "Berg;Anna;Maria;Dr.;" becomes "Dr. Anna Maria Berg". An
// escaped semicolon belongs to its component and does not split it. In the case with several
// cards, the blank EMAIL gives no entry, and the last card counts although its END line is
// missing.
const VCardCase vcardCases[] = {
    {"version 3",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna "
        "Berg\r\nEMAIL;TYPE=INTERNET:anna@partner.example\r\nEND:VCARD\r\n",
        {{u"Anna Berg"_s, u"anna@partner.example"_s}}},
    {"version 4 with two addresses",
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Anna Berg\r\nEMAIL;TYPE=work;PREF=1:a.berg@work.example\r\n"
        "EMAIL;TYPE=home:anna@home.example\r\nEND:VCARD\r\n",
        {{u"Anna Berg"_s, u"a.berg@work.example"_s}, {u"Anna Berg"_s, u"anna@home.example"_s}}},
    {"folded lines, blank and tab",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xC3\xBCrgen Ma\r\n "
        "ier\r\nEMAIL:juergen.maier@sup\r\n\tplier.example\r\n"
        "END:VCARD\r\n",
        {{u"Jürgen Maier"_s, u"juergen.maier@supplier.example"_s}}},
    {"name from N without FN",
        "BEGIN:VCARD\nVERSION:3.0\nN:Berg;Anna;Maria;Dr.;\nEMAIL:anna@partner.example\nEND:VCARD\n",
        {{u"Dr. Anna Maria Berg"_s, u"anna@partner.example"_s}}},
    {"address as name without FN and N",
        "BEGIN:VCARD\nVERSION:4.0\nEMAIL:office@partner.example\nEND:VCARD\n",
        {{u"office@partner.example"_s, u"office@partner.example"_s}}},
    {"escaped values",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Smith\\, Jones & Sons\\; "
        "Sales\\nDept\r\nEMAIL:sales@smith.example\r\n"
        "END:VCARD\r\n",
        {{u"Smith, Jones & Sons; Sales Dept"_s, u"sales@smith.example"_s}}},
    {"escaped semicolon inside an N component",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg\\;Lund;Anna;;;\r\nEMAIL:anna@partner.example\r\nEND:VCARD\r\n",
        {{u"Anna Berg;Lund"_s, u"anna@partner.example"_s}}},
    {"quoted-printable UTF-8 with a soft line break",
        "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BCrgen M=\r\naier\r\n"
        "EMAIL;INTERNET:juergen@supplier.example\r\nEND:VCARD\r\n",
        {{u"Jürgen Maier"_s, u"juergen@supplier.example"_s}}},
    {"quoted-printable Latin-1, bare parameter",
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:M=FCller;J=F6rg\r\n"
        "EMAIL;PREF;INTERNET:joerg@example.de\r\nEND:VCARD\r\n",
        {{u"Jörg Müller"_s, u"joerg@example.de"_s}}},
    {"Latin-1 bytes without a charset",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xFCrgen\r\nEMAIL:j@example.de\r\nEND:VCARD\r\n",
        {{u"Jürgen"_s, u"j@example.de"_s}}},
    {"group prefix, lower-case names, mailto and quoted parameters",
        "BEGIN:VCARD\r\nVERSION:4.0\r\nfn:Bob Stone\r\nitem1.email;type=INTERNET:bob@customer.example\r\n"
        "EMAIL;TYPE=\"work,voice\";LABEL=\"Desk: 3\":mailto:b.stone@customer.example\r\nEND:VCARD\r\n",
        {{u"Bob Stone"_s, u"bob@customer.example"_s}, {u"Bob Stone"_s, u"b.stone@customer.example"_s}}},
    {"several cards in order, a card without address skipped, BOM, a card cut off",
        "\xEF\xBB\xBF"
        "BEGIN:VCARD\nVERSION:3.0\nFN:First\nEMAIL:first@example.com\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:Phone Only\nTEL:123\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:Last\nEMAIL: \nEMAIL:last@example.com\n",
        {{u"First"_s, u"first@example.com"_s}, {u"Last"_s, u"last@example.com"_s}}},
    {"not a vCard", "Name,Address\nAnna,anna@example.com\n", {}},
};

// GoogleTest allows only letters, digits and underscores in these names, so "version 3" becomes
// version_3. Two cases must not end up with the same name after the replacement.
INSTANTIATE_TEST_SUITE_P(AddressBook, VCardParsing, ::testing::ValuesIn(vcardCases),
    [](const ::testing::TestParamInfo<VCardCase>& param) {
        std::string id;
        // The cast to uchar matters because std::isalnum is undefined for negative char values.
        for (const char* c = param.param.name; *c; ++c)
            id += std::isalnum(uchar(*c)) ? *c : '_';
        return id;
    });

} // namespace

// Failure to read is not reported to the caller: a missing file, an empty path and a folder in
// place of a file give the same empty book.
TEST(AddressBookTest, MissingOrUnreadableFileIsAnEmptyBook)
{
    test::TempDir dir;
    EXPECT_TRUE(AddressBook::load(dir.file(u"none.vcf"_s)).isEmpty());
    EXPECT_TRUE(AddressBook::load(QString()).isEmpty());
    EXPECT_TRUE(AddressBook::load(dir.mkdir(u"a-folder.vcf"_s)).isEmpty());
    const QString locked = dir.write(u"locked.vcf"_s, "BEGIN:VCARD\nFN:A\nEMAIL:a@b.example\nEND:VCARD\n");
    // Leaves the owner write permission only, so that opening the file for reading is refused.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    if (!QFile(locked).open(QIODevice::ReadOnly)) { // running as root reads it anyway
        EXPECT_TRUE(AddressBook::load(locked).isEmpty());
    }

    // A readable file as the counterpart, so an implementation that returned an empty book for
    // everything would not pass.
    const AddressBook book = AddressBook::load(test::dataFile(u"mail/contacts.vcf"_s));
    EXPECT_EQ(book.entries().size(), 5u) << describe(book.entries());
}

TEST(AddressBookTest, SearchMatchesNameOrAddressIgnoringCase)
{
    const AddressBook book = AddressBook::load(test::dataFile(u"mail/contacts.vcf"_s));
    // A search text of blanks counts as no filter and returns the whole book.
    EXPECT_EQ(book.search(u"  "_s).size(), 5u);
    // One person with two addresses gives two results, in the order of the book.
    EXPECT_EQ(book.search(u"BERG"_s),
        (std::vector<MailAddress>{
            {u"Anna Berg"_s, u"anna.berg@partner.example"_s}, {u"Anna Berg"_s, u"anna@home.example"_s}}));
    EXPECT_EQ(book.search(u"supplier.example"_s),
        (std::vector<MailAddress>{{u"Jürgen Maier"_s, u"juergen.maier@supplier.example"_s}}));
    EXPECT_TRUE(book.search(u"nobody"_s).empty());
}

// An address is matched regardless of case and surrounding blanks, and a full name regardless of
// case. A well-formed address that the book lacks is accepted as it stands, with the address
// serving as the name if none was typed.
TEST(AddressBookTest, ResolvesByAddressNameOrWellFormedAddress)
{
    const AddressBook book = AddressBook::load(test::dataFile(u"mail/contacts.vcf"_s));
    const struct {
        QString text;
        ResolveStatus status;
        MailAddress mailbox;
    } cases[] = {
        {u"anna@home.example"_s, ResolveStatus::Resolved, {u"Anna Berg"_s, u"anna@home.example"_s}},
        {u" ANNA@HOME.EXAMPLE "_s, ResolveStatus::Resolved, {u"Anna Berg"_s, u"anna@home.example"_s}},
        {u"jürgen maier"_s, ResolveStatus::Resolved,
            {u"Jürgen Maier"_s, u"juergen.maier@supplier.example"_s}},
        {u"Smith & Sons, Purchasing"_s, ResolveStatus::Resolved,
            {u"Smith & Sons, Purchasing"_s, u"purchasing@smith-sons.example"_s}},
        {u"Anna Berg"_s, ResolveStatus::Ambiguous, {u"Anna Berg"_s, QString()}},
        {u"Bob <bob.stone@customer.example>"_s, ResolveStatus::Resolved,
            {u"Bob Stone"_s, u"bob.stone@customer.example"_s}},
        {u"New Person <new@elsewhere.example>"_s, ResolveStatus::Resolved,
            {u"New Person"_s, u"new@elsewhere.example"_s}},
        {u"new@elsewhere.example"_s, ResolveStatus::Resolved,
            {u"new@elsewhere.example"_s, u"new@elsewhere.example"_s}},
        {u"No Mail Person"_s, ResolveStatus::Unknown, {}},
        {u"bob"_s, ResolveStatus::Unknown, {}},
        {u"bob@"_s, ResolveStatus::Unknown, {}},
        {u""_s, ResolveStatus::Unknown, {}},
    };
    for (const auto& c : cases) {
        const Resolution r = book.resolve(c.text);
        EXPECT_EQ(r.status, c.status) << c.text.toStdString();
        // The mailbox is compared for Unknown as well, where it has to be empty.
        EXPECT_EQ(r.mailbox, c.mailbox) << c.text.toStdString() << " -> " << r.mailbox.name.toStdString()
                                        << " | " << r.mailbox.address.toStdString();
    }
}

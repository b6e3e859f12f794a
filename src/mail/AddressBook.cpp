/*
 * Turns vCard bytes into a flat list of name and address pairs and answers lookups on that list.
 * Loading joins physical lines into logical ones, parses each into a property and gathers the
 * properties of a card, which then yields one entry per address. Property values stay raw bytes
 * until the last step, because components have to be split before quoted-printable, charset and
 * backslash escapes are undone. The lookups scan the entries in file order and leave them
 * unchanged.
 */
#include "mail/AddressBook.h"

#include "foundation/XmlLimits.h"

#include <QFile>
#include <QList>
#include <QStringDecoder>

#include <cctype>
#include <optional>

namespace vexa::mail {

using namespace Qt::StringLiterals;

namespace {

// Splits at a separator that is neither escaped by a backslash nor inside double quotes.
QList<QByteArray> splitUnquoted(const QByteArray& text, char separator, bool honourQuotes)
{
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // An escaped pair is copied with its backslash, so that unescapeText can undo it later:
        // a\;b;c splits into a\;b and c.
        if (c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text.at(++i);
            continue;
        }
        if (honourQuotes && c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // The rest is added even when it is empty, so the list has at least one part and callers may
    // take front().
    parts << current;
    return parts;
}

// Finds the first colon outside double quotes, or -1, so that a colon in a quoted parameter value
// does not end the property's head too early.
qsizetype valueColon(const QByteArray& line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == '"')
            quoted = !quoted;
        else if (line.at(i) == ':' && !quoted)
            return i;
    }
    return -1;
}

// Works on an unparsed line, because logicalLines needs the answer before the line is complete.
// Searching the whole head finds both ENCODING=QUOTED-PRINTABLE and the bare word.
bool isQuotedPrintable(const QByteArray& line)
{
    const qsizetype colon = valueColon(line);
    return colon > 0 && line.left(colon).toUpper().contains("QUOTED-PRINTABLE");
}

QByteArray decodeQuotedPrintable(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out += c;
            continue;
        }
        // Two hex digits must follow: =C3=A9 becomes the two UTF-8 bytes of one letter. The casts
        // to uchar matter because isxdigit is undefined for negative values.
        if (i + 2 < in.size() && isxdigit(uchar(in.at(i + 1))) && isxdigit(uchar(in.at(i + 2)))) {
            out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
            continue;
        }
        // A stray "=" is kept, as lenient readers do.
        out += c;
    }
    return out;
}

QString decodeCharset(const QByteArray& bytes, const QByteArray& charset)
{
    // A named charset is used only if Qt knows it and the bytes decode without error; otherwise
    // the bytes are tried as UTF-8. The Stateless flag makes a sequence cut off at the end count
    // as an error instead of being held back for a next call.
    if (!charset.isEmpty() && charset.toUpper() != "UTF-8") {
        QStringDecoder named(charset.constData(), QStringDecoder::Flag::Stateless);
        if (named.isValid()) {
            const QString s = named(bytes);
            if (!named.hasError())
                return s;
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8(bytes);
    // Old exports without a CHARSET are often Latin-1; better than replacement characters.
    return utf8.hasError() ? QString::fromLatin1(bytes) : s;
}

QString unescapeText(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Both \n and \N become a line break, other escapes just lose the backslash, and a lone
        // backslash at the end stays.
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar n = value.at(++i);
            if (n == u'n' || n == u'N')
                out += u'\n';
            else
                out += n;
            continue;
        }
        out += c;
    }
    return out;
}

// One logical line taken apart. The name is in upper case without its group prefix, and the value
// keeps its bytes as read so that it can still be split.
struct Property {
    QByteArray name;
    QByteArray value; // still encoded
    QByteArray charset;
    bool quotedPrintable = false;
};

std::optional<Property> parseProperty(const QByteArray& line)
{
    const qsizetype colon = valueColon(line);
    // Zero is refused as well as -1, since a line that starts with a colon has no property name.
    if (colon <= 0)
        return std::nullopt;
    const QList<QByteArray> head = splitUnquoted(line.left(colon), ';', true);
    Property p;
    p.name = head.front().trimmed().toUpper();
    const qsizetype dot = p.name.lastIndexOf('.');
    if (dot >= 0)
        p.name = p.name.mid(dot + 1); // group prefix ("item1.EMAIL")
    for (qsizetype i = 1; i < head.size(); ++i) {
        const QByteArray param = head.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        // Old cards write parameters without a key, as in EMAIL;QUOTED-PRINTABLE:, so the key
        // stays empty and the whole parameter is taken as the value.
        const QByteArray key = (eq < 0 ? QByteArray() : param.left(eq)).trimmed().toUpper();
        QByteArray value = (eq < 0 ? param : param.mid(eq + 1)).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        if ((key == "ENCODING" || key.isEmpty()) && value.toUpper() == "QUOTED-PRINTABLE")
            p.quotedPrintable = true;
        else if (key == "CHARSET")
            p.charset = value;
    }
    p.value = line.mid(colon + 1);
    return p;
}

QString decodedValue(const Property& p)
{
    // The transfer encoding comes off first, because the charset describes the bytes underneath
    // it.
    const QByteArray bytes = p.quotedPrintable ? decodeQuotedPrintable(p.value) : p.value;
    return decodeCharset(bytes, p.charset);
}

// Logical lines: folded continuations (a leading blank or tab) joined, and quoted-printable
// soft line breaks ("=" at the end) of old exports joined as well.
QList<QByteArray> logicalLines(const QByteArray& data)
{
    QByteArray text = data;
    // A byte order mark would otherwise become part of the first property name, and the first
    // BEGIN would not be recognised.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // CRLF pairs go first; replacing single CRs before them would turn each pair into two line
    // breaks.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QList<QByteArray> lines;
    for (const QByteArray& physical : text.split('\n')) {
        if (!lines.isEmpty() && (physical.startsWith(' ') || physical.startsWith('\t'))) {
            lines.back() += physical.mid(1);
            continue;
        }
        // The encoding test keeps a base64 value that ends in "=" padding from swallowing the next
        // property.
        if (!lines.isEmpty() && lines.back().endsWith('=') && isQuotedPrintable(lines.back())) {
            lines.back().chop(1);
            lines.back() += physical;
            continue;
        }
        lines << physical;
    }
    return lines;
}

// What is gathered from one card until it is finished; n holds the decoded components of N in
// their file order.
struct Card {
    QString fn;
    QStringList n;
    QStringList emails;
};

QString cardName(const Card& card)
{
    const QString fn = card.fn.simplified();
    if (!fn.isEmpty())
        return fn;
    // N is family;given;additional;prefix;suffix.
    const auto part = [&](int i) { return i < card.n.size() ? card.n.at(i).simplified() : QString(); };
    QStringList words;
    // The order in which a name is spoken: "Doe;Jane;;Dr.;" gives "Dr. Jane Doe". Components that
    // are missing or blank are skipped.
    for (const int i : {3, 1, 2, 0, 4}) {
        if (!part(i).isEmpty())
            words << part(i);
    }
    return words.join(u' ');
}

} // namespace

AddressBook::AddressBook(std::vector<MailAddress> entries)
    : m_entries(std::move(entries))
{
}

AddressBook AddressBook::fromVCard(const QByteArray& data)
{
    std::vector<MailAddress> entries;
    std::optional<Card> card;
    // Emits the open card's entries and closes it. Without an open card it does nothing, so it can
    // be called at BEGIN, at END and after the last line alike. A card without a name uses each
    // address as the name.
    const auto finish = [&] {
        if (!card)
            return;
        const QString name = cardName(*card);
        for (const QString& address : card->emails)
            entries.push_back({name.isEmpty() ? address : name, address});
        card.reset();
    };
    for (const QByteArray& line : logicalLines(data)) {
        const std::optional<Property> p = parseProperty(line);
        if (!p)
            continue;
        const QByteArray value = p->value.trimmed().toUpper();
        if (p->name == "BEGIN" && value == "VCARD") {
            // A BEGIN inside an open card ends that card, so one with a missing END still gives
            // its entries.
            finish();
            card.emplace();
        } else if (p->name == "END" && value == "VCARD") {
            finish();
        } else if (card && p->name == "FN") {
            card->fn = unescapeText(decodedValue(*p));
        } else if (card && p->name == "N") {
            card->n.clear();
            // Splitting comes before decoding, so a semicolon that is escaped or written as =3B
            // stays inside its component. Quotes are ordinary characters here. Each component is
            // decoded with the encoding and charset of the whole property.
            for (const QByteArray& component : splitUnquoted(p->value, ';', false)) {
                Property part = *p;
                part.value = component;
                card->n << unescapeText(decodedValue(part));
            }
        } else if (card && p->name == "EMAIL") {
            QString address = unescapeText(decodedValue(*p)).trimmed();
            if (address.startsWith(u"mailto:"_s, Qt::CaseInsensitive))
                address = address.mid(7).trimmed();
            if (!address.isEmpty())
                card->emails << address;
        }
    }
    finish(); // a file cut off before END:VCARD keeps its last card
    return AddressBook(std::move(entries));
}

AddressBook AddressBook::load(const QString& path)
{
    if (path.isEmpty())
        return {};
    // A file that cannot be read, or is larger than any address book, gives no entries.
    QString problem;
    const std::optional<QByteArray> bytes = limits::readWholeFile(path, problem);
    if (!bytes)
        return {};
    return fromVCard(*bytes);
}

std::vector<MailAddress> AddressBook::search(const QString& text) const
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return m_entries;
    std::vector<MailAddress> found;
    for (const MailAddress& e : m_entries) {
        if (e.name.contains(t, Qt::CaseInsensitive) || e.address.contains(t, Qt::CaseInsensitive))
            found.push_back(e);
    }
    return found;
}

Resolution AddressBook::resolve(const QString& text) const
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // Addresses are tried before names, so a text that matches both is settled by its address. The
    // first match in file order wins.
    for (const MailAddress& e : m_entries) {
        if (e.address.compare(t, Qt::CaseInsensitive) == 0)
            return {ResolveStatus::Resolved, e};
    }
    std::optional<MailAddress> byName;
    for (const MailAddress& e : m_entries) {
        if (e.name.compare(t, Qt::CaseInsensitive) != 0)
            continue;
        // The same name with the same address, ignoring case, is a repeated entry and not an
        // ambiguity. An ambiguous result carries the typed text as its name and no address.
        if (byName && byName->address.compare(e.address, Qt::CaseInsensitive) != 0)
            return {ResolveStatus::Ambiguous, {t, QString()}};
        if (!byName)
            byName = e;
    }
    if (byName)
        return {ResolveStatus::Resolved, *byName};
    const MailAddress typed = parseDisplayText(t);
    if (!typed.address.isEmpty()) {
        // A known address brings the book's own entry, so the display name from the book replaces
        // the typed one.
        for (const MailAddress& e : m_entries) {
            if (e.address.compare(typed.address, Qt::CaseInsensitive) == 0)
                return {ResolveStatus::Resolved, e};
        }
        return {ResolveStatus::Resolved, typed};
    }
    if (isWellFormedAddress(t))
        return {ResolveStatus::Resolved, {t, t}};
    return {};
}

} // namespace vexa::mail

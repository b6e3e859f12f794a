/*
 * Turns a mail message into the bytes of a MIME mail, handed out piece by piece so that a large
 * attachment is never held in memory whole. open() must come first: it builds the headers and the
 * text part and opens the attachment. read() then copies from a pending buffer and has it refilled
 * when it runs out, moving from the head through the base64 chunks to the closing boundary. The
 * free functions above the stream encode header values and the body. The envelope recipients can
 * be asked for without opening.
 */
#include "mail/MimeMessage.h"

#include "foundation/ProcessState.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTimeZone>

#include <cstring>

namespace vexa::mail {

using namespace Qt::StringLiterals;

namespace {

const QByteArray crlf = "\r\n";
// Source bytes per base64 read: a whole number of 57-byte groups, each one 76-character line.
constexpr qint64 kBase64Chunk = 57 * 4096;
// Bytes per encoded word: 39 bytes are 52 base64 characters, 64 with the "=?UTF-8?B?" frame,
// so even the first word of a header stays within 78 characters.
constexpr int kWordBytes = 39;

// Line breaks and other control characters in a header value would start a new header.
QString headerSafe(const QString& text)
{
    QString t = text;
    for (QChar& c : t) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    return t;
}

bool isPrintableAscii(const QString& text)
{
    // Empty text passes. Text that passes can go through toLatin1() without loss, which the
    // quoting and plain-word paths rely on.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Columns taken on the last line of a value whose first line already holds used columns of header
// name. For "a,\r\n bob" that is 8 - 2 - 2 = 4, the length of " bob".
qsizetype currentLineLength(const QByteArray& text, qsizetype used)
{
    const qsizetype lastBreak = text.lastIndexOf(crlf);
    return lastBreak < 0 ? used + text.size() : text.size() - lastBreak - 2;
}

// The text as RFC 2047 "B" words of whole characters, separated by folding white space.
QByteArray encodedWords(const QString& text)
{
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as one piece. Each encoded word is decoded on its own, so a
        // character split over two words would be lost.
        const qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QByteArray piece = text.mid(i, len).toUtf8();
        // Twenty "é" of 2 bytes each: nineteen fill 38 bytes, the next would make 40, over the
        // limit of 39, and starts a second word.
        if (!chunk.isEmpty() && chunk.size() + piece.size() > kWordBytes) {
            words << chunk;
            chunk.clear();
        }
        chunk += piece;
        i += len;
    }
    if (!chunk.isEmpty())
        words << chunk;
    QByteArray out;
    for (const QByteArray& w : words) {
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + w.toBase64() + "?=";
    }
    return out;
}

bool isAtomText(const QString& text)
{
    for (const QChar c : text) {
        // A dot is not in the set, so a name such as "J. Doe" is written as a quoted string.
        if (!(c.isLetterOrNumber() || c == u' ' || u"!#$%&'*+-/=?^_`{|}~"_s.contains(c)))
            return false;
    }
    return true;
}

QByteArray quotedString(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toLatin1()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray addressListHeader(const char* name, const std::vector<MailAddress>& list)
{
    QByteArray out = QByteArray(name) + ": ";
    const qsizetype used = out.size();
    QByteArray value;
    for (const MailAddress& m : list) {
        const QByteArray mailbox = encodeMailbox(m);
        if (!value.isEmpty()) {
            value += ',';
            const qsizetype firstLine = mailbox.indexOf(crlf);
            // An encoded name may bring its own folds, so only the part up to its first line break
            // has to fit on the current line.
            const qsizetype width = firstLine < 0 ? mailbox.size() : firstLine;
            // The 1 is the blank after the comma. At column 60 a mailbox of 18 characters gives 60
            // + 1 + 18 = 79 and moves to a new line, whose leading blank marks it as a
            // continuation of the header.
            value += (currentLineLength(value, used) + 1 + width > 78) ? "\r\n " : " ";
        }
        value += mailbox;
    }
    return out + value + crlf;
}

QList<QByteArray> normalizedLines(const QString& text)
{
    QString t = text;
    // Pairs go first; replacing a lone CR before them would turn each CRLF into two line breaks.
    t.replace(u"\r\n"_s, u"\n"_s);
    t.replace(u'\r', u'\n');
    return t.toUtf8().split('\n');
}

QByteArray quotedPrintable(const QList<QByteArray>& lines)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QByteArray& line = lines.at(l);
        int width = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            // Unsigned, because a negative char would give a negative index into the hex digits
            // below.
            const uchar b = uchar(line.at(i));
            const bool last = i + 1 == line.size();
            char token[3];
            int tokenSize = 1;
            // A blank or tab at the end of a line is escaped, since mail servers may strip
            // trailing white space.
            if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last)) {
                token[0] = char(b);
            } else {
                token[0] = '=';
                token[1] = hex[b >> 4];
                token[2] = hex[b & 0xF];
                tokenSize = 3;
            }
            // Stops at 75 to leave room for the "=" of the soft break within the 76 characters
            // allowed. The check comes before the token is added, so an escape such as "=C3" is
            // never torn apart: at column 73 it would reach 76 and goes to the next line.
            if (width + tokenSize > 75) {
                out += "=\r\n";
                width = 0;
            }
            out.append(token, tokenSize);
            width += tokenSize;
        }
        if (l + 1 < lines.size())
            out += crlf;
    }
    return out;
}

// The body in CRLF lines: 7bit when it is short-lined printable ASCII, quoted-printable
// UTF-8 otherwise.
QByteArray encodeBody(const QString& text, QByteArray& transferEncoding)
{
    const QList<QByteArray> lines = normalizedLines(text);
    bool plain = true;
    for (const QByteArray& line : lines) {
        // SMTP allows 998 characters on a line without its CRLF. Quoted-printable gets longer
        // lines through, as it can break them softly.
        if (line.size() > 998) {
            plain = false;
            break;
        }
        for (const char c : line) {
            const uchar b = uchar(c);
            if ((b < 0x20 && b != '\t') || b > 0x7E) {
                plain = false;
                break;
            }
        }
    }
    transferEncoding = plain ? "7bit" : "quoted-printable";
    return plain ? lines.join(crlf) : quotedPrintable(lines);
}

// A MIME parameter: a quoted string for ASCII, RFC 2231 for other names (with an RFC 2047
// fallback in "name" for older readers).
QByteArray fileNameParameter(const char* name, const QString& value, bool extended)
{
    const QString v = headerSafe(value);
    if (isPrintableAscii(v))
        return QByteArray(name) + '=' + quotedString(v);
    // Encoded words are joined by blanks instead of folds here, as the value stands inside a
    // quoted string.
    if (!extended)
        return QByteArray(name) + "=\"" + encodedWords(v).replace("\r\n ", " ") + '"';
    // The listed characters stay as they are; the apostrophe, "*" and "%" are missing from the
    // list because they have a meaning in this notation. "é.pdf" becomes UTF-8''%C3%A9.pdf.
    return QByteArray(name) + "*=UTF-8''" + v.toUtf8().toPercentEncoding("!#$&+-.^_`|~");
}

QByteArray randomHex(int words)
{
    QByteArray out;
    // Padded to eight digits per 32-bit number, so the length is fixed: four numbers give 32
    // digits.
    for (int i = 0; i < words; ++i)
        out += QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
    return out;
}

} // namespace

// The used argument is the width of the header name in front, such as 9 for "Subject: ". ASCII
// text holding "=?" is encoded as well, or a reader could take it for an encoded word.
QByteArray encodeUnstructured(const QString& text, int used)
{
    const QString t = headerSafe(text).trimmed();
    bool plain = isPrintableAscii(t) && !t.contains(u"=?"_s);
    const QStringList words = t.split(u' ');
    for (const QString& w : words) {
        // Folding happens only at blanks, so one very long word could exceed the line limit;
        // encoding splits it.
        if (w.size() > 900)
            plain = false;
    }
    if (!plain)
        return encodedWords(t);
    QByteArray out;
    qsizetype width = used;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray w = words.at(i).toLatin1();
        if (i > 0) {
            // With 70 columns taken, a word of 8 would end at 79 and is folded. The blank between
            // the words then opens the new line, so unfolding gives back the same text.
            if (width + 1 + w.size() > 78 && width > used) {
                out += "\r\n";
                width = 0;
            }
            out += ' ';
            ++width;
        }
        out += w;
        width += w.size();
    }
    return out;
}

QByteArray encodeMailbox(const MailAddress& mailbox)
{
    const QByteArray address = mailbox.address.toLatin1();
    const QString name = headerSafe(mailbox.name).simplified();
    if (name.isEmpty() || name == mailbox.address)
        return address;
    QByteArray phrase;
    // This test has to come first: the other two branches convert with toLatin1(), which only
    // keeps ASCII names and a few more intact.
    if (!isPrintableAscii(name) || name.contains(u"=?"_s))
        phrase = encodedWords(name);
    else if (isAtomText(name))
        phrase = name.toLatin1();
    else
        phrase = quotedString(name);
    return phrase + " <" + address + '>';
}

QByteArray formatDate(const QDateTime& date)
{
    // Fixed English names, because the mail date format does not follow the user's locale.
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = date.date();
    const QTime t = date.time();
    const int offset = date.offsetFromUtc() / 60;
    // The sign is split off before dividing: -90 minutes gives 90, then 01 and 30, written
    // "-0130".
    const int absOffset = offset < 0 ? -offset : offset;
    return QByteArray(days[d.dayOfWeek() - 1]) + ", " + QByteArray::number(d.day()).rightJustified(2, '0')
        + ' ' + months[d.month() - 1] + ' ' + QByteArray::number(d.year()) + ' '
        + t.toString(u"HH:mm:ss"_s).toLatin1() + ' ' + (offset < 0 ? '-' : '+')
        + QByteArray::number(absOffset / 60).rightJustified(2, '0')
        + QByteArray::number(absOffset % 60).rightJustified(2, '0');
}

MimeStream::MimeStream(MailMessage message)
    : m_message(std::move(message))
{
}

// Addresses differing only in case count as one, and the first spelling is kept. Bcc recipients
// appear here but in no header, so this list is the only way the server learns of them.
QStringList MimeStream::envelopeRecipients() const
{
    QStringList out;
    QSet<QString> seen;
    for (const auto* list : {&m_message.to, &m_message.cc, &m_message.bcc}) {
        for (const MailAddress& m : *list) {
            if (!seen.contains(m.address.toLower())) {
                seen.insert(m.address.toLower());
                out << m.address;
            }
        }
    }
    return out;
}

bool MimeStream::open()
{
    m_error.clear();
    MailMessage& m = m_message;
    const QDateTime date = m.date.isValid() ? m.date : QDateTime::currentDateTime();
    if (m.messageId.isEmpty()) {
        const qsizetype at = m.from.address.lastIndexOf(u'@');
        const QByteArray domain = at < 0 ? QByteArray("localhost") : m.from.address.mid(at + 1).toLatin1();
        // Stored in the message, so opening the same stream again keeps the identifier.
        m.messageId = randomHex(4) + '.' + QByteArray::number(date.toMSecsSinceEpoch()) + '@' + domain;
    }

    QByteArray head;
    head += "Date: " + formatDate(date) + crlf;
    head += "From: " + encodeMailbox(m.from) + crlf;
    // Without a To recipient the header still has to be there and must not reveal the Bcc.
    head += m.to.empty() ? QByteArray("To: undisclosed-recipients:;\r\n") : addressListHeader("To", m.to);
    if (!m.cc.empty())
        head += addressListHeader("Cc", m.cc);
    head += "Subject: " + encodeUnstructured(m.subject, 9) + crlf;
    head += "Message-ID: <" + m.messageId + '>' + crlf;
    head += "MIME-Version: 1.0\r\n";

    QByteArray transferEncoding;
    const QByteArray body = encodeBody(m.body, transferEncoding);
    const QByteArray textHeaders
        = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: " + transferEncoding + crlf;

    if (!m.attachment) {
        // A mail without attachment fits in the pending buffer completely. It must end with a line
        // break, which is added only when the body does not bring one.
        m_pending = head + textHeaders + crlf + body + (body.endsWith(crlf) ? QByteArray() : crlf);
        m_pendingPos = 0;
        m_stage = Stage::Head;
        return true;
    }

    m_file.setFileName(m.attachment->path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error = m_file.errorString();
        m_stage = Stage::Done;
        return false;
    }
    // Remembered so that encodeNextChunk() can tell at the end whether the file kept its size.
    m_expectedSize = m_file.size();
    m_readSoFar = 0;

    // "=_" cannot occur in quoted-printable or base64 data, and the random digits make a match in
    // plain text practically impossible.
    const QByteArray boundary = "=_vexa_" + randomHex(4);
    head += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + '"' + crlf;
    head += crlf;
    // The CRLF after the body belongs to the boundary that follows, not to the text.
    head += "--" + boundary + crlf + textHeaders + crlf + body + crlf;
    head += "--" + boundary + crlf;
    head += "Content-Type: " + m.attachment->contentType + "; "
        + fileNameParameter("name", m.attachment->fileName, false) + crlf;
    head += "Content-Transfer-Encoding: base64\r\n";
    head += "Content-Disposition: attachment; " + fileNameParameter("filename", m.attachment->fileName, true)
        + crlf;
    head += crlf;
    // The last base64 line ends with CRLF, which is the one the closing delimiter needs.
    m_tail = "--" + boundary + "--" + crlf;
    m_pending = head;
    m_pendingPos = 0;
    m_stage = Stage::Head;
    return true;
}

bool MimeStream::encodeNextChunk()
{
    QByteArray raw(kBase64Chunk, Qt::Uninitialized);
    qint64 got = 0;
    // A read may return less than asked for. Filling the chunk matters because its size is a
    // multiple of 3 bytes: encoding a shorter piece in the middle would put padding inside the
    // base64 data.
    while (got < kBase64Chunk) {
        const qint64 n = m_file.read(raw.data() + got, kBase64Chunk - got);
        if (n < 0) {
            m_error = m_file.errorString();
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    m_readSoFar += got;
    // A short chunk means the end of the file, where the total must match the size seen by open().
    // A file that grew or shrank fails here, before the closing boundary is handed out.
    if (got < kBase64Chunk && m_readSoFar != m_expectedSize) {
        m_error = resTextOr(u"MSG_MAIL_FILE_CHANGED"_s, u"the file changed while it was being sent"_s);
        return false;
    }
    raw.truncate(got);
    const QByteArray encoded = raw.toBase64();
    m_pending.clear();
    // A full chunk gives 311296 base64 characters in 4096 lines, so 8192 bytes are added for line
    // breaks; the last 2 cover a line that is not full.
    m_pending.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        m_pending.append(encoded.constData() + i, std::min<qsizetype>(76, encoded.size() - i));
        m_pending += crlf;
    }
    m_pendingPos = 0;
    // When the size is an exact multiple of the chunk, the stage stays and the next call reads
    // nothing, leaves the buffer empty and moves on to the tail.
    if (got < kBase64Chunk)
        m_stage = Stage::Tail;
    return true;
}

// Called by read() once the pending bytes are used up, so each stage may overwrite the buffer. The
// stage names what was handed out last in the case of Head, and what comes next for Attachment and
// Tail.
bool MimeStream::refill()
{
    switch (m_stage) {
    case Stage::Head:
        if (!m_message.attachment) {
            m_stage = Stage::Done;
            return true;
        }
        m_stage = Stage::Attachment;
        [[fallthrough]];
    case Stage::Attachment:
        return encodeNextChunk();
    case Stage::Tail:
        m_pending = m_tail;
        m_pendingPos = 0;
        m_stage = Stage::Done;
        m_file.close();
        return true;
    case Stage::Done:
        m_pending.clear();
        m_pendingPos = 0;
        return true;
    }
    return true;
}

// Fills the buffer completely unless the mail ends; 0 for a positive max means the end, and stays
// so on further calls. On -1 the bytes copied during that call do not count, and m_error holds the
// reason.
qint64 MimeStream::read(char* data, qint64 max)
{
    qint64 copied = 0;
    while (copied < max) {
        if (m_pendingPos >= m_pending.size()) {
            if (m_stage == Stage::Done)
                break;
            if (!refill())
                return -1;
            // Back to the test instead of copying at once, because a refill can succeed and still
            // leave nothing pending.
            continue;
        }
        const qint64 n = std::min<qint64>(max - copied, m_pending.size() - m_pendingPos);
        std::memcpy(data + copied, m_pending.constData() + m_pendingPos, size_t(n));
        m_pendingPos += n;
        copied += n;
    }
    return copied;
}

} // namespace vexa::mail

/*
 * Turns the runs of a delivery record into JSON or CSV text. printHistory loads the message texts,
 * opens the record and picks the device, then writeHistory has the record hand over one run at a
 * time and appends it to the buffer of a Sink. The JSON and CSV writers share that buffer and the
 * time format, and know nothing of the device behind it. The Sink passes its buffer on between
 * runs, so each write ends where a run or the closing text ends.
 */
#include "distribution/HistoryPrint.h"

#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/modResources.h"

#include <QDate>
#include <QFileInfo>
#include <QTimeZone>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// As the record keeps it, "2026-12-24T13:56:08.123Z"; written by hand, Qt's formatter
// costs as much as the rest of a run's output.
QByteArray timeText(const QDateTime& t)
{
    // An unset time becomes an empty text, which ends up as null for a JSON run's "ended" and as
    // an empty cell in CSV.
    if (!t.isValid())
        return {};
    const QDateTime utc = t.toUTC();
    const QDate d = utc.date();
    const QTime h = utc.time();
    // The template has room for four year digits and no sign, so other years take Qt's slower way.
    if (d.year() < 0 || d.year() > 9999)
        return utc.toString(Qt::ISODateWithMs).toUtf8();
    // The separators stand in the template already; put overwrites nothing but the zeros.
    char text[] = "0000-00-00T00:00:00.000Z";
    // Fills from the last digit back, so short values keep their leading zeros: put(20, 3, 7)
    // writes 7 at index 22, then 0 at 21 and 20, giving "007".
    const auto put = [&](int at, int digits, int value) {
        for (int i = at + digits - 1; i >= at; --i, value /= 10)
            text[i] = char('0' + value % 10);
    };
    put(0, 4, d.year());
    put(5, 2, d.month());
    put(8, 2, d.day());
    put(11, 2, h.hour());
    put(14, 2, h.minute());
    put(17, 2, h.second());
    put(20, 3, h.msec());
    // The length is given so that the array's closing null does not become part of the text.
    return QByteArray(text, 24);
}

// Output collected run by run and handed on in large writes.
class Sink {
public:
    explicit Sink(QIODevice& device)
        : m_device(device)
    {
    }
    // Whatever is still below the size limit goes out here, also when writeHistory returns early
    // because the record could not be read.
    ~Sink() { flush(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // The writers append straight to this buffer, which saves a copy per run.
    QByteArray& buffer() { return m_buffer; }
    void flushWhenFull()
    {
        // Asked after a complete run, so the buffer may grow past 65536 bytes by the rest of that
        // run, but a run is not cut in two.
        if (m_buffer.size() >= (1 << 16))
            flush();
    }
    void flush()
    {
        if (!m_buffer.isEmpty())
            m_device.write(m_buffer);
        m_buffer.clear();
    }

private:
    QIODevice& m_device;
    QByteArray m_buffer;
};

// Appends the text as a quoted JSON string. It works on the UTF-8 bytes: those of a character
// beyond ASCII are all 0x80 or higher and pass unchanged.
void jsonString(QByteArray& out, const QString& text)
{
    static const char digits[] = "0123456789abcdef";
    const QByteArray bytes = text.toUtf8();
    out += '"';
    // Runs of plain bytes are copied whole; only quotes, backslashes and controls escaped.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Where char is signed, the bytes of an "é" would be negative and be taken for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        // Copies the plain bytes gathered since the last escape, then restarts the run behind the
        // current byte, which is written in escaped form below.
        out.append(bytes.constData() + plain, i - plain);
        plain = i + 1;
        if (u < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', digits[u >> 4], digits[u & 15]};
            out.append(escaped, 6);
        } else {
            const char escaped[] = {'\\', char(u)};
            out.append(escaped, 2);
        }
    }
    // The rest after the last escape, or the whole text when nothing needed one.
    out.append(bytes.constData() + plain, bytes.size() - plain);
    out += '"';
}

// Writes the fields of one JSON object and places the commas between them. The braces are the
// caller's, and each object needs a Json of its own because the comma depends on m_first.
class Json {
public:
    explicit Json(QByteArray& out)
        : m_out(out)
    {
    }
    // Leaves the output right behind the colon, so a value must be appended next. The name goes
    // out unescaped and must hold no quote, backslash or control character.
    Json& key(const char* name)
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '"';
        m_out += name;
        m_out += "\":";
        return *this;
    }
    Json& text(const char* name, const QString& value)
    {
        key(name);
        jsonString(m_out, value);
        return *this;
    }
    // Null when empty.
    Json& optionalText(const char* name, const QString& value)
    {
        if (value.isEmpty())
            key(name).m_out += "null";
        else
            text(name, value);
        return *this;
    }
    Json& number(const char* name, qint64 value)
    {
        key(name).m_out += QByteArray::number(value);
        return *this;
    }
    Json& boolean(const char* name, bool value)
    {
        key(name).m_out += value ? "true" : "false";
        return *this;
    }
    // Writes the items as objects, with write filling in the fields of each. No items give "[]".
    template <typename Items, typename Write>
    Json& array(const char* name, const Items& items, const Write& write)
    {
        key(name).m_out += '[';
        bool first = true;
        for (const auto& item : items) {
            if (!first)
                m_out += ',';
            first = false;
            m_out += '{';
            // A fresh Json per item, so that the item's first field gets no comma whatever the
            // outer object has written.
            Json inner(m_out);
            write(inner, item);
            m_out += '}';
        }
        m_out += ']';
        return *this;
    }

private:
    QByteArray& m_out;
    bool m_first = true;
};

void writeJsonRun(QByteArray& out, const RecordedRun& r)
{
    out += '{';
    Json run(out);
    run.number("id", r.id)
        .text("package", r.package)
        .text("setup", r.setup)
        .text("mode", r.mode)
        .text("front_end", r.frontEnd)
        .text("user", r.user)
        .text("started", QString::fromUtf8(timeText(r.started)))
        .optionalText("ended", QString::fromUtf8(timeText(r.ended)));
    // A negative size stands for no known archive size and becomes null, as csv leaves the cell
    // empty. out is the same buffer that run writes to, so the value lands right behind the key.
    if (r.archiveSize < 0)
        run.key("archive_size"), out += "null";
    else
        run.number("archive_size", r.archiveSize);
    run.optionalText("archive_sha256", r.archiveSha256)
        .number("recipients", r.recipients)
        .boolean("archive_kept", !r.outbox.isEmpty())
        .text("result", r.result)
        .array("objects", r.objects,
            [](Json& j, const RecordedObject& o) {
                j.text("number", o.number).text("name", o.name).text("revision", o.revision);
            })
        .array("entries", r.entries,
            [](Json& j, const RecordedEntry& e) {
                j.text("name", e.name).number("size", e.size).text("sha256", e.sha256);
            })
        .array("deliveries", r.deliveries, [](Json& j, const RecordedDelivery& d) {
            j.number("position", d.position)
                .number("attempt", d.attempt)
                .text("kind", d.kind)
                .text("name", d.name)
                .text("target", d.target)
                .text("result", d.result)
                .text("reason", d.reason)
                .number("bytes", d.bytes)
                .text("ended", QString::fromUtf8(timeText(d.ended)))
                .boolean("verified", d.verified)
                .text("verification", d.verification);
        });
    out += '}';
}

// The JSON fields flattened: a delivery's field is "deliveries." and its JSON name.
const char* const kCsvHeader
    = "id,package,setup,mode,front_end,user,started,ended,archive_size,archive_sha256,recipients,"
      "archive_kept,result,objects,deliveries.position,deliveries.attempt,"
      "deliveries.kind,deliveries.name,deliveries.target,deliveries.result,"
      "deliveries.reason,deliveries.bytes,deliveries.ended,deliveries.verified,"
      "deliveries.verification\r\n";
// Must match the "deliveries." columns of the header and the fields listed in writeCsvRun; a new
// delivery column needs all three changed, or rows without deliveries get the wrong width.
constexpr int kCsvDeliveryFields = 11;

void csvField(QByteArray& out, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // A spreadsheet would run it as a formula.
    if (!bytes.isEmpty() && (bytes[0] == '=' || bytes[0] == '+' || bytes[0] == '-' || bytes[0] == '@'))
        bytes.prepend('\'');
    // Decided after the apostrophe is in place, so that it lands inside the quotes: =A1,"x" comes
    // out as "'=A1,""x""".
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        out += '"';
        out += bytes.replace("\"", "\"\"");
        out += '"';
    } else {
        out += bytes;
    }
}

// Writes one line per delivery, or a single line for a run without any. The order of the fields in
// both lists has to follow kCsvHeader. The archive's entries have no column.
void writeCsvRun(QByteArray& out, const RecordedRun& r)
{
    QStringList objects;
    // All objects share one cell: number 4711 with revision B and number 4712 without one give
    // "4711/B 4712".
    for (const RecordedObject& o : r.objects)
        objects << (o.revision.isEmpty() ? o.number : o.number + u'/' + o.revision);
    // The run's cells are built once and repeated in front of each delivery. Every cell is
    // followed by a comma, so the text ends ready for the first delivery column.
    QByteArray run;
    for (const QString& field : {QString::number(r.id), r.package, r.setup, r.mode, r.frontEnd, r.user,
             QString::fromUtf8(timeText(r.started)), QString::fromUtf8(timeText(r.ended)),
             r.archiveSize < 0 ? QString() : QString::number(r.archiveSize), r.archiveSha256,
             QString::number(r.recipients), r.outbox.isEmpty() ? u"false"_s : u"true"_s, r.result,
             objects.join(u' ')}) {
        csvField(run, field);
        run += ',';
    }
    if (r.deliveries.empty()) {
        out += run;
        // The run's last comma already opens the first of the 11 delivery cells; 10 more separate
        // the empty ones.
        out += QByteArray(kCsvDeliveryFields - 1, ',');
        out += "\r\n";
    }
    for (const RecordedDelivery& d : r.deliveries) {
        out += run;
        bool first = true;
        for (const QString& field : {QString::number(d.position), QString::number(d.attempt), d.kind, d.name,
                 d.target, d.result, d.reason, QString::number(d.bytes), QString::fromUtf8(timeText(d.ended)),
                 d.verified ? u"true"_s : u"false"_s, d.verification}) {
            if (!first)
                out += ',';
            first = false;
            csvField(out, field);
        }
        out += "\r\n";
    }
}

// A stream on a text rather than a device; handed whole runs, so no character is split.
class TextStreamDevice : public QIODevice {
public:
    // Keeps a reference, so the stream must outlive the device.
    explicit TextStreamDevice(QTextStream& stream)
        : m_stream(stream)
    {
        // QIODevice refuses to write on a device that is not open.
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        m_stream << QString::fromUtf8(data, size);
        return size;
    }

private:
    QTextStream& m_stream;
};

// The texts of the record's reasons, without writing into the export directory: its own
// resource file when it has one, otherwise the installed one of the user's language.
void loadTexts(const QString& exportDir)
{
    // One text of the record stands for all: if it is there, the texts are loaded and the path in
    // the process state stays as it is.
    if (processState().resourceTexts.has(u"MSG_RECORD_DAMAGED"_s))
        return;
    // The directory is joined without a separator, so it must end in "/".
    const QString own = exportDir + u"VexaExportResources.xml"_s;
    processState().resourceFilePath = QFileInfo::exists(own)
        ? own
        : modResources::installedResourceFile(modResources::userResourceLanguage());
    modResources::LoadResources();
}

} // namespace

bool writeHistory(
    const DeliveryRecord& record, const HistoryFilter& filter, HistoryFormat format, QIODevice& out)
{
    Sink sink(out);
    const bool json = format == HistoryFormat::Json;
    sink.buffer() += json ? "[\n" : kCsvHeader;
    bool first = true;
    RunQuery query;
    query.filter = filter;
    // CSV has no columns for the archive's entries, so they are asked for with JSON alone.
    query.entries = json;
    const bool whole = record.forEachRun(query, [&](RecordedRun&& r) {
        if (json) {
            if (!first)
                sink.buffer() += ",\n";
            writeJsonRun(sink.buffer(), r);
        } else {
            writeCsvRun(sink.buffer(), r);
        }
        first = false;
        sink.flushWhenFull();
        return true;
    });
    // Leaves the JSON array unclosed, so that a cut output cannot pass for a complete one.
    if (!whole)
        return false;
    // Runs end without a line break, hence the one before the bracket; without runs the opening
    // line has already supplied it.
    if (json)
        sink.buffer() += first ? "]\n" : "\n]\n";
    return true;
}

int printHistory(const HistoryFilter& filter, const QString& format, const QString& exportDir,
    QTextStream& out, QTextStream& err)
{
    // Comes before the record is opened, so that the texts are there when opening it fails.
    loadTexts(exportDir);
    const DeliveryRecord record(exportDir, true);
    if (!record.error().isEmpty()) {
        err << "vexaexport: " << record.error() << Qt::endl;
        return 1;
    }
    // Text still waiting in the stream has to reach the device before the bytes that are written
    // past the stream.
    out.flush();
    TextStreamDevice onText(out);
    // A stream on a QString has no device; the adapter then takes the bytes and turns them back
    // into text.
    QIODevice* device = out.device() ? out.device() : &onText;
    if (!writeHistory(
            record, filter, format == u"csv"_s ? HistoryFormat::Csv : HistoryFormat::Json, *device)) {
        err << "vexaexport: " << record.error() << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace vexa

/*
 * Keeps a history of export runs in an SQLite file: each run with its objects, archive entries and
 * delivery attempts. The constructor opens the file and checks that it is one of ours before
 * anything is written. Changes then go through write, one transaction each, and reads go through
 * forEachRun, which assembles whole runs from four statements. A run is normally recorded by
 * beginRun, setArchive, addDelivery per attempt and endRun, with updateResult after later
 * attempts. Failures are gathered by fail, which closes the record for further use. Reads are
 * bounded in time by a progress handler.
 */
#include "distribution/DeliveryRecord.h"

#include "components/transfer/Sha256.h"
#include "foundation/ProcessState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// Entry positions of the dispatcher's recipient entries (clsXml.h).
constexpr int kMethod = 4;
// These work in pairs: the item of an entry at kFtpLocation or kTrellis is itself a list, and the
// password stands in that inner list at the position given by the second constant. Positions count
// from 1.
constexpr int kFtpLocation = 8;
constexpr int kFtpPassword = 3;
constexpr int kTrellis = 6;
constexpr int kTrellisPassword = 4;
// Recipient entries are three levels deep; anything deeper is no entry of ours.
constexpr int kEntryDepth = 4;

// Used twice: to create a new record and to build the reference that foreignSchema compares a file
// with. Any change to a column therefore makes existing files count as foreign, unless the version
// is raised and open gains a step that brings them up. The order matters, since the index needs
// its table.
const char* const kSchema[] = {
    "CREATE TABLE run ("
    " id INTEGER PRIMARY KEY,"
    " package TEXT NOT NULL,"
    " setup TEXT NOT NULL,"
    " mode TEXT NOT NULL,"
    " user TEXT NOT NULL,"
    " started TEXT NOT NULL,"
    " ended TEXT,"
    " archive_size INTEGER,"
    " archive_sha256 TEXT,"
    " recipients INTEGER NOT NULL,"
    " outbox TEXT,"
    " result TEXT NOT NULL,"
    " front_end TEXT NOT NULL DEFAULT 'wizard')",
    "CREATE TABLE run_object ("
    " run_id INTEGER NOT NULL REFERENCES run(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " number TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " revision TEXT NOT NULL,"
    " PRIMARY KEY (run_id, position))",
    "CREATE TABLE archive_entry ("
    " run_id INTEGER NOT NULL REFERENCES run(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " PRIMARY KEY (run_id, name))",
    "CREATE TABLE delivery ("
    " id INTEGER PRIMARY KEY,"
    " run_id INTEGER NOT NULL REFERENCES run(id) ON DELETE CASCADE,"
    " attempt INTEGER NOT NULL,"
    " position INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " target TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " ended TEXT NOT NULL,"
    " verified INTEGER NOT NULL,"
    " verification TEXT NOT NULL,"
    " entry TEXT NOT NULL)",
    "CREATE INDEX delivery_run ON delivery (run_id, position, attempt)",
};

// Times are stored in UTC with milliseconds and a fixed width, so that comparing the texts in SQL
// compares the times. An invalid time gives a null text.
QString timeText(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// The form the record writes, "2026-12-24T13:56:08.123Z", read without Qt's general parser,
// which would cost the history as much as all the rest of reading a run.
QDateTime readRecordTime(QStringView text)
{
    // Reads a fixed run of digits, for instance 12 from position 5 of the form above, and gives -1
    // when a character is no digit.
    const auto number = [&](qsizetype at, qsizetype digits) {
        int value = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            if (!text[i].isDigit())
                return -1;
            value = value * 10 + text[i].digitValue();
        }
        return value;
    };
    // The length is tested first, which keeps every index below within the text.
    if (text.size() != 24 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':' || text[19] != u'.' || text[23] != u'Z')
        return {};
    // QDate and QTime check the ranges: month 13 or hour 25 gives an invalid result, and readTime
    // then tries the general parser.
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
    return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
}

// Turns a stored text into a UTC time. An empty text gives an invalid time, the counterpart of
// timeText.
QDateTime readTime(const QString& text)
{
    if (text.isEmpty())
        return {};
    if (QDateTime fast = readRecordTime(text); fast.isValid())
        return fast;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Changes the time specification without converting: a text that carries no zone keeps its
    // digits and is taken as UTC.
    t.setTimeSpec(Qt::UTC);
    return t;
}

QString hex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

// Writes a nested list as nested JSON arrays. The caller starts at depth 1, so lists down to depth
// 4 are kept and a list found inside one at depth 4 is left out. The bound also keeps the
// recursion short.
QJsonValue nestedToJson(const NestedList& list, int depth)
{
    QJsonArray items;
    for (int i = 1; i <= list.count(); ++i) {
        if (!list.isList(i))
            items.append(list.text(i));
        else if (depth < kEntryDepth)
            items.append(nestedToJson(list.list(i), depth + 1));
    }
    return items;
}

// The reverse of nestedToJson under the same depth limit. A JSON value that is neither array nor
// string becomes an empty text and not a gap, so the items after it keep their positions.
NestedList nestedFromJson(const QJsonArray& items, int depth)
{
    NestedList list;
    for (const QJsonValue& item : items) {
        if (item.isArray()) {
            if (depth < kEntryDepth)
                list.append(nestedFromJson(item.toArray(), depth + 1));
        } else {
            list.append(item.toString());
        }
    }
    return list;
}

// QString's case-insensitive match, for the filters in SQL: SQLite's own LIKE folds the
// case of ASCII letters only.
void containsText(sqlite3_context* context, int, sqlite3_value** values)
{
    // The text must be fetched before its size, because the size asked for is that of the UTF-16
    // form the first call produces. SQLite counts bytes, hence the division by 2: "abc" has 6
    // bytes and 3 characters. NULL becomes an empty view.
    const auto view = [](sqlite3_value* v) {
        const auto* text = static_cast<const QChar*>(sqlite3_value_text16(v));
        return QStringView(text, text ? sqlite3_value_bytes16(v) / 2 : 0);
    };
    sqlite3_result_int(context, view(values[0]).contains(view(values[1]), Qt::CaseInsensitive) ? 1 : 0);
}

// One value for the whole process, shared by all records. While it is zero or negative,
// kReadBudgetMs applies.
std::atomic<int> g_readBudgetMs{0};

int readBudgetMs()
{
    const int forTests = g_readBudgetMs.load();
    return forTests > 0 ? forTests : DeliveryRecord::kReadBudgetMs;
}

} // namespace

// SQLite's own handle of the Qt connection: the progress handler, the filter function and
// the streamed reads need its C interface.
struct DeliveryRecordSqlite {
    // Borrowed from the Qt connection, which closes it; null until open has found it.
    sqlite3* db = nullptr;
    // When the current step of a read must have ended; 0 while nothing is bounded.
    std::chrono::steady_clock::time_point deadline{};
    // Set when a read ran out of time. The statement then fails like any other, and this flag
    // alone lets the caller report slowness instead of damage.
    bool interrupted = false;

    // SQLite calls this at intervals while a statement runs. Returning 1 makes it abandon the
    // statement with an error, returning 0 lets it go on. With no deadline set, as during writes,
    // it lets everything go on.
    static int onProgress(void* self)
    {
        auto* s = static_cast<DeliveryRecordSqlite*>(self);
        if (s->deadline == std::chrono::steady_clock::time_point{}
            || std::chrono::steady_clock::now() < s->deadline)
            return 0;
        s->interrupted = true;
        return 1;
    }
    void bound() { deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readBudgetMs()); }
    void unbound() { deadline = {}; }
};

namespace {

// A read of the record bounded in time from here until it goes out of scope.
class Bounded {
public:
    // There is one deadline per record, not a stack of them: an inner Bounded would set it anew
    // and, when it ends, lift the outer bound as well. Keep their scopes apart.
    explicit Bounded(DeliveryRecordSqlite* s)
        : m_s(s)
    {
        if (m_s)
            m_s->bound();
    }
    ~Bounded()
    {
        if (m_s)
            m_s->unbound();
    }
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;

private:
    DeliveryRecordSqlite* m_s;
};

// Owns one prepared statement and finalizes it at the end of its scope. A statement that could not
// be prepared is null; check ok before binding or stepping. Parameters count from 1, columns from
// 0.
class Statement {
public:
    Statement(sqlite3* db, const QByteArray& sql)
    {
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    sqlite3_stmt* handle() const { return m_stmt; }
    // The length is in bytes, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite take its own
    // copy, which is needed because callers pass temporaries such as the result of timeText.
    void bind(int i, const QString& text)
    {
        sqlite3_bind_text16(m_stmt, i, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 value) { sqlite3_bind_int64(m_stmt, i, value); }
    // Makes the statement ready to run again from the start; the values bound to it stay.
    void reset() { sqlite3_reset(m_stmt); }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return sqlite3_step(m_stmt); }

    // As in containsText, the text is fetched before its length so that both speak of the same
    // encoding. NULL gives a null string.
    QString text(int c) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return t ? QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, c)) : QString();
    }
    qint64 integer(int c) const { return sqlite3_column_int64(m_stmt, c); }
    bool isNull(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

// Picks the attempt with the highest number for each position, ordered by position. With attempts
// 1 (failed) and 2 (delivered) at position 3, only attempt 2 is returned. The pointers lead into
// deliveries and hold only while that vector is neither changed nor destroyed.
std::vector<const RecordedDelivery*> RecordedRun::latest() const
{
    std::map<int, const RecordedDelivery*> byPosition;
    for (const RecordedDelivery& d : deliveries) {
        const RecordedDelivery*& slot = byPosition[d.position];
        if (!slot || d.attempt >= slot->attempt)
            slot = &d;
    }
    std::vector<const RecordedDelivery*> found;
    for (const auto& [position, d] : byPosition)
        found.push_back(d);
    return found;
}

// Works from the recorded attempts, so a recipient that was never tried has no entry here even
// though setResult counts it as not served.
std::vector<const RecordedDelivery*> RecordedRun::unserved() const
{
    std::vector<const RecordedDelivery*> open;
    for (const RecordedDelivery* d : latest())
        if (d->result != recordResult::Delivered)
            open.push_back(d);
    return open;
}

// Qt keeps its connections in one table by name, so a fresh UUID lets several records be open side
// by side. The directory and the file name are joined as they stand, with no separator added. The
// outcome of open is kept in m_open and m_error.
DeliveryRecord::DeliveryRecord(const QString& exportDir, bool readOnly)
    : m_exportDir(exportDir)
    , m_path(exportDir + fileName())
    , m_connection(u"vexa-record-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_sqlite(std::make_unique<DeliveryRecordSqlite>())
{
    open(readOnly);
}

// The QSqlDatabase object must be gone before removeDatabase, hence the inner block. Closing here
// also comes before m_sqlite is destroyed, which the progress handler of the connection still
// points to.
DeliveryRecord::~DeliveryRecord()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void DeliveryRecord::setReadBudgetForTests(int milliseconds)
{
    g_readBudgetMs = milliseconds;
}

// Notes the message and returns false, so that callers can return its result directly. It also
// clears m_open: after any failure, a lock that timed out included, this object refuses further
// writes and reads. Without a sentence for the key, the path alone is the message, so m_error does
// not stay empty.
bool DeliveryRecord::fail(const QString& key, const QString& detail) const
{
    m_open = false;
    const QString sentence = resText(key);
    m_error = sentence.isEmpty() ? m_path : sentence.arg(m_path);
    if (!detail.trimmed().isEmpty())
        m_error += u" ("_s + detail.trimmed() + u')';
    return false;
}

namespace {

// SQLite's result codes 5 and 6, SQLITE_BUSY and SQLITE_LOCKED, which the Qt driver hands on as
// text.
bool isBusy(const QSqlError& e)
{
    return e.nativeErrorCode() == u"5"_s || e.nativeErrorCode() == u"6"_s;
}

// The driver returns its handle in a QVariant whose type is known only by name. The name is
// checked before the cast, and any other driver or type gives null.
sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

// The columns of a table as SQLite describes them: name, type, not null, default, key.
QStringList columnsOf(QSqlQuery& q, const QString& table)
{
    QStringList columns;
    // The table name goes into the statement as a quoted identifier, so a quotation mark within it
    // is doubled. Column 0 of the answer, the running number, is left out; the order of the list
    // carries it.
    if (!q.exec(u"PRAGMA table_info(\"%1\")"_s.arg(QString(table).replace(u'"', u"\"\""_s))))
        throw q.lastError();
    while (q.next())
        columns << u"%1 %2 %3 %4 %5"_s.arg(q.value(1).toString(), q.value(2).toString(),
            q.value(3).toString(), q.value(4).toString(), q.value(5).toString());
    return columns;
}

// Each pair is the name looked up and the statement run when it is absent. The name must agree
// with the one in its statement: otherwise createMissingIndexes would find it missing on each open
// and fail on creating it again.
const char* const kIndexes[][2] = {
    // Newest first, and the package filter read from the index without the table.
    {"run_history", "CREATE INDEX run_history ON run (started, id, package)"},
    // The recipient filter, likewise, and a run's attempts in the order they ended.
    {"delivery_recipient", "CREATE INDEX delivery_recipient ON delivery (run_id, id, name, target)"},
};

} // namespace

// Returns the empty text when the file is new or has the tables of the given version, otherwise a
// short text naming what differs, which open puts into its message. Errors of SQLite are thrown as
// QSqlError and sorted out by open.
QString DeliveryRecord::foreignSchema(int version) const
{
    if (version < 0 || version > kSchemaVersion)
        return u"PRAGMA user_version = %1"_s.arg(version);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(u"SELECT type, name FROM sqlite_master ORDER BY type, name"_s))
        throw q.lastError();
    QStringList tables;
    while (q.next()) {
        // Tables are gathered for the comparison, except SQLite's internal ones. Indexes pass
        // unchecked, because missing ones are added later. Anything else, a view or a trigger, is
        // nothing this program creates and marks the file as foreign.
        const QString type = q.value(0).toString();
        const QString name = q.value(1).toString();
        if (type == u"table"_s && !name.startsWith(u"sqlite_"_s))
            tables << name;
        else if (type != u"table"_s && type != u"index"_s)
            return type.toUpper() + u' ' + name;
    }
    // A database without a single table and no version is new: ours to create.
    if (version == 0)
        return tables.isEmpty() ? QString() : u"PRAGMA user_version = 0"_s;

    // Our tables as this program creates them, to compare column by column.
    const QString reference = m_connection + u"-schema"_s;
    QString differs;
    {
        // Runs the schema statements in a database in memory and lets SQLite describe the result,
        // so both sides come in the same wording. The block ends the connection and query objects
        // before removeDatabase is called.
        QSqlDatabase ours = QSqlDatabase::addDatabase(u"QSQLITE"_s, reference);
        ours.setDatabaseName(u":memory:"_s);
        if (!ours.open())
            throw ours.lastError();
        QSqlQuery o(ours);
        QStringList ourTables;
        for (const char* statement : kSchema) {
            if (!o.exec(QString::fromLatin1(statement)))
                throw o.lastError();
        }
        // Version 1 had no front end.
        if (version == 1 && !o.exec(u"ALTER TABLE run DROP COLUMN front_end"_s))
            throw o.lastError();
        if (!o.exec(u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"_s))
            throw o.lastError();
        while (o.next())
            ourTables << o.value(0).toString();
        // Both lists are sorted by name, so a missing, extra or renamed table shows in one
        // comparison, and only equal lists go on to the columns.
        if (ourTables != tables) {
            differs = u"TABLE "_s + tables.join(u", "_s);
        } else {
            for (const QString& table : ourTables)
                if (columnsOf(o, table) != columnsOf(q, table)) {
                    differs = u"TABLE "_s + table;
                    break;
                }
        }
    }
    QSqlDatabase::removeDatabase(reference);
    return differs;
}

// Goes from harmless to lasting steps: connect, read version and structure in one snapshot, check
// the pages, and only then switch the journal, create or upgrade the tables and add indexes. A
// read-only open stops after the checks. A missing file is no error for it: m_error stays empty,
// and forEachRun then reports success with no runs.
bool DeliveryRecord::open(bool readOnly)
{
    if (readOnly && !QFileInfo::exists(m_path))
        return false; // nothing recorded yet; nothing to report
    // Writers of other processes open one at a time: creating the file, bringing it up to
    // this version and turning on its write-ahead log take locks that SQLite's busy wait
    // does not cover, and a run would otherwise go unrecorded.
    QLockFile opening(m_path + u".lock"_s);
    // Waits up to 10 seconds for another writer that is opening. The lock is released on every way
    // out of this method, and covers only the opening, not the later writes.
    if (!readOnly && !opening.tryLock(10000))
        return fail(u"MSG_RECORD_LOCKED"_s, m_path + u".lock"_s);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
    if (!db.isValid())
        return fail(u"MSG_RECORD_CANNOT_OPEN"_s, u"QSQLITE"_s);
    db.setDatabaseName(m_path);
    // A writer of another wizard holds the lock for one short transaction.
    db.setConnectOptions(
        u"QSQLITE_BUSY_TIMEOUT=3000"_s + (readOnly ? u";QSQLITE_OPEN_READONLY"_s : QString()));
    if (!db.open())
        return fail(u"MSG_RECORD_CANNOT_OPEN"_s, db.lastError().databaseText());
    m_sqlite->db = handleOf(db);
    if (!m_sqlite->db)
        return fail(u"MSG_RECORD_CANNOT_OPEN"_s, u"QSQLITE"_s);
    // Asks for a call of onProgress about every 10000 steps of SQLite's virtual machine, often
    // enough to notice a passed deadline and seldom enough to cost little.
    sqlite3_progress_handler(m_sqlite->db, 10000, &DeliveryRecordSqlite::onProgress, m_sqlite.get());
    sqlite3_create_function_v2(m_sqlite->db, "vexa_contains", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
        &containsText, nullptr, nullptr, nullptr);

    // Nothing is written before the file is known to be ours and whole.
    int version = 0;
    QString foreign;
    QSqlQuery q(db);
    try {
        const Bounded bounded(m_sqlite.get());
        // The version and the tables are read in one snapshot: a run creating the record
        // at this moment must not be seen half, as tables without a version.
        if (!q.exec(u"BEGIN"_s))
            throw q.lastError();
        // Ends the snapshot on each way out of the block, the early returns and the throws
        // included.
        const auto endRead = qScopeGuard([&] { QSqlQuery(db).exec(u"COMMIT"_s); });
        if (!q.exec(u"PRAGMA user_version"_s) || !q.next())
            throw q.lastError();
        version = q.value(0).toInt();
        // Tested before the structure, so that a record of a newer program is reported as newer
        // and not as damaged.
        if (version > kSchemaVersion)
            return fail(u"MSG_RECORD_NEWER"_s, u"PRAGMA user_version = %1"_s.arg(version));
        foreign = foreignSchema(version);
        if (foreign.isEmpty() && !readOnly) {
            // The pages beyond the first are read only now: a damage there is found before
            // the first write rather than by it.
            if (!q.exec(u"PRAGMA quick_check(1)"_s) || !q.next())
                throw q.lastError();
            if (q.value(0).toString() != u"ok"_s)
                return fail(u"MSG_RECORD_DAMAGED"_s, q.value(0).toString());
        }
        // Releases the result still open on q, so that the COMMIT of endRead really ends the
        // snapshot.
        q.finish();
    } catch (const QSqlError& e) {
        // An interrupted statement arrives here as an ordinary SQL error, so the flag is asked
        // first; otherwise a slow file would be reported as damaged. A budget of 1500 ms is shown
        // as "1.5 s".
        if (m_sqlite->interrupted)
            return fail(u"MSG_RECORD_TOO_SLOW"_s, QString::number(readBudgetMs() / 1000.0) + u" s"_s);
        if (isBusy(e))
            return fail(u"MSG_RECORD_LOCKED"_s, e.databaseText());
        return fail(u"MSG_RECORD_DAMAGED"_s, e.databaseText());
    }
    if (!foreign.isEmpty())
        return fail(u"MSG_RECORD_DAMAGED"_s, foreign);
    // A reader changes nothing, so a version 1 record stays as it is, and m_version tells
    // forEachRun that the column front_end is absent. An empty file of version 0 returns false
    // without a message, like a missing one.
    if (readOnly) {
        m_version = version;
        m_open = version == kSchemaVersion || version == 1;
        return m_open;
    }
    if (!q.exec(u"PRAGMA journal_mode=WAL"_s) || !q.next())
        return fail(isBusy(q.lastError()) ? u"MSG_RECORD_LOCKED"_s : u"MSG_RECORD_CANNOT_OPEN"_s,
            q.lastError().databaseText());
    // SQLite holds this setting per connection, not in the file. Without it the REFERENCES and ON
    // DELETE CASCADE clauses of the schema would have no effect here.
    q.exec(u"PRAGMA foreign_keys=ON"_s);
    // Set before the upgrade steps, because write, which createMissingIndexes uses, refuses to
    // work on a record that is not open. Each failure below clears it again through fail.
    m_open = true;
    if (version == 0) {
        // Another run may be creating the record at this moment: the writer's lock is
        // taken first, and the version read again under it.
        if (!q.exec(u"BEGIN IMMEDIATE"_s))
            return fail(isBusy(q.lastError()) ? u"MSG_RECORD_LOCKED"_s : u"MSG_RECORD_CANNOT_WRITE"_s,
                q.lastError().databaseText());
        if (!q.exec(u"PRAGMA user_version"_s) || !q.next()) {
            // The text is taken before ROLLBACK, because running another statement on q replaces
            // its last error.
            const QString reason = q.lastError().databaseText();
            q.exec(u"ROLLBACK"_s);
            return fail(u"MSG_RECORD_CANNOT_WRITE"_s, reason);
        }
        // Another process created the record between the first look and the lock. Nothing is left
        // to do but end the transaction.
        if (q.value(0).toInt() == kSchemaVersion) {
            q.exec(u"COMMIT"_s);
            return true;
        }
        // CREATE without IF NOT EXISTS: a file of another program with such tables is
        // reported, not written into.
        const auto failed = [&](const QSqlError& e) {
            const QString reason = e.databaseText();
            q.exec(u"ROLLBACK"_s);
            return fail(isBusy(e) ? u"MSG_RECORD_LOCKED"_s : u"MSG_RECORD_CANNOT_WRITE"_s, reason);
        };
        for (const char* statement : kSchema)
            if (!q.exec(QString::fromLatin1(statement)))
                return failed(q.lastError());
        for (const auto& index : kIndexes)
            if (!q.exec(QString::fromLatin1(index[1])))
                return failed(q.lastError());
        // The version is set in the same transaction as the tables, so other processes see either
        // an empty file or a finished record. Written apart, an interruption between the two would
        // leave tables without a version, which foreignSchema rejects.
        if (!q.exec(u"PRAGMA user_version=%1"_s.arg(kSchemaVersion)) || !q.exec(u"COMMIT"_s))
            return failed(q.lastError());
        return true;
    }
    if (version == 1) {
        // The runs of a version 1 record were all the wizard's. Another run may bring it up
        // at this moment: the version is read again under the writer's lock.
        const auto failed = [&](const QSqlError& e) {
            const QString reason = e.databaseText();
            q.exec(u"ROLLBACK"_s);
            return fail(isBusy(e) ? u"MSG_RECORD_LOCKED"_s : u"MSG_RECORD_CANNOT_WRITE"_s, reason);
        };
        if (!q.exec(u"BEGIN IMMEDIATE"_s))
            return fail(isBusy(q.lastError()) ? u"MSG_RECORD_LOCKED"_s : u"MSG_RECORD_CANNOT_WRITE"_s,
                q.lastError().databaseText());
        if (!q.exec(u"PRAGMA user_version"_s) || !q.next())
            return failed(q.lastError());
        // False when another process has finished the upgrade in the meantime; adding the column a
        // second time would fail.
        const bool stillOne = q.value(0).toInt() == 1;
        q.finish();
        // A column added this way lands at the end of the table, and in kSchema front_end is
        // likewise the last of run, with the same type and default. This is what makes an upgraded
        // record pass the column comparison of foreignSchema on the next open.
        if (stillOne
            && (!q.exec(u"ALTER TABLE run ADD COLUMN front_end TEXT NOT NULL DEFAULT 'wizard'"_s)
                || !q.exec(u"PRAGMA user_version=%1"_s.arg(kSchemaVersion))))
            return failed(q.lastError());
        if (!q.exec(u"COMMIT"_s))
            return failed(q.lastError());
    }
    return createMissingIndexes();
}

// Compares by name only, and returns true at once when all are there, so that an ordinary open
// takes no writer's lock here.
bool DeliveryRecord::createMissingIndexes()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    QStringList missing;
    {
        // The block ends the time bound before write begins: building an index over a long record
        // may take longer than a read is allowed.
        const Bounded bounded(m_sqlite.get());
        if (!q.exec(u"SELECT name FROM sqlite_master WHERE type = 'index'"_s))
            return fail(u"MSG_RECORD_DAMAGED"_s, q.lastError().databaseText());
        QStringList present;
        while (q.next())
            present << q.value(0).toString();
        for (const auto& index : kIndexes)
            if (!present.contains(QString::fromLatin1(index[0])))
                missing << QString::fromLatin1(index[1]);
    }
    if (missing.isEmpty())
        return true;
    // A record of an earlier build of this version gets the indexes of the history filters.
    return write([&] {
        for (const QString& statement : missing)
            if (!q.exec(statement))
                throw q.lastError();
    });
}

// Runs the given statements as one transaction: all of them take effect or none. They report
// failure by throwing QSqlError, the only type caught here, and must not call write themselves,
// since SQLite does not nest BEGIN. Waiting for another writer is limited by the busy timeout set
// in open.
bool DeliveryRecord::write(const std::function<void()>& statements)
{
    if (!m_open)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const auto failed = [&](const QSqlError& e) {
        return fail(isBusy(e) ? u"MSG_RECORD_LOCKED"_s : u"MSG_RECORD_CANNOT_WRITE"_s, e.databaseText());
    };
    QSqlQuery control(db);
    // The writer's lock up front: a transaction that read first and then wants to write
    // while another run writes fails at once instead of waiting its turn.
    if (!control.exec(u"BEGIN IMMEDIATE"_s))
        return failed(control.lastError());
    try {
        statements();
    } catch (const QSqlError& e) {
        control.exec(u"ROLLBACK"_s);
        return failed(e);
    }
    if (!control.exec(u"COMMIT"_s)) {
        // Copied before ROLLBACK, which would replace the error of the COMMIT.
        const QSqlError e = control.lastError();
        control.exec(u"ROLLBACK"_s);
        return failed(e);
    }
    return true;
}

namespace {

// Prepares, binds and also executes; the values go to the question marks in order. Failures are
// thrown, which inside write leads to the rollback. The query is returned for reading rows or the
// inserted id.
QSqlQuery prepared(const QString& connection, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!q.prepare(sql))
        throw q.lastError();
    // A null text would be bound as NULL; the record's texts are empty instead.
    for (const QVariant& v : values)
        q.addBindValue(v.typeId() == QMetaType::QString && v.toString().isNull() ? QVariant(u""_s) : v);
    if (!q.exec())
        throw q.lastError();
    return q;
}

} // namespace

// Returns the id of the new run, or 0 on failure; SQLite numbers the rows of a fresh table from 1,
// so 0 is free to mean none. The run starts as Unfinished with no end time, and stays so in the
// history if the program ends before endRun.
qint64 DeliveryRecord::beginRun(const QString& package, const QString& setup, const QString& mode,
    const QString& user, const std::vector<RecordedObject>& objects, int recipients, const QString& frontEnd)
{
    qint64 id = 0;
    const bool ok = write([&] {
        QSqlQuery q = prepared(m_connection,
            u"INSERT INTO run (package, setup, mode, user, started, recipients, result, front_end) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s,
            {package, setup, mode, user, timeText(QDateTime::currentDateTimeUtc()), recipients,
                recordResult::Unfinished, frontEnd});
        // Must be read before the objects are inserted, since they refer to it. Their positions
        // count from 1: objects[0] is stored at position 1.
        id = q.lastInsertId().toLongLong();
        for (int i = 0; i < int(objects.size()); ++i)
            prepared(m_connection,
                u"INSERT INTO run_object (run_id, position, number, name, revision) VALUES (?, ?, ?, ?, ?)"_s,
                {id, i + 1, objects[i].number, objects[i].name, objects[i].revision});
    });
    return ok ? id : 0;
}

// An empty hash, which fileSha256 returns for an unreadable file, is turned down without a message
// and without closing the record. Size, hash and entries are written together.
bool DeliveryRecord::setArchive(qint64 run, const RecordedArchive& archive)
{
    if (!m_open || archive.sha256.isEmpty())
        return false;
    return write([&] {
        prepared(m_connection, u"UPDATE run SET archive_size = ?, archive_sha256 = ? WHERE id = ?"_s,
            {archive.size, archive.sha256, run});
        // One statement for all the entries: a package of thousands of files would
        // otherwise spend longer preparing it than writing its rows.
        QSqlQuery insert(QSqlDatabase::database(m_connection, false));
        if (!insert.prepare(u"INSERT INTO archive_entry (run_id, name, size, sha256) VALUES (?, ?, ?, ?)"_s))
            throw insert.lastError();
        // All four values are bound anew for each row. The key is run and name, so a name
        // occurring twice fails the insert and undoes the whole call, the archive's size and hash
        // included.
        for (const RecordedEntry& e : archive.entries) {
            insert.bindValue(0, run);
            insert.bindValue(1, e.name.isNull() ? u""_s : e.name);
            insert.bindValue(2, e.size);
            insert.bindValue(3, e.sha256);
            if (!insert.exec())
                throw insert.lastError();
        }
    });
}

// Adds one attempt; earlier ones are never overwritten. An attempt number set by the caller is
// ignored, and a missing end time becomes the present. The result of the run is not touched here:
// endRun or updateResult works it out afterwards.
bool DeliveryRecord::addDelivery(qint64 run, RecordedDelivery d)
{
    if (!d.ended.isValid())
        d.ended = QDateTime::currentDateTimeUtc();
    return write([&] {
        // Counted under the writer's lock, so two processes retrying the same recipient cannot get
        // the same number. With attempts 1 and 2 on record the new one is 3; with none, COALESCE
        // gives 0 and the new one is 1.
        QSqlQuery before = prepared(m_connection,
            u"SELECT COALESCE(MAX(attempt), 0) FROM delivery WHERE run_id = ? AND position = ?"_s,
            {run, d.position});
        d.attempt = before.next() ? before.value(0).toInt() + 1 : 1;
        prepared(m_connection,
            u"INSERT INTO delivery (run_id, attempt, position, kind, name, target, result, reason, bytes, "
            "ended, verified, verification, entry) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
            {run, d.attempt, d.position, d.kind, d.name, d.target, d.result, d.reason, d.bytes,
                timeText(d.ended), d.verified ? 1 : 0, d.verification, QString::fromUtf8(d.entry)});
    });
}

namespace {

// Served: positions whose latest attempt delivered. A run stopped early has positions with
// no row at all, which count as not served.
void setResult(const QString& connection, qint64 run)
{
    // Must run inside write. A run without an end stays Unfinished, and one marked NotBuilt is
    // left alone by the last condition. Otherwise the served positions are compared with
    // recipients: of 3 recipients with positions 1 and 3 delivered and 2 failed last, the count is
    // 2, so the run is Failed. A later delivery at position 2 makes it 3 and Delivered.
    prepared(connection,
        u"UPDATE run SET result = CASE WHEN ended IS NULL THEN ? WHEN (SELECT COUNT(*) FROM delivery d "
        "WHERE d.run_id = run.id AND d.result = ? AND d.attempt = (SELECT MAX(attempt) FROM delivery e "
        "WHERE e.run_id = d.run_id AND e.position = d.position)) >= recipients THEN ? ELSE ? END "
        "WHERE id = ? AND result <> ?"_s,
        {recordResult::Unfinished, recordResult::Delivered, recordResult::Delivered, recordResult::Failed,
            run, recordResult::NotBuilt});
}

} // namespace

// Sets the end time before setResult, which takes a run without one for unfinished. Unfinished is
// written here only for the moment, as setResult replaces it in the same transaction; NotBuilt
// stays.
bool DeliveryRecord::endRun(qint64 run, bool built)
{
    return write([&] {
        prepared(m_connection, u"UPDATE run SET ended = ?, result = ? WHERE id = ?"_s,
            {timeText(QDateTime::currentDateTimeUtc()),
                built ? recordResult::Unfinished : recordResult::NotBuilt, run});
        setResult(m_connection, run);
    });
}

// Works out the result again after further attempts. The end only moves forward, and only through
// deliveries that succeeded: a run ended at 13:56 with a retry delivered at 14:10 ends at 14:10,
// while a failed retry leaves 13:56. A run not yet ended keeps its open end.
bool DeliveryRecord::updateResult(qint64 run)
{
    return write([&] {
        // A recipient served by a later attempt ends the run then, not at its first end.
        // The times are all of one ISO form, so they compare as texts.
        prepared(m_connection,
            u"UPDATE run SET ended = MAX(ended, (SELECT MAX(d.ended) FROM delivery d WHERE d.run_id = run.id "
            "AND d.result = ?)) WHERE id = ? AND ended IS NOT NULL AND EXISTS (SELECT 1 FROM delivery d "
            "WHERE d.run_id = run.id AND d.result = ?)"_s,
            {recordResult::Delivered, run, recordResult::Delivered});
        setResult(m_connection, run);
    });
}

// An empty path is stored as NULL, which clears the column. It is passed as an invalid QVariant
// because prepared turns null texts into empty ones.
bool DeliveryRecord::setOutbox(qint64 run, const QString& relativePath)
{
    return write([&] {
        prepared(m_connection, u"UPDATE run SET outbox = ? WHERE id = ?"_s,
            {relativePath.isEmpty() ? QVariant() : QVariant(relativePath), run});
    });
}

// Reads the runs newest first and hands each one over complete, so memory need not hold the whole
// history. One statement reads the runs and three more their objects, archive entries and
// deliveries, matched by run id. Returns true at the end or when the callback stops the reading,
// and false after fail has noted an error.
bool DeliveryRecord::forEachRun(const RunQuery& query, const std::function<bool(RecordedRun&&)>& each) const
{
    if (!m_open)
        return m_error.isEmpty();
    sqlite3* db = m_sqlite->db;
    const HistoryFilter& f = query.filter;
    // The conditions hold parameter names only; the values are bound below and need no quoting.
    // The constant 1 lets each condition begin with AND. The start of the period belongs to it,
    // its end does not.
    QByteArray where = "WHERE 1";
    if (!f.package.isEmpty())
        where += " AND vexa_contains(run.package, :package)";
    if (!f.recipient.isEmpty())
        where += " AND EXISTS (SELECT 1 FROM delivery d WHERE d.run_id = run.id AND"
                 " (vexa_contains(d.name, :recipient) OR vexa_contains(d.target, :recipient)))";
    if (f.from.isValid())
        where += " AND run.started >= :from";
    if (f.to.isValid())
        where += " AND run.started < :to";
    if (query.id != 0)
        where += " AND run.id = :id";
    // Continues a page after the last run shown, named by its start and id. The id settles equal
    // starts: after run 7, run 6 of the same millisecond still follows, and neither is repeated.
    if (query.after)
        where += " AND (run.started < :afterStarted OR (run.started = :afterStarted AND run.id < :afterId))";
    // Read through, the children come in the order of their runs, each read by one
    // statement that walks along with the runs'; a filter that keeps few runs or a page
    // reads each run's children by its id instead.
    const bool alongside = f.package.isEmpty() && f.recipient.isEmpty() && query.id == 0 && query.limit < 0;
    // Shared by the runs and, when read alongside, their children. The matching in take depends on
    // both coming in exactly this order.
    const QByteArray order = " ORDER BY run.started DESC, run.id DESC";
    // Builds the statement for one child table. Alongside, it joins run under the same conditions
    // and order, so its rows follow the runs; otherwise it selects the children of the single run
    // bound to :run. Column 0 must be the run id, which take compares.
    const auto children = [&](const char* columns, const char* table, const char* alias, const char* then) {
        return alongside ? QByteArray("SELECT ") + columns + " FROM run JOIN " + table + ' ' + alias + " ON "
                + alias + ".run_id = run.id " + where + order + ", " + then
                         : QByteArray("SELECT ") + columns + " FROM " + table + ' ' + alias + " WHERE "
                + alias + ".run_id = :run ORDER BY " + then;
    };
    // A version 1 record has no front_end column, so a constant stands in and the column positions
    // stay the same.
    Statement runs(db,
        QByteArray("SELECT run.id, package, setup, mode, user, started, ended, archive_size, archive_sha256, "
                   "recipients, outbox, result, ")
            + (m_version == 1 ? "'wizard'" : "front_end") + " FROM run " + where + order + " LIMIT :limit");
    Statement objects(
        db, children("o.run_id, o.number, o.name, o.revision", "run_object", "o", "o.position"));
    Statement entries(db, children("e.run_id, e.name, e.size, e.sha256", "archive_entry", "e", "e.name"));
    Statement deliveries(db,
        children(
            "x.run_id, x.id, x.attempt, x.position, x.kind, x.name, x.target, x.result, x.reason, x.bytes, "
            "x.ended, x.verified, x.verification, x.entry",
            "delivery", "x", "x.id"));
    const auto failed = [&]() {
        if (m_sqlite->interrupted)
            return fail(u"MSG_RECORD_TOO_SLOW"_s, QString::number(readBudgetMs() / 1000.0) + u" s"_s);
        const int code = sqlite3_errcode(db);
        return fail(
            code == SQLITE_BUSY || code == SQLITE_LOCKED ? u"MSG_RECORD_LOCKED"_s : u"MSG_RECORD_DAMAGED"_s,
            QString::fromUtf8(sqlite3_errmsg(db)));
    };
    if (!runs.ok() || !objects.ok() || !entries.ok() || !deliveries.ok())
        return failed();
    for (Statement* s : {&runs, &objects, &entries, &deliveries}) {
        // The same values are offered to all four statements. A name that a statement does not
        // contain has index 0 and is skipped, so the filters need no second case distinction here.
        const auto bind = [&](const char* name, const auto& value) {
            const int i = sqlite3_bind_parameter_index(s->handle(), name);
            if (i > 0)
                s->bind(i, value);
        };
        bind(":package", f.package);
        bind(":recipient", f.recipient);
        bind(":from", timeText(f.from));
        bind(":to", timeText(f.to));
        if (query.after) {
            bind(":afterStarted", timeText(query.after->first));
            bind(":afterId", query.after->second);
        }
        bind(":id", query.id);
        bind(":limit", query.limit < 0 ? qint64(-1) : query.limit);
    }

    m_sqlite->interrupted = false;
    // Each step is bounded, not the whole: a long record is read step by step.
    const auto step = [&](Statement& s) {
        const Bounded bounded(m_sqlite.get());
        return s.step();
    };
    // A child statement stands on its first row not yet taken (rc SQLITE_ROW), or at its end.
    struct Child {
        // An unwanted part is never stepped: its rc stays SQLITE_DONE, which take counts as
        // success with no rows.
        Statement& s;
        bool wanted;
        int rc = SQLITE_DONE;
    };
    Child parts[] = {{objects, true}, {entries, query.entries}, {deliveries, true}};
    // Alongside, each child is moved to its first row before any run is read. SQLITE_DONE is no
    // failure; the table may have no rows for these runs.
    for (Child& c : parts)
        if (alongside && c.wanted && (c.rc = step(c.s)) != SQLITE_ROW && c.rc != SQLITE_DONE)
            return failed();
    // Hands over the rows of one run and stops on the first row of another, which waits for its
    // turn. If the runs are 7, 6, 5 and 6 has no objects, the statement stands on a row of 5 while
    // 6 is handled, takes nothing, and goes on at 5. Returns false on an error only.
    const auto take = [&](Child& c, qint64 run, const auto& add) {
        if (!alongside && c.wanted) {
            // SQLite accepts no new value on a statement that has been stepped and not reset.
            c.s.reset();
            c.s.bind(sqlite3_bind_parameter_index(c.s.handle(), ":run"), run);
            c.rc = step(c.s);
        }
        while (c.wanted && c.rc == SQLITE_ROW && c.s.integer(0) == run) {
            add(c.s);
            c.rc = step(c.s);
        }
        return c.rc == SQLITE_ROW || c.rc == SQLITE_DONE;
    };
    int rc = SQLITE_ROW;
    while ((rc = step(runs)) == SQLITE_ROW) {
        RecordedRun r;
        r.id = runs.integer(0);
        r.package = runs.text(1);
        r.setup = runs.text(2);
        r.mode = runs.text(3);
        r.user = runs.text(4);
        r.started = readTime(runs.text(5));
        r.ended = runs.isNull(6) ? QDateTime() : readTime(runs.text(6));
        // -1 says that no archive was recorded, as distinct from a size of 0.
        r.archiveSize = runs.isNull(7) ? -1 : runs.integer(7);
        r.archiveSha256 = runs.text(8);
        r.recipients = int(runs.integer(9));
        r.outbox = runs.text(10);
        r.result = runs.text(11);
        r.frontEnd = runs.text(12);
        // The calls stop at the first part that fails, and a run read only in part is not handed
        // to the callback.
        const bool whole = take(parts[0], r.id, [&](const Statement& s) {
            r.objects.push_back({s.text(1), s.text(2), s.text(3)});
        }) && take(parts[1], r.id, [&](const Statement& s) {
            r.entries.push_back({s.text(1), s.integer(2), s.text(3)});
        }) && take(parts[2], r.id, [&](const Statement& s) {
            RecordedDelivery d;
            d.id = s.integer(1);
            d.attempt = int(s.integer(2));
            d.position = int(s.integer(3));
            d.kind = s.text(4);
            d.name = s.text(5);
            d.target = s.text(6);
            d.result = s.text(7);
            d.reason = s.text(8);
            d.bytes = s.integer(9);
            d.ended = readTime(s.text(10));
            d.verified = s.integer(11) != 0;
            d.verification = s.text(12);
            d.entry = s.text(13).toUtf8();
            r.deliveries.push_back(std::move(d));
        });
        if (!whole)
            return failed();
        if (!each(std::move(r)))
            return true;
    }
    // The loop also ends on an error, so only SQLITE_DONE means that all runs were read.
    return rc == SQLITE_DONE || failed();
}

// Collects the runs of the filter. After a failed read it returns those read before it; the
// failure itself shows in the record's error, not in the result.
std::vector<RecordedRun> DeliveryRecord::runs(const HistoryFilter& filter) const
{
    std::vector<RecordedRun> found;
    RunQuery query;
    query.filter = filter;
    forEachRun(query, [&](RecordedRun&& r) {
        found.push_back(std::move(r));
        return true;
    });
    return found;
}

// Empty when there is no such run or the read failed. The callback stops after the first, as ids
// are unique.
std::optional<RecordedRun> DeliveryRecord::run(qint64 id) const
{
    std::optional<RecordedRun> found;
    RunQuery query;
    query.id = id;
    forEachRun(query, [&](RecordedRun&& r) {
        found = std::move(r);
        return false;
    });
    return found;
}

// Turns a recipient entry into the JSON stored with its delivery, with the password emptied for
// the FTP upload and post methods. Entries of other methods are written as they are, so a new
// method with a password needs its own branch here.
QByteArray DeliveryRecord::entryToJson(const NestedList& entry)
{
    NestedList copy = entry;
    const QString method = copy.count() >= kMethod && !copy.isList(kMethod) ? copy.text(kMethod) : QString();
    // Empties one item of an inner list but keeps its place, since the items are known by
    // position. An entry too short, or shaped differently, is left unchanged.
    const auto blank = [&](int list, int item) {
        if (copy.count() >= list && copy.isList(list) && copy.list(list).count() >= item
            && !copy.list(list).isList(item))
            copy.list(list).item(item) = NestedList::Item(QString());
    };
    if (method == u"UploadToFtpMethod"_s)
        blank(kFtpLocation, kFtpPassword);
    else if (method == u"PostMethod"_s)
        blank(kTrellis, kTrellisPassword);
    return QJsonDocument(nestedToJson(copy, 1).toArray()).toJson(QJsonDocument::Compact);
}

// Text that is not JSON, or whose top is no array, gives an empty list. A blanked password comes
// back as an empty text.
NestedList DeliveryRecord::entryFromJson(const QByteArray& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return doc.isArray() ? nestedFromJson(doc.array(), 1) : NestedList();
}

QString DeliveryRecord::ftpTarget(const QString& url, const QString& user)
{
    // An address typed with "user:password@" keeps its user only.
    QUrl parsed(url);
    // The address is shown as typed unless it holds a password; only then is it rewritten by QUrl,
    // which may also normalize its spelling. The user, when given, follows in brackets.
    QString shown = url;
    if (parsed.isValid() && !parsed.password().isEmpty()) {
        parsed.setPassword(QString());
        shown = parsed.toString();
    }
    return user.isEmpty() ? shown : shown + u" ("_s + user + u')';
}

// Returns the digest as 64 lower-case hexadecimal digits. A file that cannot be opened, or fails
// while being read, gives a null string and never the digest of a part. An empty file does have a
// digest.
QString DeliveryRecord::fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    transfer::Sha256 hash;
    // Reads in pieces of 1 MiB, so a large archive is not held in memory. The buffer needs no
    // initial value, because only the n bytes just read are hashed.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        hash.addData(buffer.constData(), n);
    }
    return hex(hash.result());
}

} // namespace vexa

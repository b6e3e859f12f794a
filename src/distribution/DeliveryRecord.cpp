#include "distribution/DeliveryRecord.h"

#include "components/transfer/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <map>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// Entry positions of the dispatcher's recipient entries (clsXml.h).
constexpr int kMethod = 4;
constexpr int kFtpLocation = 8;
constexpr int kFtpPassword = 3;
constexpr int kTrellis = 6;
constexpr int kTrellisPassword = 4;
// Recipient entries are three levels deep; anything deeper is no entry of ours.
constexpr int kEntryDepth = 4;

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
    " result TEXT NOT NULL)",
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

QString timeText(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime readTime(const QVariant& v)
{
    if (v.isNull())
        return {};
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

QString hex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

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

QString csvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    return u'"' + QString(text).replace(u"\""_s, u"\"\""_s) + u'"';
}

bool containsText(const QString& where, const QString& what)
{
    return where.contains(what, Qt::CaseInsensitive);
}

} // namespace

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

std::vector<const RecordedDelivery*> RecordedRun::unserved() const
{
    std::vector<const RecordedDelivery*> open;
    for (const RecordedDelivery* d : latest())
        if (d->result != recordResult::Delivered)
            open.push_back(d);
    return open;
}

DeliveryRecord::DeliveryRecord(const QString& exportDir, bool readOnly)
    : m_exportDir(exportDir)
    , m_path(exportDir + fileName())
    , m_connection(u"vexa-record-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    open(readOnly);
}

DeliveryRecord::~DeliveryRecord()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool DeliveryRecord::fail(const QString& what, const QString& reason)
{
    m_open = false;
    m_error = u"The delivery record %1 %2: %3"_s.arg(m_path, what, reason);
    return false;
}

bool DeliveryRecord::open(bool readOnly)
{
    if (readOnly && !QFileInfo::exists(m_path))
        return false; // nothing recorded yet; nothing to report
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
    if (!db.isValid())
        return fail(u"cannot be opened"_s, u"the SQLite driver of Qt is not installed"_s);
    db.setDatabaseName(m_path);
    // A writer of another wizard holds the lock for one short transaction.
    db.setConnectOptions(
        u"QSQLITE_BUSY_TIMEOUT=3000"_s + (readOnly ? u";QSQLITE_OPEN_READONLY"_s : QString()));
    if (!db.open())
        return fail(u"cannot be opened"_s, db.lastError().text());

    QSqlQuery q(db);
    if (!q.exec(u"PRAGMA user_version"_s) || !q.next()) {
        const QString code = q.lastError().nativeErrorCode();
        if (code == u"5"_s || code == u"6"_s)
            return fail(u"is locked by another program"_s, q.lastError().text());
        return fail(u"is damaged or no database of this program"_s, q.lastError().text());
    }
    const int version = q.value(0).toInt();
    if (version > kSchemaVersion)
        return fail(u"was written by a newer version of this program"_s,
            u"its schema is %1, this program knows %2"_s.arg(version).arg(kSchemaVersion));
    if (readOnly) {
        m_open = version == kSchemaVersion;
        return m_open;
    }
    if (!q.exec(u"PRAGMA journal_mode=WAL"_s) || !q.next())
        return fail(u"cannot be opened"_s, q.lastError().text());
    q.exec(u"PRAGMA foreign_keys=ON"_s);
    m_open = true;
    if (version == 0) {
        // CREATE without IF NOT EXISTS: a file of another program with such tables is
        // reported, not written into.
        return write(u"cannot be created"_s, [&] {
            for (const char* statement : kSchema)
                if (!q.exec(QString::fromLatin1(statement)))
                    throw q.lastError();
            if (!q.exec(u"PRAGMA user_version=%1"_s.arg(kSchemaVersion)))
                throw q.lastError();
        });
    }
    return true;
}

bool DeliveryRecord::write(const QString& what, const std::function<void()>& statements)
{
    if (!m_open)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return fail(what, db.lastError().text());
    try {
        statements();
    } catch (const QSqlError& e) {
        db.rollback();
        return fail(what, e.text());
    }
    if (!db.commit()) {
        const QString reason = db.lastError().text();
        db.rollback();
        return fail(what, reason);
    }
    return true;
}

namespace {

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

qint64 DeliveryRecord::beginRun(const QString& package, const QString& setup, const QString& mode,
    const QString& user, const std::vector<RecordedObject>& objects, int recipients)
{
    qint64 id = 0;
    const bool ok = write(u"cannot record the run"_s, [&] {
        QSqlQuery q = prepared(m_connection,
            u"INSERT INTO run (package, setup, mode, user, started, recipients, result) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
            {package, setup, mode, user, timeText(QDateTime::currentDateTimeUtc()), recipients,
                recordResult::Unfinished});
        id = q.lastInsertId().toLongLong();
        for (int i = 0; i < int(objects.size()); ++i)
            prepared(m_connection,
                u"INSERT INTO run_object (run_id, position, number, name, revision) VALUES (?, ?, ?, ?, ?)"_s,
                {id, i + 1, objects[i].number, objects[i].name, objects[i].revision});
    });
    return ok ? id : 0;
}

bool DeliveryRecord::setArchive(qint64 run, const RecordedArchive& archive)
{
    if (!m_open || archive.sha256.isEmpty())
        return false;
    return write(u"cannot record the archive"_s, [&] {
        prepared(m_connection, u"UPDATE run SET archive_size = ?, archive_sha256 = ? WHERE id = ?"_s,
            {archive.size, archive.sha256, run});
        // One statement for all the entries: a package of thousands of files would
        // otherwise spend longer preparing it than writing its rows.
        QSqlQuery insert(QSqlDatabase::database(m_connection, false));
        if (!insert.prepare(u"INSERT INTO archive_entry (run_id, name, size, sha256) VALUES (?, ?, ?, ?)"_s))
            throw insert.lastError();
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

bool DeliveryRecord::addDelivery(qint64 run, RecordedDelivery d)
{
    if (!d.ended.isValid())
        d.ended = QDateTime::currentDateTimeUtc();
    return write(u"cannot record the delivery to %1"_s.arg(d.name), [&] {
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
    prepared(connection,
        u"UPDATE run SET result = CASE WHEN ended IS NULL THEN ? WHEN (SELECT COUNT(*) FROM delivery d "
        "WHERE d.run_id = run.id AND d.result = ? AND d.attempt = (SELECT MAX(attempt) FROM delivery e "
        "WHERE e.run_id = d.run_id AND e.position = d.position)) >= recipients THEN ? ELSE ? END "
        "WHERE id = ? AND result <> ?"_s,
        {recordResult::Unfinished, recordResult::Delivered, recordResult::Delivered, recordResult::Failed,
            run, recordResult::NotBuilt});
}

} // namespace

bool DeliveryRecord::endRun(qint64 run, bool built)
{
    return write(u"cannot record the end of the run"_s, [&] {
        prepared(m_connection, u"UPDATE run SET ended = ?, result = ? WHERE id = ?"_s,
            {timeText(QDateTime::currentDateTimeUtc()),
                built ? recordResult::Unfinished : recordResult::NotBuilt, run});
        setResult(m_connection, run);
    });
}

bool DeliveryRecord::updateResult(qint64 run)
{
    return write(u"cannot record the run's result"_s, [&] { setResult(m_connection, run); });
}

bool DeliveryRecord::setOutbox(qint64 run, const QString& relativePath)
{
    return write(u"cannot record the kept archive"_s, [&] {
        prepared(m_connection, u"UPDATE run SET outbox = ? WHERE id = ?"_s,
            {relativePath.isEmpty() ? QVariant() : QVariant(relativePath), run});
    });
}

std::vector<RecordedRun> DeliveryRecord::select(const QString& where, const QVariantList& values) const
{
    std::vector<RecordedRun> runs;
    if (!m_open)
        return runs;
    try {
        std::map<qint64, size_t> index;
        QSqlQuery q = prepared(m_connection,
            u"SELECT id, package, setup, mode, user, started, ended, archive_size, archive_sha256, "
            u"recipients, "
            "outbox, result FROM run "_s
                + where + u" ORDER BY started DESC, id DESC"_s,
            values);
        while (q.next()) {
            RecordedRun r;
            r.id = q.value(0).toLongLong();
            r.package = q.value(1).toString();
            r.setup = q.value(2).toString();
            r.mode = q.value(3).toString();
            r.user = q.value(4).toString();
            r.started = readTime(q.value(5));
            r.ended = readTime(q.value(6));
            r.archiveSize = q.value(7).isNull() ? -1 : q.value(7).toLongLong();
            r.archiveSha256 = q.value(8).toString();
            r.recipients = q.value(9).toInt();
            r.outbox = q.value(10).toString();
            r.result = q.value(11).toString();
            index[r.id] = runs.size();
            runs.push_back(std::move(r));
        }
        const auto each = [&](const QString& sql, const auto& add) {
            QSqlQuery rows = prepared(m_connection, sql, {});
            while (rows.next()) {
                const auto found = index.find(rows.value(0).toLongLong());
                if (found != index.end())
                    add(runs[found->second], rows);
            }
        };
        each(u"SELECT run_id, number, name, revision FROM run_object ORDER BY run_id, position"_s,
            [](RecordedRun& r, const QSqlQuery& row) {
                r.objects.push_back(
                    {row.value(1).toString(), row.value(2).toString(), row.value(3).toString()});
            });
        each(u"SELECT run_id, name, size, sha256 FROM archive_entry ORDER BY run_id, name"_s,
            [](RecordedRun& r, const QSqlQuery& row) {
                r.entries.push_back(
                    {row.value(1).toString(), row.value(2).toLongLong(), row.value(3).toString()});
            });
        each(u"SELECT run_id, id, attempt, position, kind, name, target, result, reason, bytes, ended, "
             u"verified, "
             "verification, entry FROM delivery ORDER BY run_id, id"_s,
            [](RecordedRun& r, const QSqlQuery& row) {
                RecordedDelivery d;
                d.id = row.value(1).toLongLong();
                d.attempt = row.value(2).toInt();
                d.position = row.value(3).toInt();
                d.kind = row.value(4).toString();
                d.name = row.value(5).toString();
                d.target = row.value(6).toString();
                d.result = row.value(7).toString();
                d.reason = row.value(8).toString();
                d.bytes = row.value(9).toLongLong();
                d.ended = readTime(row.value(10));
                d.verified = row.value(11).toInt() != 0;
                d.verification = row.value(12).toString();
                d.entry = row.value(13).toString().toUtf8();
                r.deliveries.push_back(std::move(d));
            });
    } catch (const QSqlError&) {
        return {};
    }
    return runs;
}

std::vector<RecordedRun> DeliveryRecord::runs(const HistoryFilter& filter) const
{
    std::vector<RecordedRun> all = select(QString(), {});
    std::vector<RecordedRun> kept;
    for (RecordedRun& r : all) {
        if (!filter.package.isEmpty() && !containsText(r.package, filter.package))
            continue;
        if (filter.from.isValid() && r.started < filter.from)
            continue;
        if (filter.to.isValid() && r.started >= filter.to)
            continue;
        if (!filter.recipient.isEmpty()) {
            bool found = false;
            for (const RecordedDelivery& d : r.deliveries)
                found = found || containsText(d.name, filter.recipient)
                    || containsText(d.target, filter.recipient);
            if (!found)
                continue;
        }
        kept.push_back(std::move(r));
    }
    return kept;
}

std::optional<RecordedRun> DeliveryRecord::run(qint64 id) const
{
    std::vector<RecordedRun> found = select(u"WHERE id = ?"_s, {id});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

QByteArray DeliveryRecord::toCsv(const std::vector<RecordedRun>& runs)
{
    const QStringList header = {u"run"_s, u"package"_s, u"setup"_s, u"mode"_s, u"user"_s, u"started"_s,
        u"ended"_s, u"objects"_s, u"archive_size"_s, u"archive_sha256"_s, u"run_result"_s, u"position"_s,
        u"attempt"_s, u"kind"_s, u"recipient"_s, u"target"_s, u"result"_s, u"reason"_s, u"bytes"_s,
        u"delivered_at"_s, u"verified"_s, u"verification"_s};
    QString out = header.join(u',') + u"\r\n"_s;
    for (const RecordedRun& r : runs) {
        QStringList objects;
        for (const RecordedObject& o : r.objects)
            objects << (o.revision.isEmpty() ? o.number : o.number + u'/' + o.revision);
        const QStringList run = {QString::number(r.id), r.package, r.setup, r.mode, r.user,
            timeText(r.started), timeText(r.ended), objects.join(u' '),
            r.archiveSize < 0 ? QString() : QString::number(r.archiveSize), r.archiveSha256, r.result};
        const auto line = [&](const QStringList& fields) {
            QStringList quoted;
            for (const QString& f : fields)
                quoted << csvField(f);
            out += quoted.join(u',') + u"\r\n"_s;
        };
        if (r.deliveries.empty())
            line(run + QStringList(header.size() - run.size(), QString()));
        for (const RecordedDelivery& d : r.deliveries)
            line(run
                + QStringList{QString::number(d.position), QString::number(d.attempt), d.kind, d.name,
                    d.target, d.result, d.reason, QString::number(d.bytes), timeText(d.ended),
                    d.verified ? u"yes"_s : u"no"_s, d.verification});
    }
    return out.toUtf8();
}

QByteArray DeliveryRecord::toJson(const std::vector<RecordedRun>& runs)
{
    QJsonArray all;
    for (const RecordedRun& r : runs) {
        QJsonObject run{{u"id"_s, r.id}, {u"package"_s, r.package}, {u"setup"_s, r.setup},
            {u"mode"_s, r.mode}, {u"user"_s, r.user}, {u"started"_s, timeText(r.started)},
            {u"ended"_s, r.ended.isValid() ? QJsonValue(timeText(r.ended)) : QJsonValue()},
            {u"archive_size"_s, r.archiveSize < 0 ? QJsonValue() : QJsonValue(r.archiveSize)},
            {u"archive_sha256"_s, r.archiveSha256.isEmpty() ? QJsonValue() : QJsonValue(r.archiveSha256)},
            {u"recipients"_s, r.recipients}, {u"archive_kept"_s, !r.outbox.isEmpty()},
            {u"result"_s, r.result}};
        QJsonArray objects;
        for (const RecordedObject& o : r.objects)
            objects.append(
                QJsonObject{{u"number"_s, o.number}, {u"name"_s, o.name}, {u"revision"_s, o.revision}});
        run.insert(u"objects"_s, objects);
        QJsonArray entries;
        for (const RecordedEntry& e : r.entries)
            entries.append(QJsonObject{{u"name"_s, e.name}, {u"size"_s, e.size}, {u"sha256"_s, e.sha256}});
        run.insert(u"entries"_s, entries);
        QJsonArray deliveries;
        for (const RecordedDelivery& d : r.deliveries)
            deliveries.append(QJsonObject{{u"position"_s, d.position}, {u"attempt"_s, d.attempt},
                {u"kind"_s, d.kind}, {u"name"_s, d.name}, {u"target"_s, d.target}, {u"result"_s, d.result},
                {u"reason"_s, d.reason}, {u"bytes"_s, d.bytes}, {u"ended"_s, timeText(d.ended)},
                {u"verified"_s, d.verified}, {u"verification"_s, d.verification}});
        run.insert(u"deliveries"_s, deliveries);
        all.append(run);
    }
    return QJsonDocument(all).toJson(QJsonDocument::Indented);
}

QByteArray DeliveryRecord::entryToJson(const NestedList& entry)
{
    NestedList copy = entry;
    const QString method = copy.count() >= kMethod && !copy.isList(kMethod) ? copy.text(kMethod) : QString();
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

NestedList DeliveryRecord::entryFromJson(const QByteArray& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return doc.isArray() ? nestedFromJson(doc.array(), 1) : NestedList();
}

QString DeliveryRecord::ftpTarget(const QString& url, const QString& user)
{
    // An address typed with "user:password@" keeps its user only.
    QUrl parsed(url);
    QString shown = url;
    if (parsed.isValid() && !parsed.password().isEmpty()) {
        parsed.setPassword(QString());
        shown = parsed.toString();
    }
    return user.isEmpty() ? shown : shown + u" ("_s + user + u')';
}

QString DeliveryRecord::fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    transfer::Sha256 hash;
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

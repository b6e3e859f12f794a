#pragma once

#include "foundation/Types.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexa {

// The delivery record: an SQLite database in the export directory that keeps, for every
// package build, what was built (the host's objects, the archive and its entries) and what
// became of each recipient, attempt by attempt. Its schema is in docs/delivery-record.md.
//
// It is opened in WAL mode and every write is one transaction, so a process killed at any
// moment leaves whole rows: a run whose end was never written keeps the result
// "unfinished". A database that is locked, damaged, of a newer schema or not of this
// program (other tables or columns, views, triggers) is not touched: the object is then
// closed, error() says why, and every write is a no-op returning false. Every read is
// bounded in time, so no file can make a reader hang.
// No password is ever written: targets and entries are stored with passwords removed.

// The words stored as results.
namespace recordResult {
inline const QString Unfinished = QStringLiteral("unfinished");
inline const QString Delivered = QStringLiteral("delivered");
inline const QString Failed = QStringLiteral("failed");
inline const QString NotBuilt = QStringLiteral("not built");
// Recipient results besides delivered and failed.
inline const QString HeldBack = QStringLiteral("held back"); // over the mail size limit
inline const QString Partly = QStringLiteral("partly delivered"); // some addresses refused
} // namespace recordResult

struct RecordedObject {
    QString number;
    QString name;
    QString revision;
};

struct RecordedEntry {
    QString name;
    qint64 size = 0;
    QString sha256; // lower-case hex
};

// An archive as its build wrote it.
struct RecordedArchive {
    qint64 size = 0;
    QString sha256; // lower-case hex
    std::vector<RecordedEntry> entries; // in archive order
};

// What became of one recipient in one attempt.
struct RecordedDelivery {
    qint64 id = 0;
    int attempt = 1; // 1 for the run's own delivery, then one more for each delivery again
    int position = 0; // the recipient's place in the run's list, from 1
    QString kind; // "folder", "ftp", "mail", "trellis"
    QString name;
    QString target; // folder, FTP address (user, no password), mail addresses, Trellis server
    QString result; // a recordResult word
    QString reason; // the message the user was shown; empty when delivered
    qint64 bytes = 0;
    QDateTime ended;
    bool verified = false;
    QString verification; // how the transfer was checked
    // The recipient entry as the dispatcher reads it, passwords removed (see entryToJson).
    QByteArray entry;
};

struct RecordedRun {
    qint64 id = 0;
    QString package;
    QString setup;
    QString mode;
    QString user;
    QDateTime started;
    QDateTime ended; // invalid while unfinished
    qint64 archiveSize = -1; // -1 when no archive was made
    QString archiveSha256;
    int recipients = 0; // the recipients of the run's list
    QString outbox; // the kept archive, relative to the export directory; empty when none
    QString result;
    QString frontEnd; // what started the run: "wizard" or "command line"
    std::vector<RecordedObject> objects;
    std::vector<RecordedEntry> entries;
    std::vector<RecordedDelivery> deliveries; // in the order they ended

    // The latest attempt for each position that has one, in position order.
    std::vector<const RecordedDelivery*> latest() const;
    // The positions whose latest attempt was not a delivery.
    std::vector<const RecordedDelivery*> unserved() const;
};

struct HistoryFilter {
    QString package; // part of the package name, any case
    QString recipient; // part of a recipient's name or target, any case
    QDateTime from; // runs started at or after
    QDateTime to; // runs started before
};

// Which runs forEachRun reads: those of the filter, newest first, after the run given (for
// reading page by page), at most limit of them (negative: all).
struct RunQuery {
    HistoryFilter filter;
    // The last run of the page before: its start time and id.
    std::optional<std::pair<QDateTime, qint64>> after;
    qint64 limit = -1;
    // Only the run of this id; 0 for any.
    qint64 id = 0;
    // Archive entries can be thousands per run; the history window does not show them.
    bool entries = true;
};

struct DeliveryRecordSqlite;

class DeliveryRecord {
public:
    // 2 added run.front_end; a version 1 record is brought up to it when it is written.
    static constexpr int kSchemaVersion = 2;
    static QString fileName() { return QStringLiteral("DeliveryRecord.sqlite"); }
    // The folder below the export directory that keeps archives not yet served.
    static QString outboxFolder() { return QStringLiteral("outbox"); }

    // exportDir ends in "/". A missing database is created; readOnly opens an existing one
    // for reading only and creates nothing.
    explicit DeliveryRecord(const QString& exportDir, bool readOnly = false);
    ~DeliveryRecord();
    DeliveryRecord(const DeliveryRecord&) = delete;
    DeliveryRecord& operator=(const DeliveryRecord&) = delete;

    bool isOpen() const { return m_open; }
    // Why the record cannot be used; empty while it can.
    QString error() const { return m_error; }
    QString path() const { return m_path; }
    QString exportDir() const { return m_exportDir; }

    // A new run, result "unfinished"; 0 when it could not be written.
    qint64 beginRun(const QString& package, const QString& setup, const QString& mode, const QString& user,
        const std::vector<RecordedObject>& objects, int recipients,
        const QString& frontEnd = QStringLiteral("wizard"));
    // The archive's size and SHA-256 and its entries, as the build wrote them.
    bool setArchive(qint64 run, const RecordedArchive& archive);
    // One recipient's attempt; its attempt number is set from those before it.
    bool addDelivery(qint64 run, RecordedDelivery delivery);
    // Ends the run: "not built" when no archive was delivered from, otherwise delivered or
    // failed as its recipients' latest attempts say.
    bool endRun(qint64 run, bool built);
    // Sets the result again from the latest attempts, after a delivery again.
    bool updateResult(qint64 run);
    bool setOutbox(qint64 run, const QString& relativePath);

    // Hands each run of the query to each, whole (objects, entries, deliveries), as it is
    // read: memory stays that of one run whatever the size of the record. each returns false
    // to stop. False when the record could not be read to the end; error() then says why.
    bool forEachRun(const RunQuery& query, const std::function<bool(RecordedRun&&)>& each) const;
    std::vector<RecordedRun> runs(const HistoryFilter& filter = {}) const;
    std::optional<RecordedRun> run(qint64 id) const;

    // How long one step of a read may take before it is stopped as failed.
    static constexpr int kReadBudgetMs = 10000;
    // A shorter bound for tests; 0 restores kReadBudgetMs.
    static void setReadBudgetForTests(int milliseconds);

    // A recipient entry for the record and back. FTP and Trellis passwords are left out;
    // entryFromJson gives them back as empty texts in their places.
    static QByteArray entryToJson(const NestedList& entry);
    static NestedList entryFromJson(const QByteArray& json);

    // An FTP target as recorded: the address without any password, and the user.
    static QString ftpTarget(const QString& url, const QString& user);
    // The SHA-256 of a file as lower-case hex, streamed; empty when it cannot be read.
    static QString fileSha256(const QString& path);

private:
    bool open(bool readOnly);
    // Why the record cannot be used: the resource text of key (with the path), SQLite's
    // detail after it.
    bool fail(const QString& key, const QString& detail) const;
    bool write(const std::function<void()>& statements);
    // The reason the schema is not this program's, as SQL names it; empty when it is ours.
    QString foreignSchema(int version) const;
    bool createMissingIndexes();

    QString m_exportDir;
    QString m_path;
    QString m_connection;
    std::unique_ptr<DeliveryRecordSqlite> m_sqlite;
    mutable bool m_open = false;
    // The schema version of the file as opened (a version 1 file read only keeps it).
    int m_version = kSchemaVersion;
    mutable QString m_error;
};

} // namespace vexa

#pragma once

#include "foundation/Types.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

namespace vexa {

// The delivery record: an SQLite database in the export directory that keeps, for every
// package build, what was built (the host's objects, the archive and its entries) and what
// became of each recipient, attempt by attempt. Its schema is in docs/delivery-record.md.
//
// It is opened in WAL mode and every write is one transaction, so a process killed at any
// moment leaves whole rows: a run whose end was never written keeps the result
// "unfinished". A database that is locked, damaged or of a newer schema is not touched:
// the object is then closed, error() says why, and every write is a no-op returning false.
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

class DeliveryRecord {
public:
    static constexpr int kSchemaVersion = 1;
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
        const std::vector<RecordedObject>& objects, int recipients);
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

    std::vector<RecordedRun> runs(const HistoryFilter& filter = {}) const;
    std::optional<RecordedRun> run(qint64 id) const;

    // The record for scripts: one line per recipient attempt (a run without any gets one
    // line with the recipient columns empty), or one JSON array of runs.
    static QByteArray toCsv(const std::vector<RecordedRun>& runs);
    static QByteArray toJson(const std::vector<RecordedRun>& runs);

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
    bool fail(const QString& what, const QString& reason);
    bool write(const QString& what, const std::function<void()>& statements);
    std::vector<RecordedRun> select(const QString& where, const QVariantList& values) const;

    QString m_exportDir;
    QString m_path;
    QString m_connection;
    bool m_open = false;
    QString m_error;
};

} // namespace vexa

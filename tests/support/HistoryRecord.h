// A delivery record of many runs written in one transaction, and what each run holds, so
// tests can compare what the record answers with what they wrote.
#pragma once

#include "distribution/DeliveryRecord.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTimeZone>

#include <vector>

namespace vexa::test {

struct WrittenRun {
    qint64 id = 0;
    QString package;
    QDateTime started;
    // Names and targets of its recipients.
    std::vector<std::pair<QString, QString>> recipients;
};

// Run i (from 1) starts i hours after 2026-01-01 00:00 UTC and is named "Pkg-i"; every
// 1000th is a "Gearbox Ärger-i" instead, and run 4321 "O'Brien's 100% parts". Each goes
// to the folder "Share" at /srv/share; every 7th also to "Zulieferer Müller" by FTP.
inline std::vector<WrittenRun> writeHistoryRecord(const QString& exportDir, int runs)
{
    std::vector<WrittenRun> written;
    {
        const DeliveryRecord created(exportDir);
        if (!created.isOpen())
            return written;
    }
    const QString connection = QStringLiteral("history-record-writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(exportDir + DeliveryRecord::fileName());
        if (!db.open())
            return written;
        db.transaction();
        QSqlQuery run(db);
        run.prepare(
            QStringLiteral("INSERT INTO run (id, package, setup, mode, user, started, ended, recipients, "
                           "result) VALUES (?, ?, 'Setup', 'SELECTED', 'demo', ?, ?, ?, 'delivered')"));
        QSqlQuery delivery(db);
        delivery.prepare(QStringLiteral(
            "INSERT INTO delivery (run_id, attempt, position, kind, name, target, result, reason, "
            "bytes, ended, verified, verification, entry) VALUES (?, 1, ?, ?, ?, ?, 'delivered', "
            "'', 100, ?, 1, 'size', '[]')"));
        const QDateTime first(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 1; i <= runs; ++i) {
            WrittenRun w;
            w.id = i;
            w.package = i == 4321 ? QStringLiteral("O'Brien's 100% parts")
                : i % 1000 == 0   ? QStringLiteral("Gearbox Ärger-%1").arg(i)
                                  : QStringLiteral("Pkg-%1").arg(i);
            w.started = first.addSecs(qint64(i) * 3600);
            w.recipients.emplace_back(QStringLiteral("Share"), QStringLiteral("/srv/share"));
            if (i % 7 == 0)
                w.recipients.emplace_back(QStringLiteral("Zulieferer Müller"),
                    QStringLiteral("ftp://mueller.example/drop (mueller)"));
            const QString started = w.started.toString(Qt::ISODateWithMs);
            run.addBindValue(w.id);
            run.addBindValue(w.package);
            run.addBindValue(started);
            run.addBindValue(started);
            run.addBindValue(int(w.recipients.size()));
            run.exec();
            for (size_t p = 0; p < w.recipients.size(); ++p) {
                delivery.addBindValue(w.id);
                delivery.addBindValue(int(p) + 1);
                delivery.addBindValue(p == 0 ? QStringLiteral("folder") : QStringLiteral("ftp"));
                delivery.addBindValue(w.recipients[p].first);
                delivery.addBindValue(w.recipients[p].second);
                delivery.addBindValue(started);
                delivery.exec();
            }
            written.push_back(w);
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return written;
}

} // namespace vexa::test

#pragma once

#include "distribution/DeliveryRecord.h"
#include "foundation/Types.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vexa {

class clsDistribution;

// Writes one run into the delivery record as the package build goes: its start, the
// archive, each recipient's outcome as the dispatcher tells it, and its end, when the
// archive of a run with a recipient not served is moved to the outbox. A record that
// cannot be used is told once per run (MSG_RECORD_NOT_RECORDED) and the export goes on
// unrecorded.
class RunRecorder {
public:
    // exportDir ends in "/".
    explicit RunRecorder(const QString& exportDir);
    // Ends a run that was begun and not finished (an error stopped the build).
    ~RunRecorder();
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // objects is the session's object table (row 0 names the columns); frontEnd names what
    // started the run ("wizard", "command line").
    void begin(const QString& package, const QString& setup, const QString& mode, const Table& objects,
        const QString& user, int recipients, const QString& frontEnd = QStringLiteral("wizard"));
    // The archive as the build wrote it: its size, its SHA-256 and those of its entries.
    void archiveBuilt(const QString& archivePath, const RecordedArchive& archive);
    // Records what the dispatcher tells of each recipient.
    void watch(clsDistribution& distribution);
    // Ends the run; when a recipient was not served and the archive is still there, the
    // archive goes to outbox/<run>/ to be delivered again.
    void finish();

    qint64 runId() const { return m_run; }
    // The run as the record now holds it; nothing when it is not recorded.
    std::optional<RecordedRun> recorded() const;

    // The objects with number (column 0), name and revision (the columns so named).
    static std::vector<RecordedObject> objectsOf(const Table& objects);

private:
    void check();

    QString m_exportDir;
    std::unique_ptr<DeliveryRecord> m_record;
    qint64 m_run = 0;
    bool m_reported = false;
    bool m_distributed = false;
    bool m_finished = false;
    QString m_archive;
    QString m_package;
    QString m_frontEnd;
};

// Delivers the kept archive of a run again to the recipients given as (position in the
// run, entry, perhaps edited), through the same dispatcher as a first delivery, adding
// their attempts to the run. The archive's SHA-256 is checked against the record first.
// When every recipient of the run is served the kept archive is removed. False when the
// delivery could not start (the reason has been shown).
bool deliverAgain(
    const QString& exportDir, qint64 run, const std::vector<std::pair<int, NestedList>>& recipients);

// Removes a run's kept archive from the outbox and the record.
bool discardKeptArchive(const QString& exportDir, qint64 run);

} // namespace vexa

/*
 * Keeps the delivery record in step with a package build and delivers kept archives again.
 * RunRecorder expects begin first, then archiveBuilt and watch, and finish last; m_run stays 0
 * when nothing is recorded, and the later steps then leave the record alone. finish moves the
 * archive of a run with unserved recipients to the outbox, from where deliverAgain sends it and
 * discardKeptArchive removes it.
 */
#include "distribution/RunRecorder.h"

#include "distribution/clsDistribution.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

void tellNotRecorded(const QString& reason)
{
    showMessage(resText(u"MSG_RECORD_NOT_RECORDED"_s).arg(reason), resText(u"MSG_EXPORT_TITLE"_s),
        MsgIcon::Exclamation);
}

// Looks through the heading row from the left, ignoring case. The first column that bears one of
// the names wins, whatever their order in the list; -1 when there is none.
int columnOf(const TableData& table, std::initializer_list<QString> names)
{
    for (int c = 0; c < table.columns(); ++c)
        for (const QString& name : names)
            if (table.cell(0, c).compare(name, Qt::CaseInsensitive) == 0)
                return c;
    return -1;
}

// For run 12 this is the subfolder "12" of the outbox. exportDir must end in "/", since nothing is
// put between.
QString outboxFolderOf(const QString& exportDir, qint64 run)
{
    return exportDir + DeliveryRecord::outboxFolder() + u'/' + QString::number(run);
}

} // namespace

RunRecorder::RunRecorder(const QString& exportDir)
    : m_exportDir(exportDir)
{
}

RunRecorder::~RunRecorder()
{
    // After a regular finish this does nothing, as m_finished is set.
    attempt([&] { finish(); });
}

// Called after the writes to the record: one that is no longer open has failed, and m_reported
// keeps later steps from telling it again.
void RunRecorder::check()
{
    if (m_record && !m_record->isOpen() && !m_reported) {
        m_reported = true;
        tellNotRecorded(m_record->error());
    }
}

std::vector<RecordedObject> RunRecorder::objectsOf(const Table& objects)
{
    std::vector<RecordedObject> result;
    // Row 0 holds the headings, so a table needs two rows to have an object.
    if (!objects || objects->rows() < 2)
        return result;
    const TableData& table = *objects;
    const int name = columnOf(table, {u"NAME"_s});
    const int revision = columnOf(table, {u"REVISION"_s, u"REV"_s});
    for (int r = 1; r < table.rows(); ++r)
        result.push_back({table.cell(r, 0), name < 0 ? QString() : table.cell(r, name),
            revision < 0 ? QString() : table.cell(r, revision)});
    return result;
}

void RunRecorder::begin(const QString& package, const QString& setup, const QString& mode,
    const Table& objects, const QString& user, int recipients, const QString& frontEnd)
{
    m_package = package;
    m_frontEnd = frontEnd;
    m_record = std::make_unique<DeliveryRecord>(m_exportDir);
    // With a record that did not open, m_run keeps its 0 and the build goes on.
    if (m_record->isOpen())
        m_run = m_record->beginRun(package, setup, mode, user, objectsOf(objects), recipients, frontEnd);
    check();
}

std::optional<RecordedRun> RunRecorder::recorded() const
{
    if (!m_run || !m_record || !m_record->isOpen())
        return std::nullopt;
    return m_record->run(m_run);
}

void RunRecorder::archiveBuilt(const QString& archivePath, const RecordedArchive& archive)
{
    // Kept even for an unrecorded run; finish looks for the archive under this path.
    m_archive = archivePath;
    if (m_run)
        m_record->setArchive(m_run, archive);
    check();
}

void RunRecorder::watch(clsDistribution& distribution)
{
    // Tells endRun later that the run got as far as its distribution.
    m_distributed = true;
    // The callback holds this recorder, which therefore has to outlive the deliveries of the
    // distribution.
    distribution.onDelivered = [this](const RecordedDelivery& d) {
        if (m_run)
            m_record->addDelivery(m_run, d);
        check();
    };
}

void RunRecorder::finish()
{
    if (m_finished || !m_run)
        return;
    // Set before the run is ended, so that the destructor does not try again after a failure.
    m_finished = true;
    if (!m_record->endRun(m_run, m_distributed)) {
        check();
        return;
    }
    // Read back from the record, because who is unserved follows from the deliveries stored there.
    const auto run = m_record->run(m_run);
    if (!run || run->unserved().empty() || m_archive.isEmpty() || !QFileInfo(m_archive).isFile())
        return;
    // Kept beside the record, out of the package folder that the next build clears.
    const QString folder = outboxFolderOf(m_exportDir, m_run);
    const QString kept = folder + u'/' + QFileInfo(m_archive).fileName();
    // When the archive cannot be moved, a copy will do. Without either the outbox stays unset, so
    // the record does not point to a file that is not there.
    if (!QDir().mkpath(folder) || !(QFile::rename(m_archive, kept) || QFile::copy(m_archive, kept)))
        return;
    // Stored relative to the export directory; deliverAgain puts exportDir in front again.
    m_record->setOutbox(m_run,
        DeliveryRecord::outboxFolder() + u'/' + QString::number(m_run) + u'/'
            + QFileInfo(m_archive).fileName());
    check();
}

bool deliverAgain(
    const QString& exportDir, qint64 runId, const std::vector<std::pair<int, NestedList>>& recipients)
{
    DeliveryRecord record(exportDir);
    if (!record.isOpen()) {
        tellNotRecorded(record.error());
        return false;
    }
    const auto run = record.run(runId);
    if (!run || run->outbox.isEmpty()) {
        showMessage(
            resText(u"MSG_RECORD_NO_ARCHIVE"_s), resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Exclamation);
        return false;
    }
    const QString archive = exportDir + run->outbox;
    // A kept archive that changed since it was built is not what the record says was sent.
    if (DeliveryRecord::fileSha256(archive) != run->archiveSha256) {
        showMessage(resText(u"MSG_RECORD_ARCHIVE_CHANGED"_s).arg(archive), resText(u"MSG_EXPORT_TITLE"_s),
            MsgIcon::Critical);
        return false;
    }
    // The dispatcher sees just the chosen recipients and numbers them from 1, so their positions
    // in the run are remembered alongside.
    NestedList entries;
    std::vector<int> positions;
    for (const auto& [position, entry] : recipients) {
        entries.append(entry);
        positions.push_back(position);
    }
    // As for a first delivery: the record is brought up to date before anything of it is
    // shown (the hold ends as the function returns).
    MessageHold hold;
    {
        clsDistribution distribution;
        distribution.onDelivered = [&](const RecordedDelivery& d) {
            RecordedDelivery again = d;
            // For recipients 2 and 5 of the run, the dispatcher's position 2 is index 1 here and
            // is recorded as 5.
            again.position = positions.at(size_t(d.position - 1));
            record.addDelivery(runId, again);
        };
        distribution.PerformDistribution(QFileInfo(archive).absolutePath() + u'/', run->package, entries);
    }
    // The delivery has taken place by now, so the answer is true although its outcome could not be
    // recorded.
    if (!record.isOpen()) {
        tellNotRecorded(record.error());
        return true;
    }
    record.updateResult(runId);
    if (processState().intDistributionStatus == 0)
        showMessage(
            resText(u"MSG_RECORD_DELIVERED_AGAIN"_s), resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Information);
    // Read anew, since run still shows the state before these attempts.
    const auto after = record.run(runId);
    if (after && after->unserved().empty())
        discardKeptArchive(exportDir, runId);
    return true;
}

bool discardKeptArchive(const QString& exportDir, qint64 runId)
{
    DeliveryRecord record(exportDir);
    if (!record.isOpen())
        return false;
    const auto run = record.run(runId);
    if (!run || run->outbox.isEmpty())
        return false;
    QDir(outboxFolderOf(exportDir, runId)).removeRecursively();
    // An empty path means that no archive is kept; deliverAgain then refuses the run.
    return record.setOutbox(runId, QString());
}

} // namespace vexa

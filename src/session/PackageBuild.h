#pragma once

#include "distribution/DeliveryRecord.h"
#include "distribution/clsDistribution.h"
#include "foundation/Types.h"
#include "session/RegionalFormatter.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexa {

class DornHttpAdapter;
class PackageArchive;
class RunRecorder;

// What the user chose for one package: the values the wizard's steps and the command line
// both produce.
struct BuildRequest {
    QString packageName;
    QString setupName;
    // One entry per output format: "Format" (three letters, "xml", "xls") and "Value"
    // ("True" or "False").
    KeyedList formats;
    // One entry per linked-file type: "FileType" ("*" for every type) and "Value".
    KeyedList fileTypes;
    // The link criteria of the file-types step.
    QString requestXml;
    // Full paths of the files to attach.
    QStringList attachments;
    // Recipients (positions from 1) the user chose to leave out when the check before the
    // build found they would fail, with that reason. They are recorded as not served, so
    // the kept archive can be delivered to them again.
    QMap<int, QString> leftOut;
};

// The workspace a package is built from, as the session read it from the host.
struct WorkspaceState {
    QString mode; // "SELECTED" or "COLLECTION"
    QString spaceType;
    QString objectType;
    QString effectiveDate; // "MM/DD/YYYY"
    Table objects; // as the host gave it; escaped only in the request's copy
    Table connectionDetails; // (1,0) the user, (1,2) the project
};

// What a run tells while it works. Every handler may be empty.
struct BuildEvents {
    std::function<void(const QString& text)> step;
    std::function<void(qint64 done, qint64 total)> bytes;
    std::function<void(double fraction)> archived;
    // Called while waiting for parallel downloads, so a window can stay painted.
    std::function<void()> keepAlive;
    // The deliveries are over; the completion message comes next.
    std::function<void()> distributed;
};

// What became of one run.
struct BuildOutcome {
    // "OK" when the archive was built and the distribution ran, "Error" when nothing was
    // delivered, empty after an unexpected failure (as the wizard's Finish reads it).
    QString result;
    qint64 runId = 0; // 0 when the record could not be written
    QString archiveName;
    qint64 archiveSize = -1;
    QString archiveSha256;
    // The archive kept for Deliver again, relative to the export directory.
    QString outbox;
    // Each recipient's outcome, in the recipients' order.
    std::vector<RecordedDelivery> deliveries;
    // The server recorded the package name: a package of that name now exists there.
    bool requested = false;
    bool built() const { return archiveSize >= 0; }
    bool everyRecipientServed() const;
};

// The package build of one run: the export request, the attachments on the server, the
// downloads, the spreadsheet, the archive, the deliveries and the record. Each run works
// in a folder of its own below the export directory's temp folder and removes only that
// one, so runs of several windows or processes on one profile never meet. The run's end
// is recorded (and a not-served archive moved to the outbox) before any message of the
// run is shown.
class PackageBuild {
public:
    // frontEnd names what started the run in the record ("wizard", "command line").
    PackageBuild(WorkspaceState workspace, QString frontEnd);
    ~PackageBuild();
    PackageBuild(const PackageBuild&) = delete;
    PackageBuild& operator=(const PackageBuild&) = delete;

    BuildOutcome PerformExport(const BuildRequest& request, const NestedList& recipients);

    // Removes this run's folder and nothing else: a "temp" or run folder that is a link
    // leading elsewhere is not followed. Every failure is ignored.
    void DeleteTempPackageFolder();
    // The run's folder ("temp/ExportedPackage-<run>/" of the export directory) once the run
    // has made it; empty before.
    const QString& packageFolder() const { return m_packageFolder; }

    BuildEvents events;
    // Where mail recipients over their size limit get a download link without a question.
    std::optional<LinkStore> linkStore;
    // The regional formatting of the spreadsheet input.
    RegionalFormatter regional;

private:
    // Refuses a package whose files would take each other's places in the flat folder.
    bool CheckPackageFileNames(const KeyedList& datasets, const QString& packageName, bool spreadsheet);
    QString UploadAttachments(const QStringList& attachments, const QString& serverFolder);
    // False after a failed download or copy, which has been reported.
    bool GatherAllFiles(const QString& serverFolder, const KeyedList& datasets);
    // False when the spreadsheet was asked for and could not be written (reported).
    bool OutputOtherFormats(const KeyedList& formats, const QStringList& exportedLinks,
        const QString& packageName, const QString& setupName, const QString& userName,
        const QString& projectId);
    QString GenerateZipForPackage(const QString& packageName);
    void PerformDistribution(const QString& packageName, const NestedList& recipients, BuildOutcome& outcome);
    // Creates the run's own folder; false (reported) when it cannot be made.
    bool makePackageFolder(qint64 runId);
    void progressStep(const QString& text);
    DornHttpAdapter& createHttpAdapter();

    WorkspaceState m_workspace;
    QString m_frontEnd;
    QString m_exportDir;
    QString m_packageFolder;
    QString m_runName; // what follows "ExportedPackage-"
    QStringList m_attachments;
    QMap<int, QString> m_leftOut;
    std::unique_ptr<DornHttpAdapter> m_objHttpAdapter;
    std::shared_ptr<PackageArchive> m_objPackageArchive;
    RunRecorder* m_runRecorder = nullptr;
};

} // namespace vexa

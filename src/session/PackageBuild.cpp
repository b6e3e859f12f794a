/*
 * Builds one export package from request to delivery: it asks the server for the export, uploads
 * the attachments, collects all files in a run folder under the export directory, zips them and
 * hands the archive to the distribution. PerformExport drives these steps, and a step that fails
 * keeps the later ones from running. The steps share m_packageFolder and m_runName, both set by
 * makePackageFolder, and m_objPackageArchive, which compresses files while others still download
 * until GenerateZipForPackage takes it over. Inside a step a failure is thrown as VexaError and
 * ends at that step's reportErrors, so the caller sees only a result. The run folder is deleted
 * when the run ends, and the destructor tries again for whatever is left.
 */
#include "session/PackageBuild.h"

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "components/TransferComponents.h"
#include "distribution/RunRecorder.h"
#include "distribution/clsDistribution.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modEnvironment.h"
#include "foundation/modGlobal.h"
#include "session/PackageArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

const QString kTransferPath = u"/FileTransfer/file_transfer"_s;
const QString kExportXml = u"Export.xml"_s;
// Intermediate input of the spreadsheet. OutputOtherFormats deletes it on every way out, so it is
// not among the files the archive is planned with.
const QString kFormattedXml = u"Formated.xml"_s;

// Paths are joined with "/" from here on, so "D:\out\p1" becomes "D:/out/p1" before "/Attachments"
// or a file name is added.
QString serverPath(const QString& serverFolder)
{
    return QString(serverFolder).replace(u'\\', u'/');
}

// The index counts from 1, so loops pass i + 1: index 3 of 12 gives " (3 of 12)" where the
// resource text is "of".
QString ofCount(int index, int count)
{
    return u" (%1 %2 %3)"_s.arg(QString::number(index), resText(u"DLG_MSG_OF"_s), QString::number(count));
}

// A dataset's file name in the package folder: the last segment of the server's path.
QString datasetFileName(const KeyedList& entry)
{
    // CheckPackageFileNames turns an InvalidArgument error from this call into a message that
    // names the dataset. It runs before plannedArchive and GatherAllFiles, which derive the same
    // names again.
    return modGlobal::SafeRemoteFileName(entry.text(u"NAME"_s));
}

// The list counts from 1. Both texts are compared exactly, so a value of "true" does not ask for a
// spreadsheet.
bool wantsSpreadsheet(const KeyedList& formats)
{
    for (int i = 1; i <= formats.count(); ++i) {
        const KeyedList& f = formats.list(i);
        if (f.text(u"Format"_s) == u"xls"_s && f.text(u"Value"_s) == u"True"_s)
            return true;
    }
    return false;
}

// From this many files on, downloads run several at a time: a package of many small files
// is otherwise bound by the turnaround of one request after the other.
constexpr int kParallelFrom = 16;
// The most threads a parallel download starts. The number compared with kParallelFrom includes
// Export.xml, so 15 datasets make 16 files and go parallel, while 14 are fetched one by one.
constexpr int kParallelDownloads = 4;

// The name serves twice: as the file name in the package folder and as the archive entry that
// follow() and markReady() look up.
struct Fetch {
    QString remote;
    QString name;
};

const QString kRunFolderPrefix = u"ExportedPackage-"_s;

struct PackagePlace {
    QString exportDir; // ends in "/"
    QString temp; // exportDir + "temp"
    QString folder; // temp + "/ExportedPackage-<run>"
    QString relative; // "temp/ExportedPackage-<run>"
};

// The parts are joined as text, so exportDir must bring its own "/" at the end: "/x/" and run "42"
// give the folder "/x/temp/ExportedPackage-42". An empty run name will do when only exportDir or
// temp is needed.
PackagePlace packagePlace(const QString& exportDir, const QString& runName)
{
    PackagePlace place;
    place.exportDir = exportDir;
    place.temp = place.exportDir + u"temp"_s;
    place.relative = u"temp/"_s + kRunFolderPrefix + runName;
    place.folder = place.exportDir + place.relative;
    return place;
}

// True when the path exists and is, with every link resolved, the folder of that name in
// the export directory itself.
bool isOwnFolder(const PackagePlace& place, const QString& path, const QString& relative)
{
    const QFileInfo folder(path);
    // isDir() looks through a link at its target, so a link has to be ruled out separately.
    if (!folder.isDir() || folder.isSymLink())
        return false;
    // Both sides are resolved, so an export directory that is itself reached through a link still
    // matches, while a link further down does not. An export directory that does not exist
    // resolves to an empty string, which must not be compared as if it were the root.
    const QString exportDir = QFileInfo(place.exportDir).canonicalFilePath();
    return !exportDir.isEmpty() && folder.canonicalFilePath() == exportDir + u'/' + relative;
}

// Asked after the folder is made, again before the downloads and again before the deletion,
// because the disk may have changed in between.
bool isOwnPackageFolder(const PackagePlace& place)
{
    return isOwnFolder(place, place.folder, place.relative);
}

// Makes every folder of the tree writable, so that its read-only files can be removed.
void makeRemovable(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The root comes first: without its permissions the iterator below could not open it.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    // A folder gets its permissions when the iterator stands on it, before increment() descends
    // into it. Links are skipped because permissions() would change their target, which may lie
    // outside the tree. Nothing throws: if the iterator cannot open the root or go on, the walk
    // ends there.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
}

// The package folder's files in the archive's order, the archive itself and its part
// file beside it left out.
QList<PackageArchive::Entry> packageFiles(const QString& packageFolder, const QString& archiveName)
{
    // Names only, sorted as the planned archive is: QDir's own sorting keeps a QFileInfo
    // of every file, about a kilobyte each, over 20 MiB for a package of 20,000 files.
    QStringList files;
    // Without the Subdirectories flag only the folder's own files are listed. Hidden files count
    // too, so one left behind would make the list differ from the planned one.
    QDirIterator it(packageFolder, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString file = it.fileName();
        // For "P1.zip" this drops "P1.zip" and all names that begin with "P1.zip.", but keeps
        // "P1.zipper".
        if (file != archiveName && !file.startsWith(archiveName + u'.'))
            files.append(file);
    }
    // sameFiles compares position by position, so this must be the same plain QString order that
    // plannedArchive sorts by.
    std::sort(files.begin(), files.end());
    // QDir drops the "/" at the end of the folder, and adding it back gives the same text as
    // folder + name in plannedArchive. The paths are compared as text, so a different spelling
    // would discard the archive already begun.
    const QString folder = QDir(packageFolder).path() + u'/';
    QList<PackageArchive::Entry> entries;
    entries.reserve(files.size());
    for (const QString& file : files)
        entries.append({file, folder + file});
    return entries;
}

// The form of std::equal with both ends given returns false for lists of different length instead
// of reading past the shorter one.
bool sameFiles(const QList<PackageArchive::Entry>& a, const QList<PackageArchive::Entry>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const auto& x, const auto& y) { return x.name == y.name && x.path == y.path; });
}

// The archive a build will make, known once the server has named the datasets: its
// entries are compressed as they arrive. The folder as it stands when the archive is
// closed decides; this is only the head start.
std::shared_ptr<PackageArchive> plannedArchive(const QString& folder, const QString& packageName,
    const KeyedList& datasets, const QStringList& attachments, bool spreadsheet)
{
    // A set, so a file attached twice makes one entry. Formated.xml is not planned because it is
    // gone before the archive is closed.
    QSet<QString> names{kExportXml};
    for (int i = 1; i <= datasets.count(); ++i)
        names.insert(datasetFileName(datasets.list(i)));
    for (const QString& path : attachments)
        names.insert(modGlobal::GetFileName(path));
    if (spreadsheet)
        names.insert(packageName + u".xlsx"_s);
    // A QSet has no fixed order; the sort gives the archive order and matches that of
    // packageFiles.
    QStringList ordered(names.begin(), names.end());
    std::sort(ordered.begin(), ordered.end());
    QList<PackageArchive::Entry> entries;
    for (const QString& name : ordered)
        entries.append({name, folder + name});
    return std::make_shared<PackageArchive>(folder + packageName + u".zip"_s, std::move(entries));
}

// Lets the archive compress a large download while it lands. The adapter writes it beside
// its target under a hidden name of its own (".NAME.RANDOM.vexa-part"), only by appending,
// and renames it once it is complete and verified; a download that fails fails the build,
// and with it the archive.
class DownloadFollower {
public:
    // The archive may be null, and every call then does nothing. It is not owned and must outlive
    // the follower. The folder must end in "/", as file names are appended to it directly.
    DownloadFollower(PackageArchive* archive, const QString& folder, const QString& name)
        : m_archive(archive)
        , m_folder(folder)
        , m_name(name)
    {
    }

    // Called with the transfer's byte counts. The first call past the threshold that finds the
    // part file starts the following; each later one only tells the archive to look how far the
    // file has grown.
    void operator()(qint64 done, qint64 total)
    {
        // Below 1 MiB the directory is not searched at all; such a file reaches the archive
        // through markReady() alone.
        if (!m_archive || done < kFollowFrom)
            return;
        if (!m_following) {
            const QString part = partFile();
            // Not finding the part file is no error: the next progress call searches again, and if
            // it never turns up the file is compressed once it is complete.
            if (part.isEmpty())
                return;
            m_archive->follow(m_name, part, total);
            m_following = true;
        }
        m_archive->grown(m_name);
    }

private:
    static constexpr qint64 kFollowFrom = 1 << 20;

    // The one part file of this download, or none when it is not to be told apart.
    QString partFile() const
    {
        // For "a.xpt" this accepts ".a.xpt.1f3c.vexa-part".
        const QString prefix = u'.' + m_name + u'.';
        const QString suffix = u".vexa-part"_s;
        QString found;
        for (const QString& file : QDir(m_folder).entryList({u"*.vexa-part"_s}, QDir::Files | QDir::Hidden)) {
            // The length test rejects names in which prefix and suffix share a dot or have nothing
            // between them. For the file "a", ".a.vexa-part" passes both text tests but has 12
            // characters, fewer than the 3 + 10 needed.
            if (!file.startsWith(prefix) || !file.endsWith(suffix)
                || file.size() <= prefix.size() + suffix.size())
                continue;
            bool hex = false;
            // The middle part must be one hexadecimal number that fits 64 bits. This tells apart
            // files whose names begin alike: for "a", the part file ".a.b.1f.vexa-part" belongs to
            // "a.b", and its middle "b.1f" is no number.
            file.mid(prefix.size(), file.size() - prefix.size() - suffix.size()).toULongLong(&hex, 16);
            if (!hex)
                continue;
            // Two candidates, perhaps one left from an earlier try, cannot be told apart, and
            // following the wrong one would fail the archive.
            if (!found.isEmpty())
                return QString();
            found = m_folder + file;
        }
        return found;
    }

    PackageArchive* m_archive;
    QString m_folder;
    QString m_name;
    bool m_following = false;
};

// What the record keeps of the archive: the values its writer saw, nothing read back.
RecordedArchive recordOf(const PackageArchive::Written& written)
{
    // The raw 32-byte hashes become 64 hexadecimal characters each. Valid only after finish() has
    // returned true, since written() is not filled before.
    RecordedArchive archive{written.size, QString::fromLatin1(written.sha256.toHex()), {}};
    archive.entries.reserve(size_t(written.entries.size()));
    for (const PackageArchive::WrittenEntry& e : written.entries)
        archive.entries.push_back({e.name, e.size, QString::fromLatin1(e.sha256.toHex())});
    return archive;
}

} // namespace

// Also true when there are no deliveries at all, so a caller that needs at least one must check
// for that itself.
bool BuildOutcome::everyRecipientServed() const
{
    return std::all_of(deliveries.begin(), deliveries.end(),
        [](const RecordedDelivery& d) { return d.result == recordResult::Delivered; });
}

PackageBuild::PackageBuild(WorkspaceState workspace, QString frontEnd)
    : m_workspace(std::move(workspace))
    , m_frontEnd(std::move(frontEnd))
    , m_exportDir(modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s))
{
}

PackageBuild::~PackageBuild()
{
    // The archive goes first: its workers may still be reading files in the folder that is deleted
    // next.
    m_objPackageArchive.reset();
    DeleteTempPackageFolder();
}

// The result is "OK" once the archive exists and the distribution has run, whatever became of the
// single deliveries, which are listed in the outcome. It is "Error" when a step reported a failure
// and stopped the run, and empty when an error got as far as the outer reportErrors.
BuildOutcome PackageBuild::PerformExport(const BuildRequest& request, const NestedList& recipients)
{
    BuildOutcome outcome;
    // Every message of the run waits for its record: a process ended while one is open
    // leaves a finished run, its archive kept.
    MessageHold hold;
    RunRecorder recorder(m_exportDir);
    m_runRecorder = &recorder;
    // Locals are destroyed in reverse order, so the pointer is cleared before the recorder it
    // points to is gone.
    const auto noRecorder = qScopeGuard([this] { m_runRecorder = nullptr; });
    m_attachments = request.attachments;
    m_leftOut = request.leftOut;
    const QString& packageName = request.packageName;
    const QString& setupName = request.setupName;

    const bool finished = reportErrors(u"clsExport:PerformExport"_s, [&] {
        // Whatever ends the build, an archive begun for it is given up before the folder
        // goes.
        const auto noArchive = qScopeGuard([this] { m_objPackageArchive.reset(); });

        // The request gets an escaped copy: the session's table stays as the host gave
        // it, so a build that is run again does not escape it twice.
        Table objects = m_workspace.objects;
        // Only column 0 is escaped, from row 1 on; row 0 stays as it is. A null table is passed on
        // as null.
        if (objects)
            for (int r = 1; r < objects->rows(); ++r)
                objects->setCell(r, 0, modGlobal::EncodeXmlText(objects->cell(r, 0)));

        // Attachments that would replace each other are refused before the server builds
        // an export under the package's name.
        const bool spreadsheet = wantsSpreadsheet(request.formats);
        // The dataset names are not known yet, so the list is empty and only the attachments are
        // checked against the reserved names. The full check follows once the server has answered.
        // A refusal here comes before recorder.begin(), so the outcome carries no run number.
        if (!CheckPackageFileNames(KeyedList(), packageName, spreadsheet)) {
            outcome.result = u"Error"_s;
            return;
        }

        const Table& connection = m_workspace.connectionDetails;
        QString userName;
        QString projectId;
        // The values stand in row 1: the user in column 0 and the project in column 2. A missing
        // table, row or column leaves the text empty.
        if (connection && connection->rows() > 1) {
            userName = connection->cell(1, 0);
            if (connection->columns() > 2)
                projectId = connection->cell(1, 2);
        }
        // Must come before makePackageFolder, which names the folder after the run number given
        // out here.
        recorder.begin(packageName, setupName, m_workspace.mode, m_workspace.objects, userName,
            recipients.count(), m_frontEnd);
        outcome.runId = recorder.runId();
        if (!makePackageFolder(outcome.runId)) {
            outcome.result = u"Error"_s;
            return;
        }

        progressStep(resText(u"MSG_PROGRESS_REQUEST"_s));
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        QString serverFolder;
        const KeyedList datasets = main->IGetExportRequest(QString(), packageName, setupName,
            m_workspace.spaceType, m_workspace.objectType, m_workspace.effectiveDate, objects,
            request.formats, request.requestXml, request.fileTypes, serverFolder);
        // The request fills serverFolder; an empty one means that the server built no export.
        outcome.requested = !serverFolder.isEmpty();

        // Kept as a lambda so that the || chain below reaches it only after the name check and the
        // upload have succeeded. The archive has to exist before the downloads start, because
        // GatherAllFiles announces each file to it.
        const auto gather = [&] {
            m_objPackageArchive
                = plannedArchive(m_packageFolder, packageName, datasets, m_attachments, spreadsheet);
            return GatherAllFiles(serverFolder, datasets);
        };
        if (serverFolder.isEmpty()) {
            // Nothing was built: the wizard stays open with the user's choices.
            showMessage(resText(u"MSG_SERVER_EXPORT_LOCATION_MISSING"_s), resText(u"MSG_EXPORT_TITLE"_s),
                MsgIcon::Critical);
            outcome.result = u"Error"_s;
        } else if (!CheckPackageFileNames(datasets, packageName, spreadsheet)
            || UploadAttachments(m_attachments, serverFolder) != u"OK"_s || !gather()
            || !OutputOtherFormats(
                request.formats, QStringList(), packageName, setupName, userName, projectId)) {
            // Each has reported what failed; an incomplete package is neither zipped nor
            // delivered.
            outcome.result = u"Error"_s;
        } else if (GenerateZipForPackage(packageName) != u"OK"_s) {
            showMessage(resText(u"MSG_ZIP_FILE_NOT_CREATED"_s), resText(u"MSG_EXPORT_NOT_COMPLETED"_s),
                MsgIcon::Critical);
            outcome.result = u"Error"_s;
        } else {
            const QString archive = m_packageFolder + packageName + u".zip"_s;
            outcome.archiveName = packageName + u".zip"_s;
            // Read from disk for now; the recorded size replaces it below if the run's record has
            // one.
            outcome.archiveSize = QFileInfo(archive).size();
            PerformDistribution(packageName, recipients, outcome);
            if (events.distributed)
                events.distributed();
            outcome.result = u"OK"_s;
        }

        // The record first (the run's end, the kept archive), then what the user is told.
        recorder.finish();
        // The recorded size and hash come from the archive's writer and take precedence over what
        // was read from disk. A negative size means that no archive was recorded.
        if (const auto run = recorder.recorded()) {
            if (run->archiveSize >= 0) {
                outcome.archiveSize = run->archiveSize;
                outcome.archiveSha256 = run->archiveSha256;
            }
            outcome.outbox = run->outbox;
        }
        // Without a recorded hash the archive is read back, which needs the file still in place
        // and so must come before DeleteTempPackageFolder.
        if (outcome.built() && outcome.archiveSha256.isEmpty())
            outcome.archiveSha256 = DeliveryRecord::fileSha256(m_packageFolder + outcome.archiveName);
        if (outcome.result == u"OK"_s && processState().intDistributionStatus == 0)
            showMessage(
                resText(u"MSG_EXPORT_COMPLETED"_s), resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Information);
        m_objPackageArchive.reset();
        DeleteTempPackageFolder();
    });
    // Reached when an error left the steps above. It also takes back a result that had already
    // been set.
    if (!finished) {
        outcome.result.clear();
        // The run ends recorded before its error report is shown.
        recorder.finish();
    }
    hold.release();
    return outcome;
}

bool PackageBuild::makePackageFolder(qint64 runId)
{
    return reportErrors(u"clsExport:GatherAllFiles"_s, [&] {
        QDir dir;
        const QString temp = m_exportDir + u"temp"_s;
        // The folder is looked for again after a failed mkdir because another process may have
        // created it in the meantime, which is just as good.
        if (!QFileInfo(temp).isDir() && !dir.mkdir(temp) && !QFileInfo(temp).isDir())
            throw VexaError(errc::PathNotFound, resText(u"MSG_BUILD_FOLDER_CREATE"_s).arg(temp));
        // Refuses a "temp" that is a link or resolves to a place outside the export directory,
        // before anything is created in it.
        if (!isOwnFolder(packagePlace(m_exportDir, QString()), temp, u"temp"_s))
            throw VexaError(
                errc::PathNotFound, resText(u"MSG_BUILD_FOLDER_OUTSIDE"_s).arg(temp, m_exportDir));
        // The run's number names its folder; an unrecorded run, or a number already taken
        // by a folder left behind, gets a name that mkdir proves is nobody else's.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Run 42 first tries "42". Later attempts, and a run without a number, join the
            // process id to a random number cut to 24 bits and padded to six hexadecimal digits,
            // so 0x1f3 reads "0001f3".
            const QString name = runId > 0 && attempt == 0
                ? QString::number(runId)
                : u"p%1-%2"_s.arg(QCoreApplication::applicationPid())
                      .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
            const PackagePlace place = packagePlace(m_exportDir, name);
            // mkdir fails on a folder that already exists, so its success is the claim: two
            // processes cannot both get the same name.
            if (!dir.mkdir(place.folder))
                continue;
            // Set as soon as the folder exists, so that the cleanup knows about it even if the
            // check below throws.
            m_runName = name;
            if (!isOwnPackageFolder(place))
                throw VexaError(errc::PathNotFound,
                    resText(u"MSG_BUILD_FOLDER_OUTSIDE"_s).arg(place.folder, place.exportDir));
            // The other methods append file names directly and rely on the "/" at the end.
            m_packageFolder = place.folder + u'/';
            return;
        }
        throw VexaError(errc::PathNotFound, resText(u"MSG_BUILD_NO_RUN_FOLDER"_s).arg(temp));
    });
}

bool PackageBuild::CheckPackageFileNames(
    const KeyedList& datasets, const QString& packageName, bool spreadsheet)
{
    return reportErrors(u"clsExport:PerformExport"_s, [&] {
        // The package folder is flat: a file named like another would replace it, and the
        // archive would lack the first one without a word.
        QHash<QString, QString> taken{{kExportXml, resText(u"MSG_BUILD_WHAT_EXPORT_XML"_s)},
            {packageName + u".zip"_s, resText(u"MSG_BUILD_WHAT_ARCHIVE"_s)}};
        // Formated.xml is reserved although it is not packed: it lies in the folder while the
        // spreadsheet is made and would replace an attachment of that name.
        if (spreadsheet) {
            taken.insert(kFormattedXml, resText(u"MSG_BUILD_WHAT_SPREADSHEET_INPUT"_s));
            taken.insert(packageName + u".xlsx"_s, resText(u"MSG_BUILD_WHAT_SPREADSHEET"_s));
        }
        // The map's value says what holds the name, so that the message can state both sides. A
        // dataset called "Export.xml" fails at once, as that name is taken from the start.
        const auto claim = [&](const QString& name, const QString& what) {
            const auto other = taken.constFind(name);
            if (other != taken.constEnd())
                throw VexaError(kVexaErrorNumber, resText(u"MSG_BUILD_NAME_TAKEN"_s).arg(what, name, *other));
            taken.insert(name, what);
        };
        for (int i = 1; i <= datasets.count(); ++i) {
            const QString remote = datasets.list(i).text(u"NAME"_s);
            try {
                claim(datasetFileName(datasets.list(i)), resText(u"MSG_BUILD_WHAT_DATASET"_s).arg(remote));
            } catch (const VexaError& e) {
                // Only a name that cannot be used as a file name is reworded to point at the
                // dataset; other errors pass through unchanged.
                if (e.number != errc::InvalidArgument)
                    throw;
                throw VexaError(kVexaErrorNumber, resText(u"MSG_BUILD_DATASET_NAME"_s).arg(remote));
            }
        }
        // The same file may be attached twice; it is one file of the package.
        QSet<QString> attached;
        for (const QString& path : m_attachments) {
            // The resolved path recognises one file attached under two spellings. A file that does
            // not exist resolves to nothing, so its path as given is the key. Different files with
            // one name, such as /a/notes.txt and /b/notes.txt, still collide in claim().
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (attached.contains(canonical.isEmpty() ? path : canonical))
                continue;
            attached.insert(canonical.isEmpty() ? path : canonical);
            claim(modGlobal::GetFileName(path), resText(u"MSG_BUILD_WHAT_ATTACHMENT"_s).arg(path));
        }
    });
}

QString PackageBuild::UploadAttachments(const QStringList& attachments, const QString& serverFolder)
{
    // Becomes "OK" only after the last upload, so an error thrown on the way leaves "Error".
    // Without attachments the remote folder is still created.
    QString result = u"Error"_s;
    reportErrors(u"clsExport:UploadAttachments"_s, [&] {
        const QString remoteFolder = serverPath(serverFolder) + u"/Attachments"_s;
        DornHttpAdapter& http = createHttpAdapter();
        QString server;
        quint16 port = 0;
        modGlobal::GetServerName(server, port);

        qint32 status = 0;
        QString errorText;
        if (!http.CreateFolder(server, port, kTransferPath, remoteFolder, status, errorText))
            throw VexaError(
                kVexaErrorNumber, resText(u"MSG_BUILD_ATTACHMENT_FOLDER"_s).arg(remoteFolder, errorText));
        for (int i = 0; i < attachments.size(); ++i) {
            const QString& path = attachments[i];
            const QString remote = remoteFolder + u'/' + modGlobal::GetFileName(path);
            progressStep(resText(u"MSG_PROGRESS_UPLOAD"_s) + u' ' + modGlobal::GetFileName(path)
                + ofCount(i + 1, int(attachments.size())));
            QString third;
            // Set again for each file, so a transfer that leaves the status untouched counts as
            // failed and not as the success of the file before.
            status = -1;
            http.UploadFile(server, port, kTransferPath, remote, path, true, status, errorText, third);
            if (status != 0)
                throw VexaError(
                    kVexaErrorNumber, resText(u"MSG_BUILD_ATTACHMENT_UPLOAD"_s).arg(path, remote, errorText));
        }
        result = u"OK"_s;
    });
    return result;
}

bool PackageBuild::GatherAllFiles(const QString& serverFolder, const KeyedList& datasets)
{
    return reportErrors(u"clsExport:GatherAllFiles"_s, [&] {
        const QString base = serverPath(serverFolder) + u'/';
        // Checked anew because the server's work and the uploads lie between the folder's creation
        // and this point.
        if (!isOwnPackageFolder(packagePlace(m_exportDir, m_runName)))
            throw VexaError(errc::PathNotFound, resText(u"MSG_BUILD_FOLDER_NOT_OWN"_s).arg(m_packageFolder));
        const QString& packageFolder = m_packageFolder;

        QString server;
        quint16 port = 0;
        modGlobal::GetServerName(server, port);
        DornHttpAdapter& http = createHttpAdapter();
        // Export.xml lies in the server folder itself and the datasets in its "datasets"
        // subfolder, but all land side by side: ".../datasets/dm.xpt" is saved as "dm.xpt".
        QList<Fetch> fetches{{base + kExportXml, kExportXml}};
        for (int i = 1; i <= datasets.count(); ++i) {
            const QString name = datasetFileName(datasets.list(i));
            fetches.append({base + u"datasets/"_s + name, name});
        }
        const int count = int(fetches.size());
        const auto failed = [](const QString& remote, const QString& errorText) {
            return VexaError(kVexaErrorNumber, resText(u"MSG_BUILD_DOWNLOAD"_s).arg(remote, errorText));
        };
        // A status of 0 alone is not enough; the file must really be in the folder before the
        // archive is told to read it.
        const auto downloaded = [&](const Fetch& fetch, qint32 status) {
            return status == 0 && QFileInfo(packageFolder + fetch.name).isFile();
        };

        if (count < kParallelFrom) {
            // A handful of files, one after the other: the window names each with its bytes.
            for (int i = 0; i < count; ++i) {
                const Fetch& fetch = fetches[i];
                progressStep(resText(u"MSG_PROGRESS_DOWNLOAD"_s) + u' ' + fetch.name + ofCount(i + 1, count));
                qint32 status = -1;
                QString errorText;
                QString third;
                const TransferProgress shown = http.onProgress;
                // Puts the adapter's own handler back after each file; otherwise each new handler
                // would wrap the one before. It is declared after "shown" and so runs before
                // "shown" is destroyed, which the handler holds by reference.
                const auto restore = qScopeGuard([&] { http.onProgress = shown; });
                http.onProgress =
                    [&shown, follow = DownloadFollower(m_objPackageArchive.get(), packageFolder, fetch.name)](
                        qint64 done, qint64 total) mutable {
                        follow(done, total);
                        if (shown)
                            shown(done, total);
                    };
                http.DownloadFile(server, port, kTransferPath, fetch.remote, packageFolder + fetch.name, true,
                    status, errorText, third);
                if (!downloaded(fetch, status))
                    throw failed(fetch.remote, errorText);
                // Ends any following of the part file, which by now must have been renamed to the
                // entry's path.
                if (m_objPackageArchive)
                    m_objPackageArchive->markReady(fetch.name);
            }
        } else {
            // Many files: several at a time, each on a transfer component of its own, while
            // the window names the first one not yet there.
            struct Shared {
                // Guards all the fields below while the threads run, including "arrived", whose
                // packed bits do not allow unlocked writes even to different elements.
                std::mutex mutex;
                std::condition_variable changed;
                int next = 0;
                int done = 0;
                // Index of the first failure noticed, or -1. Once set, no further file is handed
                // out and the waiting loop ends.
                int failedAt = -1;
                QString errorText;
                std::vector<bool> arrived;
            } shared;
            shared.arrived.assign(size_t(count), false);
            std::vector<std::unique_ptr<DornHttpAdapter>> adapters;
            // These adapters get no progress handler, so files of a parallel download are not
            // followed while they grow; the archive takes each one when it is complete.
            for (int k = 0; k < std::min(kParallelDownloads, count); ++k)
                adapters.push_back(CreateObject<DornHttpAdapter>(classname::HttpAdapter));
            PackageArchive* archive = m_objPackageArchive.get();
            std::vector<std::thread> threads;
            for (auto& adapter : adapters)
                threads.emplace_back([&, http = adapter.get()] {
                    for (;;) {
                        int i = 0;
                        {
                            std::lock_guard lock(shared.mutex);
                            // After a failure a thread still finishes the file it is on, but takes
                            // no new one.
                            if (shared.failedAt >= 0 || shared.next >= count)
                                return;
                            i = shared.next++;
                        }
                        const Fetch& fetch = fetches[i];
                        qint32 status = -1;
                        QString errorText;
                        QString third;
                        // Runs without the lock; holding it would let only one transfer go at a
                        // time.
                        http->DownloadFile(server, port, kTransferPath, fetch.remote,
                            packageFolder + fetch.name, true, status, errorText, third);
                        const bool ok = downloaded(fetch, status);
                        // Announced before it is counted as done, so once the count is complete
                        // the archive has been told of all the files.
                        if (ok && archive)
                            archive->markReady(fetch.name);
                        std::lock_guard lock(shared.mutex);
                        if (ok) {
                            shared.arrived[size_t(i)] = true;
                            ++shared.done;
                        } else if (shared.failedAt < 0) {
                            // Later failures are dropped; the first one noticed supplies the file
                            // and text of the error.
                            shared.failedAt = i;
                            shared.errorText = errorText;
                        }
                        shared.changed.notify_one();
                    }
                });
            int shown = -1;
            std::unique_lock lock(shared.mutex);
            while (shared.done < count && shared.failedAt < 0) {
                // The search may start at the last file shown, since an arrived file never becomes
                // missing again. With files 0, 1 and 3 there, it stops at index 2 and the window
                // shows number 3.
                int first = shown < 0 ? 0 : shown;
                while (first < count && shared.arrived[size_t(first)])
                    ++first;
                if (first != shown && first < count) {
                    shown = first;
                    // Released around the call into the host's handler, so that a slow window does
                    // not hold up the workers.
                    lock.unlock();
                    progressStep(resText(u"MSG_PROGRESS_DOWNLOAD"_s) + u' ' + fetches[first].name
                        + ofCount(first + 1, count));
                    lock.lock();
                }
                // The time limit keeps keepAlive going when nothing arrives for a while. Waking
                // without news does no harm, as the loop looks at the state again.
                shared.changed.wait_for(lock, std::chrono::milliseconds(50));
                if (events.keepAlive) {
                    lock.unlock();
                    events.keepAlive();
                    lock.lock();
                }
            }
            // Threads that are finishing need the mutex to report; joining them while holding it
            // would wait forever.
            lock.unlock();
            // Needed before the throw below as well: the threads use this function's locals by
            // reference, and destroying a thread that was not joined ends the process.
            for (std::thread& t : threads)
                t.join();
            if (shared.failedAt >= 0)
                throw failed(fetches[shared.failedAt].remote, shared.errorText);
        }
        for (int i = 0; i < m_attachments.size(); ++i) {
            const QString& path = m_attachments[i];
            const QString name = modGlobal::GetFileName(path);
            progressStep(
                resText(u"MSG_PROGRESS_COPY"_s) + u' ' + name + ofCount(i + 1, int(m_attachments.size())));
            // The attachments come from the local disk and are not fetched back from the server
            // they were uploaded to.
            modGlobal::CopyFileOver(path, packageFolder + name);
            if (m_objPackageArchive)
                m_objPackageArchive->markReady(name);
        }
    });
}

bool PackageBuild::OutputOtherFormats(const KeyedList& formats, const QStringList& exportedLinks,
    const QString& packageName, const QString& setupName, const QString& userName, const QString& projectId)
{
    const QString& packageFolder = m_packageFolder;
    const QString formatted = packageFolder + kFormattedXml;
    // Stands outside reportErrors so that the file goes on success, on failure and when no
    // spreadsheet was asked for. Were it left in the folder, it would be packed and the archive
    // begun early would no longer match.
    const auto removeFormatted = qScopeGuard([&] { QFile::remove(formatted); });
    return reportErrors(u"clsExport:OutputOtherFormats"_s, [&] {
        // Values go in as they are: the spreadsheet component reads them so.
        QString request = u"<EXCEL><USER_NAME>"_s + userName + u"</USER_NAME><PACKAGE_ID>"_s + packageName
            + u"</PACKAGE_ID><PROJECT_ID>"_s + projectId + u"</PROJECT_ID><SPACE_TYPE>"_s
            + m_workspace.spaceType + u"</SPACE_TYPE><OBJECT_TYPE>"_s + m_workspace.objectType
            + u"</OBJECT_TYPE><SETUP_NAME>"_s + setupName + u"</SETUP_NAME><EXPORTED_LINKS>"_s;
        // Each link is used as the name of an empty element, so "abc" becomes "<abc/>".
        for (const QString& link : exportedLinks)
            request += u'<' + link + u"/>"_s;
        request += u"</EXPORTED_LINKS></EXCEL>"_s;

        if (!wantsSpreadsheet(formats))
            return;
        progressStep(resText(u"MSG_PROGRESS_SPREADSHEET"_s));
        // The spreadsheet component reads this file and not Export.xml, so it has to be written
        // first.
        regional.SetRegionalFormat(packageFolder + kExportXml, formatted);
        const auto excel = CreateObject<VexaExportExcel::iclsExportExcel>(classname::ExportExcel);
        excel->parseMain(formatted, m_exportDir + resText(u"EXCEL_INI_XML_FILE"_s), request, u".xls"_s);
    });
}

QString PackageBuild::GenerateZipForPackage(const QString& packageName)
{
    const QString& packageFolder = m_packageFolder;
    QString result = u"Error"_s;
    reportErrors(u"clsExport:GenerateZipForPackage"_s, [&] {
        const QString archiveName = packageName + u".zip"_s;
        const QString archive = packageFolder + archiveName;
        progressStep(resText(u"MSG_PROGRESS_ARCHIVE"_s) + u' ' + archiveName);
        // The archive begun during the downloads is kept when the folder holds just the
        // files it expected; otherwise it starts again from the folder as it is.
        std::shared_ptr<PackageArchive> writer = std::move(m_objPackageArchive);
        QList<PackageArchive::Entry> files = packageFiles(packageFolder, archiveName);
        // Nothing is compared when no archive was begun. A file missing, added or named
        // differently from the plan, such as a spreadsheet with another ending, is enough to start
        // over.
        if (writer && !sameFiles(writer->entries(), files)) {
            // Its destructor cancels the work and throws away what was written, which must be over
            // before a new archive is written under the same name.
            writer.reset();
            files = packageFiles(packageFolder, archiveName);
        }
        if (!writer)
            writer = std::make_shared<PackageArchive>(archive, files);
        // Covers files that nobody announced, such as the spreadsheet, and all the entries of a
        // new archive. Without it finish() would go on waiting for them.
        writer->markAllReady();
        QString error;
        const bool written = writer->finish(error, [this](double done) {
            if (events.archived)
                events.archived(done);
        });
        if (!written)
            throw VexaError(kVexaErrorNumber, error);
        if (QFileInfo(archive).isFile()) {
            result = u"OK"_s;
            // The sizes and hashes belong to the writer, so they are copied into the record before
            // it is released.
            if (m_runRecorder)
                m_runRecorder->archiveBuilt(archive, recordOf(writer->written()));
        }
        writer.reset();
    });
    return result;
}

void PackageBuild::PerformDistribution(
    const QString& packageName, const NestedList& recipients, BuildOutcome& outcome)
{
    reportErrors(u"clsExport:PerformDistribution"_s, [&] {
        clsDistribution distribution;
        if (m_runRecorder)
            m_runRecorder->watch(distribution);
        // Read after watch(), so that a handler installed there is kept and called after the
        // outcome has its own entry. Without this the assignment below would replace it.
        const auto record = distribution.onDelivered;
        distribution.onDelivered = [&outcome, record](const RecordedDelivery& d) {
            outcome.deliveries.push_back(d);
            if (record)
                record(d);
        };
        distribution.onRecipient = [this](int index, int count, const QString& name) {
            progressStep(resText(u"MSG_PROGRESS_DISTRIBUTION"_s) + u' ' + name + ofCount(index, count));
        };
        distribution.onProgress = [this](qint64 done, qint64 total) {
            if (events.bytes)
                events.bytes(done, total);
        };
        distribution.linkStore = linkStore;
        distribution.keepAlive = events.keepAlive;
        distribution.leftOut = m_leftOut;
        distribution.PerformDistribution(m_packageFolder, packageName, recipients);
    });
}

void PackageBuild::DeleteTempPackageFolder()
{
    // No run name means that no folder was made. The name is not cleared afterwards, so the
    // destructor comes here again and stops at the checks below when the folder is gone.
    if (m_runName.isEmpty())
        return;
    attempt([&] {
        const PackagePlace place = packagePlace(m_exportDir, m_runName);
        if (QFileInfo(place.folder).isSymLink()) {
            // Only the link goes, and only from our own "temp": what it leads to is not the
            // package.
            if (isOwnFolder(place, place.temp, u"temp"_s))
                QFile::remove(place.folder);
            return;
        }
        if (!isOwnPackageFolder(place))
            return;
        const std::filesystem::path root(QFile::encodeName(place.folder).constData());
        makeRemovable(root);
        std::error_code ec;
        // Errors are swallowed: what cannot be deleted stays behind, and makePackageFolder moves
        // on to another name if it ever meets that folder.
        std::filesystem::remove_all(root, ec);
    });
}

void PackageBuild::progressStep(const QString& text)
{
    if (events.step)
        events.step(text);
}

// Replaces the adapter held in the member, so a reference from an earlier call must not be used
// any more. The handler looks up events.bytes at each call, so the host may set it later;
// GatherAllFiles wraps this handler for each file it downloads one by one.
DornHttpAdapter& PackageBuild::createHttpAdapter()
{
    m_objHttpAdapter = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
    m_objHttpAdapter->onProgress = [this](qint64 done, qint64 total) {
        if (events.bytes)
            events.bytes(done, total);
    };
    return *m_objHttpAdapter;
}

} // namespace vexa

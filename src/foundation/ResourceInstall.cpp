#include "foundation/ResourceInstall.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/clsXml.h"
#include "foundation/modResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QStandardPaths>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace vexa::modResources {

namespace {

const QString kResourceFileName = u"VexaExportResources.xml"_s;

QStringList& testFolders()
{
    static QStringList folders;
    return folders;
}

QString sourceFolder()
{
#ifdef VEXA_RESOURCE_SOURCE_DIR
    return QString::fromUtf8(VEXA_RESOURCE_SOURCE_DIR);
#else
    return {};
#endif
}

// Without an application object there is no executable folder to compare, so the answer is false.
// Both paths end in a slash before the comparison; otherwise a program in /x/build2 would count as
// running from /x/build.
bool runsFromBuildTree()
{
#ifdef VEXA_RESOURCE_BUILD_DIR
    if (!QCoreApplication::instance())
        return false;
    const QString build = QDir::cleanPath(QString::fromUtf8(VEXA_RESOURCE_BUILD_DIR)) + u'/';
    return (QDir::cleanPath(QCoreApplication::applicationDirPath()) + u'/').startsWith(build);
#else
    return false;
#endif
}

// Copies source to target unless target exists; the copy is writable by its owner, so a
// user can edit the texts seeded from a read-only installation.
bool copyIfMissing(const QString& source, const QString& target)
{
    if (QFileInfo::exists(target))
        return true;
    // QFile::copy never replaces an existing target, so a file that appeared meanwhile
    // stays as it is.
    if (!QFile::copy(source, target))
        return QFileInfo::exists(target);
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace

QStringList resourceDataFolders()
{
    if (!testFolders().isEmpty())
        return testFolders();

    QStringList candidates;
    const QString source = sourceFolder();
    // A build-tree run uses the texts it was built with, not an older installed copy.
    if (!source.isEmpty() && runsFromBuildTree())
        candidates << source;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + u"/../share/vexaexport"_s;
    for (const QString& location : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        candidates << location + u"/vexaexport"_s;
    // In a build-tree run the source folder is already first in the list; the duplicate check
    // below drops this second mention.
    if (!source.isEmpty())
        candidates << source;

    QStringList folders;
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isDir())
            continue;
        // The canonical path resolves links and "..", so a folder reached by two routes is kept
        // once, at its earlier and stronger position.
        const QString folder = info.canonicalFilePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

void setResourceDataFoldersForTests(const QStringList& folders)
{
    // Unlike searched candidates, these folders are used as given, with no check that they exist.
    testFolders() = folders;
}

QString installedResourceFile(const QString& language)
{
    for (const QString& folder : resourceDataFolders()) {
        const QString file = folder + u"/lang/"_s + language + u'/' + kResourceFileName;
        if (QFileInfo(file).isFile())
            return file;
    }
    // English is tried only after every folder lacked the wanted language, so a German file in the
    // last folder beats an English one in the first. The call for "en" cannot recurse again.
    if (language != u"en"_s)
        return installedResourceFile(u"en"_s);
    return {};
}

QString userResourceLanguage()
{
    return QLocale().language() == QLocale::German ? u"de"_s : u"en"_s;
}

namespace {

// The installed texts of the user's language, read once: deliveries ask from their own
// threads, and a failure may be told many times in a run. Never destroyed, since a check
// left running when the process ends may still ask.
struct InstalledTexts {
    std::mutex mutex;
    QString readFor; // the language and the folders searched
    std::shared_ptr<const ResourceTexts> texts;
};

InstalledTexts& installedTexts()
{
    static InstalledTexts* const slot = new InstalledTexts;
    return *slot;
}

// A key the installed file itself lacks raises an error whose text asks for the installed
// texts again; a load in progress answers nothing.
thread_local bool loading = false;

std::shared_ptr<const ResourceTexts> readInstalledTexts()
{
    InstalledTexts& slot = installedTexts();
    const QString language = userResourceLanguage();
    const QString readFor = language + u'\n' + testFolders().join(u'\n');
    {
        const std::lock_guard lock(slot.mutex);
        if (slot.texts && slot.readFor == readFor)
            return slot.texts;
    }
    auto fresh = std::make_shared<ResourceTexts>();
    if (const QString path = installedResourceFile(language); !path.isEmpty()) {
        loading = true;
        const auto done = qScopeGuard([] { loading = false; });
        LoadResourcesInto(path, *fresh);
    }
    const std::lock_guard lock(slot.mutex);
    slot.readFor = readFor;
    slot.texts = std::move(fresh);
    return slot.texts;
}

} // namespace

void readInstalledTextsAgain()
{
    if (!loading)
        readInstalledTexts();
}

void forgetInstalledTexts()
{
    InstalledTexts& slot = installedTexts();
    const std::lock_guard lock(slot.mutex);
    slot.texts.reset();
}

QString installedText(const QString& key)
{
    if (loading)
        return {};
    std::shared_ptr<const ResourceTexts> texts;
    {
        InstalledTexts& slot = installedTexts();
        const std::lock_guard lock(slot.mutex);
        texts = slot.texts;
    }
    if (!texts)
        texts = readInstalledTexts();
    return texts->text(key);
}

void EnsureExportDirFiles(const QString& exportDir)
{
    const QString dir = QDir::cleanPath(exportDir);
    if (exportDir.isEmpty() || !QDir().mkpath(dir))
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_EXPORT_DIR_CANNOT_CREATE"_s, u"The export folder %1 cannot be created."_s)
                .arg(exportDir));

    QStringList failed;
    const QString resourceTarget = dir + u'/' + kResourceFileName;
    if (!QFileInfo::exists(resourceTarget)) {
        const QString source = installedResourceFile(userResourceLanguage());
        if (source.isEmpty())
            failed << resTextOr(u"MSG_EXPORT_DIR_NO_INSTALLED_COPY"_s, u"%1 (no installed copy found)"_s)
                          .arg(kResourceFileName);
        else if (!copyIfMissing(source, resourceTarget))
            failed << kResourceFileName;
    }

    // An earlier data folder wins, just as for the resource file.
    QStringList seen;
    for (const QString& folder : resourceDataFolders()) {
        const QFileInfoList defaults = QDir(folder + u"/defaults"_s).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& file : defaults) {
            if (seen.contains(file.fileName()))
                continue;
            seen << file.fileName();
            if (!copyIfMissing(file.filePath(), dir + u'/' + file.fileName()))
                failed << file.fileName();
        }
    }

    if (!failed.isEmpty())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_EXPORT_DIR_FILES_NOT_PLACED"_s,
                u"These files could not be placed in the export folder %1: %2"_s)
                .arg(exportDir, failed.join(u", "_s)));
}

} // namespace vexa::modResources

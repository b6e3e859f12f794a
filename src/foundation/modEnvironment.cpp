#include "foundation/modEnvironment.h"

#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace vexa::modEnvironment {

using namespace Qt::StringLiterals;

namespace {

namespace fs = std::filesystem;

// The roaming application-data folder, as the desktop's shell numbers it.
constexpr int kRoamingAppData = 0x1A;

// Created on first use, so it does not depend on the order in which static objects start up. While
// it holds nothing, the executable's own folder applies.
std::optional<QString>& applicationFolderOverride()
{
    static std::optional<QString> folder;
    return folder;
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// A folder named by an environment variable may end in "/"; the names joined to it
// bring their own separator.
QString withoutTrailingSlash(QString folder)
{
    // The size test keeps the file-system root whole: "/data//" becomes "/data", but "/" stays
    // "/".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// Goes through Qt's file-name encoding, so std::filesystem and QFile reach the same file when a
// name holds non-ASCII letters.
fs::path toPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString homeFolder()
{
    // A HOME that is set but empty means there is no home folder.
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
    return {};
}

// Without a root the export folders would land beside the program, which is read-only when
// installed and shared by every user.
QString exportFolder(const QString& root, const QString& below)
{
    if (root.size() < 2)
        throw VexaError(kVexaErrorNumber, u"could not find application data folder:"_s + root);
    return root + below;
}

QString deriveDir(const QString& key, const QString& root, const QString& app)
{
    if (key == u"RELEASE_DIR"_s || key == u"APP_DATA_ROOT_DIR"_s)
        return root;
    if (key == u"CACHE_DIR"_s)
        return root + u"cache"_s;
    if (key == u"CONFIG_DIR"_s)
        return root + u"config"_s;
    if (key == u"DOWNLOAD_DIR"_s)
        return withoutTrailingSlash(qEnvironmentVariable("VELM_CLIENT_RESOURCE_HOME"))
            + u"/config/download"_s;
    if (key == u"ADDINS_DIR"_s)
        return root + u"config/addins"_s;
    if (key == u"SETTINGS_DIR"_s)
        return root + u"config/settings"_s;
    if (key == u"REPORTS_DIR"_s)
        return root + u"config/reports"_s;
    if (key == u"CONNECTIONS_DIR"_s)
        return root + u"connections"_s;
    if (key == u"TEMP_DIR"_s)
        return root + u"temp"_s;
    if (key == u"HELP_DIR"_s)
        return withSlash(app) + u"help"_s;
    if (key == u"APP_PATH"_s)
        return withSlash(app);
    if (key == u"VEXA_EXPORT_TEMP_DIR"_s)
        return exportFolder(root, u"Addin Modules/Parcel Studio/Export/Temp/"_s);
    if (key == u"VEXA_EXPORT_DIR"_s)
        return exportFolder(root, u"Addin Modules/Parcel Studio/Export/"_s);
    if (key == u"VEXA_IMPORT_DIR"_s)
        return exportFolder(root, u"Addin Modules/Parcel Studio/Import/"_s);
    if (key == u"VEXA_HELP_DIR"_s) // <prefix>/bin/vexaexport reads <prefix>/share/vexaexport/help
        return GetParentDir(app) + u"share/vexaexport/help/"_s;
    return {};
}

// Files of the same name in the target are replaced and its other files stay. An error leaves
// behind what was already written, so cleaning up is the caller's task.
bool copyTree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

QString applicationFolder()
{
    if (const auto& folder = applicationFolderOverride())
        return *folder;
    return withoutTrailingSlash(QCoreApplication::applicationDirPath());
}

void setApplicationFolderForTests(const QString& folder)
{
    if (folder.isEmpty())
        applicationFolderOverride().reset();
    else
        applicationFolderOverride() = withoutTrailingSlash(folder);
}

QString GetEnvironmentDir(const QString& key)
{
    QString built;
    try {
        // The root is asked for before the key is looked at, so the seeding copy and its
        // message happen for every key that is not release-based.
        const bool releaseBased = key == u"RELEASE_DIR"_s || key == u"HELP_DIR"_s;
        built = releaseBased ? GetReleaseDir() : GetAppDataRootDir();
        built = deriveDir(key, built, applicationFolder());
        return withSlash(built);
    } catch (const VexaError&) {
        throw;
    } catch (...) {
        throw VexaError(kVexaErrorNumber, u"could not find application data folder:"_s + built);
    }
}

QString GetAppDataRootDir()
{
    QString& cache = processState().appDataRootCache;
    if (!cache.isEmpty())
        return cache;

    QString p = qEnvironmentVariable("APPDATA");
    if (p.isEmpty())
        p = GetSpecialFolder(kRoamingAppData);
    // Without any roaming folder the user's folder would land in the file-system root.
    if (p.isEmpty())
        throw VexaError(kVexaErrorNumber, u"could not find application data folder:"_s);
    p = withoutTrailingSlash(p);

    QString q = GetAppDataFolderName(p);
    QString r = p + u"/DEDAZOR"_s;
    bool ok = true;
    if (myDir(r).isEmpty()) {
        QString s = qEnvironmentVariable("ALLUSERSPROFILE");
        if (s.isEmpty()) {
            s = GetAllUsersAppData();
            q = u"/"_s;
        }
        const QString source = withoutTrailingSlash(s) + q + u"DEDAZOR"_s;
        if (!myDir(source).isEmpty()) {
            ok = CopyFolder(source, r);
            if (!ok)
                showMessage(u"Unable to create user profile copy"_s, processState().applicationTitle,
                    MsgIcon::None, MsgButtons::Ok);
        } else if (!QDir().mkpath(r)) {
            throw VexaError(kVexaErrorNumber, u"could not find application data folder:"_s + r);
        }
    }
    if (ok) {
        cache = r + u'/';
        return cache;
    }
    cache.clear();
    return {};
}

// Doubles as the test for an existing folder: empty text means that the path is missing or is no
// directory. A relative path is resolved against the current directory.
QString myDir(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isDir())
        return {};
    return QDir::cleanPath(info.absoluteFilePath());
}

// Reports each failure as false and lets no exception out.
bool CopyFolder(const QString& source, const QString& target)
{
    try {
        const fs::path from = toPath(source);
        const fs::path to = toPath(target);
        std::error_code ec;
        if (!fs::is_directory(from, ec))
            return false;
        // The link itself is examined, not what it points to, so even a dangling link counts as
        // something already there and is not taken for a free name.
        if (fs::exists(fs::symlink_status(to, ec))) // merge into what is there
            return copyTree(from, to);

        if (to.has_parent_path()) {
            fs::create_directories(to.parent_path(), ec);
            if (ec)
                return false;
        }
        // A new folder is filled under a temporary name and renamed when complete, so an
        // interrupted copy never leaves a half-filled folder that later runs take as whole.
        fs::path partial = to;
        // The temporary folder is a sibling of the target, which keeps the rename within one
        // parent folder; the random number keeps two running copies apart.
        partial += ".partial-" + std::to_string(QRandomGenerator::global()->generate());
        if (!copyTree(from, partial)) {
            fs::remove_all(partial, ec);
            return false;
        }
        fs::rename(partial, to, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove_all(partial, ignored);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

QString GetReleaseDir()
{
    return withSlash(applicationFolder());
}

// For "/opt/vexa/bin" this is "/opt/Release", or empty text when that is no folder.
QString GetReleaseFolder()
{
    // The Release folder inside the grandparent of the application folder.
    return myDir(QDir::cleanPath(applicationFolder() + u"/../../Release"_s));
}

// The last path segment, trimmed of blanks and set between slashes: "/home/ann/share" gives
// "/share/".
QString GetAppDataFolderName(const QString& appDataPath)
{
    QString segment = appDataPath.section(u'/', -1);
    while (segment.startsWith(u' '))
        segment.remove(0, 1);
    while (segment.endsWith(u' '))
        segment.chop(1);
    if (segment.isEmpty())
        return u"/Application Data/"_s;
    return u'/' + segment + u'/';
}

QString GetSpecialFolder(int folder)
{
    if (folder != kRoamingAppData)
        return {};
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && xdg.startsWith(u'/'))
        return xdg;
    const QString home = homeFolder();
    if (home.isEmpty())
        return {};
    return withoutTrailingSlash(home) + u"/.local/share"_s;
}

// Puts "All Users" in place of the login name in the roaming folder. For the login "ann",
// "/home/ann.corp/share" first loses ".corp" and then becomes "/home/All Users/share". Both texts
// are lowered so that the name is found whatever its case.
QString GetAllUsersAppData()
{
    QString a = GetSpecialFolder(kRoamingAppData).toLower();
    const QString u = GetLoginName().toLower();
    // An empty search text would match at every position, and the replacement below would scatter
    // "All Users" through the path.
    if (u.isEmpty())
        return a;
    const qsizetype pos = a.indexOf(u);
    if (pos >= 0) {
        // Strip what follows the login name inside its folder name (a domain suffix).
        const qsizetype n = pos + u.size();
        while (n < a.size() && a.at(n) != u'/')
            a.remove(n, 1);
    }
    a.replace(u, u"All Users"_s);
    return a;
}

// The effective user's password entry wins over the environment; USER and then LOGNAME serve only
// when it gives no name.
QString GetLoginName()
{
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("LOGNAME") : user;
}

// Keeps the separator: "/opt/vexa/bin" gives "/opt/vexa/". A path that already ends in "/" comes
// back unchanged, so pass it without one to go up a level.
QString GetParentDir(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

} // namespace vexa::modEnvironment

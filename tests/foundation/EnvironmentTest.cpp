#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/modEnvironment.h"
#include "support/FakeSeams.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::modEnvironment;
using namespace Qt::StringLiterals;

namespace {

// A sandbox with an installed program at <tmp>/inst/opt/vexa/bin and every variable the
// module reads set or unset by the test.
class EnvironmentTest : public ::testing::Test {
protected:
    // The application folder is set here, before a test body runs, so that the program folder is
    // the sandbox's bin folder and not that of the test executable. The initialiser uses tmp,
    // which works only because tmp is declared before app.
    EnvironmentTest()
        : app(tmp.mkdir(u"inst/opt/vexa/bin"_s))
    {
        setApplicationFolderForTests(app);
    }
    // Clears the process-wide folder override, which would otherwise point later tests at a
    // sandbox that is gone.
    ~EnvironmentTest() override { setApplicationFolderForTests({}); }

    QString userRoaming() const { return tmp.file(u"home/alice/.config/roaming"_s); }
    QString allUsers() const { return tmp.file(u"allusers"_s); }

    test::SeamFixture seams;
    test::TempDir tmp;
    QString app;
    // These four start out unset so that the environment of the machine running the tests cannot
    // decide a result. A test that needs a value declares its own ScopedEnv on top.
    test::ScopedEnv appData{"APPDATA", std::nullopt};
    test::ScopedEnv allUsersProfile{"ALLUSERSPROFILE", std::nullopt};
    test::ScopedEnv resourceHome{"VELM_CLIENT_RESOURCE_HOME", std::nullopt};
    test::ScopedEnv xdgDataHome{"XDG_DATA_HOME", std::nullopt};
};

// Hidden entries are included so that a temporary folder with a leading dot, left behind by a
// copy, would be noticed.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

TEST_F(EnvironmentTest, EveryKeyOfTheTableWithTheUsersFolderPresent)
{
    const QString roaming = userRoaming();
    tmp.mkdir(u"home/alice/.config/roaming/DEDAZOR"_s);
    tmp.write(u"allusers/roaming/DEDAZOR/seed.txt"_s, "seed");
    const test::ScopedEnv a("APPDATA", roaming);
    const test::ScopedEnv b("ALLUSERSPROFILE", allUsers());
    const test::ScopedEnv c("VELM_CLIENT_RESOURCE_HOME", tmp.file(u"client"_s));
    const QString root = roaming + u"/DEDAZOR/"_s;
    const QString inst = tmp.file(u"inst/opt/vexa"_s);

    struct Case {
        QString key;
        QString expected;
    };
    const Case cases[] = {
        {u"RELEASE_DIR"_s, app + u'/'},
        {u"APP_PATH"_s, app + u'/'},
        {u"HELP_DIR"_s, app + u"/help/"_s},
        {u"APP_DATA_ROOT_DIR"_s, root},
        {u"CACHE_DIR"_s, root + u"cache/"_s},
        {u"CONFIG_DIR"_s, root + u"config/"_s},
        {u"DOWNLOAD_DIR"_s, tmp.file(u"client/config/download/"_s)},
        {u"ADDINS_DIR"_s, root + u"config/addins/"_s},
        {u"SETTINGS_DIR"_s, root + u"config/settings/"_s},
        {u"REPORTS_DIR"_s, root + u"config/reports/"_s},
        {u"CONNECTIONS_DIR"_s, root + u"connections/"_s},
        {u"TEMP_DIR"_s, root + u"temp/"_s},
        {u"VEXA_EXPORT_TEMP_DIR"_s, root + u"Addin Modules/Parcel Studio/Export/Temp/"_s},
        {u"VEXA_EXPORT_DIR"_s, root + u"Addin Modules/Parcel Studio/Export/"_s},
        {u"VEXA_IMPORT_DIR"_s, root + u"Addin Modules/Parcel Studio/Import/"_s},
        {u"VEXA_HELP_DIR"_s, inst + u"/share/vexaexport/help/"_s},
        {u"vexa_export_dir"_s, u"/"_s}, // keys are case-sensitive
        {u"NO_SUCH_KEY"_s, u"/"_s},
    };
    for (const Case& k : cases)
        EXPECT_EQ(GetEnvironmentDir(k.key), k.expected) << k.key.toStdString();

    EXPECT_TRUE(entriesOf(roaming + u"/DEDAZOR"_s).isEmpty()) << "no seeding copy when the folder exists";
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST_F(EnvironmentTest, VariablesEndingInASlashGiveNoDoubleSeparators)
{
    tmp.mkdir(u"roam/DEDAZOR"_s);
    // Both variables end in a slash here, and the module appends paths that begin with a folder
    // separator; roam/ must give roam/DEDAZOR/config/ and not roam//DEDAZOR/config/.
    const test::ScopedEnv a("APPDATA", tmp.file(u"roam/"_s));
    const test::ScopedEnv c("VELM_CLIENT_RESOURCE_HOME", tmp.file(u"client/"_s));

    EXPECT_EQ(GetEnvironmentDir(u"CONFIG_DIR"_s), tmp.file(u"roam/DEDAZOR/config/"_s));
    EXPECT_EQ(GetEnvironmentDir(u"DOWNLOAD_DIR"_s), tmp.file(u"client/config/download/"_s));
}

TEST_F(EnvironmentTest, MissingResourceHomeGivesTheRootRelativeDownloadFolder)
{
    tmp.mkdir(u"roam/DEDAZOR"_s);
    const test::ScopedEnv a("APPDATA", tmp.file(u"roam"_s));
    // The unset variable counts as an empty prefix, so only the fixed part of the path is left,
    // starting at the file system root.
    EXPECT_EQ(GetEnvironmentDir(u"DOWNLOAD_DIR"_s), u"/config/download/"_s);
}

TEST_F(EnvironmentTest, FirstCallSeedsTheUsersFolderFromTheAllUsersOneThenTheCacheAnswers)
{
    const QString roaming = userRoaming();
    // The all-users folder mirrors the last segment of the user's roaming folder.
    tmp.write(u"allusers/roaming/DEDAZOR/Addin Modules/Parcel Studio/Export/VexaExportResources.xml"_s,
        "<RESOURCES/>");
    // A second file in another subfolder shows that the whole DEDAZOR tree is copied, not just the
    // folder the key asks for.
    tmp.write(u"allusers/roaming/DEDAZOR/config/settings.xml"_s, "<s/>");
    const test::ScopedEnv a("APPDATA", roaming);
    const test::ScopedEnv b("ALLUSERSPROFILE", allUsers());

    const QString expected = roaming + u"/DEDAZOR/Addin Modules/Parcel Studio/Export/"_s;
    // This first call does the copying as a side effect of answering; the checks below look at
    // what it left on disk and in the process state.
    EXPECT_EQ(GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s), expected);
    EXPECT_EQ(test::readAll(expected + u"VexaExportResources.xml"_s), QByteArray("<RESOURCES/>"));
    EXPECT_EQ(test::readAll(roaming + u"/DEDAZOR/config/settings.xml"_s), QByteArray("<s/>"));
    EXPECT_EQ(entriesOf(roaming), QStringList{u"DEDAZOR"_s}) << "no temporary folder left behind";
    EXPECT_EQ(processState().appDataRootCache, roaming + u"/DEDAZOR/"_s);
    EXPECT_TRUE(seams.box->shown.empty());

    // The cached root is answered without looking at the file system or the variables.
    ASSERT_TRUE(QDir(roaming + u"/DEDAZOR"_s).removeRecursively());
    const test::ScopedEnv moved("APPDATA", tmp.file(u"elsewhere"_s));
    EXPECT_EQ(GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s), expected);
    // The answer came from the cache, so the deleted folder must not have been seeded again.
    EXPECT_FALSE(QFileInfo::exists(roaming + u"/DEDAZOR"_s));
}

namespace {

// The program's error for every export folder, and nothing written beside the program.
void expectNoExportFolder(const QString& key, const QString& app)
{
    try {
        const QString folder = GetEnvironmentDir(key);
        ADD_FAILURE() << key.toStdString() << " gave " << folder.toStdString();
    } catch (const VexaError& e) {
        EXPECT_EQ(e.number, kVexaErrorNumber);
        EXPECT_TRUE(e.description.startsWith(u"could not find application data folder:"_s))
            << e.description.toStdString();
    }
    EXPECT_TRUE(entriesOf(app).isEmpty());
}

} // namespace

TEST_F(EnvironmentTest, FailedSeedingCopyShowsTheMessageOnEveryCallAndGivesNoExportFolder)
{
    const QString roaming = userRoaming();
    tmp.write(u"allusers/roaming/DEDAZOR/a.txt"_s, "a");
    // A file where the user's folder should be makes the copy fail.
    tmp.write(u"home/alice/.config/roaming/DEDAZOR"_s, "in the way");
    const test::ScopedEnv a("APPDATA", roaming);
    const test::ScopedEnv b("ALLUSERSPROFILE", allUsers());
    processState().applicationTitle = u"Parcel Export"_s;

    expectNoExportFolder(u"VEXA_EXPORT_DIR"_s, app);
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_EQ(seams.box->shown[0].text, u"Unable to create user profile copy"_s);
    EXPECT_EQ(seams.box->shown[0].title, u"Parcel Export"_s);
    EXPECT_EQ(seams.box->shown[0].icon, MsgIcon::None);
    EXPECT_EQ(seams.box->shown[0].buttons, MsgButtons::Ok);

    expectNoExportFolder(u"VEXA_EXPORT_TEMP_DIR"_s, app);
    expectNoExportFolder(u"VEXA_IMPORT_DIR"_s, app);
    EXPECT_EQ(seams.box->shown.size(), 3u) << "the root is not cached after a failure";
    EXPECT_TRUE(processState().appDataRootCache.isEmpty());
    EXPECT_EQ(test::readAll(roaming + u"/DEDAZOR"_s), QByteArray("in the way"));
    EXPECT_EQ(entriesOf(roaming), QStringList{u"DEDAZOR"_s});

    // Every key but the release-based ones asks for the root, so CACHE_DIR shows it too.
    EXPECT_EQ(GetEnvironmentDir(u"CACHE_DIR"_s), u"cache/"_s);
    EXPECT_EQ(GetEnvironmentDir(u"RELEASE_DIR"_s), app + u'/');
    EXPECT_EQ(seams.box->shown.size(), 4u);
}

TEST_F(EnvironmentTest, WithoutEitherFolderTheUsersFolderIsCreatedNotOneNearTheProgram)
{
    // A fresh home: not even the roaming folder exists yet.
    const test::ScopedEnv a("APPDATA", userRoaming());
    const test::ScopedEnv b("ALLUSERSPROFILE", allUsers());
    // A Release folder in the program's grandparent is not taken either.
    tmp.mkdir(u"inst/opt/Release"_s);

    const QString root = userRoaming() + u"/DEDAZOR/"_s;
    EXPECT_EQ(GetAppDataRootDir(), root);
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s), root + u"Addin Modules/Parcel Studio/Export/"_s);
    EXPECT_EQ(
        GetEnvironmentDir(u"VEXA_EXPORT_TEMP_DIR"_s), root + u"Addin Modules/Parcel Studio/Export/Temp/"_s);
    EXPECT_EQ(GetEnvironmentDir(u"CACHE_DIR"_s), root + u"cache/"_s);
    EXPECT_TRUE(entriesOf(app).isEmpty());
    EXPECT_TRUE(entriesOf(tmp.file(u"inst/opt/Release"_s)).isEmpty());
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST_F(EnvironmentTest, AUsersFolderThatCannotBeCreatedIsNamedInTheError)
{
    tmp.write(u"blocked"_s, "a file, not a folder");
    const test::ScopedEnv a("APPDATA", tmp.file(u"blocked/roaming"_s));
    const test::ScopedEnv b("ALLUSERSPROFILE", allUsers());

    try {
        GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s);
        FAIL() << "expected the program's error";
    } catch (const VexaError& e) {
        EXPECT_EQ(e.number, kVexaErrorNumber);
        EXPECT_EQ(e.description,
            u"could not find application data folder:"_s + tmp.file(u"blocked/roaming/DEDAZOR"_s));
    }
    EXPECT_TRUE(processState().appDataRootCache.isEmpty());
    EXPECT_TRUE(entriesOf(app).isEmpty());
}

TEST_F(EnvironmentTest, WithoutAppDataTheRoamingFolderIsTheXdgDataHomeOrTheHomesLocalShare)
{
    tmp.mkdir(u"xdg/DEDAZOR"_s);
    tmp.mkdir(u"home/bob/.local/share/DEDAZOR"_s);
    {
        const test::ScopedEnv x("XDG_DATA_HOME", tmp.file(u"xdg"_s));
        EXPECT_EQ(GetEnvironmentDir(u"APP_DATA_ROOT_DIR"_s), tmp.file(u"xdg/DEDAZOR/"_s));
    }
    // The first block left its root in the process state. Without the reset, the second block
    // would get the xdg folder back and never look at HOME.
    resetProcessState();
    {
        // A relative XDG_DATA_HOME is ignored, as the base-directory rules say.
        const test::ScopedEnv x("XDG_DATA_HOME", u"relative/data"_s);
        const test::ScopedEnv h("HOME", tmp.file(u"home/bob"_s));
        EXPECT_EQ(GetEnvironmentDir(u"APP_DATA_ROOT_DIR"_s), tmp.file(u"home/bob/.local/share/DEDAZOR/"_s));
    }
}

TEST_F(EnvironmentTest, NoRoamingFolderAtAllRaisesTheProgramsError)
{
    // APPDATA and XDG_DATA_HOME are unset by the fixture, so an empty HOME removes the last source
    // for a roaming folder.
    const test::ScopedEnv h("HOME", u""_s);
    try {
        GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s);
        FAIL() << "expected the program's error";
    } catch (const VexaError& e) {
        EXPECT_EQ(e.number, kVexaErrorNumber);
        EXPECT_EQ(e.description, u"could not find application data folder:"_s);
    }
    // The release folder comes from the program folder alone, so it is still answered where the
    // root raises an error.
    EXPECT_EQ(GetEnvironmentDir(u"RELEASE_DIR"_s), app + u'/');
}

TEST_F(EnvironmentTest, WithoutAllUsersProfileTheAllUsersFolderIsDerivedFromTheLoginName)
{
    // Lower-cased because the module's derived path is lower-case as well. The login name is
    // needed to build a profile path the module will recognise.
    const QString login = GetLoginName().toLower();
    ASSERT_FALSE(login.isEmpty());
    {
        // The suffix after the login name inside its folder name is dropped.
        const test::ScopedEnv x("XDG_DATA_HOME", u"/home/"_s + login + u".corp/.local/share"_s);
        // For a login of alice, /home/alice.corp/.local/share becomes /home/All
        // Users/.local/share: the whole segment is replaced, not just the name in it.
        EXPECT_EQ(GetAllUsersAppData(), u"/home/All Users/.local/share"_s);
    }

    // The derived path is lower-cased, so the sandbox needs a lower-case path.
    const QString base = QDir::cleanPath(tmp.path()).toLower() == QDir::cleanPath(tmp.path())
        ? tmp.path()
        : u"/tmp/vexa-env-"_s + QString::number(QCoreApplication::applicationPid());
    // Removes the fallback folder under /tmp on every way out of the test, a skip or a failed
    // assertion included. An empty path means that the base is the sandbox, which this struct must
    // leave alone.
    struct RemoveOwnBase {
        QString path;
        ~RemoveOwnBase()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } cleanup{base == tmp.path() ? QString() : base};
    // The name would then occur before the profile folder too, and the replacement could hit the
    // wrong segment. With a login of tmp, for example, the /tmp at the start would match first.
    if (base.contains(login))
        GTEST_SKIP() << "the sandbox path holds the login name";
    const QString profile = base + u"/home/"_s + login + u".corp/.local/share"_s;
    const QString seeded = base + u"/home/All Users/.local/share/DEDAZOR"_s;
    ASSERT_TRUE(QDir().mkpath(seeded));
    QFile f(seeded + u"/marker.txt"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("m");
    // Closing writes out the buffered byte; the copy below reads the file from disk and would
    // otherwise find it empty.
    f.close();
    const test::ScopedEnv x("XDG_DATA_HOME", profile);

    // The user's folder did not exist before, so getting it as the root means that the copy from
    // the derived All Users folder was made.
    EXPECT_EQ(GetEnvironmentDir(u"APP_DATA_ROOT_DIR"_s), profile + u"/DEDAZOR/"_s);
    EXPECT_EQ(test::readAll(profile + u"/DEDAZOR/marker.txt"_s), QByteArray("m"));
}

TEST(EnvironmentHelpersTest, FolderNameParentAndMyDir)
{
    struct NameCase {
        QString path;
        QString expected;
    };
    // The last segment is trimmed and put between slashes. When nothing is left of it, as with two
    // blanks or an empty path, the name Application Data takes its place.
    const NameCase names[] = {
        {u"/home/alice/.local/share"_s, u"/share/"_s},
        {u"/srv/ Application Data "_s, u"/Application Data/"_s},
        {u"/srv/  "_s, u"/Application Data/"_s},
        {u""_s, u"/Application Data/"_s},
        {u"roaming"_s, u"/roaming/"_s},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(GetAppDataFolderName(c.path), c.expected) << c.path.toStdString();

    // The parent keeps its trailing slash, so a name can be appended directly. A path without a
    // slash has no parent and gives an empty string.
    EXPECT_EQ(GetParentDir(u"/opt/vexa/bin"_s), u"/opt/vexa/"_s);
    EXPECT_EQ(GetParentDir(u"bin"_s), u""_s);

    const test::TempDir tmp;
    tmp.write(u"f.txt"_s, "x");
    tmp.mkdir(u"a/b"_s);
    // An existing folder comes back in cleaned form, with the .. resolved and the trailing slash
    // gone. A file, a missing path and an empty path all give an empty string, so the result also
    // tells whether the folder exists.
    EXPECT_EQ(myDir(tmp.file(u"a/b/../b/"_s)), tmp.file(u"a/b"_s));
    EXPECT_EQ(myDir(tmp.file(u"f.txt"_s)), u""_s);
    EXPECT_EQ(myDir(tmp.file(u"missing"_s)), u""_s);
    EXPECT_EQ(myDir(u""_s), u""_s);
}

TEST(EnvironmentHelpersTest, CopyFolderMergesIntoAnExistingFolderAndReportsFailures)
{
    const test::TempDir tmp;
    tmp.write(u"src/one.txt"_s, "new one");
    tmp.write(u"src/sub/two.txt"_s, "two");
    tmp.write(u"dst/one.txt"_s, "old one");
    tmp.write(u"dst/keep.txt"_s, "keep");

    // The two folders are merged: one.txt is in both and is overwritten, two.txt arrives with its
    // subfolder, and keep.txt is only in the target and survives.
    EXPECT_TRUE(CopyFolder(tmp.file(u"src"_s), tmp.file(u"dst"_s)));
    EXPECT_EQ(test::readAll(tmp.file(u"dst/one.txt"_s)), QByteArray("new one"));
    EXPECT_EQ(test::readAll(tmp.file(u"dst/sub/two.txt"_s)), QByteArray("two"));
    EXPECT_EQ(test::readAll(tmp.file(u"dst/keep.txt"_s)), QByteArray("keep"));

    // None of new, deep and copy exists yet, so the copy has to create the missing parents as
    // well.
    EXPECT_TRUE(CopyFolder(tmp.file(u"src"_s), tmp.file(u"new/deep/copy"_s)));
    EXPECT_EQ(test::readAll(tmp.file(u"new/deep/copy/sub/two.txt"_s)), QByteArray("two"));

    EXPECT_FALSE(CopyFolder(tmp.file(u"missing"_s), tmp.file(u"x"_s)));
    // A missing source must be noticed before the target is created, or an empty folder would be
    // left behind.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(u"x"_s)));
}

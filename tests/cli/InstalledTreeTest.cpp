// The program as it is installed: by "cmake --install" into a throwaway prefix, and from
// the Debian packages that tools/package builds, unpacked with "dpkg -x". Each tree has to
// run from its own FHS folders, never from the source or the build tree.
#include "foundation/ProcessState.h"
#include "foundation/modEnvironment.h"
#include "support/RowName.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

// An exitCode of -1 stands for every run without a usable status: one that timed out, one that
// could not be started and one that crashed. Comparing it with 0 therefore fails in all three
// cases.
struct Ran {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// With an empty env the process inherits the environment of the test itself. A filled one, such as
// freshHome builds, replaces it whole instead of adding to it.
Ran run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {})
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    Ran result;
    // waitForFinished also answers false for a program that could not be started, so a missing
    // program ends here too, at once, and not after the two minutes.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits until the killed process is gone, so that the QProcess is not destroyed while its
        // program still runs.
        process.waitForFinished();
        result.err = "did not finish";
        return result;
    }
    // After a crash QProcess has no meaningful exit code, so the exit status has to be asked
    // first.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Built from nothing and not from the system environment, so no XDG_DATA_HOME, APPDATA or display
// of the person running the tests leaks in. The data home then falls back to .local/share below
// the given home, which is where the tests look.
QProcessEnvironment freshHome(const QString& home)
{
    QProcessEnvironment env;
    env.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    env.insert(u"HOME"_s, home);
    env.insert(u"LANG"_s, u"C.UTF-8"_s);
    return env;
}

// Makes the tree below root/usr and answers its prefix, or a reason to skip.
struct TreeCase {
    const char* name;
    // Answers the prefix. If a needed tool or package is missing, it sets skip to the reason and
    // answers an empty prefix; a tool that runs and fails is recorded as a test failure instead.
    QString (*make)(const QString& root, QString& skip);
    const char* manSuffix; // the Debian tools compress manual pages
};

QString cmakeInstall(const QString& root, QString& skip)
{
    const QString cmake = QStandardPaths::findExecutable(u"cmake"_s);
    if (cmake.isEmpty()) {
        skip = u"cmake is not on PATH"_s;
        return {};
    }
    // The prefix given here overrides the configured one, so the build tree can be installed into
    // a throwaway folder without being configured again.
    const Ran install
        = run(cmake, {u"--install"_s, QStringLiteral(VEXA_BINARY_DIR), u"--prefix"_s, root + u"/usr"_s});
    // ASSERT_EQ returns without a value and cannot stand in a function that answers a QString. The
    // failure is only recorded here, and SetUp stops on it through HasFailure.
    EXPECT_EQ(install.exitCode, 0) << install.err.toStdString();
    return root + u"/usr"_s;
}

// Only extracts the files: "dpkg -x" runs no maintainer scripts and does not touch the package
// database, so no root rights are needed.
QString unpackDebs(const QString& root, QString& skip)
{
    const QString dpkg = QStandardPaths::findExecutable(u"dpkg"_s);
    const QDir folder(QStringLiteral(VEXA_BINARY_DIR "/deb"));
    // The debug symbols (the -dbgsym packages) are not part of the installed tree.
    const QStringList debs
        = folder.entryList({u"vexaexport_*.deb"_s, u"vexa-appserver_*.deb"_s}, QDir::Files);
    if (dpkg.isEmpty()) {
        skip = u"dpkg is missing"_s;
        return {};
    }
    // Both packages are required, because each test looks for both programs under one prefix. With
    // only one of them built, the case is skipped and does not fail on the missing half.
    if (debs.filter(u"vexaexport_"_s).isEmpty() || debs.filter(u"vexa-appserver_"_s).isEmpty()) {
        skip = u"no packages in "_s + folder.path() + u": tools/package builds them"_s;
        return {};
    }
    // All packages go into the same root, so their usr folders merge into one tree, as they would
    // on a real system.
    for (const QString& deb : debs) {
        const Ran unpack = run(dpkg, {u"-x"_s, folder.filePath(deb), root});
        EXPECT_EQ(unpack.exitCode, 0) << deb.toStdString() << ": " << unpack.err.toStdString();
    }
    return root + u"/usr"_s;
}

// The tree is made anew for each test, so a test may change its files, as the history window test
// does, without disturbing the others. The home is a folder of its own, so what the programs write
// there cannot be mistaken for part of the tree.
class InstalledTreeTest : public ::testing::TestWithParam<TreeCase> {
protected:
    void SetUp() override
    {
        QString skip;
        prefix = GetParam().make(root.path(), skip);
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        // Ends the test before its body runs if the install or the unpacking recorded a failure;
        // checks on a half-made tree would only bury the real reason.
        ASSERT_FALSE(HasFailure());
        program = prefix + u"/bin/vexaexport"_s;
    }
    // Hidden entries are listed too, so a dot file or a folder dropped beside the programs also
    // breaks the comparison with the two expected names.
    QStringList besideThePrograms() const
    {
        return QDir(prefix + u"/bin"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    test::TempDir root;
    test::TempDir home;
    QString prefix;
    QString program;
};

TEST_P(InstalledTreeTest, EveryFileStandsInItsFhsFolder)
{
    // Empty for the CMake tree, ".gz" for the packages: the page is looked for as vexaexport.1 in
    // one and as vexaexport.1.gz in the other.
    const QString man = QString::fromUtf8(GetParam().manSuffix);
    for (const QString& file :
        {u"bin/vexaexport"_s, u"bin/vexa-appserver"_s, u"share/vexaexport/help/webhelp.xml"_s,
            u"share/vexaexport/help/index.htm"_s, u"share/vexaexport/lang/en/VexaExportResources.xml"_s,
            u"share/vexaexport/lang/de/VexaExportResources.xml"_s,
            u"share/metainfo/org.vexa.VexaExport.metainfo.xml"_s,
            u"share/applications/org.vexa.VexaExport.desktop"_s,
            u"share/dbus-1/services/org.vexa.VexaExport.service"_s,
            u"share/icons/hicolor/scalable/apps/vexaexport.svg"_s, u"share/man/man1/vexaexport.1"_s + man,
            u"share/man/man1/vexa-appserver.1"_s + man})
        EXPECT_TRUE(QFileInfo(prefix + u'/' + file).isFile()) << file.toStdString();
    // The loop above finds what is missing; this finds what is too much, such as an etc or lib
    // folder at the top of the prefix.
    EXPECT_EQ(
        QDir(prefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{u"bin"_s, u"share"_s}));
    EXPECT_EQ(besideThePrograms(), (QStringList{u"vexa-appserver"_s, u"vexaexport"_s}));
    // The newlines on both sides make this match the whole line, so a build path before the
    // program name or a further argument would fail.
    EXPECT_TRUE(test::readAll(prefix + u"/share/applications/org.vexa.VexaExport.desktop"_s)
                    .contains("\nExec=vexaexport --history\n"));
}

TEST_P(InstalledTreeTest, ProgramsStartAndTheHistoryPrintsFromAFreshHome)
{
    const Ran version = run(program, {u"--version"_s}, freshHome(home.path()));
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, "vexaexport 1.0.0\n");
    // Runs in the environment of the test, since printing the usage is all that is asked of the
    // server here.
    const Ran server = run(prefix + u"/bin/vexa-appserver"_s, {u"--help"_s});
    EXPECT_EQ(server.exitCode, 0);
    EXPECT_TRUE(server.out.startsWith("Usage: vexa-appserver")) << server.out.toStdString();

    const Ran history = run(program, {u"--history"_s, u"--format=json"_s}, freshHome(home.path()));
    EXPECT_EQ(history.exitCode, 0) << history.err.toStdString();
    const QJsonDocument printed = QJsonDocument::fromJson(history.out);
    // Text that is no JSON gives a null document, for which isArray is false, so broken output
    // does not pass as an empty history.
    EXPECT_TRUE(printed.isArray() && printed.array().isEmpty()) << history.out.toStdString();
    EXPECT_TRUE(QFileInfo(home.file(u".local/share/DEDAZOR"_s)).isDir());
    EXPECT_EQ(besideThePrograms(), (QStringList{u"vexa-appserver"_s, u"vexaexport"_s}));
}

TEST_P(InstalledTreeTest, TheHistoryWindowSeedsTheExportFolderFromTheInstalledTexts)
{
    // Marked, so the copy shows it came from this tree and not from the source tree.
    const QString installed = prefix + u"/share/vexaexport/lang/en/VexaExportResources.xml"_s;
    // Adds the owner's write permission, so the append below also opens where the file was
    // installed read-only.
    QFile::setPermissions(installed, QFile::permissions(installed) | QFile::WriteOwner);
    QFile file(installed);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("<!-- this tree -->\n");
    // Closing writes the mark to disk before the program starts; otherwise it could copy the file
    // without it.
    file.close();

    QProcessEnvironment env = freshHome(home.path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess window;
    window.setProcessEnvironment(env);
    // Returns without waiting for the end, because the window is meant to stay open; the test
    // polls for the file it leaves.
    window.start(program, {u"--history"_s});
    const QString seeded
        = home.file(u".local/share/DEDAZOR/Addin Modules/Parcel Studio/Export/VexaExportResources.xml"_s);
    // Equal sizes mean that the copy is complete, while mere existence could catch it half
    // written. A missing file counts as size 0, and a copy from an unmarked file would stay 19
    // bytes short until the time runs out.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(seeded).size() == QFileInfo(installed).size(), 20000);
    EXPECT_EQ(test::readAll(seeded), test::readAll(installed));
    EXPECT_EQ(window.state(), QProcess::Running) << "the window stays open";
    window.terminate();
    // Gives the program up to five seconds to end, so its shutdown is normally included in the
    // look at the bin folder that follows.
    window.waitForFinished(5000);
    EXPECT_EQ(besideThePrograms(), (QStringList{u"vexa-appserver"_s, u"vexaexport"_s}));
}

// Looks the folder up inside the test process, with the bin folder of the tree set as the
// application folder. The result must lie under share of the same prefix, so the lookup has to
// climb from bin to its parent.
TEST_P(InstalledTreeTest, TheHelpIsFoundFromTheProgramsPrefix)
{
    test::TempDir data;
    data.mkdir(u"DEDAZOR"_s);
    const test::ScopedEnv appData("APPDATA", data.path());
    // The reset and the folder override are paired with the two calls after the lookup, so neither
    // earlier tests nor later ones share state with this one.
    resetProcessState();
    modEnvironment::setApplicationFolderForTests(prefix + u"/bin"_s);
    const QString help = modEnvironment::GetEnvironmentDir(u"VEXA_HELP_DIR"_s);
    modEnvironment::setApplicationFolderForTests({});
    resetProcessState();
    EXPECT_EQ(help, prefix + u"/share/vexaexport/help/"_s);
    EXPECT_TRUE(QFileInfo(help + u"webhelp.xml"_s).isFile());
}

INSTANTIATE_TEST_SUITE_P(Trees, InstalledTreeTest,
    ::testing::Values(
        TreeCase{"CmakeInstall", cmakeInstall, ""}, TreeCase{"DebianPackages", unpackDebs, ".gz"}),
    test::RowName());

} // namespace
} // namespace vexa

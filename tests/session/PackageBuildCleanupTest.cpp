/*
 * Runs the session's removal of the temporary package folder against real folders, links and
 * read-only files, and checks both what goes and what stays. Setup places marker files in a folder
 * outside the export directory and clears the temporary folder, so each test starts without one
 * and builds its own layout. The tests then call the removal, or a whole build, and look at the
 * disk; a marker that vanished means a link was followed.
 */
#include "PackageBuildFixture.h"

#include "foundation/ProcessState.h"

#include <QFile>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

class PackageBuildCleanupTest : public PackageBuildFixture {
protected:
    void SetUp() override
    {
        open();
        exportDir = fixture.exportDir();
        outside = fixture.dir.mkdir(u"outside"_s);
        // One marker for each way out: a linked "temp" would lead to
        // outside/ExportedPackage/keep.txt, a linked package folder to outside/keep.txt.
        fixture.dir.write(u"outside/ExportedPackage/keep.txt"_s, "the user's");
        fixture.dir.write(u"outside/keep.txt"_s, "the user's");
        // Removes "temp" when it is a link or a file; a real folder is left to the recursive
        // removal below.
        QFile::remove(exportDir + u"temp"_s);
        QDir(exportDir + u"temp"_s).removeRecursively();
    }

    void write(const QString& relative, const QByteArray& content = "x") const
    {
        const QString path = exportDir + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed assertion returns from this helper only, so the calling test still goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }

    QString exportDir;
    QString outside;
};

} // namespace

TEST_F(PackageBuildCleanupTest, ThePackageFolderGoesWithWhatIsInItReadOnlyPartsIncluded)
{
    write(u"temp/ExportedPackage/Export.xml"_s);
    write(u"temp/ExportedPackage/sub/locked.bin"_s);
    write(u"temp/beside.txt"_s);
    write(u"Recipients.xml"_s);
    QFile::setPermissions(exportDir + u"temp/ExportedPackage/sub/locked.bin"_s, QFile::ReadOwner);
    // Without write permission on the folder, POSIX systems refuse to delete its entries, whatever
    // the mode of the file itself.
    QFile::setPermissions(exportDir + u"temp/ExportedPackage/sub"_s, QFile::ReadOwner | QFile::ExeOwner);

    session->DeleteTempPackageFolder();

    EXPECT_FALSE(QFileInfo::exists(packageFolder()));
    EXPECT_TRUE(QFileInfo(exportDir + u"temp/beside.txt"_s).isFile());
    EXPECT_TRUE(QFileInfo(exportDir + u"Recipients.xml"_s).isFile());
}

TEST_F(PackageBuildCleanupTest, NothingOutsideTheExportDirectoryIsRemovedWhateverTheFoldersLeadTo)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QStringList kept; // absolute paths
        QStringList gone;
    };
    // The last case needs a file system that tells "Temp" from "temp".
    const Case cases[] = {
        {"temp is a link to another folder", [&] { QFile::link(outside, exportDir + u"temp"_s); },
            {outside + u"/ExportedPackage/keep.txt"_s, exportDir + u"temp"_s}, {}},
        {"the package folder is a link to another folder",
            [&] {
                QDir().mkpath(exportDir + u"temp"_s);
                QFile::link(outside, exportDir + u"temp/ExportedPackage"_s);
            },
            {outside + u"/keep.txt"_s}, {exportDir + u"temp/ExportedPackage"_s}},
        {"the package folder's name is a file", [&] { write(u"temp/ExportedPackage"_s, "a file"); },
            {exportDir + u"temp/ExportedPackage"_s}, {}},
        {"the other temporary folder key's folder is not the package folder",
            [&] { write(u"Temp/ExportedPackage/keep.txt"_s); },
            {exportDir + u"Temp/ExportedPackage/keep.txt"_s}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Links go before the recursive removal. With "temp" still linked from the first case,
        // this path is the outside folder, which a file removal can't delete; the next line then
        // drops the link itself.
        QFile::remove(exportDir + u"temp/ExportedPackage"_s);
        QFile::remove(exportDir + u"temp"_s);
        QDir(exportDir + u"temp"_s).removeRecursively();
        QDir(exportDir + u"Temp"_s).removeRecursively();
        c.arrange();

        session->DeleteTempPackageFolder();

        // exists() follows a link to its target, so isSymLink() is needed to count a dangling link
        // as present.
        for (const QString& path : c.kept)
            EXPECT_TRUE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << path.toStdString();
        for (const QString& path : c.gone)
            EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << path.toStdString();
        EXPECT_TRUE(QFileInfo(outside + u"/keep.txt"_s).isFile());
        EXPECT_TRUE(QFileInfo(outside + u"/ExportedPackage/keep.txt"_s).isFile());
        EXPECT_TRUE(QFileInfo(exportDir).isDir());
    }
}

TEST_F(PackageBuildCleanupTest, AnApplicationDataPathWithDetoursStillNamesOnlyThePackageFolder)
{
    write(u"temp/ExportedPackage/Export.xml"_s);
    write(u"temp/beside.txt"_s);
    // The same folder reached through "sub/.." segments.
    QDir().mkpath(fixture.appDataFolder() + u"/sub"_s);
    ScopedEnv detour("APPDATA", fixture.appDataFolder() + u"/sub/../sub/.."_s);
    // Emptied after the variable changes, so that a root cached earlier can't hide the detour, and
    // again at the end so that the detour doesn't outlast this test.
    processState().appDataRootCache.clear();

    session->DeleteTempPackageFolder();

    EXPECT_FALSE(QFileInfo::exists(packageFolder()));
    EXPECT_TRUE(QFileInfo(exportDir + u"temp/beside.txt"_s).isFile());
    processState().appDataRootCache.clear();
}

TEST_F(PackageBuildCleanupTest, ABuildDoesNotFillAPackageFolderThatLeadsOutOfTheExportDirectory)
{
    // Only the parent is a link here: temp/ExportedPackage itself resolves to an ordinary,
    // existing folder outside.
    QFile::link(outside, exportDir + u"temp"_s);
    deliverTo(delivery);

    EXPECT_EQ(build(u"Linked"_s), u"Error"_s);

    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
    EXPECT_TRUE(texts[0].endsWith(u"Occurred in: clsExport:GatherAllFiles"_s)) << texts[0].toStdString();
    // The marker alone means the build neither added files there nor emptied the folder first.
    EXPECT_EQ(QDir(outside + u"/ExportedPackage"_s).entryList(QDir::Files), QStringList{u"keep.txt"_s});
    EXPECT_TRUE(QDir(delivery).isEmpty());
}

/*
 * Checks which folders and files a package build leaves on disk. SetUp() opens the wizard, writes
 * marker files into a folder beside the export directory and frees the "temp" path; each test then
 * puts neighbours or a link there, names the delivery folder and runs build(). What counts is read
 * back from disk afterwards, since an "OK" alone does not show what the clean-up removed.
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
        fixture.dir.write(u"outside/ExportedPackage/keep.txt"_s, "the user's");
        fixture.dir.write(u"outside/keep.txt"_s, "the user's");
        // remove() takes away a file or link, removeRecursively() a real directory. The path must
        // be free, because QFile::link() does not replace what is already there.
        QFile::remove(exportDir + u"temp"_s);
        QDir(exportDir + u"temp"_s).removeRecursively();
    }

    void write(const QString& relative, const QByteArray& content = "x") const
    {
        const QString path = exportDir + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }

    QString exportDir;
    QString outside;
};

} // namespace

TEST_F(PackageBuildCleanupTest, ARunRemovesItsOwnFolderReadOnlyPartsIncludedAndNoOtherRunsFolder)
{
    // What an older version or another run at the same time keeps there is not this run's.
    write(u"temp/ExportedPackage/Export.xml"_s, "an older version's");
    write(u"temp/ExportedPackage-999/Export.xml"_s, "another run's");
    write(u"temp/beside.txt"_s);
    const QString locked = attachFile(u"locked.txt"_s, "read-only attachment");
    QFile::setPermissions(locked, QFile::ReadOwner);
    session->AddAttachment(locked);
    deliverTo(delivery);

    EXPECT_EQ(build(u"Own"_s), u"OK"_s);

    // A folder of this run left behind would appear here as a third name.
    EXPECT_EQ(runFolders(), (QStringList{u"ExportedPackage"_s, u"ExportedPackage-999"_s}));
    EXPECT_EQ(readAll(exportDir + u"temp/ExportedPackage/Export.xml"_s), "an older version's");
    EXPECT_EQ(readAll(exportDir + u"temp/ExportedPackage-999/Export.xml"_s), "another run's");
    EXPECT_TRUE(QFileInfo(exportDir + u"temp/beside.txt"_s).isFile());
    EXPECT_TRUE(QFileInfo(delivery + u"/Own.zip"_s).isFile());
}

TEST_F(PackageBuildCleanupTest, AnApplicationDataPathWithDetoursStillRemovesOnlyTheRunsFolder)
{
    write(u"temp/beside.txt"_s);
    // The same folder reached through "sub/.." segments.
    QDir().mkpath(fixture.appDataFolder() + u"/sub"_s);
    // "sub" has to exist, since POSIX systems walk each segment on disk before ".." leads back.
    ScopedEnv detour("APPDATA", fixture.appDataFolder() + u"/sub/../sub/.."_s);
    // A root cached before the override would hide the detour from the build.
    processState().appDataRootCache.clear();
    deliverTo(delivery);

    EXPECT_EQ(build(u"Detour"_s), u"OK"_s);

    EXPECT_EQ(runFolders(), QStringList());
    EXPECT_TRUE(QFileInfo(exportDir + u"temp/beside.txt"_s).isFile());
    processState().appDataRootCache.clear();
}

TEST_F(PackageBuildCleanupTest, ABuildDoesNotFillAPackageFolderThatLeadsOutOfTheExportDirectory)
{
    // From here temp/ExportedPackage and outside/ExportedPackage are the same folder.
    QFile::link(outside, exportDir + u"temp"_s);
    deliverTo(delivery);

    EXPECT_EQ(build(u"Linked"_s), u"Error"_s);

    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
    EXPECT_TRUE(texts[0].endsWith(u"Occurred in: clsExport:GatherAllFiles"_s)) << texts[0].toStdString();
    // Nothing may have been added or deleted through the link.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList{u"ExportedPackage"_s, u"keep.txt"_s}));
    EXPECT_EQ(QDir(outside + u"/ExportedPackage"_s).entryList(QDir::Files), QStringList{u"keep.txt"_s});
    EXPECT_TRUE(QDir(delivery).isEmpty());
}

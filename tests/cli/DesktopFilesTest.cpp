// The menu entry and the AppStream metainfo pass the validators that software centres and
// lintian apply.
#include "support/RowName.h"
#include "support/TestUtil.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

// Runs external validators over two files of the source tree, then reads the same files for the
// entries that tie them together. A row gives the tool, its options and the file; the test looks
// the tool up, passes the file last and expects exit code 0. A row whose tool is not installed is
// skipped, while the final test needs no tool.
struct ValidatorCase {
    const char* name;
    const char* tool;
    std::vector<const char*> options;
    const char* file; // below the source tree
};

class DesktopFilesTest : public ::testing::TestWithParam<ValidatorCase> { };

TEST_P(DesktopFilesTest, ValidatesClean)
{
    const QString tool = QStandardPaths::findExecutable(QString::fromUtf8(GetParam().tool));
    if (tool.isEmpty())
        GTEST_SKIP() << GetParam().tool << " is not installed (tools/install-deps installs it)";
    QStringList arguments;
    for (const char* option : GetParam().options)
        arguments << QString::fromUtf8(option);
    arguments << QStringLiteral(VEXA_SOURCE_DIR "/") + QString::fromUtf8(GetParam().file);
    QProcess validator;
    // Joins both output channels, so the failure message below shows all that the tool printed.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(tool, arguments);
    // Also false when the tool cannot be started; the exit code would then mean nothing, so the
    // test stops here.
    ASSERT_TRUE(validator.waitForFinished(60000));
    EXPECT_EQ(validator.exitCode(), 0) << validator.readAll().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, DesktopFilesTest,
    ::testing::Values(ValidatorCase{"Metainfo", "appstreamcli", {"validate", "--no-net"},
                          "data/metainfo/org.vexa.VexaExport.metainfo.xml"},
        ValidatorCase{
            "DesktopEntry", "desktop-file-validate", {}, "data/desktop/org.vexa.VexaExport.desktop"}),
    test::RowName());

TEST(DesktopEntryTest, TheMetainfoLaunchesTheEntryAndTheEntryOpensTheHistory)
{
    const QByteArray metainfo
        = test::readAll(QStringLiteral(VEXA_SOURCE_DIR "/data/metainfo/org.vexa.VexaExport.metainfo.xml"));
    EXPECT_TRUE(
        metainfo.contains("<launchable type=\"desktop-id\">org.vexa.VexaExport.desktop</launchable>"));
    const QByteArray entry
        = test::readAll(QStringLiteral(VEXA_SOURCE_DIR "/data/desktop/org.vexa.VexaExport.desktop"));
    // The line breaks on both sides make this match the whole line: a further argument after
    // --history would fail.
    EXPECT_TRUE(entry.contains("\nExec=vexaexport --history\n"));
    EXPECT_FALSE(entry.contains("SELECTED") || entry.contains("COLLECTION"))
        << "only the host starts an export";
}

} // namespace
} // namespace vexa

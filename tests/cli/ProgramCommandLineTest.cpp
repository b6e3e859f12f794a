// The vexaexport program given a command line it refuses, and started in a fresh home.
#include "cli/CommandLine.h"
#include "support/RowName.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

// The program in the build tree, not an installed one; these tests need no install step.
QString program()
{
    return QStringLiteral(VEXA_BINARY_DIR "/src/vexaexport");
}

// No display and no bus: whatever opened a window or used the bus would fail loudly.
QProcessEnvironment bareEnvironment(const QString& home)
{
    // Starts empty and not from the system environment, which leaves out DISPLAY, WAYLAND_DISPLAY
    // and the session bus address without having to name them.
    QProcessEnvironment env;
    env.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    env.insert(u"HOME"_s, home);
    env.insert(u"LANG"_s, u"C.UTF-8"_s);
    return env;
}

struct RefusedCase {
    const char* name;
    std::vector<const char*> arguments;
    // Only the part that differs between rows; the test puts the program's name before it and the
    // usage after it.
    const char* reason;
};

// Every row gets a home of its own, so the check for an untouched home cannot be upset by another
// row.
class RefusedLineTest : public ::testing::TestWithParam<RefusedCase> {
protected:
    test::TempDir home;
};

TEST_P(RefusedLineTest, EndsWithStatusTwoTheReasonAndTheUsage)
{
    QStringList arguments;
    for (const char* argument : GetParam().arguments)
        arguments << QString::fromUtf8(argument);
    QProcess process;
    process.setProcessEnvironment(bareEnvironment(home.path()));
    process.start(program(), arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    // Checked before the exit code, because a crashed process has no meaningful one.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    // The refusal goes to the error output alone, so a caller that reads the output as JSON or CSV
    // never finds the usage in it.
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Compared as a whole: for --bogus the text is the program name, the reason, an empty line and
    // the usage. The usage comes from the same function the program links, so rewording it does
    // not break this test.
    EXPECT_EQ(err, u"vexaexport: "_s + QString::fromUtf8(GetParam().reason) + u"\n\n"_s + cli::usage());
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "a refused line touches no file";
}

// Where a word forbids company, the reason names that word first and then the argument that does
// not belong. QtOption shows that the line is judged before Qt sees it: a QGuiApplication would
// take "-platform xcb" out of the arguments and leave a valid SELECTED behind.
INSTANTIATE_TEST_SUITE_P(Lines, RefusedLineTest,
    ::testing::Values(RefusedCase{"UnknownOption", {"--bogus"}, "unknown option \"--bogus\""},
        RefusedCase{"LowerCaseMode", {"selected"},
            "unknown mode word \"selected\"; the mode words are SELECTED and COLLECTION"},
        RefusedCase{
            "VersionWithHelp", {"--version", "--help"}, "--version takes no other argument, not \"--help\""},
        RefusedCase{"ModeWithOption", {"SELECTED", "--history"},
            "SELECTED takes no other argument, not \"--history\""},
        RefusedCase{"GarbageDate", {"--history", "--format=csv", "--since=garbage"},
            "bad date \"garbage\" for --since; write it YYYY-MM-DD"},
        RefusedCase{"TwoFormats", {"--history", "--format=json", "--format=csv"}, "--format is given twice"},
        RefusedCase{"EmptyFilter", {"--history", "--format=csv", "--package="},
            "--package needs a value, not an empty text"},
        RefusedCase{"QtOption", {"SELECTED", "-platform", "xcb"},
            "SELECTED takes no other argument, not \"-platform\""}),
    test::RowName());

// Qt aborts the process when it can open no display. The program has to notice this beforehand and
// end normally with status 1, which differs from the 2 of a refused line.
TEST(NoDisplayTest, AModeWordWithoutADisplaySaysSoInsteadOfAborting)
{
    const test::TempDir home;
    QProcess process;
    process.setProcessEnvironment(bareEnvironment(home.path()));
    process.start(program(), {u"SELECTED"_s});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    // An exact comparison, so a warning from Qt printed before or after the message would also
    // fail.
    EXPECT_EQ(process.readAllStandardError(),
        "vexaexport: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
}

// A home with nothing in it yet: the user's folder is made in the data home, and nothing
// is written beside the program.
TEST(FreshHomeTest, HistoryCreatesTheUsersFolderInTheDataHome)
{
    const test::TempDir home;
    // The build folder holds other files as well, so the listing is taken before the run and
    // compared afterwards, not held against fixed names.
    const QStringList besideBefore = QDir(QFileInfo(program()).path()).entryList(QDir::Files);
    QProcess process;
    process.setProcessEnvironment(bareEnvironment(home.path()));
    process.start(program(), {u"--history"_s, u"--format=csv"_s});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_FALSE(process.readAllStandardOutput().isEmpty()) << "the header of an empty record";

    // Without XDG_DATA_HOME in the environment the data home is .local/share below HOME.
    EXPECT_TRUE(QFileInfo(home.file(u".local/share/DEDAZOR"_s)).isDir());
    EXPECT_EQ(QDir(QFileInfo(program()).path()).entryList(QDir::Files), besideBefore);
}

} // namespace
} // namespace vexa

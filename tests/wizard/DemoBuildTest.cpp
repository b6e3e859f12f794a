// A new user's first tools/demo builds what the demo runs, not the test suite.
#include "support/TestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The targets of the demo script's build command; empty when it builds everything.
QStringList demoBuildTargets()
{
    const QString script
        = QString::fromUtf8(vexa::test::readAll(QString::fromUtf8(VEXA_SOURCE_DIR) + u"/tools/demo"_s));
    for (const QString& line : script.split(u'\n')) {
        const QString command = line.trimmed();
        if (command.startsWith(u'#') || !command.contains(u"cmake --build"_s))
            continue;
        const qsizetype at = command.indexOf(u"--target"_s);
        if (at < 0)
            return {};
        return command.mid(at + 8).split(u' ', Qt::SkipEmptyParts);
    }
    ADD_FAILURE() << "tools/demo has no build command";
    return {};
}

TEST(DemoBuildTest, TheDemoBuildsTheProgramAndTheServerWithoutTheTests)
{
    const QString build = QString::fromUtf8(VEXA_BINARY_DIR);
    if (!QFileInfo::exists(build + u"/build.ninja"_s))
        GTEST_SKIP() << "the build tree is not a Ninja one";
    const QStringList targets = demoBuildTargets();
    ASSERT_FALSE(targets.isEmpty()) << "tools/demo builds every target, the tests among them";
    EXPECT_TRUE(targets.contains(u"vexaexport"_s));
    EXPECT_TRUE(targets.contains(u"vexa-appserver"_s));

    // Everything those targets are made from, as the build tree's own tool lists it.
    QProcess ninja;
    ninja.start(u"ninja"_s, QStringList{u"-C"_s, build, u"-t"_s, u"inputs"_s} + targets);
    ASSERT_TRUE(ninja.waitForFinished(60000));
    ASSERT_EQ(ninja.exitCode(), 0) << ninja.readAllStandardError().toStdString();
    const QStringList inputs
        = QString::fromUtf8(ninja.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(inputs.isEmpty());
    const QRegularExpression testFile(u"(^|/)tests/|gtest"_s);
    for (const QString& input : inputs)
        EXPECT_FALSE(testFile.match(input).hasMatch()) << input.toStdString();
}

} // namespace

// The manual pages list what the programs take: every option and every environment
// variable, no more and no less.
#include "cli/CommandLine.h"
#include "support/TestUtil.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

// Reads the page from the source tree, where it is still plain text; the installed copy in the
// Debian tree is compressed.
QString manPage(const char* name)
{
    return QString::fromUtf8(
        test::readAll(QStringLiteral(VEXA_SOURCE_DIR "/data/man/") + QString::fromUtf8(name)));
}

// The text of the named sections, with the page's escaped hyphens plain.
QString sections(const QString& page, const QStringList& names)
{
    QString text;
    bool inside = false;
    for (const QString& line : page.split(u'\n')) {
        // Each heading decides anew, so a section ends at the next ".SH" line, whether that one is
        // wanted or not. Quotes are dropped, and .SH "OPTIONS" and .SH OPTIONS both match the name
        // OPTIONS.
        if (line.startsWith(u".SH "_s))
            inside = names.contains(line.mid(4).remove(u'"'));
        else if (inside)
            text += line + u'\n';
    }
    // A page writes \-\-history for --history; without this step optionsIn would find no option in
    // it.
    return text.replace(u"\\-"_s, u"-"_s);
}

QSet<QString> optionsIn(const QString& text)
{
    // The look-around parts let an option match only as a whole word: "--since=DATE" gives
    // --since, and the -h inside --help is not taken for the short option.
    static const QRegularExpression option(u"(?<![\\w-])(--[a-z][a-z-]*|-h)(?![\\w-])"_s);
    QSet<QString> found;
    for (const QRegularExpressionMatch& m : option.globalMatch(text))
        found << m.captured(1);
    return found;
}

// The order of a QSet is not fixed, so both sides of a comparison are sorted into one string. A
// failure then prints two readable lists.
std::string sorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list.join(u' ').toStdString();
}

TEST(ManPageTest, VexaexportListsEveryOptionTheCommandLineTakes)
{
    const QStringList accepted = cli::acceptedOptions();
    const QSet<QString> expected(accepted.cbegin(), accepted.cend());
    const QString page = manPage("vexaexport.1");
    // The synopsis and the described sections must each name the full set by themselves. Comparing
    // for equality also catches an option on the page that the program does not take.
    EXPECT_EQ(sorted(optionsIn(sections(page, {u"SYNOPSIS"_s}))), sorted(expected));
    EXPECT_EQ(sorted(optionsIn(sections(page, {u"COMMANDS"_s, u"OPTIONS"_s}))), sorted(expected));
    const QString commands = sections(page, {u"COMMANDS"_s});
    for (const char* word : {"SELECTED", "COLLECTION", "export", "deliver-again"})
        EXPECT_TRUE(commands.contains(u".B "_s + QString::fromUtf8(word) + u'\n')) << word;
}

TEST(ManPageTest, VexaexportNamesEveryEnvironmentVariableTheProgramReads)
{
    // The first group catches a direct read such as qgetenv("APPDATA"), the second a constant
    // whose name starts with k and ends in Variable[]. Code that takes a name in another form
    // needs a further alternative here, or the page is not checked for it.
    static const QRegularExpression read(
        u"(?:qEnvironmentVariable(?:IsSet|IsEmpty)?|qgetenv|getenv)\\(\"([A-Z_]+)\"|k[A-Za-z]*Variable\\[\\] = \"([A-Z_]+)\""_s);
    QSet<QString> variables;
    QDirIterator files(QStringLiteral(VEXA_SOURCE_DIR "/src"), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
        QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = QString::fromUtf8(test::readAll(files.next()));
        for (const QRegularExpressionMatch& m : read.globalMatch(source))
            variables << (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
    }
    // If the pattern or the folder stopped matching, the set would be empty and the loop below
    // would pass without checking anything. Two known names guard against that.
    ASSERT_TRUE(variables.contains(u"VEXA_HOST_DIR"_s) && variables.contains(u"APPDATA"_s))
        << sorted(variables);

    const QString environment = sections(manPage("vexaexport.1"), {u"ENVIRONMENT"_s});
    // The word boundaries count the underscore as a letter, so a name that is only part of a
    // longer variable name on the page is not accepted.
    for (const QString& variable : std::as_const(variables))
        EXPECT_TRUE(environment.contains(QRegularExpression(u"\\b"_s + variable + u"\\b"_s)))
            << variable.toStdString();
}

TEST(ManPageTest, VexaAppserverListsTheOptionsItsUsageNames)
{
    QProcess server;
    // The expected options come from the usage the built server prints, so the page is held
    // against the program and not against a second list kept here.
    server.start(QStringLiteral(VEXA_BINARY_DIR "/server/vexa-appserver"), {u"--help"_s});
    ASSERT_TRUE(server.waitForFinished(10000));
    ASSERT_EQ(server.exitCode(), 0);
    QSet<QString> expected = optionsIn(QString::fromUtf8(server.readAllStandardOutput()));
    expected << u"-h"_s; // taken like --help
    // Guards against a usage text that could not be read, which would leave only the -h added
    // above to compare with.
    ASSERT_TRUE(expected.contains(u"--issue-token"_s)) << sorted(expected);

    const QString page = manPage("vexa-appserver.1");
    EXPECT_EQ(sorted(optionsIn(sections(page, {u"SYNOPSIS"_s}))), sorted(expected));
    EXPECT_EQ(sorted(optionsIn(sections(page, {u"OPTIONS"_s}))), sorted(expected));
}

} // namespace
} // namespace vexa

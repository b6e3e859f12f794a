// The package archive's and the session's failures under the German resource file: the
// user reads the German sentence, with the system's reason after it.

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "session/PackageArchive.h"
#include "session/clsDate.h"
#include "session/ui/ExportServer.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Runs failures one at a time and checks that the message handed to the user is the German one.
// Each row of the table pairs a function that provokes a failure with one that builds the expected
// German opening; both get the same temporary folder, so the paths in the two texts agree. The
// fixture loads the German texts before each row and resets the process state on both sides of it,
// because the loaded texts outlive a single test. A row whose failure does not occur returns a
// bracketed marker such as "(written)", which cannot match the German text.
struct GermanCase {
    const char* name;
    // Makes the failure in dir and returns what the user is told.
    std::function<QString(const TempDir&)> fail;
    // The German text it must start with.
    std::function<QString(const TempDir&)> german;
    // A piece of the English text that must not be there.
    QString english;
};

void PrintTo(const GermanCase& c, std::ostream* os)
{
    *os << c.name;
}

QString archiveError(const QString& archive, const QList<PackageArchive::Entry>& entries)
{
    // Two workers and blocks of 65536 bytes; every entry is marked ready at once, so finish has no
    // file left to wait for.
    PackageArchive writer(archive, entries, {2, 64 << 10});
    writer.markAllReady();
    QString error;
    if (writer.finish(error))
        return u"(written)"_s;
    return error;
}

class GermanArchiveTextsTest : public ::testing::TestWithParam<GermanCase> {
protected:
    void SetUp() override
    {
        resetProcessState();
        test::loadSourceTexts(u"de"_s);
        // Proves that the German file is really in force. A fatal failure here keeps the test body
        // from running, so a row cannot fail merely because the texts did not load.
        ASSERT_EQ(resText(u"BTN_CLOSE"_s), u"Schließen"_s);
    }
    void TearDown() override { resetProcessState(); }
};

TEST_P(GermanArchiveTextsTest, TheUserIsToldInGerman)
{
    const GermanCase& c = GetParam();
    TempDir dir;
    const QString told = c.fail(dir);
    const QString german = c.german(dir);
    EXPECT_TRUE(told.startsWith(german)) << told.toStdString() << "\nexpected: " << german.toStdString();
    // An expected text ending in ": " is only the opening of the message, so something must follow
    // it. Texts ending in a full stop, as for the folder entry and the date, skip this check.
    if (german.endsWith(u": "_s)) {
        EXPECT_GT(told.size(), german.size()) << "the system's reason follows";
    }
    EXPECT_FALSE(told.contains(c.english)) << told.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Failures, GermanArchiveTextsTest,
    ::testing::Values(
        GermanCase{"ArchiveInAFolderThatIsNotThere",
            [](const TempDir& dir) {
                // The source file does exist, which leaves the absent folder "gone" as the only
                // cause of failure.
                const QString file = dir.write(u"drawing.pdf"_s, "drawing");
                return archiveError(dir.file(u"gone/Package.zip"_s), {{u"drawing.pdf"_s, file}});
            },
            [](const TempDir& dir) {
                return u"Das Archiv %1 kann nicht angelegt werden: "_s.arg(dir.file(u"gone/Package.zip"_s));
            },
            u"cannot be created"_s},
        GermanCase{"EntryWhoseFileIsNotThere",
            [](const TempDir& dir) {
                return archiveError(dir.file(u"Package.zip"_s), {{u"notes.txt"_s, dir.file(u"notes.txt"_s)}});
            },
            [](const TempDir& dir) {
                return u"Die Datei %1 kann nicht gelesen werden: "_s.arg(dir.file(u"notes.txt"_s));
            },
            u"cannot be read"_s},
        GermanCase{"EntryThatIsAFolder",
            [](const TempDir& dir) {
                // The folder is created, so the path exists and the failure expected is a read
                // that falls short, unlike the row before.
                return archiveError(dir.file(u"Package.zip"_s), {{u"sub"_s, dir.mkdir(u"sub"_s)}});
            },
            [](const TempDir& dir) {
                return u"Die Datei %1 kann nicht bis zu ihrem Ende gelesen werden."_s.arg(dir.file(u"sub"_s));
            },
            u"to its end"_s},
        GermanCase{"NoSessionBusBeforeAnyTextIsLoaded",
            [](const TempDir&) {
                // At start-up no resource file is loaded yet: the installed one of a German
                // user speaks.
                resetProcessState();
                // Copies the default locale before it is replaced. The default is process-wide, so
                // the guard puts it back on every way out, or later tests would run under the
                // German one.
                const QLocale before;
                QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
                const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
                // No socket exists at this path, so the connection fails whether or not the
                // machine has a session bus.
                ExportServer server(
                    QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"none"_s));
                QString error;
                return server.start(error) ? u"(started)"_s : error;
            },
            [](const TempDir&) { return u"Es gibt keinen Sitzungsbus: "_s; }, u"There is no session bus"_s},
        GermanCase{"DateOfTheHostNotADate",
            [](const TempDir&) {
                try {
                    (void)clsDate().GetDateString(u"31.12.2026 (Silvester)"_s);
                } catch (const VexaError& e) {
                    return e.description;
                }
                // Reached only when the text was accepted as a date and nothing was thrown.
                return u"(a date)"_s;
            },
            [](const TempDir&) {
                return u"Typen unverträglich: \"31.12.2026 (Silvester)\" ist kein Datum."_s;
            },
            u"Type mismatch"_s}),
    [](const ::testing::TestParamInfo<GermanCase>& row) { return std::string(row.param.name); });

} // namespace

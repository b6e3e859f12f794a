// The command line: what each accepted line asks for, and the reason for every refused one.
#include "cli/CommandLine.h"
#include "foundation/ProcessState.h"
#include "support/RowName.h"
#include "support/TestUtil.h"

#include <QDate>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa::cli {
namespace {

// Checks the command line parser by turning each parsed Command into one line of text and
// comparing that with the expected line. Accepted lines, refusals and plan files all take this
// path: words splits the line, parse yields a variant, describe writes it out. The plan tests
// first write a JSON file and put export --plan before the other words. The German and usage tests
// also change the default locale, which belongs to the whole process, and so must put it back.
QString joined(const QStringList& list)
{
    return list.join(u',');
}

// The day is printed in the system's time zone. Local midnight in a zone one hour ahead of UTC is
// 23:00 of the day before in UTC, so printing without the conversion could name the wrong day. A
// bound that was not given is an invalid QDateTime and shows as "-".
QString dateOf(const QDateTime& start)
{
    return start.isValid() ? start.toTimeZone(QTimeZone::systemTimeZone()).date().toString(Qt::ISODate)
                           : u"-"_s;
}

// One text per command, naming every value, so a table row can say all it expects.
QString describe(const Command& command)
{
    // std::visit needs a call operator for each alternative of Command, so a new kind of command
    // must get its own text here before the tests build.
    struct Describe {
        QString operator()(const AutomationCommand&) const { return u"automation"_s; }
        QString operator()(const GuiCommand& c) const { return u"gui "_s + c.mode; }
        QString operator()(const HistoryWindowCommand&) const { return u"history window"_s; }
        QString operator()(const HistoryPrintCommand& c) const
        {
            // All values go in with one arg call. Chained calls would replace a "%2" that came in
            // with an earlier value.
            return u"history %1 package=%2 recipient=%3 from=%4 before=%5"_s.arg(
                c.format, c.filter.package, c.filter.recipient, dateOf(c.filter.from), dateOf(c.filter.to));
        }
        QString operator()(const VersionCommand&) const { return u"version"_s; }
        QString operator()(const HelpCommand&) const { return u"help"_s; }
        QString operator()(const ExportCommand& c) const
        {
            // An empty list or text leaves nothing after its equals sign, as in "formats= types=",
            // so the rows also prove what was not given. Lists are joined with commas: an item
            // that held a comma itself would look like two items. The second piece starts again at
            // %1 because it is a string of its own.
            return u"export %1 package=%2 setup=%3 formats=%4 types=%5 to=%6 notify=%7 objects=%8 check=%9"_s
                       .arg(c.mode, c.package, c.setup, joined(c.formats), joined(c.fileTypes),
                           joined(c.targets), joined(c.notify), joined(c.objects),
                           c.check ? u"yes"_s : u"no"_s)
                + u" trellis=%1 login=%2 store=%3 json=%4"_s.arg(
                    c.trellisServer, c.trellisLogin, c.linkStore, c.json ? u"yes"_s : u"no"_s);
        }
        QString operator()(const DeliverAgainCommand& c) const
        {
            QStringList recipients;
            // Recipients are numbers in the command and become texts only so that joined can take
            // them.
            for (int r : c.recipients)
                recipients << QString::number(r);
            return u"deliver-again %1 recipients=%2 json=%3"_s.arg(
                QString::number(c.run), joined(recipients), c.json ? u"yes"_s : u"no"_s);
        }
        // The prefix keeps a refusal apart from the text of any accepted command.
        QString operator()(const Error& e) const { return u"error: "_s + e.reason; }
    };
    return std::visit(Describe{}, command);
}

// An empty line gives an empty list, which is how the row "Nothing" tests a start without
// arguments. Because empty parts are dropped and blanks always split, no row can pass an empty
// argument or one with a blank inside; an empty value has to be written as "--package=".
QStringList words(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

// Rows hold pointers to string literals, which live as long as the program. The same type serves
// the accepted and the refused lines, since a refusal is described as a text like everything else.
struct LineCase {
    const char* name;
    const char* line; // split at blanks
    const char* expected;
};

class CommandLineTest : public ::testing::TestWithParam<LineCase> { };

TEST_P(CommandLineTest, ParsesIntoWhatTheLineAsksFor)
{
    // The left side is a std::string, so the texts are compared and not the pointers. The line
    // itself is added to the failure message.
    EXPECT_EQ(describe(parse(words(GetParam().line))).toStdString(), GetParam().expected) << GetParam().line;
}

// The smallest export that is accepted alone, as the row ExportLeast shows. A refused row built on
// it can therefore fail only through what it adds. The compiler joins neighbouring literals, so
// each addition must begin with a blank; without it the last target would run into the next
// option, as in "/srv/drop--check".
#define EXPORT_BASE "export --mode selected --package P1 --setup Full --to /srv/drop"

// The history's upper bound is exclusive: --until 2026-12-30 gives before=2026-12-31, so the whole
// last day is included. HistoryOneDay takes this over the end of a month: 2026-02-28 gives
// 2026-03-01, as 2026 is no leap year. The rows mix "--name value" with "--name=value" because
// both must work, and they fill a list both by commas and by repeating the option: "xml,xlsx" in
// one row and two --formats in another end in the same text. List items keep the order in which
// they were given.
INSTANTIATE_TEST_SUITE_P(Accepted, CommandLineTest,
    ::testing::Values(LineCase{"Nothing", "", "automation"}, LineCase{"Selected", "SELECTED", "gui SELECTED"},
        LineCase{"Collection", "COLLECTION", "gui COLLECTION"}, LineCase{"Help", "--help", "help"},
        LineCase{"ShortHelp", "-h", "help"}, LineCase{"Version", "--version", "version"},
        LineCase{"HistoryWindow", "--history", "history window"},
        LineCase{"HistoryCsv", "--history --format=csv", "history csv package= recipient= from=- before=-"},
        LineCase{"HistoryEveryFilter",
            "--history --format json --package=Pump --recipient Acme --since=2026-12-01 --until 2026-12-30",
            "history json package=Pump recipient=Acme from=2026-12-01 before=2026-12-31"},
        LineCase{"HistoryOneDay", "--history --format=csv --since=2026-02-28 --until=2026-02-28",
            "history csv package= recipient= from=2026-02-28 before=2026-03-01"},
        LineCase{"ExportLeast", EXPORT_BASE,
            "export SELECTED package=P1 setup=Full formats= types= to=/srv/drop notify= objects= check=no "
            "trellis= "
            "login= store= json=no"},
        LineCase{"ExportEveryOption",
            "export --mode=collection --package=P2 --setup=S --formats xml,xlsx --file-types=pdf,step "
            "--to location:Drop --to=mailto:a@example.org --to trellis:m7 --notify b@example.org "
            "--notify=c@x.de "
            "--object 100-1 --object=100-2 --format=json --check --trellis tr.example:8443 "
            "--trellis-login=alice "
            "--link-store location:Share",
            "export COLLECTION package=P2 setup=S formats=xml,xlsx types=pdf,step "
            "to=location:Drop,mailto:a@example.org,trellis:m7 notify=b@example.org,c@x.de "
            "objects=100-1,100-2 "
            "check=yes trellis=tr.example:8443 login=alice store=location:Share json=yes"},
        LineCase{"ExportAllFileTypes", EXPORT_BASE " --file-types all --formats xml --formats xlsx",
            "export SELECTED package=P1 setup=Full formats=xml,xlsx types=all to=/srv/drop notify= objects= "
            "check=no "
            "trellis= login= store= json=no"},
        LineCase{"DeliverAgain", "deliver-again 17", "deliver-again 17 recipients= json=no"},
        LineCase{"DeliverAgainRecipients", "deliver-again --recipient 2 41 --recipient=3 --format json",
            "deliver-again 41 recipients=2,3 json=yes"}),
    test::RowName());

// Most rows hold one mistake, but some hold several and fix which is reported: "export
// --password=secret" also lacks a mode and a target, yet the password is what is refused. That
// message names the option and does not repeat its value. In ExportValueMissing the word after
// --package is an option, so it is not taken as the package. HistoryNoSuchDay and HistoryShortDate
// show that a date must exist and have two-digit months and days, and port 99999 is above the
// highest possible one, 65535.
INSTANTIATE_TEST_SUITE_P(Refused, CommandLineTest,
    ::testing::Values(LineCase{"UnknownOption", "--bogus", "error: unknown option \"--bogus\""},
        LineCase{"LowerCaseMode", "selected",
            "error: unknown mode word \"selected\"; the mode words are SELECTED and COLLECTION"},
        LineCase{"OtherWord", "PRINT", "error: unknown command \"PRINT\""},
        LineCase{"ModeWithMore", "SELECTED COLLECTION",
            "error: SELECTED takes no other argument, not \"COLLECTION\""},
        LineCase{"VersionWithHelp", "--version --help",
            "error: --version takes no other argument, not \"--help\""},
        LineCase{"HistoryOptionAlone", "--format=csv", "error: --format belongs after --history"},
        LineCase{"ExportOptionAlone", "--to=/srv", "error: --to belongs after export"},
        LineCase{"HistoryWithoutFormat", "--history --package=Pump",
            "error: --history prints with --format=csv or --format=json"},
        LineCase{"HistoryBadFormat", "--history --format=xml",
            "error: bad value \"xml\" for --format; use csv or json"},
        LineCase{
            "HistoryTwoFormats", "--history --format=json --format=csv", "error: --format is given twice"},
        LineCase{"HistoryGarbageDate", "--history --format=csv --since=garbage",
            "error: bad date \"garbage\" for --since; write it YYYY-MM-DD"},
        LineCase{"HistoryDateWithTime", "--history --format=csv --since=2026-12-30T10:00",
            "error: bad date \"2026-12-30T10:00\" for --since; write it YYYY-MM-DD"},
        LineCase{"HistoryNoSuchDay", "--history --format=csv --until=2026-02-30",
            "error: bad date \"2026-02-30\" for --until; write it YYYY-MM-DD"},
        LineCase{"HistoryShortDate", "--history --format=csv --until=2026-2-3",
            "error: bad date \"2026-2-3\" for --until; write it YYYY-MM-DD"},
        LineCase{"HistoryUntilBeforeSince", "--history --format=csv --since=2026-12-02 --until=2026-12-01",
            "error: --until 2026-12-01 is before --since 2026-12-02"},
        LineCase{"HistoryEmptyFilter",
            "--history --format=csv --package=", "error: --package needs a value, not an empty text"},
        LineCase{
            "HistoryMissingValue", "--history --format=csv --recipient", "error: --recipient needs a value"},
        LineCase{"HistoryUnknownOption", "--history --format=csv --limit=3",
            "error: unknown option \"--limit\" for --history"},
        LineCase{"HistoryWord", "--history csv", "error: unexpected \"csv\" after --history"},
        LineCase{"Password", "export --password=secret",
            "error: --password is refused: passwords are never taken on the command line; they come from "
            "~/.netrc (or the file VEXA_NETRC names) or are asked for"},
        LineCase{"TrellisPassword", EXPORT_BASE " --trellis-password s",
            "error: --trellis-password is refused: passwords are never taken on the command line; they come "
            "from ~/.netrc (or the file VEXA_NETRC names) or are asked for"},
        LineCase{"ExportWithoutMode", "export --package P --setup S --to /srv",
            "error: export needs --mode selected or --mode collection"},
        LineCase{"ExportHostModeWord", "export --mode SELECTED --package P --setup S --to /srv",
            "error: bad mode \"SELECTED\" in --mode; use selected or collection"},
        LineCase{"ExportWithoutTarget", "export --mode selected --package P --setup S",
            "error: export needs at least one --to TARGET"},
        LineCase{"ExportRelativeFolder", EXPORT_BASE " --to drop/here",
            "error: bad target \"drop/here\"; a target is an absolute folder, location:NAME, mailto:ADDRESS "
            "or "
            "trellis:MEMBER"},
        LineCase{"ExportEmptyLocation", EXPORT_BASE " --to location:",
            "error: bad target \"location:\"; a target is an absolute folder, location:NAME, mailto:ADDRESS "
            "or "
            "trellis:MEMBER"},
        LineCase{"ExportMailtoWithoutAt", EXPORT_BASE " --to mailto:bob",
            "error: bad target \"mailto:bob\"; a target is an absolute folder, location:NAME, mailto:ADDRESS "
            "or "
            "trellis:MEMBER"},
        LineCase{"ExportTrellisWithoutServer", EXPORT_BASE " --to trellis:m7 --trellis-login alice",
            "error: a trellis: target needs --trellis SERVER[:PORT] and --trellis-login NAME"},
        LineCase{"ExportTrellisBadPort", EXPORT_BASE " --trellis tr:99999",
            "error: bad Trellis server \"tr:99999\" in --trellis; write SERVER or SERVER:PORT"},
        LineCase{"ExportUnknownFormat", EXPORT_BASE " --formats xml,pdf",
            "error: unknown format \"pdf\" in --formats; the formats are xml and xlsx"},
        LineCase{"ExportEmptyListItem", EXPORT_BASE " --formats xml,,xlsx",
            "error: --formats has an empty item in \"xml,,xlsx\""},
        LineCase{"ExportAllAndTypes", EXPORT_BASE " --file-types all --file-types pdf",
            "error: --file-types takes \"all\" or a list of types, not both"},
        LineCase{"ExportBadNotify", EXPORT_BASE " --notify bob", "error: bad address \"bob\" for --notify"},
        LineCase{"ExportCheckWithValue", EXPORT_BASE " --check=yes", "error: --check takes no value"},
        LineCase{"ExportTwoPackages", EXPORT_BASE " --package P2", "error: --package is given twice"},
        LineCase{"ExportBadLinkStore", EXPORT_BASE " --link-store /srv/share",
            "error: bad link store \"/srv/share\" in --link-store; write location:NAME"},
        LineCase{"ExportHistoryOption", EXPORT_BASE " --since=2026-01-01",
            "error: unknown option \"--since\" for export"},
        LineCase{"ExportValueMissing", "export --mode selected --package --setup S --to /srv",
            "error: --package needs a value"},
        LineCase{"ExportStrayWord", EXPORT_BASE " extra", "error: unexpected \"extra\" after export"},
        LineCase{"DeliverAgainWithoutRun", "deliver-again --format=json",
            "error: deliver-again needs the run to deliver again"},
        LineCase{"DeliverAgainBadRun", "deliver-again 17x",
            "error: bad run \"17x\"; a run is the number export printed"},
        LineCase{"DeliverAgainTwoRuns", "deliver-again 17 18",
            "error: deliver-again takes one run, not also \"18\""},
        LineCase{"DeliverAgainZeroRecipient", "deliver-again 17 --recipient 0",
            "error: bad recipient \"0\"; a recipient is its position from 1"},
        LineCase{"DeliverAgainTextFormatTwice", "deliver-again 17 --format=text --format=json",
            "error: --format is given twice"}),
    test::RowName());

#undef EXPORT_BASE

// A plan file holds the export's fields; options beside it replace its texts and add to
// its lists.
class PlanFileTest : public ::testing::Test {
protected:
    // The name is the same for each plan, so a test that needs two must parse the first before it
    // writes the second.
    QString plan(const QByteArray& json) const { return dir.write(u"plan.json"_s, json); }
    // The plan's path is passed as an argument of its own and not through words, so a blank in the
    // path of the temporary folder does no harm. Only the further options are split at blanks.
    QString parsed(const QString& planFile, const char* more = "") const
    {
        return describe(parse(QStringList{u"export"_s, u"--plan"_s, planFile} + words(more)));
    }

    // googletest builds a new fixture object for each test, so tests do not share this folder
    // object.
    test::TempDir dir;
};

TEST_F(PlanFileTest, HoldsEveryFieldAndTheCommandLineOverridesOrAdds)
{
    const QString file = plan(R"({"mode": "collection", "package": "Weekly", "setup": "Supplier",
        "formats": ["xml"], "file_types": ["pdf"], "to": ["location:Acme"], "notify": ["buyer@acme.example"],
        "objects": ["100-1"], "trellis": "tr.example", "trellis_login": "alice", "link_store": "location:Share"})");
    // The plan alone is enough for a complete export. The values that no plan field sets here,
    // check and json, keep their default "no".
    EXPECT_EQ(parsed(file).toStdString(),
        "export COLLECTION package=Weekly setup=Supplier formats=xml types=pdf to=location:Acme "
        "notify=buyer@acme.example objects=100-1 check=no trellis=tr.example login=alice "
        "store=location:Share "
        "json=no");
    // --package replaces "Weekly", while --formats and --to are added behind the plan's items: xml
    // becomes xml,xlsx and location:Acme becomes location:Acme,/srv/copy. Fields not named on the
    // line, such as the setup and the login, stay as the plan has them.
    EXPECT_EQ(
        parsed(file, "--package Extra --to /srv/copy --formats xlsx --check --format=json").toStdString(),
        "export COLLECTION package=Extra setup=Supplier formats=xml,xlsx types=pdf "
        "to=location:Acme,/srv/copy "
        "notify=buyer@acme.example objects=100-1 check=yes trellis=tr.example login=alice "
        "store=location:Share "
        "json=yes");
}

TEST_F(PlanFileTest, AllFileTypesAndTheRequiredFieldsFromTheCommandLine)
{
    // file_types is the one list that may also be a plain text here, "all". The trellis: target
    // comes from the plan but its server and login from the command line, so the two sources must
    // be merged before the needed fields are checked.
    const QString file = plan(R"({"file_types": "all", "to": ["trellis:m7"]})");
    EXPECT_EQ(
        parsed(file, "--mode selected --package P --setup S --trellis tr --trellis-login bob").toStdString(),
        "export SELECTED package=P setup=S formats= types=all to=trellis:m7 notify= objects= check=no "
        "trellis=tr "
        "login=bob store= json=no");
    // This line lacks the server and the login as well as the mode; the missing mode is reported
    // first.
    EXPECT_EQ(parsed(file, "--package P --setup S").toStdString(),
        "error: export needs --mode selected or --mode collection");
}

struct PlanCase {
    const char* name;
    // Written to the file as it stands, so a row may hold broken JSON.
    const char* json;
    const char* problem; // what follows "the plan FILE "
};

// The parameter comes through WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the one of PlanFileTest.
class BadPlanTest : public PlanFileTest, public ::testing::WithParamInterface<PlanCase> { };

TEST_P(BadPlanTest, IsRefusedNamingTheProblem)
{
    const QString file = plan(GetParam().json);
    // The options beside the plan make a complete export by themselves, so the refusal can only
    // come from the plan. The expected text is put together by hand since the file's path differs
    // from run to run.
    EXPECT_EQ(parsed(file, "--mode selected --package P --setup S --to /srv").toStdString(),
        (u"error: the plan "_s + file + u' ' + QString::fromUtf8(GetParam().problem)).toStdString());
}

// The broken text of NotJson is 9 bytes long, counting the blank at its end, so byte 9 is the
// place just after it. A misspelt key is refused and not skipped, as otherwise a plan could lose
// its recipients without a word. ListAsText shows that a single target still has to be written as
// a list, and an empty package is no more accepted here than after --package=.
INSTANTIATE_TEST_SUITE_P(Plans, BadPlanTest,
    ::testing::Values(PlanCase{"NotJson", "{\"mode\": ", "is not JSON: unterminated object at byte 9"},
        PlanCase{"Array", "[\"selected\"]", "is not a JSON object"},
        PlanCase{"UnknownKey", R"({"notfy": ["a@b.c"]})", "has the unknown key \"notfy\""},
        PlanCase{"ListAsText", R"({"to": "/srv"})", "has \"to\" that is not a list of texts"},
        PlanCase{"NumberInList", R"({"objects": [100]})", "has \"objects\" that is not a list of texts"},
        PlanCase{"EmptyText", R"({"package": ""})", "has \"package\" that is not a text"}),
    test::RowName());

TEST_F(PlanFileTest, AnUnreadableOrOversizedPlanIsRefused)
{
    const QString missing = dir.file(u"missing.json"_s);
    // The reason after the path is the system's own message for a file that does not exist.
    EXPECT_EQ(parsed(missing, "--mode selected --package P --setup S --to /srv").toStdString(),
        (u"error: cannot read the plan "_s + missing + u": No such file or directory"_s).toStdString());
    // One byte over the limit: 1048577 blanks against 1048576. Blanks alone are not valid JSON
    // either, so the expected message also shows that the size is judged before the content.
    const QString big = dir.write(u"big.json"_s, QByteArray(kMaxPlanFileSize + 1, ' '));
    EXPECT_EQ(parsed(big).toStdString(),
        (u"error: the plan "_s + big + u" is larger than 1048576 bytes"_s).toStdString());
    // A device reports no size; what is read is held to the limit all the same.
    EXPECT_EQ(parsed(u"/dev/zero"_s).toStdString(), "error: the plan /dev/zero is larger than 1048576 bytes");
}

TEST_F(PlanFileTest, PlanTargetsAreCheckedLikeTheCommandLines)
{
    const QString file = plan(R"({"to": ["relative/folder"]})");
    // The message is the same as for a bad --to on the command line, without naming the plan.
    EXPECT_EQ(parsed(file, "--mode selected --package P --setup S").toStdString(),
        "error: bad target \"relative/folder\"; a target is an absolute folder, location:NAME, "
        "mailto:ADDRESS or "
        "trellis:MEMBER");
    // A bad mode does name its source: the text says "in the plan" with the path, where the
    // command line's own refusal says "in --mode".
    const QString mode = plan(R"({"mode": "all"})");
    EXPECT_EQ(parsed(mode, "--package P --setup S --to /srv").toStdString(),
        (u"error: bad mode \"all\" in the plan "_s + mode + u"; use selected or collection"_s).toStdString());
}

// A German user's refusals: the command line is read before any resource file is
// loaded, so the installed German texts speak.
struct GermanLineCase {
    const char* name;
    const char* line; // split at blanks; PLAN stands for the plan file of the row
    QByteArray plan; // the plan's content, when the line names PLAN
    QString expected; // %1: the plan file
};

// googletest finds this function through the namespace of its argument. Without it a failing row
// would be printed as the raw bytes of the struct, pointers included.
void PrintTo(const GermanLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class GermanCommandLineTest : public ::testing::TestWithParam<GermanLineCase> {
protected:
    // The default locale and the process state outlive a single test, so each row starts from a
    // reset state and sets German itself, whatever ran before.
    void SetUp() override
    {
        resetProcessState();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // The former locale is put back even when the row failed; otherwise later tests that expect
    // English texts would get German ones.
    void TearDown() override
    {
        QLocale::setDefault(m_locale);
        resetProcessState();
    }

    // A default-constructed QLocale takes the current default. The fixture is constructed before
    // SetUp runs, so this holds the locale from before the switch to German.
    QLocale m_locale;
    test::TempDir dir;
};

TEST_P(GermanCommandLineTest, TheRefusalIsGerman)
{
    const GermanLineCase& c = GetParam();
    // Written for each row; where the row has no plan the file is empty and the line does not name
    // it.
    const QString file = dir.write(u"plan.json"_s, c.plan);
    QStringList arguments = words(c.line);
    // The search is case-sensitive and works inside each argument: PLAN is replaced while the
    // option --plan stays as it is.
    arguments.replaceInStrings(u"PLAN"_s, file);
    // arg is called only where there is a %1, because Qt prints a warning when it finds no place
    // for the value.
    const QString expected = c.expected.contains(u"%1"_s) ? c.expected.arg(file) : c.expected;
    // The prefix comes from describe and not from the parser, so it stays English in front of the
    // German reason.
    EXPECT_EQ(describe(parse(arguments)).toStdString(), (u"error: "_s + expected).toStdString());
}

// Option names, mode words and the values typed by the user stay as they are inside the German
// sentences; only the placeholders that explain the form are translated, such as JJJJ-MM-TT and
// ZIEL. A date in German notation, 31.12.2026, is refused all the same, as the accepted form does
// not depend on the language. The rows with a plan put the path where the German word order needs
// it.
INSTANTIATE_TEST_SUITE_P(Refused, GermanCommandLineTest,
    ::testing::Values(GermanLineCase{"UnknownOption", "--bogus", {}, u"unbekannte Option \"--bogus\""_s},
        GermanLineCase{
            "UnknownOptionOfExport", "export --bogus=1", {}, u"unbekannte Option \"--bogus\" für export"_s},
        GermanLineCase{"LowerCaseMode", "selected", {},
            u"unbekanntes Moduswort \"selected\"; die Moduswörter sind SELECTED und COLLECTION"_s},
        GermanLineCase{"PasswordOption", "export --password=geheim", {},
            u"--password wird abgelehnt: Kennwörter werden nie auf der Befehlszeile angenommen; sie kommen "
            u"aus "
            "~/.netrc (oder der Datei, die VEXA_NETRC nennt) oder werden abgefragt"_s},
        GermanLineCase{"BadFormatValue", "--history --format=xml", {},
            u"ungültiger Wert \"xml\" für --format; verwenden Sie csv oder json"_s},
        GermanLineCase{"BadDate", "--history --format=csv --since=31.12.2026", {},
            u"ungültiges Datum \"31.12.2026\" für --since; schreiben Sie es als JJJJ-MM-TT"_s},
        GermanLineCase{"AllAndAListOfTypes",
            "export --mode selected --package P1 --setup Full --to /srv/drop --file-types all,pdf", {},
            u"--file-types nimmt \"all\" oder eine Liste von Typen, nicht beides"_s},
        GermanLineCase{"BadModeInThePlan", "export --plan PLAN --package P --setup S --to /srv",
            R"({"mode": "all"})",
            u"ungültiger Modus \"all\" im Plan %1; verwenden Sie selected oder collection"_s},
        GermanLineCase{"PlanWithAnUnknownKey", "export --plan PLAN", R"({"notfy": ["a@b.c"]})",
            u"der Plan %1 hat den unbekannten Schlüssel \"notfy\""_s},
        GermanLineCase{"ExportWithoutTarget", "export --mode selected --package P --setup S", {},
            u"export braucht mindestens ein --to ZIEL"_s}),
    test::RowName());

// The help is printed before any resource file is loaded: its explanation comes from the
// installed texts of the user's language, laid out as on a terminal, under the synopsis
// whose continued lines follow the width of the language's word before it.
struct UsageCase {
    const char* name;
    QLocale::Language language;
    // The text must begin with this, so the indent of the continued lines is compared too.
    QString synopsis;
    // Expected right after the blank line that ends the synopsis.
    QString alignedLines;
};

// Prints the row by its name, as the overload for GermanLineCase does.
void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsageTest : public ::testing::TestWithParam<UsageCase> { };

TEST_P(UsageTest, TheExplanationFollowsTheUsersLanguageUnderTheSynopsis)
{
    // Copies the default locale before it is changed. It is put back right after usage returns and
    // before the checks, so the text is the only thing made under the other language.
    const QLocale before;
    resetProcessState();
    QLocale::setDefault(QLocale(GetParam().language));
    const QString text = usage();
    QLocale::setDefault(before);

    EXPECT_TRUE(text.startsWith(GetParam().synopsis)) << text.toStdString();
    // The synopsis ends with --version. Searching for it together with the empty line and the
    // first explanation lines proves that they follow directly, with no other text between.
    EXPECT_TRUE(text.contains(u"--version\n\n"_s + GetParam().alignedLines)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u" vexaexport(1).\n"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u'\r'));
    // The size counts UTF-16 units, so an umlaut counts as one column and not as the two bytes it
    // takes in UTF-8. A line of exactly 80 passes.
    for (const QString& line : text.split(u'\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();
}

// "Usage: " is 7 characters wide and "Aufruf: " 8, so the next vexaexport stands after 7 blanks in
// English and after 8 in German. The longer German word also moves the further continued lines.
// The explanation is indented alike in both: its second column starts at the same place, and a
// wrapped line goes on there.
INSTANTIATE_TEST_SUITE_P(Languages, UsageTest,
    ::testing::Values(UsageCase{"English", QLocale::English,
                          u"Usage: vexaexport [SELECTED | COLLECTION]\n"
                          "       vexaexport --history"_s,
                          u"The export wizard of the VELM PLM client.\n\n"
                          "  SELECTED        show the wizard for the object selected in the host's\n"
                          "                  workspace\n"_s},
        UsageCase{"German", QLocale::German,
            u"Aufruf: vexaexport [SELECTED | COLLECTION]\n"
            "        vexaexport --history [--format=csv|json [--package=TEXT]\n"
            "                   [--recipient=TEXT]"_s,
            u"Der Export-Assistent des PLM-Clients VELM.\n\n"
            "  SELECTED        zeigt den Assistenten für das im Arbeitsbereich des Hosts\n"
            "                  gewählte Objekt\n"_s}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace vexa::cli

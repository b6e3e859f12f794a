/*
 * Turns the program's arguments into one typed Command, or into an Error whose reason can be shown
 * to the user. parse() calls parseOrRefuse(), which chooses by the first word; history, export and
 * deliver-again then draw their options from a Reader and check the values as they come. A failed
 * check throws a Refusal through refuse(), and parse() alone catches it, so the helpers need no
 * error results. An export can also name a JSON plan, which is read after the options and merged
 * with them before the required values are tested.
 */
#include "cli/CommandLine.h"

#include "foundation/ProcessState.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <optional>

namespace vexa::cli {

using namespace Qt::StringLiterals;

namespace {

// Thrown inside the parser only; parse() turns it into an Error.
struct Refusal {
    // Complete for the user, with its placeholders filled in; parse() passes it on unchanged.
    QString reason;
};

// Being noreturn lets modeWord() and parseOrRefuse() end in a refusal without a return statement
// after it.
[[noreturn]] void refuse(const QString& reason)
{
    throw Refusal{reason};
}

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// The command line is read before any resource file is loaded.
QString say(const QString& key, const QString& fallback)
{
    // The text comes back with %1 and %2 still in it for the caller to fill, so a resource text
    // needs the same placeholders as its fallback.
    return resTextOr(key, fallback);
}

// Where a value came from: an option, or a plan file.
struct Source {
    QString subject; // "--file-types", "the plan weekly.json"
    QString in; // "in --formats", "in the plan weekly.json"
};

Source optionSource(const QString& name)
{
    return {name, say(u"MSG_CLI_ARG_IN_OPTION"_s, u"in %1"_s).arg(name)};
}

Source planSource(const QString& file)
{
    return {say(u"MSG_CLI_ARG_PLAN"_s, u"the plan %1"_s).arg(file),
        say(u"MSG_CLI_ARG_IN_PLAN"_s, u"in the plan %1"_s).arg(file)};
}

const QStringList kHistoryOptions
    = {u"--format"_s, u"--package"_s, u"--recipient"_s, u"--since"_s, u"--until"_s};
// A name added here also needs a branch in parseExport(): the Reader would let it through, and the
// chain there has no final else to report it.
const QStringList kExportOptions = {u"--mode"_s, u"--package"_s, u"--setup"_s, u"--formats"_s,
    u"--file-types"_s, u"--to"_s, u"--notify"_s, u"--object"_s, u"--format"_s, u"--plan"_s, u"--check"_s,
    u"--trellis"_s, u"--trellis-login"_s, u"--link-store"_s};
const QStringList kDeliverAgainOptions = {u"--recipient"_s, u"--format"_s};
// Options that stand alone: the Reader refuses "=value" on them and leaves the next argument
// unread. A flag must also be in its command's list, which is checked first.
const QStringList kFlags = {u"--check"_s};

// Looks for the words anywhere in the name and in any case, so "--Trellis-Password" is caught.
// "--pass" has to be the whole name, which leaves a name that merely begins with it alone.
bool looksLikePassword(const QString& name)
{
    return name.contains(u"password"_s, Qt::CaseInsensitive)
        || name.contains(u"passwd"_s, Qt::CaseInsensitive)
        || name.compare(u"--pass"_s, Qt::CaseInsensitive) == 0
        || name.contains(u"secret"_s, Qt::CaseInsensitive);
}

// One option of a command: "--name value", "--name=value", or a flag.
struct Option {
    QString name;
    // Null for a flag; for any other option that next() returns it is not empty.
    QString value;
};

// Splits the arguments after a command word into options and the words that are not.
class Reader {
public:
    // `command` serves the messages only; `known` decides which options pass.
    Reader(const QStringList& arguments, const QString& command, const QStringList& known)
        : m_arguments(arguments)
        , m_command(command)
        , m_known(known)
    {
    }

    // The next option, or nullopt with the next plain word in `word` (empty at the end).
    std::optional<Option> next(QString& word)
    {
        // An empty argument gives the same result as the end, nullopt with an empty word. Callers
        // therefore loop on atEnd() and treat every nullopt inside the loop as a plain word.
        word.clear();
        if (m_at >= m_arguments.size())
            return std::nullopt;
        const QString argument = m_arguments.at(m_at++);
        // A lone "-" is a plain word. Anything else with a leading dash is an option, so "-x" or
        // "-5" ends as an unknown option, not as a word.
        if (!argument.startsWith(u'-') || argument == u"-"_s) {
            word = argument;
            return std::nullopt;
        }
        const qsizetype equals = argument.indexOf(u'=');
        // Only the first "=" divides: "--package=a=b" has the value "a=b". Without one, equals is
        // -1 and left(-1) gives the whole argument.
        Option option{argument.left(equals), equals < 0 ? QString() : argument.mid(equals + 1)};
        // Comes before the test for unknown names, so the user learns where passwords do come
        // from. The message repeats the name alone, never what followed the "=".
        if (looksLikePassword(option.name))
            refuse(say(u"MSG_CLI_ARG_PASSWORD_OPTION"_s,
                u"%1 is refused: passwords are never taken on the command line; they come from ~/.netrc (or "
                "the file VEXA_NETRC names) or are asked for"_s)
                       .arg(option.name));
        if (!m_known.contains(option.name))
            refuse(say(u"MSG_CLI_ARG_UNKNOWN_OPTION_FOR"_s, u"unknown option %1 for %2"_s)
                       .arg(quoted(option.name), m_command));
        if (kFlags.contains(option.name)) {
            // Tests the position rather than the value, so "--check=" is refused as well.
            if (equals >= 0)
                refuse(say(u"MSG_CLI_ARG_NO_VALUE"_s, u"%1 takes no value"_s).arg(option.name));
            return option;
        }
        if (equals < 0) {
            // A following "--name" is taken as a sign that the value was forgotten. A value that
            // really begins with "--" has to be written as "--package=--x"; one with a single dash
            // is accepted either way.
            if (m_at >= m_arguments.size() || m_arguments.at(m_at).startsWith(u"--"_s))
                refuse(say(u"MSG_CLI_ARG_NEEDS_VALUE"_s, u"%1 needs a value"_s).arg(option.name));
            option.value = m_arguments.at(m_at++);
        }
        // Covers "--name=" and an empty argument after the name. setOnce() and overrideWith() rely
        // on it: for them a null text means that the option was not given.
        if (option.value.isEmpty())
            refuse(
                say(u"MSG_CLI_ARG_EMPTY_VALUE"_s, u"%1 needs a value, not an empty text"_s).arg(option.name));
        return option;
    }

    bool atEnd() const { return m_at >= m_arguments.size(); }

private:
    QStringList m_arguments;
    QString m_command;
    QStringList m_known;
    // Index of the next unread argument; next() moves it by one, or by two when the value is an
    // argument of its own.
    qsizetype m_at = 0;
};

// A null field means not given yet. The second use is refused even when it repeats the same value.
void setOnce(QString& field, const Option& option)
{
    if (!field.isNull())
        refuse(say(u"MSG_CLI_ARG_TWICE"_s, u"%1 is given twice"_s).arg(option.name));
    field = option.value;
}

// Compares case and all, so "JSON" is refused. The message joins the allowed words in their order,
// as in "csv or json".
QString formatValue(const Option& option, const QStringList& allowed)
{
    if (!allowed.contains(option.value))
        refuse(say(u"MSG_CLI_ARG_BAD_FORMAT"_s, u"bad value %1 for --format; use %2"_s)
                   .arg(quoted(option.value), allowed.join(u' ' + say(u"MSG_CLI_ARG_OR"_s, u"or"_s) + u' ')));
    return option.value;
}

// The moment at which the given day, moved by addDays, begins in the system's time zone.
// startOfDay() also copes with days whose midnight is skipped by a clock change.
QDateTime dayStart(const Option& option, int addDays)
{
    static const QRegularExpression shape(u"^[0-9]{4}-[0-9]{2}-[0-9]{2}$"_s);
    const QDate date = QDate::fromString(option.value, u"yyyy-MM-dd"_s);
    // Both tests are needed: the pattern insists on plain digits in the full width, and isValid()
    // refuses days the calendar lacks, such as 2023-02-30.
    if (!shape.match(option.value).hasMatch() || !date.isValid())
        refuse(say(u"MSG_CLI_ARG_BAD_DATE"_s, u"bad date %1 for %2; write it YYYY-MM-DD"_s)
                   .arg(quoted(option.value), option.name));
    return date.addDays(addDays).startOfDay(QTimeZone::systemTimeZone());
}

// Nothing after --history means the window; any argument at all means printing, which then insists
// on --format.
Command parseHistory(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return HistoryWindowCommand{};
    Reader reader(arguments, u"--history"_s, kHistoryOptions);
    HistoryPrintCommand command;
    QString format;
    QString since;
    QString until;
    QString word;
    while (!reader.atEnd()) {
        const std::optional<Option> option = reader.next(word);
        if (!option)
            refuse(say(u"MSG_CLI_ARG_UNEXPECTED"_s, u"unexpected %1 after %2"_s)
                       .arg(quoted(word), u"--history"_s));
        if (option->name == u"--format"_s) {
            // This copy exists to notice a repeat and, after the loop, a missing format; the value
            // itself is checked on the next line.
            setOnce(format, *option);
            formatValue(*option, {u"csv"_s, u"json"_s});
        } else if (option->name == u"--package"_s) {
            setOnce(command.filter.package, *option);
        } else if (option->name == u"--recipient"_s) {
            setOnce(command.filter.recipient, *option);
        } else if (option->name == u"--since"_s) {
            setOnce(since, *option);
            command.filter.from = dayStart(*option, 0);
        } else if (option->name == u"--until"_s) {
            setOnce(until, *option);
            command.filter.to = dayStart(*option, 1); // the day itself is included
        }
    }
    // Without this, "--history --since 2024-01-01" would yield a print command with no format. It
    // does not fall back to the window, where the filter would be lost.
    if (format.isNull())
        refuse(
            say(u"MSG_CLI_ARG_HISTORY_FORMAT"_s, u"--history prints with --format=csv or --format=json"_s));
    // `to` is already the start of the day after --until, hence <= and not <. With --since
    // 2024-03-05, the same day for --until gives 03-06 and passes; --until 2024-03-04 gives 03-05,
    // equal to `from`, and is refused. With only one of the dates given there is nothing to
    // compare.
    if (command.filter.from.isValid() && command.filter.to.isValid()
        && command.filter.to <= command.filter.from)
        refuse(
            say(u"MSG_CLI_ARG_UNTIL_BEFORE_SINCE"_s, u"--until %1 is before --since %2"_s).arg(until, since));
    command.format = format;
    return command;
}

// The export's options as given, before a plan's are merged under them.
struct ExportOptions {
    ExportCommand command;
    // The word as typed, kept so setOnce() can see a repeat; command.mode holds the translated
    // word.
    QString mode;
    // Kept for the same reason, since command.json is a bool and cannot tell "text" from not
    // given.
    QString format;
    // Null without --plan; the file is opened only after all options are read.
    QString plan;
};

QStringList commaList(const Option& option)
{
    const QStringList items = option.value.split(u',');
    // Blank items are refused, not skipped, so "xml,,xlsx" and "xml," are errors. Spaces around an
    // item are fine: "xml, xlsx" gives "xml" and "xlsx". The result has at least one item.
    for (const QString& item : items)
        if (item.trimmed().isEmpty())
            refuse(say(u"MSG_CLI_ARG_EMPTY_ITEM"_s, u"%1 has an empty item in %2"_s)
                       .arg(option.name, quoted(option.value)));
    QStringList trimmed;
    for (const QString& item : items)
        trimmed << item.trimmed();
    return trimmed;
}

// The names are matched in lower case only. An empty list passes, which is what a plan without
// "formats" brings.
void checkFormats(const QStringList& formats, const Source& source)
{
    for (const QString& format : formats)
        if (format != u"xml"_s && format != u"xlsx"_s)
            refuse(
                say(u"MSG_CLI_ARG_UNKNOWN_FORMAT"_s, u"unknown format %1 %2; the formats are xml and xlsx"_s)
                    .arg(quoted(format), source.in));
}

// "all" alone means every type; no list at all keeps the setup's own choice.
[[noreturn]] void allAndTypes(const QString& subject)
{
    refuse(
        say(u"MSG_CLI_ARG_ALL_AND_TYPES"_s, u"%1 takes \"all\" or a list of types, not both"_s).arg(subject));
}

// Returns the list unchanged or refuses it. Even "all,all" is refused, as it has two items; the
// types themselves are not checked.
QStringList fileTypes(const QStringList& items, const Source& source)
{
    if (items.contains(u"all"_s) && items.size() > 1)
        allAndTypes(source.subject);
    return items;
}

// Translates the lower-case word of the option or plan into the upper-case mode word that
// parseOrRefuse() also puts in a GuiCommand.
QString modeWord(const QString& value, const Source& source)
{
    if (value == u"selected"_s)
        return u"SELECTED"_s;
    if (value == u"collection"_s)
        return u"COLLECTION"_s;
    refuse(say(u"MSG_CLI_ARG_BAD_MODE"_s, u"bad mode %1 %2; use selected or collection"_s)
               .arg(quoted(value), source.in));
}

void checkTarget(const QString& target)
{
    // The prefix alone is not enough: "location:" without a name fails here.
    const auto named
        = [&](const QString& prefix) { return target.startsWith(prefix) && target.size() > prefix.size(); };
    if (target.startsWith(u'/') || named(u"location:"_s) || named(u"trellis:"_s))
        return;
    // "mailto:" has 7 characters, so an "@" at index 7 has nothing before it: "mailto:@x" is
    // refused, while "mailto:a@x", with the "@" at 8, passes.
    if (named(u"mailto:"_s) && target.indexOf(u'@') > 7 && !target.endsWith(u'@'))
        return;
    refuse(say(u"MSG_CLI_ARG_BAD_TARGET"_s,
        u"bad target %1; a target is an absolute folder, location:NAME, mailto:ADDRESS or trellis:MEMBER"_s)
               .arg(quoted(target)));
}

void checkAddress(const QString& address)
{
    const qsizetype at = address.indexOf(u'@');
    // at is -1 without an "@" and 0 when nothing stands before it; both are refused, as is an "@"
    // at the very end or a space anywhere.
    if (at <= 0 || at == address.size() - 1 || address.contains(u' '))
        refuse(say(u"MSG_CLI_ARG_BAD_ADDRESS"_s, u"bad address %1 for --notify"_s).arg(quoted(address)));
}

void checkTrellisServer(const QString& server, const Source& source)
{
    // What follows the last colon has to be a port from 1 to 65535, with something before the
    // colon. "host" and "host:8080" pass; "host:", ":80" and "host:0" do not. Callers never pass
    // an empty text.
    const qsizetype colon = server.lastIndexOf(u':');
    bool ok = true;
    if (colon >= 0) {
        const int port = server.mid(colon + 1).toInt(&ok);
        ok = ok && port > 0 && port < 65536 && colon > 0;
    }
    if (!ok)
        refuse(say(u"MSG_CLI_ARG_BAD_TRELLIS"_s, u"bad Trellis server %1 %2; write SERVER or SERVER:PORT"_s)
                   .arg(quoted(server), source.in));
}

void checkLinkStore(const QString& store, const Source& source)
{
    // "location:" is 9 characters long, so a size of 9 means that the name is missing.
    if (!store.startsWith(u"location:"_s) || store.size() == 9)
        refuse(say(u"MSG_CLI_ARG_BAD_LINK_STORE"_s, u"bad link store %1 %2; write location:NAME"_s)
                   .arg(quoted(store), source.in));
}

// A missing key gives a null text, which leaves the value open for the command line. A key that is
// present must hold a non-empty text, so JSON null and "" are refused.
QString planText(const QJsonObject& plan, const QString& key, const QString& file)
{
    const QJsonValue value = plan.value(key);
    if (value.isUndefined())
        return {};
    if (!value.isString() || value.toString().isEmpty())
        refuse(
            say(u"MSG_CLI_PLAN_NOT_TEXT"_s, u"the plan %1 has \"%2\" that is not a text"_s).arg(file, key));
    return value.toString();
}

// A missing key and an empty array both give an empty list. Items are tested for blanks but not
// trimmed, unlike those of commaList(), so " xml" in a plan's "formats" is refused by
// checkFormats().
QStringList planList(const QJsonObject& plan, const QString& key, const QString& file)
{
    const QJsonValue value = plan.value(key);
    if (value.isUndefined())
        return {};
    const QString problem
        = say(u"MSG_CLI_PLAN_NOT_LIST"_s, u"the plan %1 has \"%2\" that is not a list of texts"_s)
              .arg(file, key);
    if (!value.isArray())
        refuse(problem);
    QStringList items;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString() || item.toString().trimmed().isEmpty())
            refuse(problem);
        items << item.toString();
    }
    return items;
}

// Fills a command from the plan alone. Required values may still be missing, and the targets and
// addresses are not checked here; parseExport() sees to both after the merge.
ExportCommand readPlan(const QString& file)
{
    // Every key allowed in a plan. A new one needs its own line below as well, or it would be
    // accepted and have no effect.
    static const QStringList keys = {u"mode"_s, u"package"_s, u"setup"_s, u"formats"_s, u"file_types"_s,
        u"to"_s, u"notify"_s, u"objects"_s, u"trellis"_s, u"trellis_login"_s, u"link_store"_s};
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        refuse(
            say(u"MSG_CLI_PLAN_UNREADABLE"_s, u"cannot read the plan %1: %2"_s).arg(file, in.errorString()));
    // Read before its size is judged, so a pipe or a growing file is held to the limit too.
    const QByteArray text = in.read(kMaxPlanFileSize + 1);
    // The read asks for one byte more than the limit, so a file of exactly the limit passes and a
    // longer one shows itself by that extra byte, without being read whole.
    if (text.size() > kMaxPlanFileSize)
        refuse(say(u"MSG_CLI_PLAN_TOO_LARGE"_s, u"the plan %1 is larger than %2 bytes"_s)
                   .arg(file, QString::number(kMaxPlanFileSize)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        refuse(say(u"MSG_CLI_PLAN_NOT_JSON"_s, u"the plan %1 is not JSON: %2 at byte %3"_s)
                   .arg(file, error.errorString(), QString::number(error.offset)));
    if (!document.isObject())
        refuse(say(u"MSG_CLI_PLAN_NOT_OBJECT"_s, u"the plan %1 is not a JSON object"_s).arg(file));
    const QJsonObject plan = document.object();
    // Refusing unknown keys keeps a misspelt one, such as "file-types" for "file_types", from
    // being ignored in silence.
    for (const QString& key : plan.keys())
        if (!keys.contains(key))
            refuse(say(u"MSG_CLI_PLAN_UNKNOWN_KEY"_s, u"the plan %1 has the unknown key \"%2\""_s)
                       .arg(file, key));

    ExportCommand command;
    const Source source = planSource(file);
    if (const QString mode = planText(plan, u"mode"_s, file); !mode.isEmpty())
        command.mode = modeWord(mode, source);
    command.package = planText(plan, u"package"_s, file);
    command.setup = planText(plan, u"setup"_s, file);
    command.formats = planList(plan, u"formats"_s, file);
    checkFormats(command.formats, source);
    // The one key that takes two shapes: the text "all" or a list. Any other text goes on to
    // planList(), which refuses it as not a list.
    if (plan.value(u"file_types"_s) == QJsonValue(u"all"_s))
        command.fileTypes = {u"all"_s};
    else
        command.fileTypes = fileTypes(planList(plan, u"file_types"_s, file), source);
    command.targets = planList(plan, u"to"_s, file);
    command.notify = planList(plan, u"notify"_s, file);
    command.objects = planList(plan, u"objects"_s, file);
    command.trellisServer = planText(plan, u"trellis"_s, file);
    if (!command.trellisServer.isEmpty())
        checkTrellisServer(command.trellisServer, source);
    command.trellisLogin = planText(plan, u"trellis_login"_s, file);
    command.linkStore = planText(plan, u"link_store"_s, file);
    // The guard is needed: a plan without "link_store" leaves the text empty, and checkLinkStore()
    // would refuse that.
    if (!command.linkStore.isEmpty())
        checkLinkStore(command.linkStore, source);
    return command;
}

// A text given on the command line replaces the plan's.
void overrideWith(QString& planValue, const QString& given)
{
    if (!given.isNull())
        planValue = given;
}

// Works in two steps: the loop collects what the command line gives, then the plan is read and the
// two are merged. So it makes no difference where --plan stands among the options.
Command parseExport(const QStringList& arguments)
{
    Reader reader(arguments, u"export"_s, kExportOptions);
    ExportOptions given;
    ExportCommand& command = given.command;
    QString word;
    while (!reader.atEnd()) {
        const std::optional<Option> option = reader.next(word);
        if (!option)
            refuse(
                say(u"MSG_CLI_ARG_UNEXPECTED"_s, u"unexpected %1 after %2"_s).arg(quoted(word), u"export"_s));
        const QString& name = option->name;
        if (name == u"--mode"_s) {
            setOnce(given.mode, *option);
            command.mode = modeWord(option->value, optionSource(name));
        } else if (name == u"--package"_s) {
            setOnce(command.package, *option);
        } else if (name == u"--setup"_s) {
            setOnce(command.setup, *option);
        } else if (name == u"--formats"_s) {
            const QStringList formats = commaList(*option);
            checkFormats(formats, optionSource(name));
            // List options may be repeated and add up: "--formats xml --formats xlsx" equals
            // "--formats xml,xlsx". Duplicates are kept.
            command.formats << formats;
        } else if (name == u"--file-types"_s) {
            const QStringList types = fileTypes(commaList(*option), optionSource(name));
            command.fileTypes << types;
            // fileTypes() sees one option at a time; "--file-types all --file-types dxf" only
            // becomes visible in the collected list.
            if (command.fileTypes.contains(u"all"_s) && command.fileTypes.size() > 1)
                allAndTypes(name);
        } else if (name == u"--to"_s) {
            // Checked at once, so a bad target on the command line is reported before a plan is
            // opened.
            checkTarget(option->value);
            command.targets << option->value;
        } else if (name == u"--notify"_s) {
            checkAddress(option->value);
            command.notify << option->value;
        } else if (name == u"--object"_s) {
            command.objects << option->value;
        } else if (name == u"--format"_s) {
            setOnce(given.format, *option);
            command.json = formatValue(*option, {u"text"_s, u"json"_s}) == u"json"_s;
        } else if (name == u"--plan"_s) {
            setOnce(given.plan, *option);
        } else if (name == u"--check"_s) {
            // A flag has no text for setOnce() to look at, so the repeat is found from the bool.
            if (command.check)
                refuse(say(u"MSG_CLI_ARG_TWICE"_s, u"%1 is given twice"_s).arg(name));
            command.check = true;
        } else if (name == u"--trellis"_s) {
            setOnce(command.trellisServer, *option);
            checkTrellisServer(option->value, optionSource(name));
        } else if (name == u"--trellis-login"_s) {
            setOnce(command.trellisLogin, *option);
        } else if (name == u"--link-store"_s) {
            setOnce(command.linkStore, *option);
            checkLinkStore(option->value, optionSource(name));
        }
    }

    // Without a plan the merge runs over an empty command, so both cases share the code and the
    // checks below.
    ExportCommand result = given.plan.isNull() ? ExportCommand{} : readPlan(given.plan);
    // Single values from the command line replace the plan's: with "setup" A in the plan and
    // --setup B, the result is B.
    overrideWith(result.mode, command.mode);
    overrideWith(result.package, command.package);
    overrideWith(result.setup, command.setup);
    overrideWith(result.trellisServer, command.trellisServer);
    overrideWith(result.trellisLogin, command.trellisLogin);
    overrideWith(result.linkStore, command.linkStore);
    // Lists are added after the plan's, not put in their place: a plan with "to" ["/srv/a"] and
    // --to /srv/b delivers to both, in that order.
    result.formats << command.formats;
    result.fileTypes << command.fileTypes;
    result.targets << command.targets;
    result.notify << command.notify;
    result.objects << command.objects;
    // A plan has no key for these two, so they come from the command line alone.
    result.check = command.check;
    result.json = command.json;

    // For the plan's entries this is the first check; those from the command line pass a second
    // time.
    for (const QString& target : std::as_const(result.targets))
        checkTarget(target);
    for (const QString& address : std::as_const(result.notify))
        checkAddress(address);
    // The required values are tested only now because either source may supply them.
    if (result.mode.isEmpty())
        refuse(say(u"MSG_CLI_ARG_NEEDS_MODE"_s, u"export needs --mode selected or --mode collection"_s));
    if (result.package.isEmpty())
        refuse(say(u"MSG_CLI_ARG_NEEDS_PACKAGE"_s, u"export needs --package NAME"_s));
    if (result.setup.isEmpty())
        refuse(say(u"MSG_CLI_ARG_NEEDS_SETUP"_s, u"export needs --setup NAME"_s));
    if (result.targets.isEmpty())
        refuse(say(u"MSG_CLI_ARG_NEEDS_TARGET"_s, u"export needs at least one --to TARGET"_s));
    // Server and login are demanded only when some target needs them; giving them without a
    // trellis: target is accepted.
    const bool toTrellis = std::any_of(result.targets.cbegin(), result.targets.cend(),
        [](const QString& target) { return target.startsWith(u"trellis:"_s); });
    if (toTrellis && (result.trellisServer.isEmpty() || result.trellisLogin.isEmpty()))
        refuse(say(u"MSG_CLI_ARG_TRELLIS_NEEDS"_s,
            u"a trellis: target needs --trellis SERVER[:PORT] and --trellis-login NAME"_s));
    return result;
}

// The single plain word is the run, and it may stand before, between or after the options.
Command parseDeliverAgain(const QStringList& arguments)
{
    Reader reader(arguments, u"deliver-again"_s, kDeliverAgainOptions);
    DeliverAgainCommand command;
    QString runText;
    QString format;
    QString word;
    while (!reader.atEnd()) {
        const std::optional<Option> option = reader.next(word);
        if (!option) {
            // runText records that a run was seen, so a second word is refused before it could
            // overwrite command.run.
            if (!runText.isNull())
                refuse(say(u"MSG_CLI_ARG_ONE_RUN"_s, u"deliver-again takes one run, not also %1"_s)
                           .arg(quoted(word)));
            bool ok = false;
            command.run = word.toLongLong(&ok);
            // ok is false for an empty word, for trailing letters and for a number too large for
            // 64 bits. Zero is refused by the second test.
            if (!ok || command.run <= 0)
                refuse(say(u"MSG_CLI_ARG_BAD_RUN"_s, u"bad run %1; a run is the number export printed"_s)
                           .arg(quoted(word)));
            runText = word;
        } else if (option->name == u"--recipient"_s) {
            bool ok = false;
            const int position = option->value.toInt(&ok);
            // Positions count from 1, so 0 is refused, and so is "-1", which the Reader does
            // accept as a value. Repeated positions are kept in the order given.
            if (!ok || position <= 0)
                refuse(say(
                    u"MSG_CLI_ARG_BAD_RECIPIENT"_s, u"bad recipient %1; a recipient is its position from 1"_s)
                           .arg(quoted(option->value)));
            command.recipients << position;
        } else if (option->name == u"--format"_s) {
            setOnce(format, *option);
            command.json = formatValue(*option, {u"text"_s, u"json"_s}) == u"json"_s;
        }
    }
    if (runText.isNull())
        refuse(say(u"MSG_CLI_ARG_NEEDS_RUN"_s, u"deliver-again needs the run to deliver again"_s));
    return command;
}

// The first argument alone decides the command, matched exactly and with its case. What matches
// nothing runs on to the refusals at the end, which go from the most helpful hint to the plainest.
Command parseOrRefuse(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return AutomationCommand{};
    const QString& first = arguments.first();
    const QStringList rest = arguments.mid(1);
    // For commands that take nothing further; the message names only the first of the extra
    // arguments.
    const auto alone = [&](Command command) -> Command {
        if (!rest.isEmpty())
            refuse(say(u"MSG_CLI_ARG_ALONE"_s, u"%1 takes no other argument, not %2"_s)
                       .arg(first, quoted(rest.first())));
        return command;
    };
    if (first == u"SELECTED"_s || first == u"COLLECTION"_s)
        return alone(GuiCommand{first});
    if (first == u"--help"_s || first == u"-h"_s)
        return alone(HelpCommand{});
    if (first == u"--version"_s)
        return alone(VersionCommand{});
    if (first == u"--history"_s)
        return parseHistory(rest);
    if (first == u"export"_s)
        return parseExport(rest);
    if (first == u"deliver-again"_s)
        return parseDeliverAgain(rest);
    if (first.startsWith(u'-')) {
        // Cuts off a value, so "--since=2024-01-01" is answered with "--since belongs after
        // --history".
        const QString name = first.left(first.indexOf(u'='));
        // Stands first among the hints and, like the Reader's own check, shows the name without
        // its value.
        if (looksLikePassword(name))
            refuse(say(
                u"MSG_CLI_ARG_PASSWORD"_s, u"%1 is refused: passwords are never taken on the command line"_s)
                       .arg(name));
        // The order settles names that both lists contain: a leading --package or --format is said
        // to belong after --history, not after export.
        if (kHistoryOptions.contains(name))
            refuse(say(u"MSG_CLI_ARG_BELONGS_AFTER"_s, u"%1 belongs after %2"_s).arg(name, u"--history"_s));
        if (kExportOptions.contains(name))
            refuse(say(u"MSG_CLI_ARG_BELONGS_AFTER"_s, u"%1 belongs after %2"_s).arg(name, u"export"_s));
        refuse(say(u"MSG_CLI_ARG_UNKNOWN_OPTION"_s, u"unknown option %1"_s).arg(quoted(name)));
    }
    // The exact spellings have returned above, so only other cases such as "selected" get here.
    if (first.compare(u"SELECTED"_s, Qt::CaseInsensitive) == 0
        || first.compare(u"COLLECTION"_s, Qt::CaseInsensitive) == 0)
        refuse(say(u"MSG_CLI_ARG_UNKNOWN_MODE_WORD"_s,
            u"unknown mode word %1; the mode words are SELECTED and COLLECTION"_s)
                   .arg(quoted(first)));
    refuse(say(u"MSG_CLI_ARG_UNKNOWN_COMMAND"_s, u"unknown command %1"_s).arg(quoted(first)));
}

} // namespace

// Only a Refusal becomes an Error; any other exception passes through to the caller.
Command parse(const QStringList& arguments)
{
    try {
        return parseOrRefuse(arguments);
    } catch (const Refusal& refusal) {
        return Error{refusal.reason};
    }
}

// The union of the lists with each name once: --format is in all three but appears a single time.
// Command words such as export are not options and are left out.
QStringList acceptedOptions()
{
    QStringList options = {u"--help"_s, u"-h"_s, u"--version"_s, u"--history"_s};
    for (const QStringList* list : {&kHistoryOptions, &kExportOptions, &kDeliverAgainOptions})
        for (const QString& option : *list)
            if (!options.contains(option))
                options << option;
    return options;
}

QString usage()
{
    // The synopsis is the command's syntax, under a word in the user's language; what
    // follows is told in it.
    const QString synopsis
        = u"vexaexport [SELECTED | COLLECTION]\n"
          "       vexaexport --history [--format=csv|json [--package=TEXT]\n"
          "                  [--recipient=TEXT] [--since=YYYY-MM-DD] [--until=YYYY-MM-DD]]\n"
          "       vexaexport export --mode selected|collection --package NAME --setup NAME\n"
          "                  [--formats xml,xlsx] [--file-types all|EXT,EXT...]\n"
          "                  --to TARGET [--to TARGET...] [--notify ADDRESS...]\n"
          "                  [--object NUMBER...] [--format=text|json] [--plan FILE.json]\n"
          "                  [--check] [--trellis SERVER[:PORT]] [--trellis-login NAME]\n"
          "                  [--link-store location:NAME]\n"
          "       vexaexport deliver-again RUN [--recipient N...] [--format=text|json]\n"
          "       vexaexport --help | --version\n"_s;
    const QString word = say(u"MSG_CLI_USAGE"_s, u"Usage:"_s);
    QString lines = word + u' ' + synopsis;
    // The synopsis is indented by 7 spaces to fit "Usage: ". For a word of another length the
    // indent follows: one of 7 letters gives 8 spaces, and a deeper line with 18 spaces moves to
    // 19, as only its first 7 are replaced.
    lines.replace(u"\n       "_s, u'\n' + QString(word.size() + 1, u' '));
    QString help = say(u"MSG_CLI_HELP"_s,
        u"The export wizard of the VELM PLM client.\n"
        "\n"
        "  SELECTED        show the wizard for the object selected in the host's\n"
        "                  workspace\n"
        "  COLLECTION      show the wizard for all root objects of the workspace\n"
        "  --history       show the delivery history window; with --format, print the\n"
        "                  delivery record, newest run first\n"
        "  export          build a package and deliver it without the wizard; a TARGET is\n"
        "                  an absolute folder, location:NAME, mailto:ADDRESS or\n"
        "                  trellis:MEMBER\n"
        "  deliver-again   serve the recipients of a kept run again\n"
        "  --help, -h      show this text\n"
        "  --version       show the program's version\n"
        "\n"
        "Without arguments the program serves the automation interface\n"
        "org.vexa.VexaExport on the session bus; the bus starts it there on demand. The\n"
        "host's workspace and connection are read from the folder VEXA_HOST_DIR names.\n"
        "See vexaexport(1)."_s);
    // A resource file's line breaks are CR LF.
    help.replace(u"\r\n"_s, u"\n"_s);
    // The synopsis already ends in a line break, so the one added here leaves an empty line before
    // the help.
    return lines + u'\n' + help + u'\n';
}

} // namespace vexa::cli

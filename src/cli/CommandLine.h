#pragma once

#include "distribution/DeliveryRecord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <variant>

// The program's command line, parsed into what it asks for before any window or bus is
// touched. Every argument is checked here; whatever is not understood becomes an Error
// with a one-line reason, so a mistyped option never opens the wizard.
namespace vexa::cli {

// "SELECTED" or "COLLECTION" alone: the wizard for that mode word, as the host starts it.
struct GuiCommand {
    QString mode;
};

// No arguments: the automation server alone (the session bus starts it so).
struct AutomationCommand { };

// "--history" alone: the delivery history window.
struct HistoryWindowCommand { };

// "--history --format=csv|json [filters]": the delivery record on standard output.
struct HistoryPrintCommand {
    HistoryFilter filter;
    QString format; // "csv" or "json"
};

struct VersionCommand { };
struct HelpCommand { };

// "export ...": builds and delivers a package without the wizard. Lists keep the order
// given; a plan file's lists come first, the command line's are added after them.
struct ExportCommand {
    QString mode; // the host's mode word: "SELECTED" or "COLLECTION"
    QString package;
    QString setup;
    QStringList formats; // "xml", "xlsx"; empty when not given
    QStringList fileTypes; // {"all"} for every type; empty keeps the setup's own choice
    QStringList targets; // an absolute folder, location:NAME, mailto:ADDRESS or trellis:MEMBER
    QStringList notify;
    QStringList objects;
    bool check = false;
    QString trellisServer; // SERVER or SERVER:PORT
    QString trellisLogin;
    QString linkStore; // location:NAME
    bool json = false;
};

// "deliver-again RUN ...": serves a kept run's recipients again from its archive.
struct DeliverAgainCommand {
    qint64 run = 0;
    QList<int> recipients; // positions from 1; empty = every recipient not served
    bool json = false;
};

struct Error {
    QString reason; // one line, without the program's name
};

using Command = std::variant<AutomationCommand, GuiCommand, HistoryWindowCommand, HistoryPrintCommand,
    VersionCommand, HelpCommand, ExportCommand, DeliverAgainCommand, Error>;

// The arguments after the program's name.
Command parse(const QStringList& arguments);

// The largest plan file read; a plan is a few lines of JSON.
inline constexpr qint64 kMaxPlanFileSize = 1024 * 1024;

// The usage text that --help prints and a refused command line is followed by.
QString usage();

// Every option the parser takes, each once, for the comparison with the manual page.
QStringList acceptedOptions();

// The exit status of a refused command line.
inline constexpr int kBadCommandLine = 2;

} // namespace vexa::cli

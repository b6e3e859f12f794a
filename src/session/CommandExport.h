#pragma once

#include "cli/CommandLine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vexa {

// An export as the command line or a plan file asks for it: no window, every answer given
// up front (see cli::ExportCommand for its fields).
using ExportOrder = cli::ExportCommand;

// Exit statuses of the export commands.
namespace exitStatus {
inline constexpr int Served = 0; // every recipient served
inline constexpr int NotServed = 1; // some not served; the archive is kept for deliver-again
inline constexpr int BadCommandLine = 2;
inline constexpr int NothingBuilt = 3; // host files, server or build
} // namespace exitStatus

// Builds and delivers the package of the order: reads the host folder (VEXA_HOST_DIR) and
// the export setup from the server, turns every target into a recipient, runs the build as
// the wizard's Finish does, and prints the result on out (a summary, or JSON). Progress and
// the messages a window would show go to err. Returns an exit status.
int runExportOrder(const ExportOrder& order, QTextStream& out, QTextStream& err);

// Delivers the kept archive of a recorded run again to the recipients at the given
// positions (from 1; all not served when empty).
int runDeliverAgain(qint64 run, const QList<int>& recipients, bool json, QTextStream& out, QTextStream& err);

} // namespace vexa

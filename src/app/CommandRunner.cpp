/*
 * Connects the parsed export and deliver-again commands to the functions that carry them out, with
 * streams on stdout and stderr, and returns their exit codes.
 */
#include "cli/CommandRunner.h"

#include "session/CommandExport.h"

#include <QTextStream>

int runExportCommand(const vexa::cli::ExportCommand& command)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    return vexa::runExportOrder(command, out, err);
}

int runDeliverAgainCommand(const vexa::cli::DeliverAgainCommand& command)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    return vexa::runDeliverAgain(command.run, command.recipients, command.json, out, err);
}

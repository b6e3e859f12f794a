#include "cli/CommandRunner.h"

#include <QTextStream>

// This build parses the commands but has nothing to run them with.
int runExportCommand(const vexa::cli::ExportCommand&)
{
    QTextStream(stderr) << "vexaexport: export is not available in this build" << Qt::endl;
    return 3;
}

int runDeliverAgainCommand(const vexa::cli::DeliverAgainCommand&)
{
    QTextStream(stderr) << "vexaexport: deliver-again is not available in this build" << Qt::endl;
    return 3;
}

#include "cli/CommandRunner.h"

#include "session/CommandExport.h"

#include <QTextStream>

using namespace Qt::StringLiterals;

int runExportCommand(const vexa::cli::ExportCommand& command)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    vexa::ExportOrder order;
    order.mode = command.mode;
    order.package = command.package;
    order.setup = command.setup;
    order.formats = command.formats;
    order.fileTypes = command.fileTypes;
    order.targets = command.targets;
    order.notify = command.notify;
    order.objects = command.objects;
    order.trellisServer = command.trellisServer;
    order.trellisLogin = command.trellisLogin;
    order.linkStore = command.linkStore;
    order.json = command.json;
    order.check = command.check;
    return vexa::runExportOrder(order, out, err);
}

int runDeliverAgainCommand(const vexa::cli::DeliverAgainCommand& command)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    return vexa::runDeliverAgain(command.run, command.recipients, command.json, out, err);
}

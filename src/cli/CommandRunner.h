#pragma once

#include "cli/CommandLine.h"

// The commands that build or deliver without the wizard. Each returns the program's exit
// status: 0 every recipient served, 1 some not served (the archive stays in the outbox
// and the run can be delivered again), 3 nothing built.
int runExportCommand(const vexa::cli::ExportCommand& command);
int runDeliverAgainCommand(const vexa::cli::DeliverAgainCommand& command);

#pragma once

#include "foundation/Types.h"
#include "session/PackageBuild.h"

#include <QString>

namespace vexa {

// What reading the host's active workspace gives beside the build's own state.
struct WorkspaceRead {
    WorkspaceState state;
    QString effectiveDateText; // the effective date in the user's short form
    TextListValue visibleTabs;
};

// Reads and checks the active workspace for the mode word ("SELECTED": the selection, with
// the host's swapped number and header cells put back; "COLLECTION": every object). False
// after the user has been told why (no workspace, another object type, a collection of a
// structure, nothing to export); the connection details are not touched.
bool readWorkspace(const QString& mode, WorkspaceRead& read);

} // namespace vexa

// The host folder's ActiveWorkspace.xml.
#include "HostFileCheck.h"

#include "components/host/ActiveWorkspace.h"

VEXA_FUZZ_TARGET(host_workspace)
{
    vexa::fuzz::readHostFile(QStringLiteral("ActiveWorkspace.xml"), data, size, [](const QString& path) {
        // Either table may be absent, which checkTable() accepts; the visible tabs are only
        // fetched, with no check of their content.
        vexa::host::ActiveWorkspace workspace(path);
        vexa::fuzz::checkTable(workspace.arrAllObjects());
        vexa::fuzz::checkTable(workspace.arrSelectedObjects());
        (void)workspace.arrVisibleTabs();
    });
    return 0;
}

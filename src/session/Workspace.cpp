/*
 * Reads the host's active workspace in one pass of checks, from the space type through the object
 * type and date to the objects. The first check that fails shows its message through refuse() and
 * leaves the lambda, so result turns true only at its very end.
 */
#include "session/Workspace.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "session/clsDate.h"

#include <QDate>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

void refuse(const QString& key)
{
    showMessage(resText(key), resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Critical, MsgButtons::Ok);
}

} // namespace

bool readWorkspace(const QString& mode, WorkspaceRead& read)
{
    bool result = false;
    reportErrors(u"clsExport:InitExport"_s, [&] {
        const std::unique_ptr<velm::IActiveWorkspace> workspace
            = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);
        // Filled in place as the checks go on, so after a false return read may hold only part of
        // the workspace.
        WorkspaceState& ws = read.state;
        ws.mode = mode;

        ws.spaceType = workspace->strSpaceType();
        if (ws.spaceType.isEmpty())
            return refuse(u"MSG_NO_ACTIVE_WS"_s);

        ws.objectType = workspace->strObjectType();
        if (ws.objectType != u"ITEM"_s && ws.objectType != u"DOC"_s && ws.objectType != u"FOLDER"_s)
            return refuse(u"MSG_NO_EO_EXPORT"_s);

        // A structure workspace can only export its selection.
        if (mode == u"COLLECTION"_s && ws.spaceType == u"STRUCTURE"_s)
            return refuse(u"MSG_NO_EXPORT_COLLECTION_FROM_STRUCTURE_WS"_s);

        const clsDate date;
        // A host date that is not above 0 counts as unset, and today is taken instead, in the same
        // MM/DD/YYYY form that GetRegionalDate() reads next.
        ws.effectiveDate = workspace->dtmEffectiveDate() > 0 ? workspace->dtmEffectiveDateAsString()
                                                             : date.GetDateString(QDate::currentDate());
        read.effectiveDateText = date.GetRegionalDate(ws.effectiveDate);
        read.visibleTabs = workspace->arrVisibleTabs();

        if (mode == u"SELECTED"_s) {
            ws.objects = workspace->arrSelectedObjects();
            // No selection although the workspace has objects gets its own message; with no
            // objects either, the check below reports that there are no items.
            if (!ws.objects && workspace->arrAllObjects())
                return refuse(u"MSG_NO_MULTISELECT_EXPORT"_s);
            // The host's selection table carries the number and a header text in
            // each other's place.
            if (ws.objects)
                ws.objects->swapCells(0, 1, 1, 0);
        } else if (mode == u"COLLECTION"_s) {
            ws.objects = workspace->arrAllObjects();
        } else {
            // Any other mode word leaves no objects and so ends in the refusal below.
            ws.objects.reset();
        }
        if (!ws.objects)
            return refuse(u"MSG_NO_ITEMS"_s);

        result = true;
    });
    return result;
}

} // namespace vexa

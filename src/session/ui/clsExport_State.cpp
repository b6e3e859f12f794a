// Reading the host workspace: InitExport and the tab records.
#include "session/ui/clsExport.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "session/Workspace.h"
#include "session/clsDate.h"

#include <QDate>

using namespace Qt::StringLiterals;

namespace vexa {

bool clsExport::InitExport(const QString& mode)
{
    // A refused workspace still leaves what it was read as, as the checks go in order.
    WorkspaceRead read;
    read.state.objects = m_arrObjects;
    const bool ok = readWorkspace(mode, read);
    m_strMode = mode;
    if (!read.state.spaceType.isNull() || ok)
        m_strSpaceType = read.state.spaceType;
    if (!read.state.objectType.isNull() || ok)
        m_strObjectType = read.state.objectType;
    if (!read.state.effectiveDate.isNull()) {
        m_strEffectiveDate = read.state.effectiveDate;
        m_strEffectiveDateText = read.effectiveDateText;
        m_arrVisibleTabs = read.visibleTabs;
    }
    if (ok || !read.state.effectiveDate.isNull())
        m_arrObjects = read.state.objects;
    return ok;
}

void clsExport::GetWorkSpaceInfo()
{
    reportErrors(u"clsExport:GetWorkSpaceInfo"_s, [&] {
        const auto* list = std::get_if<QStringList>(&m_arrVisibleTabs);
        const bool single = std::holds_alternative<QString>(m_arrVisibleTabs);
        const bool empty = !single && (!list || list->isEmpty());
        // Only the item workspace reads a single tab name as "no list"; the others
        // cannot walk it.
        auto tabs = [&]() -> const QStringList& {
            if (single)
                throw VexaError(errc::TypeMismatch,
                    resTextOr(
                        u"MSG_ERR_TABS_SINGLE"_s, u"Type mismatch: the visible tabs are a single text."_s));
            return *list;
        };

        if (m_strObjectType == u"ITEM"_s) {
            if (empty || single) {
                m_udtItemTabs.intTAB_ITEM_PARTLIST = 1;
                m_udtItemTabs.intTAB_ITEM_DOC_DATASET = 1;
                return;
            }
            for (const QString& tab : tabs()) {
                if (tab == u"PARTLIST"_s)
                    m_udtItemTabs.intTAB_ITEM_PARTLIST = 1;
                else if (tab == u"DOC_DATASET"_s)
                    m_udtItemTabs.intTAB_ITEM_DOC_DATASET = 1;
                else if (tab == u"PROVIDERS"_s)
                    m_udtItemTabs.intTAB_ITEM_PROVIDERS = 1;
                else if (tab == u"FOLDER"_s)
                    m_udtItemTabs.intTAB_ITEM_FOLDER = 1;
            }
        } else if (m_strObjectType == u"DOC"_s) {
            if (empty) {
                m_udtDocTabs.intTAB_DOC_ITEM = 1;
                m_udtDocTabs.intTAB_DOC_CHILD = 1;
                m_udtDocTabs.intTAB_DOC_FILE = 1;
                return;
            }
            for (const QString& tab : tabs()) {
                if (tab == u"ITEM"_s)
                    m_udtDocTabs.intTAB_DOC_ITEM = 1;
                else if (tab == u"FILE"_s)
                    m_udtDocTabs.intTAB_DOC_FILE = 1;
                else if (tab == u"CHILD"_s)
                    m_udtDocTabs.intTAB_DOC_CHILD = 1;
                else if (tab == u"FOLDER"_s)
                    m_udtDocTabs.intTAB_DOC_FOLDER = 1;
                else if (tab == u"REFERENCE"_s)
                    m_udtDocTabs.intTAB_DOC_DOC = 1;
            }
        } else if (m_strObjectType == u"FOLDER"_s) {
            if (empty) {
                m_udtFolderTabs.intTAB_FOLDER_ITEM = 1;
                m_udtFolderTabs.intTAB_FOLDER_CHILD = 1;
                m_udtFolderTabs.intTAB_FOLDER_DOC = 1;
                return;
            }
            for (const QString& tab : tabs()) {
                if (tab == u"ITEM"_s)
                    m_udtFolderTabs.intTAB_FOLDER_ITEM = 1;
                else if (tab == u"CHILD"_s)
                    m_udtFolderTabs.intTAB_FOLDER_CHILD = 1;
                else if (tab == u"REFERENCE"_s)
                    m_udtFolderTabs.intTAB_FOLDER_FOLDER = 1;
                else if (tab == u"DOC_DATASET"_s)
                    m_udtFolderTabs.intTAB_FOLDER_DOC = 1;
            }
        }
    });
}

} // namespace vexa

// Reading the host workspace: InitExport and the tab records.
#include "session/ui/clsExport.h"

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

bool clsExport::InitExport(const QString& mode)
{
    bool result = false;
    reportErrors(u"clsExport:InitExport"_s, [&] {
        const std::unique_ptr<velm::IActiveWorkspace> workspace
            = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);
        m_strMode = mode;

        m_strSpaceType = workspace->strSpaceType();
        if (m_strSpaceType.isEmpty())
            return refuse(u"MSG_NO_ACTIVE_WS"_s);

        m_strObjectType = workspace->strObjectType();
        if (m_strObjectType != u"ITEM"_s && m_strObjectType != u"DOC"_s && m_strObjectType != u"FOLDER"_s)
            return refuse(u"MSG_NO_EO_EXPORT"_s);

        // A structure workspace can only export its selection.
        if (mode == kModeCollection && m_strSpaceType == u"STRUCTURE"_s)
            return refuse(u"MSG_NO_EXPORT_COLLECTION_FROM_STRUCTURE_WS"_s);

        const clsDate date;
        m_strEffectiveDate = workspace->dtmEffectiveDate() > 0 ? workspace->dtmEffectiveDateAsString()
                                                               : date.GetDateString(QDate::currentDate());
        m_strEffectiveDateText = date.GetRegionalDate(m_strEffectiveDate);
        m_arrVisibleTabs = workspace->arrVisibleTabs();

        if (mode == kModeSelected) {
            m_arrObjects = workspace->arrSelectedObjects();
            if (!m_arrObjects && workspace->arrAllObjects())
                return refuse(u"MSG_NO_MULTISELECT_EXPORT"_s);
            // The host's selection table carries the number and a header text in
            // each other's place.
            if (m_arrObjects)
                m_arrObjects->swapCells(0, 1, 1, 0);
        } else if (mode == kModeCollection) {
            m_arrObjects = workspace->arrAllObjects();
        } else {
            m_arrObjects.reset();
        }
        if (!m_arrObjects)
            return refuse(u"MSG_NO_ITEMS"_s);

        result = true;
    });
    return result;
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
                throw VexaError(errc::TypeMismatch, u"Type mismatch: the visible tabs are a single text."_s);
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

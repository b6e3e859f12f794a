// Step 3: the linked-file types and the link criteria.
#include "wizard/frmExport.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "session/ui/clsExport.h"
#include "wizard/Captions.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTableWidget>

using namespace Qt::StringLiterals;

namespace vexa {

using wizard::caption;

namespace {

// Fills the wizard step that lists the linked-file types as ticked or unticked rows and opens the
// link criteria. InitFileTypesStep makes a new criteria component, resets both flags and rebuilds
// the grid from the setup; cmdAdvanced_Click later works on that same component. The row for all
// files is known only by its text, so this constant both builds the row and finds it again in
// FlexFileTypes_Click.
const QString kAllFiles = u"*.*"_s;

// A cell without an item counts as unchecked.
bool isChecked(const QTableWidgetItem* item)
{
    return item && item->checkState() == Qt::Checked;
}

} // namespace

void frmExport::InitFileTypesStep()
{
    // A new component each time: a setup change drops the earlier Advanced choices.
    attempt([&] {
        // Dropped before the new one is created: if that throws, the pointer is null and
        // cmdAdvanced_Click reports it instead of showing old choices.
        m_objBomCriteria.reset();
        m_objBomCriteria = CreateObject<velmbomcriteria::clsBomCriteria>(classname::BomCriteria);
    });
    m_bCriteriaInitialized = false;
    m_bFileTypesFirstClick = true;

    attempt([&] {
        caption(fraFileTypes, u"FRA_FILE_TYPES"_s);
        caption(cmdAdvanced, u"BTN_ADVANCED"_s);
        FlexFileTypes->setAccessibleName(fraFileTypes->title());
        // The caption came back without its letter.
        assignMnemonics();
    });

    attempt([&] {
        FlexFileTypes->clear();
        FlexFileTypes->setRowCount(0);
        FlexFileTypes->setColumnCount(1);
    });

    attempt([&] {
        const KeyedList& setup = m_objExport->colSetupData();
        if (setup.isEmpty())
            return;
        const KeyedList& types = setup.list(u"FileTypes"_s);
        for (int i = 1; i <= types.count(); ++i)
            attempt([&] {
                const KeyedList& entry = types.list(i);
                // Both texts are read before the row is inserted, so an entry that throws here
                // leaves no empty row.
                const QString type = entry.text(u"FileType"_s);
                const bool wanted = entry.text(u"Value"_s) == u"true"_s;
                // The grid does not toggle the box itself: every click goes through
                // FlexFileTypes_Click, which toggles exactly once.
                auto* item = new QTableWidgetItem(type == u"allFiles"_s ? kAllFiles : u"*."_s + type);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                item->setCheckState(wanted ? Qt::Checked : Qt::Unchecked);
                const int row = FlexFileTypes->rowCount();
                FlexFileTypes->insertRow(row);
                FlexFileTypes->setItem(row, 0, item);
            });
    });
}

void frmExport::FlexFileTypes_Click(int row)
{
    QTableWidgetItem* clicked = FlexFileTypes->item(row, 0);
    if (!clicked)
        return;
    m_bFileTypesFirstClick = false;
    // Toggled before the loop, which tests the new state. With *.*, *.pdf and *.step, ticking *.*
    // ticks all three; unticking *.pdf then unticks *.* but leaves *.step. Unticking *.* leaves
    // the others alone.
    clicked->setCheckState(isChecked(clicked) ? Qt::Unchecked : Qt::Checked);

    const bool allFiles = clicked->text() == kAllFiles;
    for (int r = 0; r < FlexFileTypes->rowCount(); ++r) {
        QTableWidgetItem* other = FlexFileTypes->item(r, 0);
        if (!other || other == clicked)
            continue;
        if (allFiles && isChecked(clicked))
            other->setCheckState(Qt::Checked);
        else if (!allFiles && !isChecked(clicked) && other->text() == kAllFiles)
            other->setCheckState(Qt::Unchecked);
    }
}

void frmExport::cmdAdvanced_Click()
{
    reportErrors(u"frmExport:cmdAdvanced_Click"_s, [&] {
        if (!m_objBomCriteria)
            throw VexaError(errc::ObjectRequired,
                resTextOr(u"MSG_ERR_NO_CRITERIA_COMPONENT"_s,
                    u"Object required: the link-criteria component %1 could not be created."_s)
                    .arg(classname::BomCriteria));
        // Only a true result sets the flag, but the dialog is shown either way.
        if (m_objBomCriteria->InitControl(u"VEXA_EXPORT_LINKS"_s, m_objExport->strObjectType()))
            m_bCriteriaInitialized = true;
        m_objBomCriteria->Show();
    });
}

} // namespace vexa

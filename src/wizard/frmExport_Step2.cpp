// Step 2: package name, output formats and attachments.
#include "wizard/frmExport.h"

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "foundation/modApi.h"
#include "foundation/modGlobal.h"
#include "session/ui/clsExport.h"
#include "wizard/Captions.h"

#include <QCheckBox>
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace vexa {

using wizard::caption;
using wizard::namedBy;

namespace {

// Fills the wizard step that names the package, ticks the output formats and collects attachments.
// InitPackageStep sets the captions first, then the fixed ticks, then those of the chosen setup,
// and last asks whether the Excel component can be created. After that the handlers keep the
// buttons in line with the name and the grid. Each attachment is held twice, as a row of
// FlexAttach and in m_objExport, and the row number is what RemoveAttachment gets, so both must
// keep the same order.
bool isBlank(const QString& text)
{
    for (const QChar c : text)
        if (c != u' ')
            return false;
    return true;
}

} // namespace

void frmExport::InitPackageStep()
{
    attempt([&] {
        caption(lblPackageName, u"LBL_PACKAGE_NAME"_s);
        caption(lblFormats, u"LBL_FORMATS"_s);
        // The keys follow the order of chkFormat: 0 is XML, 1 Excel, 2 to 4 HTML, PDX and PDF. The
        // code below relies on these positions too, and a sixth box would read past this array.
        const QString keys[] = {u"CHK_XML"_s, u"CHK_EXCEL"_s, u"CHK_HTML"_s, u"CHK_PDX"_s, u"CHK_PDF"_s};
        for (int i = 0; i < chkFormat.size(); ++i)
            caption(chkFormat[i], keys[i]);
        caption(lblAttach, u"LBL_ATTACHMENTS"_s);
        caption(cmdAddAttach, u"BTN_ADD"_s);
        caption(cmdRemoveAttach, u"BTN_REMOVE"_s);
        namedBy(txtPackageName, lblPackageName);
        namedBy(FlexAttach, lblAttach);
    });

    // The XML output is always produced; HTML, PDX and PDF are never offered, though a
    // setup may tick them.
    attempt([&] {
        chkFormat[0]->setChecked(true);
        chkFormat[0]->setEnabled(false);
        for (int i = 2; i < chkFormat.size(); ++i)
            chkFormat[i]->setEnabled(false);
        cmdRemoveAttach->setEnabled(false);
    });

    attempt([&] {
        const KeyedList& setup = m_objExport->colSetupData();
        // The return leaves only this block; the grid and the Excel box below are still set up.
        if (setup.isEmpty())
            return;
        const KeyedList& formats = setup.list(u"Formats"_s);
        // Entries count from 1 and boxes from 0, so entry 2 ticks chkFormat[1], the Excel box.
        for (int i = 1; i <= formats.count(); ++i)
            attempt([&] {
                if (formats.list(i).text(u"Value"_s) == u"true"_s)
                    chkFormat.at(i - 1)->setChecked(true);
            });
    });

    attempt([&] {
        FlexAttach->clear();
        FlexAttach->setRowCount(0);
        // One column as wide as the grid; a long path loses its middle, not its end.
        FlexAttach->setColumnCount(1);
    });

    attempt([&] { chkFormat[1]->setEnabled(IsExcelInstalled()); });
}

bool frmExport::IsExcelInstalled()
{
    // Creating the component is the test itself: the object is released at once, and any exception
    // means no.
    try {
        CreateObject<VexaExportExcel::iclsExportExcel>(classname::ExportExcel).reset();
        return true;
    } catch (...) {
        return false;
    }
}

void frmExport::txtPackageName_Change()
{
    // Only spaces count as blank: an empty name or "  " disables Finish, " a" enables it.
    cmdFinish->setEnabled(!isBlank(txtPackageName->text()));
}

void frmExport::cmdAddAttach_Click()
{
    reportErrors(u"frmExport:cmdAddAttach_Click"_s, [&] {
        const std::optional<QStringList> files = modGlobal::SelectFiles(this);
        if (!files)
            return;
        for (const QString& path : *files) {
            const int row = FlexAttach->rowCount();
            FlexAttach->insertRow(row);
            auto* item = new QTableWidgetItem(path);
            item->setToolTip(path);
            FlexAttach->setItem(row, 0, item);
            m_objExport->AddAttachment(path);
            item->setIcon(modApi::GetFileIcon(path, 1));
        }
        if (FlexAttach->rowCount() > 0)
            cmdRemoveAttach->setEnabled(true);
    });
}

void frmExport::cmdRemoveAttach_Click()
{
    reportErrors(u"frmExport:cmdRemoveAttach_Click"_s, [&] {
        const QList<QTableWidgetItem*> selected = FlexAttach->selectedItems();
        if (!selected.isEmpty()) {
            // The row number is read before removeRow, which deletes the item.
            const int row = selected.first()->row();
            FlexAttach->removeRow(row);
            m_objExport->RemoveAttachment(row);
        }
        if (FlexAttach->rowCount() == 0)
            cmdRemoveAttach->setEnabled(false);
    });
}

void frmExport::FlexAttach_ScrollTip(int value)
{
    // The scroll value is taken as a row number; a row without an item shows no tip.
    if (const QTableWidgetItem* item = FlexAttach->item(value, 0))
        QToolTip::showText(QCursor::pos(), item->text(), FlexAttach);
}

} // namespace vexa

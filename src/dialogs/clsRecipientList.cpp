/*
 * Shows address entries in a read-only modal grid. ShowDialog builds the form, whose constructor
 * sets up the empty three-column grid through Form_Load, then fills it and runs it. Nothing flows
 * back to the caller, so Close simply accepts and the result of the run is not looked at.
 */
#include "dialogs/clsRecipientList.h"

#include "dialogs/DialogSupport.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/GridFit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vexa {

using namespace Qt::StringLiterals;

frmRecipientList::frmRecipientList(QWidget* parent)
    : QDialog(parent)
    , FlexEmailProperties(new QTableWidget(this))
    , cmdClose(new QPushButton(this))
{
    setObjectName(u"frmRecipientList"_s);
    FlexEmailProperties->setObjectName(u"FlexEmailProperties"_s);
    // Tab goes on to the buttons; the arrows move between the cells.
    FlexEmailProperties->setTabKeyNavigation(false);
    cmdClose->setObjectName(u"cmdClose"_s);
    dialogs::makeToolWindow(this);
    cmdClose->setDefault(true);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cmdClose);
    bottom->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FlexEmailProperties, 1);
    layout->addLayout(bottom);

    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);

    Form_Load();
}

void frmRecipientList::Form_Load()
{
    modGlobal::ApplyFonts(this);
    setWindowTitle(resText(u"LBL_RECIPIENT_LIST_CAPTION"_s));
    cmdClose->setText(resText(u"BTN_CLOSE"_s));
    cmdClose->setAccessibleName(cmdClose->text());
    FlexEmailProperties->setAccessibleName(windowTitle());
    dialogs::setUpGrid(FlexEmailProperties,
        {resText(u"EMAIL_COL_0_HEADER"_s), resText(u"EMAIL_COL_1_HEADER"_s),
            resText(u"EMAIL_COL_2_HEADER"_s)},
        {560, 2000, 2000});
    ui::assignMnemonics(this);
    dialogs::sizeFromTwips(this, 5310, 2535);
}

// Reads items 1 to 3 of each entry, unescapes them and appends them as one row. A row is added
// only once its three cells are complete, so a failing entry leaves the rows before it and no
// partial row.
void frmRecipientList::Fill(const NestedList& addresses)
{
    attempt([&] {
        for (int i = 1; i <= addresses.count(); ++i) {
            const NestedList& entry = addresses.list(i);
            QStringList cells;
            for (int pos = 1; pos <= 3; ++pos)
                cells << modGlobal::DecodeXmlText(entry.text(pos));
            dialogs::appendGridRow(FlexEmailProperties, cells);
        }
    });
    // Outside the guarded loop, so the columns and the dialog are fitted even when filling stopped
    // early.
    ui::fitGridColumns(FlexEmailProperties, 1, ui::widestDialog(this));
    dialogs::sizeFromTwips(this, 5310, 2535);
}

void clsRecipientList::ShowDialog(
    int top, int left, int /*recipientNumber*/, const NestedList& addresses, QWidget* parent)
{
    // The constructor must have set up the columns before Fill appends rows.
    frmRecipientList form(parent);
    dialogs::placeAt(&form, top, left);
    form.Fill(addresses);
    dialogRunner().run(form);
}

} // namespace vexa

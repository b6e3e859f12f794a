// Step 1, setup and recipients: the set-up run by the load. What the controls do when
// the user works with them comes with the recipients step.
#include "wizard/frmExport.h"

#include "foundation/ProcessState.h"
#include "session/clsExport.h"
#include "wizard/Captions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace vexa {

using wizard::caption;
using wizard::namedBy;

namespace {

// The icon resource of a recipient-type key; resource names are upper case, and keys
// find them without regard to case.
QIcon recipientTypeIcon(const QString& key)
{
    return QIcon(u":/icons/%1.svg"_s.arg(key.toUpper()));
}

} // namespace

void frmExport::InitRecipientsStep()
{
    attempt([&] { m_intSelectedItem = 1; });

    attempt([&] {
        caption(fraProgress, u"FRA_PROGRESS_BAR"_s);
        caption(lblStart, u"LBL_START"_s);
        caption(lblExportTo, u"LBL_EXPORT_TO"_s);
        caption(lblOutputData, u"LBL_OUTPOT_DATA"_s);
        caption(lblLinksFiles, u"LBL_LINKS_FILES"_s);
        caption(lblFinish, u"LBL_FINISH"_s);
        caption(cmdCancel, u"BTN_CANCEL"_s);
        caption(cmdBack, u"BTN_BACK "_s);
        caption(cmdNext, u"BTN_NEXT"_s);
        caption(cmdFinish, u"BTN_FINISH"_s);
        fraStep1->setAccessibleName(lblExportTo->text());
        fraStep2->setAccessibleName(lblOutputData->text());
        fraStep3->setAccessibleName(lblLinksFiles->text());
        const QString help = resText(u"BTN_HELP"_s);
        cmdHelp->setToolTip(help);
        cmdHelp->setAccessibleName(help.isEmpty() ? u"?"_s : help);
    });
    attempt([&] {
        caption(lblSetup, u"LBL_SETUP"_s);
        caption(fraRecipient, u"FRA_RECIPIENT"_s);
        caption(lblMethod, u"LBL_METHOD"_s);
        caption(optMethod[0], u"LBL_METHOD_LOCATION"_s);
        caption(optMethod[1], u"LBL_METHOD_EMAIL"_s);
        caption(optMethod[2], u"LBL_METHOD_TRELLIS"_s);
        caption(lblTo, u"LBL_TO"_s);
        caption(lblLocation, u"LBL_LOCATOIN_SAVE"_s);
        caption(cmdLocation, u"BTN_3_DOTS"_s);
        caption(chkNotification, u"LBL_NOTIFICATION"_s);
        caption(cmdMessage, u"BTN_MESSAGE"_s);
        caption(cmdAdd, u"BTN_ADD"_s);
        caption(cmdRemove, u"BTN_REMOVE"_s);
        caption(lblList, u"LBL_LIST"_s);
        namedBy(cboSetup, lblSetup);
        namedBy(cboTo, lblTo);
        namedBy(cboToTRELNET, lblTo);
        namedBy(cmdRecipients, lblTo);
        namedBy(txtLocation, lblLocation);
        namedBy(FlexRecipients, lblList);
    });

    // The location method is chosen; its controls start in the location state.
    attempt([&] { cmdFinish->setEnabled(false); });
    attempt([&] {
        optMethod[0]->setChecked(true);
        chkNotification->setEnabled(true);
        chkNotification->setChecked(false);
        cmdMessage->setEnabled(false);
        txtLocation->clear();
        cboToTRELNET->hide();
        cboTo->show();
    });
    attempt([&] {
        cmdRemove->setEnabled(false);
        cmdAdd->setEnabled(false);
        cmdNext->setEnabled(false);
    });

    attempt([&] {
        FlexRecipients->clear();
        FlexRecipients->setRowCount(0);
        FlexRecipients->setColumnCount(3);
        FlexRecipients->setHorizontalHeaderLabels({resText(u"RECIPIENT_COL_0_HEADER"_s),
            resText(u"RECIPIENT_COL_1_HEADER"_s), resText(u"RECIPIENT_COL_2_HEADER"_s)});
        const int widths[] = {1400, 2600, 400};
        for (int c = 0; c < 3; ++c)
            FlexRecipients->setColumnWidth(c, twips(widths[c]));
    });

    attempt([&] {
        ImageList1->clear();
        const NestedList types = m_objExport->GetRecipientTypes();
        for (int i = 1; i <= types.count(); ++i)
            attempt([&] { ImageList1->add(types.text(i), recipientTypeIcon(types.text(i))); });
    });

    attempt([&] {
        const NestedList recent = m_objExport->GetRecentRecips();
        cboTo->clear();
        for (int i = 1; i <= recent.count(); ++i) {
            const NestedList& entry = recent.list(i);
            const QString type = entry.count() >= 2 ? entry.text(2) : QString();
            // An entry keeps its place even without a known type, so that entry i of the
            // list stays entry i of the recent recipients.
            const QIcon icon = ImageList1->contains(type) ? ImageList1->picture(type) : QIcon();
            cboTo->addItem(icon, entry.count() >= 1 ? entry.text(1) : QString(), type);
        }
        cboTo->setCurrentIndex(-1);
    });

    attempt([&] {
        m_objExport->GetSetups(*cboSetup);
        m_objExport->GetSetupData(cboSetup->currentText());
    });
}

} // namespace vexa

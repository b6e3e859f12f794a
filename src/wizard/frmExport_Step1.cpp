// Step 1, setup and recipients: the set-up run by the load, the setup list, the three
// methods, the recipient and location boxes, notification and message, Add and Remove.
// The recipients grid's hints and menu are in frmExport_Grid.cpp.
#include "wizard/frmExport.h"

#include "distribution/ui/frmHistory.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modEnvironment.h"
#include "foundation/modGlobal.h"
#include "session/ui/clsExport.h"
#include "trellis/ui/clsTrellisLogin.h"
#include "trellis/ui/clsTrellisMembersList.h"
#include "wizard/Captions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa {

using wizard::caption;
using wizard::namedBy;

namespace {

const QString kPostMethod = u"PostMethod"_s;
// Serves both as the type key handed over with a Trellis recipient and as the item data by which
// RemoveTrellisRecipientTypes finds entries in cboTo.
const QString kTrellisType = u"TRELLIS"_s;

QString title()
{
    return resText(u"MSG_EXPORT_TITLE"_s);
}

// Hands the events of the watched controls to the wizard.
class EventHook : public QObject {
public:
    // The owner becomes the QObject parent, so the hook is destroyed with the form. The handler
    // can therefore hold a bare pointer to the form, as the lambda in connectRecipientsStep does.
    EventHook(frmExport* owner, std::function<bool(QObject*, QEvent*)> handler)
        : QObject(owner)
        , m_handler(std::move(handler))
    {
    }

protected:
    // The handler's answer is Qt's filter result: true swallows the event before the control sees
    // it, false lets the control handle it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override { return m_handler(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> m_handler;
};

// The location field reads as its label, which changes with the method; the "..." buttons
// are named for what they do in it.
void nameMethodControls(
    int method, QLineEdit* location, const QLabel* label, QPushButton* lookUp, QPushButton* browse)
{
    namedBy(location, label);
    lookUp->setAccessibleName(resText(method == 2 ? u"ACC_CHOOSE_MEMBERS"_s : u"ACC_LOOK_UP_RECIPIENTS"_s));
    const QString browseKeys[]{u"ACC_CHOOSE_FOLDER"_s, u"ACC_CHOOSE_ADDRESSES"_s, u"ACC_CHOOSE_MEMBERS"_s};
    browse->setAccessibleName(resText(browseKeys[method]));
}

// A key that types a character: not Enter, not a navigation key, and not the blank, which
// opens a drop-down list.
bool isTypedKey(const QKeyEvent* key)
{
    // Arrows and function keys carry no text, and a control combination such as Ctrl+C carries an
    // unprintable character, so they all fail the test and keep their normal effect.
    const QString text = key->text();
    return !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace() && key->key() != Qt::Key_Return
        && key->key() != Qt::Key_Enter;
}

// Focus that the user moved there, not focus given back after a dialog or a pop-up.
bool isUserFocus(Qt::FocusReason reason)
{
    // Pop-up, window activation and "other" reasons are left out, so a rule that shows a message
    // on focus isn't set off again when the closing message box hands focus back.
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
        || reason == Qt::ShortcutFocusReason;
}

// The icon resource of a recipient-type key; resource names are upper case, and keys
// find them without regard to case.
QIcon recipientTypeIcon(const QString& key)
{
    // The key Not_defined, for example, gives :/icons/NOT_DEFINED.svg.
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
        caption(cmdBack, u"BTN_BACK"_s);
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
        caption(cmdHistory, u"BTN_HISTORY"_s);
        caption(lblList, u"LBL_LIST"_s);
        namedBy(cboSetup, lblSetup);
        namedBy(cboTo, lblTo);
        namedBy(cboToTRELNET, lblTo);
        namedBy(txtLocation, lblLocation);
        namedBy(FlexRecipients, lblList);
    });

    attempt([&] { cmdFinish->setEnabled(false); });
    attempt([&] { chooseMethod(0, true); });
    attempt([&] {
        cmdRemove->setEnabled(false);
        cmdAdd->setEnabled(false);
        cmdNext->setEnabled(false);
    });

    attempt([&] {
        // The grid shows the session's recipients; it keeps no rows of its own.
        if (FlexRecipients->model() != &m_objExport->recipients()) {
            FlexRecipients->setModel(&m_objExport->recipients());
            connect(FlexRecipients->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &frmExport::FlexRecipients_Click);
        }
        // The columns share the grid's width: the name keeps its original width or its
        // header's, the notification column is as wide as its header and marks, and the
        // location or addresses take the rest, so the grid needs no horizontal scroll bar.
        QHeaderView* header = FlexRecipients->horizontalHeader();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Interactive);
        header->setSectionResizeMode(1, QHeaderView::Stretch);
        header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        fitRecipientColumns();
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
            // An entry of a type without an icon (the not-defined entry carries its display
            // text as type) gets the not-defined icon; it keeps its place either way, so
            // that entry i of the list stays entry i of the recent recipients.
            const QString iconKey = ImageList1->contains(type) ? type : u"Not_defined"_s;
            const QIcon icon = ImageList1->contains(iconKey) ? ImageList1->picture(iconKey) : QIcon();
            cboTo->addItem(icon, entry.count() >= 1 ? entry.text(1) : QString(), type);
        }
        cboTo->setCurrentIndex(-1);
    });

    attempt([&] {
        m_objExport->GetSetups(*cboSetup);
        m_objExport->GetSetupData(cboSetup->currentText());
    });
}

void frmExport::fitRecipientColumns()
{
    // The names as wide as they need, up to two fifths of the grid; never narrower than
    // the original column or its header.
    QHeaderView* header = FlexRecipients->horizontalHeader();
    const int margin = 2 * (FlexRecipients->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 4;
    int names = 0;
    const QAbstractItemModel* rows = FlexRecipients->model();
    for (int r = 0; rows && r < rows->rowCount(); ++r) {
        const QModelIndex name = rows->index(r, 0);
        names = std::max(names,
            FlexRecipients->fontMetrics().horizontalAdvance(name.data().toString()) + margin
                + (name.data(Qt::DecorationRole).isNull() ? 0 : FlexRecipients->iconSize().width() + margin));
    }
    const int least = std::max(twips(1400), header->sectionSizeHint(0));
    // The grid is at least as wide as its headers and a vertical scroll bar, which shows
    // once the rows outgrow it; the names never take the room the location's header needs.
    const int scrollBar
        = FlexRecipients->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FlexRecipients);
    FlexRecipients->setMinimumWidth(std::max(twips(5055),
        least + header->sectionSizeHint(1) + header->sectionSizeHint(2) + scrollBar
            + 2 * FlexRecipients->frameWidth()));
    // Measured as if the scroll bar showed: it comes with the rows, after this fitting.
    const int available = FlexRecipients->contentsRect().width() - scrollBar;
    const int roomForNames = available - header->sectionSizeHint(1) - header->sectionSize(2);
    FlexRecipients->setColumnWidth(0, std::max(least, std::min({names, available * 2 / 5, roomForNames})));
}

void frmExport::connectRecipientsStep()
{
    for (int i = 0; i < 3; ++i)
        connect(optMethod[static_cast<size_t>(i)], &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked)
                optMethod_Click(i);
        });
    connect(cboTo, &QComboBox::activated, this, &frmExport::cboTo_Click);
    connect(cmdRecipients, &QPushButton::clicked, this, &frmExport::cmdRecipients_Click);
    connect(cboToTRELNET, &QComboBox::currentTextChanged, this, &frmExport::cboToTRELNET_Change);
    connect(txtLocation, &QLineEdit::textChanged, this, &frmExport::txtLocation_Change);
    connect(cmdLocation, &QPushButton::clicked, this, &frmExport::cmdLocation_Click);
    connect(chkNotification, &QCheckBox::toggled, this, &frmExport::chkNotification_Click);
    connect(cmdMessage, &QPushButton::clicked, this, &frmExport::cmdMessage_Click);
    connect(cmdAdd, &QPushButton::clicked, this, &frmExport::cmdAdd_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmExport::cmdRemove_Click);
    connect(cmdHistory, &QPushButton::clicked, this, &frmExport::cmdHistory_Click);

    m_recipientsHook = new EventHook(
        this, [this](QObject* watched, QEvent* event) { return recipientsStepEvent(watched, event); });
    for (QObject* watched : std::initializer_list<QObject*>{
             cboSetup, cboTo, chkNotification, FlexRecipients, FlexRecipients->viewport()})
        watched->installEventFilter(m_recipientsHook);
    connectRecipientsGrid();
}

bool frmExport::recipientsStepEvent(QObject* watched, QEvent* event)
{
    try {
        const QEvent::Type type = event->type();
        if (watched == cboSetup) {
            // The setup is chosen from the list only.
            if (type == QEvent::KeyPress && isTypedKey(static_cast<QKeyEvent*>(event)))
                return true;
            if (type == QEvent::FocusOut) {
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                    cboSetup_LostFocus();
            }
        } else if (watched == cboTo) {
            if (type == QEvent::KeyPress && isTypedKey(static_cast<QKeyEvent*>(event))) {
                SelectItemByFirstLetter(static_cast<QKeyEvent*>(event)->text().at(0));
                return true;
            }
        } else if (watched == chkNotification) {
            if (type == QEvent::FocusIn && isUserFocus(static_cast<QFocusEvent*>(event)->reason()))
                chkNotification_GotFocus();
        } else if (watched == FlexRecipients) {
            // The menu key and Shift+F10 open the grid menu of the current row.
            const bool menuKey = type == QEvent::KeyPress
                && (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Menu
                    || (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10
                        && static_cast<QKeyEvent*>(event)->modifiers() == Qt::ShiftModifier));
            const bool keyboardMenu = type == QEvent::ContextMenu
                && static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Mouse;
            if (menuKey || keyboardMenu) {
                const int row = FlexRecipients->currentIndex().row();
                if (row >= 0) {
                    FlexRecipients->selectRow(row);
                    const QRect cell = FlexRecipients->visualRect(FlexRecipients->model()->index(row, 1));
                    const QPoint onGrid = FlexRecipients->viewport()->mapTo(FlexRecipients, cell.center());
                    m_sngMouseX = toTwips(onGrid.x());
                    m_sngMouseY = toTwips(onGrid.y());
                    showGridMenu(row, cell.center());
                }
                return true;
            }
        } else if (watched == FlexRecipients->viewport()) {
            if (type == QEvent::Leave)
                FlexRecipients->setToolTip(QString());
            else if (type == QEvent::MouseMove)
                FlexRecipients_MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            else if (type == QEvent::MouseButtonRelease) {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                FlexRecipients_MouseUp(mouse->button(), mouse->position().toPoint());
            }
        }
    } catch (...) {
        modGlobal::ShowError(toVexaError(std::current_exception()), u"frmExport:RecipientsStep"_s);
    }
    return false;
}

// Returns 0 for location, 1 for e-mail and 2 for Trellis, the numbers used throughout this step.
// With no button checked it answers 0, so callers need no extra case.
int frmExport::methodIndex() const
{
    for (int i = 0; i < 3; ++i)
        if (optMethod[static_cast<size_t>(i)]->isChecked())
            return i;
    return 0;
}

// Selects a method from code. If the option is checked already, nothing happens unless force is
// set; callers that want the fields emptied in that case must do so themselves, as cmdAdd_Click
// does.
void frmExport::chooseMethod(int index, bool force)
{
    QRadioButton* option = optMethod[static_cast<size_t>(index)];
    if (option->isChecked()) {
        if (force)
            optMethod_Click(index);
    } else {
        option->setChecked(true); // its toggle runs the method change
    }
}

void frmExport::optMethod_Click(int index)
{
    attempt([&] { RemoveTrellisRecipientTypes(); });
    attempt([&] { ClearTrellisLogin(); });
    attempt([&] { cmdAdd->setEnabled(false); });

    if (index == 0) {
        attempt([&] {
            caption(lblLocation, u"LBL_LOCATOIN_SAVE"_s);
            assignMnemonics();
            nameMethodControls(0, txtLocation, lblLocation, cmdRecipients, cmdLocation);
        });
        attempt([&] {
            chkNotification->setEnabled(true);
            chkNotification->setChecked(false);
        });
        attempt([&] { cmdMessage->setEnabled(false); });
        attempt([&] { txtLocation->clear(); });
        attempt([&] {
            cboToTRELNET->hide();
            cboTo->show();
        });
    } else if (index == 1) {
        if (processState().defaultMailProfile.isEmpty()) {
            attempt([&] { showMessage(resText(u"MSG_EMAIL_NOT_DEFINED"_s), title(), MsgIcon::Information); });
            attempt([&] { chooseMethod(0); });
            return;
        }
        attempt([&] {
            caption(lblLocation, u"LBL_LOCATOIN_SEND"_s);
            assignMnemonics();
            nameMethodControls(1, txtLocation, lblLocation, cmdRecipients, cmdLocation);
        });
        attempt([&] {
            chkNotification->setChecked(false);
            chkNotification->setEnabled(false);
        });
        attempt([&] { cmdMessage->setEnabled(true); });
        attempt([&] { m_objExport->PrepareMessageText(); });
        attempt([&] {
            const NestedList& recent = m_objExport->colBPData();
            if (!recent.isEmpty())
                txtLocation->setText(recent.list(m_intSelectedItem).text(3));
        });
        attempt([&] {
            cboToTRELNET->hide();
            cboTo->show();
        });
    } else if (index == 2) {
        attempt([&] {
            cboToTRELNET->show();
            cboTo->hide();
        });
        attempt([&] { cboToTRELNET->clear(); });
        bool confirmed = false;
        attempt([&] {
            clsTrellisLogin login;
            login.ShowLogin(this);
            confirmed = login.bActionConfirmed;
            if (confirmed) {
                TrellisLogin& t = m_objExport->trellisLogin();
                login.GetLoginDetails(
                    t.memberName, t.password, t.projectId, t.serverName, t.port, t.exportPath);
            }
        });
        if (!confirmed) {
            attempt([&] { chooseMethod(0); });
            return;
        }
        attempt([&] { SelectTrellisMembers(false); });
        attempt([&] {
            caption(lblLocation, u"LBL_TRL_CC"_s);
            assignMnemonics();
            nameMethodControls(2, txtLocation, lblLocation, cmdRecipients, cmdLocation);
        });
        attempt([&] {
            chkNotification->setChecked(false);
            chkNotification->setEnabled(false);
        });
        attempt([&] { cmdMessage->setEnabled(false); });
        attempt([&] { txtLocation->clear(); });
    }
}

void frmExport::RemoveTrellisRecipientTypes()
{
    // The index moves on only when nothing was removed, because the following item slides into the
    // freed place. With Trellis entries at 1 and 2, removing item 1 brings the second one to 1,
    // where the next pass finds it.
    for (int i = 0; i < cboTo->count();) {
        if (cboTo->itemData(i).toString().compare(kTrellisType, Qt::CaseInsensitive) == 0)
            cboTo->removeItem(i);
        else
            ++i;
    }
}

void frmExport::ClearTrellisLogin()
{
    m_objExport->trellisLogin().clear();
    m_varSelectedMembers.reset();
}

void frmExport::SelectTrellisMembers(bool show)
{
    const Table members = m_objExport->GetTrellisMembers();
    if (!members)
        return;

    clsTrellisMembersList list;
    list.SetMembers(members, m_varSelectedMembers);
    list.ShowMembers(show, this);
    if (!list.bActionConfirmed)
        return;
    m_varSelectedMembers = list.GetSelection();
    m_objExport->ApplyTrellisMembers(m_varSelectedMembers);
    if (cboToTRELNET->currentIndex() >= 0)
        m_intSelectedItem = static_cast<qint16>(cboToTRELNET->currentIndex() + 1);
}

// Loads the chosen setup when the user leaves the box, not at each step through the list. The name
// is compared with the last one, so passing through the box without a change loads nothing.
void frmExport::cboSetup_LostFocus()
{
    const QString setupName = cboSetup->currentText();
    if (setupName != m_strLastSetup) {
        attempt([&] {
            m_objExport->GetSetupData(setupName);
            const KeyedList& setup = m_objExport->colSetupData();
            // Leaves the enclosing lambda only: for an empty setup the formats are skipped, yet
            // InitFileTypesStep below still runs.
            if (setup.isEmpty())
                return;
            const KeyedList& formats = setup.list(u"Formats"_s);
            for (int i = 1; i <= formats.count(); ++i)
                attempt([&] {
                    // Formats count from 1 and the check boxes from 0, so format 1 belongs to
                    // chkFormat.at(0).
                    if (formats.list(i).text(u"Value"_s) == u"true"_s)
                        chkFormat.at(i - 1)->setChecked(true);
                });
        });
        attempt([&] { InitFileTypesStep(); });
    }
    m_strLastSetup = setupName;
}

void frmExport::cboTo_Click(int index)
{
    attempt([&] {
        // Only the e-mail method takes its address text from the recent recipient. For a location
        // the choice gives just the name and type, which cmdAdd_Click reads from the list itself.
        if (methodIndex() != 1)
            return;
        m_intSelectedItem = static_cast<qint16>(index + 1);
        const NestedList& recent = m_objExport->colBPData();
        if (!recent.isEmpty())
            txtLocation->setText(recent.list(m_intSelectedItem).text(3));
    });
}

// Goes to the next entry that begins with the letter, in either case, and wraps round at the end.
// With Adam, Bob, Anna and Adam current, A finds Anna; A again finds nothing after her and returns
// to Adam. Without a match the selection stays.
void frmExport::SelectItemByFirstLetter(QChar letter)
{
    const QChar wanted = letter.toUpper();
    auto matches = [&](int i) {
        const QString text = cboTo->itemText(i);
        return !text.isEmpty() && text.at(0).toUpper() == wanted;
    };
    int found = -1;
    // Begins after the current entry. With no current entry the loop does not run, and the one
    // below searches from the top.
    for (int i = cboTo->currentIndex() + 1; cboTo->currentIndex() >= 0 && i < cboTo->count() && found < 0;
         ++i)
        if (matches(i))
            found = i;
    for (int i = 0; i < cboTo->count() && found < 0; ++i)
        if (matches(i))
            found = i;
    if (found < 0)
        return;
    // A selection made by code does not emit activated, so cboTo_Click has to be called by hand
    // afterwards.
    cboTo->setCurrentIndex(found);
    // Chosen by keyboard is chosen as by a click.
    cboTo_Click(found);
}

void frmExport::cmdRecipients_Click()
{
    reportErrors(u"frmExport:cmdRecipients_Click"_s, [&] {
        if (methodIndex() == 2)
            SelectTrellisMembers(true);
        else
            m_objExport->ShowQueryDlg();
    });
}

void frmExport::cboToTRELNET_Change()
{
    updateAddButton();
}

void frmExport::txtLocation_Change()
{
    updateAddButton();
}

// The one rule for Add. Trellis needs a member or a CC text, either is enough. The other methods
// need a location or address, and a location must also wait while a ticked notification has not
// been written. Handlers call this after a change instead of enabling Add themselves.
void frmExport::updateAddButton()
{
    const int method = methodIndex();
    if (method == 2)
        cmdAdd->setEnabled(!cboToTRELNET->currentText().isEmpty() || !txtLocation->text().isEmpty());
    else
        cmdAdd->setEnabled(!txtLocation->text().isEmpty() && !(method == 0 && m_bNotificationPending));
}

void frmExport::cmdLocation_Click()
{
    reportErrors(u"frmExport:cmdLocation_Click"_s, [&] {
        switch (methodIndex()) {
        case 0:
            txtLocation->setText(m_objExport->GetLocation(txtLocation->text()));
            break;
        case 1:
            txtLocation->setText(m_objExport->GetAddressList(txtLocation->text()));
            break;
        default:
            SelectTrellisMembers(true);
            break;
        }
    });
}

// Refuses the notification box when there is no mail profile: it says why, unticks the box and
// moves the focus to the first method. Returns true if it refused.
bool frmExport::chkNotification_GotFocus()
{
    if (!processState().defaultMailProfile.isEmpty())
        return false;
    attempt([&] { showMessage(resText(u"MSG_EMAIL_NOT_DEFINED"_s), title(), MsgIcon::Information); });
    chkNotification->setChecked(false);
    optMethod[0]->setFocus(Qt::OtherFocusReason);
    return true;
}

void frmExport::chkNotification_Click()
{
    attempt([&] {
        // Without a mail profile no notification can be sent; the focus rule has said why.
        if (chkNotification->isChecked() && processState().defaultMailProfile.isEmpty()) {
            // Unticking emits toggled again, so a nested call with the box unticked has already
            // reset the pending flag and the buttons when this line is done. The outer call must
            // therefore stop here.
            chkNotification->setChecked(false);
            return;
        }
        // An unticked box leaves nothing pending, whichever method unticked it: a method
        // change unticks it after the new method is chosen.
        if (!chkNotification->isChecked())
            m_bNotificationPending = false;
        if (methodIndex() != 0)
            return;
        if (chkNotification->isChecked()) {
            // A ticked box opens a short sequence: Message becomes available and Add is blocked
            // until cmdMessage_Click has seen the notification written.
            cmdMessage->setEnabled(true);
            m_bNotificationPending = true;
            cmdAdd->setEnabled(false);
        } else {
            cmdMessage->setEnabled(false);
            updateAddButton();
        }
    });
}

void frmExport::cmdMessage_Click()
{
    reportErrors(u"frmExport:cmdMessage_Click"_s, [&] {
        if (methodIndex() == 0) {
            // The recipient is passed by its 1-based position, so 0 means that none is selected.
            m_objExport->ShowNotificationDlg(txtLocation->text(), cboTo->currentIndex() + 1, false);
            // A cancelled notification has unchecked the box; one still checked is written.
            if (chkNotification->isChecked())
                m_bNotificationPending = false;
        } else {
            m_objExport->ShowMessageDlg(txtLocation->text(), false);
        }
        // With the pending flag cleared, Add comes back if there is a location; after a cancelled
        // notification the unticked box has the same effect.
        updateAddButton();
    });
}

// Finds the type key of the recipient to add: from the list's current entry, else from the one
// last remembered, and if that item carries no type, from the recent recipients. May return an
// empty string.
QString frmExport::selectedTypeKey() const
{
    int index = cboTo->currentIndex();
    if (index < 0)
        index = m_intSelectedItem - 1;
    // An index outside the list gives an invalid QVariant and so an empty string, which leads to
    // the second lookup.
    QString key = cboTo->itemData(index).toString();
    if (key.isEmpty()) {
        const NestedList& recent = m_objExport->colBPData();
        // The index is checked first because the two lists can differ in length; index 0 here is
        // recent entry 1.
        if (index >= 0 && index < recent.count())
            key = recent.list(index + 1).text(2);
    }
    return key;
}

void frmExport::cmdAdd_Click()
{
    const int method = methodIndex();
    QString location = txtLocation->text();
    const QString methodName = m_objExport->DeliveryMethodFor(method, location);
    if (location != txtLocation->text())
        txtLocation->setText(location);
    if (methodName.isNull())
        return;

    QString typeKey;
    attempt([&] { typeKey = method == 2 ? kTrellisType : selectedTypeKey(); });

    const int before = m_objExport->colRecipients().count();
    attempt([&] {
        if (method == 2) {
            const TrellisLogin& t = m_objExport->trellisLogin();
            m_objExport->AddTrellisRecipient(cboToTRELNET->currentText(), txtLocation->text(), t.projectId,
                kPostMethod, kTrellisType, t.serverName, QString::number(t.port), t.memberName, t.password,
                t.projectId, t.exportPath);
        } else
            m_objExport->AddRecipient(cboTo->currentText(), txtLocation->text(),
                chkNotification->isChecked() ? 1 : 0, methodName, typeKey);
    });
    // The grid shows what the session recorded: a recipient it could not record (it has
    // said why) shows no row, and the step keeps what the user entered.
    if (m_objExport->colRecipients().count() == before) {
        return;
    }

    attempt([&] { fitRecipientColumns(); });
    attempt([&] { cboTo->setCurrentIndex(-1); });
    attempt([&] { RemoveTrellisRecipientTypes(); });
    attempt([&] { chooseMethod(0); });
    attempt([&] { txtLocation->clear(); });
    attempt([&] { chkNotification->setChecked(false); });
    attempt([&] { cmdMessage->setEnabled(false); });
    attempt([&] { cmdNext->setEnabled(true); });
    attempt([&] {
        if (!txtPackageName->text().trimmed().isEmpty())
            cmdFinish->setEnabled(true);
    });
}

void frmExport::cmdHistory_Click()
{
    reportErrors(u"frmExport:cmdHistory_Click"_s,
        [&] { showHistory(modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s), this); });
}

void frmExport::cmdRemove_Click()
{
    reportErrors(u"frmExport:cmdRemove_Click"_s, [&] {
        const QModelIndexList selected = FlexRecipients->selectionModel()->selectedRows();
        if (!selected.isEmpty()) {
            const int row = selected.first().row();
            m_objExport->RemoveRecipient(row + 1);
        }
        if (m_objExport->colRecipients().isEmpty()) {
            cmdRemove->setEnabled(false);
            cmdNext->setEnabled(false);
            cmdFinish->setEnabled(false);
        }
    });
}

// Runs on each change of the selection, also when it becomes empty, so Remove is available only
// while a row is selected.
void frmExport::FlexRecipients_Click()
{
    cmdRemove->setEnabled(!FlexRecipients->selectionModel()->selectedRows().isEmpty());
}

void frmExport::showRecentRecipientAdded(const QString& name, const QString& typeKey)
{
    // A category without a recipient-type picture (VENDORS) gets no icon.
    const QIcon icon = ImageList1->contains(typeKey) ? ImageList1->picture(typeKey) : QIcon();
    cboTo->insertItem(1, icon, name, typeKey);
    cboTo->setCurrentIndex(std::min(1, cboTo->count() - 1));
}

void frmExport::chooseRecentRecipient(int index)
{
    cboTo->setCurrentIndex(index);
}

int frmExport::chosenRecentRecipient() const
{
    return cboTo->currentIndex();
}

void frmExport::showMailAddress(const QString& address)
{
    if (optMethod[1]->isChecked())
        txtLocation->setText(address);
}

void frmExport::showTrellisMembers(const QString& to, const QStringList& cc)
{
    cboToTRELNET->clear();
    QIcon icon;
    if (ImageList1->contains(kTrellisType))
        icon = ImageList1->picture(kTrellisType);
    cboToTRELNET->addItem(icon, to, kTrellisType);
    // The list shows its text through its chosen entry: the To member is shown.
    cboToTRELNET->setCurrentIndex(0);
    txtLocation->setText(cc.join(u','));
}

void frmExport::showNotificationCanceled()
{
    chkNotification->setChecked(false);
}

} // namespace vexa

// The recipients grid beyond its rows: the tooltip of the cell under the mouse, the scroll
// tip, and the pop-up menu that shows, read-only, what was stored for a recipient.
#include "wizard/frmExport.h"

#include "dialogs/DialogSupport.h"
#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"
#include "session/ui/clsExport.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>

#include <array>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// Answers the mouse on the recipients grid: a move sets the tooltip and stores the position, a
// button release selects the row under it, and a right click then opens the menu. showGridMenu
// fits the two reused actions to that recipient's record, and their handlers find the recipient
// again through the grid's current row, so the row has to be selected before the menu opens. These
// constants are the positions in such a record.
constexpr int kMethod = 4;
constexpr int kNotify = 3;
constexpr int kAddressList = 5;
constexpr int kMessage = 6;
constexpr int kNotification = 7;

// The working texts of the recipient being prepared, kept while the menu shows another
// recipient's texts through the same session fields.
class WorkingTexts {
public:
    // Copies the eight session texts at construction and writes them back on destruction, so an
    // exception on the way restores them too. The initializer here and the pointer array in the
    // destructor must list the fields in the same order.
    explicit WorkingTexts(clsExport& session)
        : m_session(session)
        , m_saved{session.m_strNotiEmailAddress, session.m_strNotiSubject, session.m_strNotiLink,
              session.m_strNotiMessage, session.m_strMsgEmailAddress, session.m_strMsgSubject,
              session.m_strMsgSize, session.m_strMsgMessage}
    {
    }
    ~WorkingTexts()
    {
        QString* fields[] = {&m_session.m_strNotiEmailAddress, &m_session.m_strNotiSubject,
            &m_session.m_strNotiLink, &m_session.m_strNotiMessage, &m_session.m_strMsgEmailAddress,
            &m_session.m_strMsgSubject, &m_session.m_strMsgSize, &m_session.m_strMsgMessage};
        for (size_t i = 0; i < m_saved.size(); ++i)
            *fields[i] = m_saved[i];
    }
    WorkingTexts(const WorkingTexts&) = delete;
    WorkingTexts& operator=(const WorkingTexts&) = delete;

private:
    // A plain reference, so the session has to outlive this object. The form's m_objExport sees to
    // that in mnuMessage_Click.
    clsExport& m_session;
    std::array<QString, 8> m_saved;
};

} // namespace

void frmExport::connectRecipientsGrid()
{
    // Rows scroll one at a time, so the scroll box names the row shown at the top.
    FlexRecipients->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    dialogs::installScrollTip(FlexRecipients, 0);
    // Without tracking, the viewport reports moves only while a button is held, and the tooltip
    // would not follow the mouse.
    FlexRecipients->viewport()->setMouseTracking(true);

    mnuGridOptions = new QMenu(this);
    mnuGridOptions->setObjectName(u"mnuGridOptions"_s);
    // The actions start without text; showGridMenu sets text, state and visibility each time
    // before the menu opens.
    mnuRecipientList1 = mnuGridOptions->addAction(QString());
    mnuRecipientList1->setObjectName(u"mnuRecipientList(1)"_s);
    mnuMessage = mnuGridOptions->addAction(QString());
    mnuMessage->setObjectName(u"mnuMessage"_s);
    connect(mnuRecipientList1, &QAction::triggered, this, &frmExport::mnuRecipientList_Click);
    connect(mnuMessage, &QAction::triggered, this, &frmExport::mnuMessage_Click);
}

void frmExport::FlexRecipients_MouseMove(const QPoint& viewportPos)
{
    // Cleared first, so that the last cell's text does not linger over the empty part of the grid.
    FlexRecipients->setToolTip(QString());
    const QModelIndex item = FlexRecipients->indexAt(viewportPos);
    if (!item.isValid())
        return;
    FlexRecipients->setToolTip(item.data().toString());
    // The viewport starts inside the grid, below its header, so the point is converted to grid
    // coordinates before it is stored for mnuRecipientList_Click.
    const QPoint onGrid = FlexRecipients->viewport()->mapTo(FlexRecipients, viewportPos);
    m_sngMouseX = toTwips(onGrid.x());
    m_sngMouseY = toTwips(onGrid.y());
}

void frmExport::FlexRecipients_MouseUp(Qt::MouseButton button, const QPoint& viewportPos)
{
    const QModelIndex index = FlexRecipients->indexAt(viewportPos);
    if (!index.isValid())
        return;
    const int row = index.row();
    FlexRecipients->selectRow(row);
    if (button == Qt::RightButton)
        showGridMenu(row, viewportPos);
}

void frmExport::showGridMenu(int row, const QPoint& viewportPos)
{
    // The menu is built from the recipient with the row's number; any failure shows none.
    try {
        // View rows count from 0 and the session's list from 1: row 0 is entry 1.
        const NestedList& record = m_objExport->colRecipients().list(row + 1);
        const QString method = record.text(kMethod);
        if (method == u"PostMethod"_s)
            return;
        if (method == u"SaveMethod"_s) {
            mnuRecipientList1->setVisible(false);
            mnuMessage->setText(resText(u"MNU_NOTIFICATION"_s));
            mnuMessage->setEnabled(true);
            mnuMessage->setVisible(record.text(kNotify) == u"1"_s);
        } else {
            mnuRecipientList1->setText(resText(u"MNU_RECIPIENT_LIST"_s));
            mnuRecipientList1->setEnabled(record.isList(kAddressList));
            mnuRecipientList1->setVisible(true);
            mnuMessage->setText(resText(u"MNU_MESSAGE"_s));
            // mnuMessage_Click reads this position as a list, so the item is enabled only when
            // there is one.
            mnuMessage->setEnabled(record.isList(kMessage));
            mnuMessage->setVisible(true);
        }
        // With SaveMethod the first item is hidden and the second depends on the notify text, so
        // both can be hidden. No empty menu is opened then.
        if (!mnuRecipientList1->isVisible() && !mnuMessage->isVisible())
            return;
        mnuGridOptions->popup(FlexRecipients->viewport()->mapToGlobal(viewportPos));
    } catch (...) {
    }
}

void frmExport::mnuRecipientList_Click()
{
    reportErrors(u"frmExport:mnuRecipientList_Click"_s, [&] {
        const int row = FlexRecipients->currentIndex().row();
        if (row < 0)
            return;
        const QPoint grid = FlexRecipients->mapTo(this, QPoint(0, 0));
        // Window, grid offset and mouse are added in twips, with a small shift. At 96 dpi, y() =
        // 100, a grid offset of 300 and a mouse at 40 pixels give 1500 + 4500 + 600 + 50 = 6650.
        const int top = qRound(toTwips(y()) + toTwips(grid.y()) + m_sngMouseY + 50);
        const int left = qRound(toTwips(x()) + toTwips(grid.x()) + m_sngMouseX + 100);
        m_objExport->ShowRecipientList(top, left, row + 1);
    });
}

void frmExport::mnuMessage_Click()
{
    reportErrors(u"frmExport:mnuMessage_Click"_s, [&] {
        const int row = FlexRecipients->currentIndex().row();
        if (row < 0)
            return;
        clsExport& session = *m_objExport;
        const NestedList& record = session.colRecipients().list(row + 1);
        // Must stand before the first write to the session's texts; it restores them when the
        // lambda ends.
        const WorkingTexts keep(session);
        if (record.text(kMethod) == u"SaveMethod"_s) {
            const NestedList& notification = record.list(kNotification);
            // The session's address fields hold plain text; the record holds markup.
            session.m_strNotiEmailAddress = modGlobal::DecodeXmlText(notification.text(1));
            session.m_strNotiLink = notification.text(3);
            session.m_strNotiMessage = notification.text(4);
            session.m_strNotiSubject = notification.text(2);
            session.ShowNotificationDlg(txtLocation->text(), 0, true);
        } else {
            const NestedList& message = record.list(kMessage);
            session.m_strMsgSize = message.text(3);
            session.m_strMsgMessage = message.text(5);
            session.m_strMsgSubject = message.text(2);
            // The address comes from recipients(), which counts from 0, unlike the list above that
            // took row + 1.
            session.m_strMsgEmailAddress = session.recipients().at(row).target;
            session.ShowMessageDlg(txtLocation->text(), true);
        }
    });
}

} // namespace vexa

/*
 * Shows members in a grid with To and CC boxes and hands the marks back as a table laid out like
 * the one it was given. SetMembers stores the input, ShowMembers creates the form, Prepare fills
 * the grid, and cmdOk_Click reads the grid back into the owner's m_selection. While the window is
 * open the grid holds the only working copy of the marks, so Cancel leaves m_selection as
 * SetMembers stored it. Without showing the window, ShowMembers takes the same path: Prepare, then
 * cmdOk_Click at once.
 */
#include "trellis/ui/clsTrellisMembersList.h"

#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/GridFit.h"
#include "trellis/ui/TrellisUi.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

const QString memberPicture = u":/trellis/member.svg"_s;
const QString yes = u"Yes"_s;
const QString no = u"No"_s;

// The numbers serve both as grid columns and as columns of the member table, so both must keep one
// order. Company and phone are columns 4 and 5, reached only by the loops from ColName to
// ColEmail.
enum Column { ColIcon = 0, ColTo = 1, ColCc = 2, ColName = 3, ColEmail = 6 };

// The flags leave out editing. The tool tip repeats the text for cells too narrow to show it
// whole.
QTableWidgetItem* textItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(text);
    return item;
}

// A box the user cannot tick directly: the click rules decide.
QTableWidgetItem* boxItem(bool checked)
{
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // A check state alone makes the view draw a box. Without ItemIsUserCheckable the view does not
    // toggle it, so a click changes it only through GridList_Click.
    item->setData(Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

} // namespace

frmTrellisMembersList::frmTrellisMembersList(clsTrellisMembersList& owner, QWidget* parent)
    : QDialog(parent)
    , m_owner(&owner)
    , GridList(new QTableWidget(this))
    , cmdOk(new QPushButton(this))
    , cmdCancel(new QPushButton(this))
    , ImageMember(new QLabel(this))
{
    // Must come before the member picture is loaded below.
    trellisui::ensureResources();
    setObjectName(u"frmTrellisMembersList"_s);
    GridList->setObjectName(u"GridList"_s);
    // Tab goes on to the buttons; the arrows move between the cells.
    GridList->setTabKeyNavigation(false);
    cmdOk->setObjectName(u"cmdOk"_s);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    ImageMember->setObjectName(u"ImageMember"_s);
    ImageMember->setPixmap(QIcon(memberPicture).pixmap(16, 16));
    ImageMember->hide(); // only its picture is used, in the grid
    // Buttons in a QDialog are auto-default; with that off for Cancel, Enter goes to OK.
    cmdCancel->setAutoDefault(false);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cmdOk);
    bottom->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GridList, 1);
    layout->addLayout(bottom);

    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    // Reject touches neither m_selection nor bActionConfirmed.
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(GridList, &QTableWidget::cellClicked, this,
        [this](int row, int column) { GridList_Click(row, column); });
    GridList->installEventFilter(this);
}

void frmTrellisMembersList::Prepare()
{
    modGlobal::ApplyFonts(this);
    setWindowTitle(resText(u"FRM_TRELLIS_MEMBERS"_s));
    cmdOk->setText(resText(u"BTN_OK"_s));
    cmdCancel->setText(resText(u"BTN_CANCEL"_s));
    // The names are copied before assignMnemonics can put "&" marks into the captions.
    cmdOk->setAccessibleName(cmdOk->text());
    cmdCancel->setAccessibleName(cmdCancel->text());
    GridList->setAccessibleName(windowTitle());
    ui::assignMnemonics(this);

    trellisui::setUpGrid(GridList,
        {QString(), resText(u"LBL_TRL_TO"_s), resText(u"LBL_TRL_CC"_s), resText(u"LBL_TRL_NAME"_s),
            resText(u"LBL_TRL_COMPANY"_s), resText(u"LBL_TRL_PHONE"_s), resText(u"LBL_TRL_EMAIL"_s)},
        {300, 300, 300, 1500, 1600, 1650, 1500});
    GridList->setMinimumHeight(trellisui::twipsY(this, 5530));
    // Without a member table the grid stays empty, even when a previous selection was given.
    if (!m_owner->m_members) {
        trellisui::placeCentred(this, 7845, 6555);
        return;
    }

    // Marks: the confirmed selection of last time as it was, or the first member To.
    TableData table = m_owner->m_selection ? *m_owner->m_selection : *m_owner->m_members;
    // Only a fresh member table gets default marks: three members become To Yes, No, No and CC No
    // for all three.
    if (!m_owner->m_selection) {
        for (int r = 0; r < table.rows(); ++r) {
            table.setCell(r, ColTo, r == 0 ? yes : no);
            table.setCell(r, ColCc, no);
        }
    }
    const QIcon icon(memberPicture);
    for (int r = 0; r < table.rows(); ++r) {
        const bool to = table.cell(r, ColTo) == yes;
        // To wins over CC: a row stored with "Yes" in both columns is shown with To only.
        const bool cc = !to && table.cell(r, ColCc) == yes;
        GridList->insertRow(r);
        QTableWidgetItem* picture = textItem(QString());
        picture->setIcon(icon);
        GridList->setItem(r, ColIcon, picture);
        GridList->setItem(r, ColTo, boxItem(to));
        GridList->setItem(r, ColCc, boxItem(cc));
        // A table with fewer than seven columns gives empty cells here, so each grid cell still
        // has an item.
        for (int c = ColName; c <= ColEmail; ++c)
            GridList->setItem(r, c, textItem(c < table.columns() ? table.cell(r, c) : QString()));
    }
    // Every name, company, phone and address whole while the screen has room.
    ui::fitGridColumns(GridList, ColEmail, ui::widestDialog(this));
    trellisui::placeCentred(this, 7845, 6555);
}

// A cell without an item counts as unchecked.
bool frmTrellisMembersList::isChecked(int row, int column) const
{
    const QTableWidgetItem* item = GridList->item(row, column);
    return item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void frmTrellisMembersList::setChecked(int row, int column, bool checked)
{
    if (QTableWidgetItem* item = GridList->item(row, column))
        item->setData(Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
}

// Keeps To on one row and never together with CC. With To on row 0 and CC on row 2, a click on To
// in row 2 clears row 0, marks row 2 as To and removes its CC.
void frmTrellisMembersList::GridList_Click(int row, int column)
{
    // The space bar passes -1 for both values when the grid has no current cell.
    if (row < 0 || row >= GridList->rowCount())
        return;
    if (column == ColTo) {
        if (isChecked(row, ColTo))
            return;
        for (int r = 0; r < GridList->rowCount(); ++r)
            setChecked(r, ColTo, false);
        setChecked(row, ColTo, true);
        setChecked(row, ColCc, false);
    } else if (column == ColCc) {
        // The To row cannot get a CC mark; on other rows the click toggles it.
        setChecked(row, ColCc, isChecked(row, ColTo) ? false : !isChecked(row, ColCc));
    }
}

bool frmTrellisMembersList::eventFilter(QObject* watched, QEvent* event)
{
    // The space bar on a box acts like a click, so the marks can be set without a mouse.
    if (watched == GridList && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        GridList_Click(GridList->currentRow(), GridList->currentColumn());
        // Consumed, so the grid does not also handle the space bar in its own way.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Rebuilds each row from the grid in the table's layout, for example ("", "Yes", "No", name,
// company, phone, e-mail). The result can therefore come back as the previous selection of a later
// call.
void frmTrellisMembersList::cmdOk_Click()
{
    std::vector<QStringList> rows;
    for (int r = 0; r < GridList->rowCount(); ++r) {
        const bool to = isChecked(r, ColTo);
        const bool cc = !to && isChecked(r, ColCc);
        QStringList row{QString(), to ? yes : no, cc ? yes : no};
        for (int c = ColName; c <= ColEmail; ++c) {
            const QTableWidgetItem* item = GridList->item(r, c);
            row << (item ? item->text() : QString());
        }
        rows.push_back(row);
    }
    m_owner->m_selection = normalizedTable(TableData::fromRows(rows));
    m_owner->bActionConfirmed = true;
    accept();
}

// Until OK is processed, GetSelection returns the previous selection passed in here.
void clsTrellisMembersList::SetMembers(const Table& members, const Table& previous)
{
    m_members = members;
    m_selection = previous;
}

void clsTrellisMembersList::ShowMembers(bool show, QWidget* parent)
{
    // The form lives only for this call; its result is already in this object when it goes.
    frmTrellisMembersList form(*this, parent);
    form.Prepare();
    if (show) {
        form.setWindowModality(Qt::ApplicationModal);
        dialogRunner().run(form);
    } else {
        // Accepts whatever Prepare marked: the previous selection's marks if there is one,
        // otherwise the defaults.
        form.cmdOk_Click();
    }
}

} // namespace vexa

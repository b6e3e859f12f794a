/*
 * Edits the list of Trellis servers in a grid and writes it back as a whole. The dialog's
 * constructor builds the widgets and lets Form_Load copy the owner's connections into the grid.
 * Add and Remove then change the grid alone, and OK hands GetServers to the owner's
 * SaveConnections and closes only if no error was reported. Cancel closes without saving. The
 * owner keeps one connections object for reading and saving, and it outlives the dialog, which is
 * created anew for each ShowPrefs.
 */
#include "trellis/ui/clsTrellisPrefs.h"

#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "trellis/ui/TrellisUi.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vexa {

using namespace Qt::StringLiterals;

// fraServers has to stay ahead of its labels and fields in the class declaration: members are
// initialised in that order, and these take it as their parent.
frmTrellisPrefs::frmTrellisPrefs(clsTrellisPrefs& owner, QWidget* parent)
    : QDialog(parent)
    , m_owner(&owner)
    , fraServers(new QGroupBox(this))
    , lblServerName(new QLabel(fraServers))
    , txtServerName(new QLineEdit(fraServers))
    , lblPortNum(new QLabel(fraServers))
    , txtPortNum(new QLineEdit(fraServers))
    , cmdAdd(new QPushButton(this))
    , cmdRemove(new QPushButton(this))
    , lblServers(new QLabel(this))
    , GridServers(new QTableWidget(this))
    , cmdOk(new QPushButton(this))
    , cmdCancel(new QPushButton(this))
{
    setObjectName(u"frmTrellisPrefs"_s);
    fraServers->setObjectName(u"fraServers"_s);
    lblServerName->setObjectName(u"lblServerName"_s);
    txtServerName->setObjectName(u"txtServerName"_s);
    lblPortNum->setObjectName(u"lblPortNum"_s);
    txtPortNum->setObjectName(u"txtPortNum"_s);
    cmdAdd->setObjectName(u"cmdAdd"_s);
    cmdRemove->setObjectName(u"cmdRemove"_s);
    lblServers->setObjectName(u"lblServers"_s);
    GridServers->setObjectName(u"GridServers"_s);
    cmdOk->setObjectName(u"cmdOk"_s);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    // A buddy receives the focus when the mnemonic of its label is pressed.
    lblServerName->setBuddy(txtServerName);
    lblPortNum->setBuddy(txtPortNum);
    lblServers->setBuddy(GridServers);
    // With these three out of the running, Enter in a text field presses OK and not Add, Remove or
    // Cancel.
    cmdAdd->setAutoDefault(false);
    cmdRemove->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);

    auto* fields = new QGridLayout(fraServers);
    fields->addWidget(lblServerName, 0, 0);
    fields->addWidget(txtServerName, 0, 1);
    fields->addWidget(lblPortNum, 1, 0);
    fields->addWidget(txtPortNum, 1, 1);
    fraServers->setMinimumWidth(trellisui::twipsX(this, 4200));

    auto* sideButtons = new QVBoxLayout;
    sideButtons->addWidget(cmdAdd);
    sideButtons->addWidget(cmdRemove);
    sideButtons->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(fraServers, 1);
    top->addLayout(sideButtons);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cmdOk);
    bottom->addWidget(cmdCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lblServers);
    layout->addWidget(GridServers, 1);
    layout->addLayout(bottom);

    connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The row is -1 when the grid loses its current cell. This handler only enables the button;
    // cmdRemove_Click disables it when the last row goes.
    connect(GridServers, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        if (row >= 0)
            cmdRemove->setEnabled(true);
    });

    Form_Load();
}

void frmTrellisPrefs::Form_Load()
{
    modGlobal::ApplyFonts(this);
    setWindowTitle(resText(u"FRM_TRELLIS_CONNECTION"_s));
    fraServers->setTitle(resText(u"LBL_TRL_SERVERS"_s));
    lblServerName->setText(resText(u"LBL_TRL_SERVER_NAME"_s));
    lblPortNum->setText(resText(u"LBL_TRL_PORT_NUM"_s));
    cmdAdd->setText(resText(u"BTN_ADD"_s));
    cmdRemove->setText(resText(u"BTN_REMOVE"_s));
    lblServers->setText(resText(u"LBL_TRL_SERVERS"_s));
    cmdOk->setText(resText(u"BTN_OK"_s));
    cmdCancel->setText(resText(u"BTN_CANCEL"_s));
    txtServerName->setAccessibleName(lblServerName->text());
    txtPortNum->setAccessibleName(lblPortNum->text());
    GridServers->setAccessibleName(lblServers->text());
    for (QAbstractButton* b :
        {static_cast<QAbstractButton*>(cmdAdd), static_cast<QAbstractButton*>(cmdRemove),
            static_cast<QAbstractButton*>(cmdOk), static_cast<QAbstractButton*>(cmdCancel)})
        b->setAccessibleName(b->text());
    cmdAdd->setEnabled(true);
    // Has to come before the rows are loaded: AddServerRow enables the button with the first row,
    // and disabling it later would leave a filled list without Remove.
    cmdRemove->setEnabled(false);

    trellisui::setUpGrid(
        GridServers, {resText(u"LBL_TRL_SERVER_NAME"_s), resText(u"LBL_TRL_PORT_NUM"_s)}, {2000, 3550});
    GridServers->setMinimumHeight(trellisui::twipsY(this, 2650));

    const Table connections = m_owner->GetConnections();
    // An absent table means no stored servers, and the grid starts empty. Otherwise each added row
    // becomes current, so the last stored server ends up selected.
    if (connections) {
        for (int r = 0; r < connections->rows(); ++r)
            AddServerRow(connections->cell(r, 0), connections->cell(r, 1));
    }
    ui::assignMnemonics(this);
    trellisui::placeCentred(this, 5900, 5100);
}

void frmTrellisPrefs::AddServerRow(const QString& name, const QString& port)
{
    const int row = GridServers->rowCount();
    GridServers->insertRow(row);
    // Counts along with the loop: the name goes into column 0, the port into column 1. The table
    // takes ownership of each item.
    int column = 0;
    for (const QString& text : {name, port}) {
        auto* item = new QTableWidgetItem(text);
        item->setToolTip(text);
        GridServers->setItem(row, column++, item);
    }
    // Makes the new row the one Remove would act on.
    GridServers->setCurrentCell(row, 0);
    cmdRemove->setEnabled(true);
}

// Reads the texts as they stand in the grid, without checking or sorting them. Two rows with the
// same server stay two rows, and a cell without an item counts as empty text.
Table frmTrellisPrefs::GetServers() const
{
    std::vector<QStringList> rows;
    for (int r = 0; r < GridServers->rowCount(); ++r) {
        const QTableWidgetItem* name = GridServers->item(r, 0);
        const QTableWidgetItem* port = GridServers->item(r, 1);
        rows.push_back({name ? name->text() : QString(), port ? port->text() : QString()});
    }
    return normalizedTable(TableData::fromRows(rows));
}

// Takes a resource key, not a text; the title is the same as the window's.
void frmTrellisPrefs::showInvalid(const QString& messageKey)
{
    showMessage(resText(messageKey), resText(u"FRM_TRELLIS_CONNECTION"_s), MsgIcon::Critical);
}

// Checks the name first and then the port, and stops at the first failure, so at most one message
// appears and the grid stays unchanged.
void frmTrellisPrefs::cmdAdd_Click()
{
    if (txtServerName->text().isEmpty()) {
        showInvalid(u"MSG_TRL_VALID_SERVER_NAME_FIELD"_s);
        return;
    }
    // The parsed value only decides whether the text is accepted; the row gets the port as it was
    // typed.
    if (!clsTrellisConnectXml::ParsePort(txtPortNum->text())) {
        showInvalid(u"MSG_TRL_VALID_PORT_NUM_FIELD"_s);
        return;
    }
    AddServerRow(txtServerName->text(), txtPortNum->text());
}

void frmTrellisPrefs::cmdRemove_Click()
{
    const int row = GridServers->currentRow();
    if (row < 0)
        return;
    // Has to be worked out before removeRow, which changes the row count it compares with.
    const bool wasLast = row == GridServers->rowCount() - 1;
    GridServers->removeRow(row);
    // With rows 0 to 2, removing row 2 makes row 1 current, so Remove can be pressed again.
    // Removing row 0 or 1 leaves the choice of the current row to the table.
    if (GridServers->rowCount() == 0)
        cmdRemove->setEnabled(false);
    else if (wasLast)
        GridServers->setCurrentCell(GridServers->rowCount() - 1, 0);
}

// The whole grid replaces the stored list, so a server removed here is missing from the saved
// connections.
void frmTrellisPrefs::cmdOk_Click()
{
    // A file that cannot be written is reported and the dialog stays open, so the servers
    // the user has just entered are not thrown away.
    const bool saved = reportErrors(
        u"clsTrellisPrefs:SaveConnections"_s, [this] { m_owner->SaveConnections(GetServers()); });
    if (saved)
        accept();
}

clsTrellisPrefs::clsTrellisPrefs() = default;

// The folder given here applies to loading and saving alike, because GetConnections and
// SaveConnections use the same object.
clsTrellisPrefs::clsTrellisPrefs(const QString& exportDir)
    : m_objConnectXml(exportDir)
{
}

// The form's constructor has already filled the grid, so nothing needs loading between creating
// and running it.
void clsTrellisPrefs::ShowPrefs(QWidget* parent)
{
    frmTrellisPrefs form(*this, parent);
    form.setWindowModality(Qt::ApplicationModal);
    dialogRunner().run(form);
}

} // namespace vexa

/*
 * Shows directory categories as tabs over a searchable table and reports the confirmed row by a
 * signal. A tab change refills the table, then runs the search, which in turn settles whether OK
 * is enabled; the enabling and the confirming both ask chosenRow, so they agree on what counts as
 * chosen. QueryDialogManager owns at most one dialog and passes its signals on to the hooks of
 * QueryManager. The dialog holds only pointers to the categories, which therefore must outlive it.
 */
#include "components/host/ui/QueryDialog.h"

#include "foundation/ProcessState.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa::host {

namespace {

// The item data under this role is the row's index in the category's rows, the number that the
// confirmed signal carries.
constexpr int kRowRole = Qt::UserRole;

} // namespace

frmQuery::frmQuery(
    const Directory& directory, std::vector<const DirectoryCategory*> offered, int initial, QWidget* parent)
    : QDialog(parent)
    , m_offered(std::move(offered))
{
    setObjectName(u"frmQuery"_s);
    // The resource file's texts where it has them, so the dialog speaks the wizard's language.
    const QString title
        = resText(u"LBL_QUERY_CAPTION"_s).isEmpty() ? directory.title() : resText(u"LBL_QUERY_CAPTION"_s);
    const QString searchLabel
        = resText(u"LBL_QUERY_SEARCH"_s).isEmpty() ? directory.searchLabel() : resText(u"LBL_QUERY_SEARCH"_s);
    setWindowTitle(title);
    // Over the wizard like its other dialogs, but without a modal loop: ShowDialog returns.
    setWindowModality(Qt::ApplicationModal);

    tabCategories = new QTabBar(this);
    tabCategories->setObjectName(u"tabCategories"_s);
    tabCategories->setAccessibleName(title);
    for (const DirectoryCategory* category : m_offered) {
        const int tab = tabCategories->addTab(category->caption);
        tabCategories->setTabData(tab, category->key);
    }
    tabCategories->setCurrentIndex(initial);

    lblSearch = new QLabel(searchLabel, this);
    lblSearch->setObjectName(u"lblSearch"_s);
    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(u"txtSearch"_s);
    txtSearch->setAccessibleName(ui::withoutMnemonic(searchLabel));
    txtSearch->setClearButtonEnabled(true);
    lblSearch->setBuddy(txtSearch);

    grdResults = new QTableWidget(this);
    grdResults->setObjectName(u"grdResults"_s);
    // Tab goes on to the buttons; the arrows move between the cells.
    grdResults->setTabKeyNavigation(false);
    grdResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdResults->setSelectionMode(QAbstractItemView::SingleSelection);
    grdResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdResults->verticalHeader()->hide();
    grdResults->horizontalHeader()->setStretchLastSection(true);

    cmdOk = new QPushButton(resText(u"BTN_OK"_s), this);
    cmdOk->setObjectName(u"cmdOk"_s);
    cmdOk->setAccessibleName(cmdOk->text());
    cmdOk->setDefault(true);
    cmdCancel = new QPushButton(resText(u"BTN_CANCEL"_s), this);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    cmdCancel->setAccessibleName(cmdCancel->text());
    cmdCancel->setAutoDefault(false);

    auto* search = new QHBoxLayout;
    search->addWidget(lblSearch);
    search->addWidget(txtSearch, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabCategories);
    layout->addLayout(search);
    layout->addWidget(grdResults, 1);
    layout->addLayout(buttons);
    resize(560, 360);
    modGlobal::ApplyFonts(this);
    ui::assignMnemonics(this);

    // Connected only now because adding the first tab already emits currentChanged, at a time when
    // the table does not exist yet. The first category is therefore shown by the direct call
    // below.
    connect(tabCategories, &QTabBar::currentChanged, this, &frmQuery::showCategory);
    connect(txtSearch, &QLineEdit::textChanged, this, &frmQuery::applySearch);
    connect(grdResults, &QTableWidget::itemSelectionChanged, this, &frmQuery::updateOk);
    connect(grdResults, &QTableWidget::cellDoubleClicked, this, &frmQuery::confirm);
    connect(cmdOk, &QPushButton::clicked, this, &frmQuery::confirm);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    showCategory(tabCategories->currentIndex());
}

frmQuery::~frmQuery()
{
    releasePointer();
}

const DirectoryCategory& frmQuery::category() const
{
    // Without a tab the current index is -1, which the cast turns into a huge number, so at()
    // throws instead of reading outside the list.
    return *m_offered.at(static_cast<size_t>(tabCategories->currentIndex()));
}

void frmQuery::showCategory(int index)
{
    if (index < 0)
        return;
    const DirectoryCategory& shown = *m_offered.at(static_cast<size_t>(index));
    // clear() drops items, headers and selection but keeps the table's size, so both counts are
    // set anew before the items go in. Row hiding left over from the previous category is
    // overwritten by applySearch at the end.
    grdResults->clear();
    grdResults->setColumnCount(static_cast<int>(shown.fields.size()));
    QStringList headers;
    for (const DirectoryField& field : shown.fields)
        headers << field.caption;
    grdResults->setHorizontalHeaderLabels(headers);
    grdResults->setRowCount(static_cast<int>(shown.rows.size()));
    for (int r = 0; r < grdResults->rowCount(); ++r) {
        const DirectoryRow& row = shown.rows[static_cast<size_t>(r)];
        for (int c = 0; c < grdResults->columnCount(); ++c) {
            // Each row must hold at least as many values as the category has fields.
            auto* item = new QTableWidgetItem(row.values.at(c));
            item->setData(kRowRole, r);
            grdResults->setItem(r, c, item);
        }
    }
    grdResults->setAccessibleName(shown.caption);
    grdResults->resizeColumnsToContents();
    applySearch();
}

void frmQuery::applySearch()
{
    // The search ignores case and outer blanks: " bolt " keeps a row with "BOLT M8" in one of its
    // columns. An empty text keeps every row without looking at a cell.
    const QString text = txtSearch->text().trimmed();
    for (int r = 0; r < grdResults->rowCount(); ++r) {
        bool found = text.isEmpty();
        for (int c = 0; c < grdResults->columnCount() && !found; ++c)
            found = grdResults->item(r, c)->text().contains(text, Qt::CaseInsensitive);
        grdResults->setRowHidden(r, !found);
    }
    // A chosen row that the search hides is no longer chosen (selectedItems() would not
    // even list it, and it would come back chosen with the next search).
    const QModelIndexList selected = grdResults->selectionModel()->selectedIndexes();
    if (std::any_of(selected.begin(), selected.end(),
            [&](const QModelIndex& i) { return grdResults->isRowHidden(i.row()); }))
        grdResults->clearSelection();
    // Needed even when the selection did not change here, since a freshly filled table has to
    // disable OK as well.
    updateOk();
}

int frmQuery::chosenRow() const
{
    const QList<QTableWidgetItem*> selected = grdResults->selectedItems();
    if (selected.isEmpty() || grdResults->isRowHidden(selected.first()->row()))
        return -1;
    // One row at most can be selected, and each of its cells carries the same index, so the first
    // item is enough.
    return selected.first()->data(kRowRole).toInt();
}

void frmQuery::updateOk()
{
    cmdOk->setEnabled(chosenRow() >= 0);
}

void frmQuery::confirm()
{
    const int row = chosenRow();
    // Nothing closes here: the receiver of the signal decides whether the dialog stays open for
    // another row.
    if (row >= 0)
        emit confirmed(&category(), row);
}

void frmQuery::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Qt keeps override cursors on a stack, so the arrow lies over the caller's pointer until it
    // is popped. The flag limits this to one push per showing, which releasePointer matches with
    // one pop; a second pop would remove the caller's own pointer.
    if (!m_pointerPushed && QGuiApplication::overrideCursor()) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        m_pointerPushed = true;
    }
}

void frmQuery::hideEvent(QHideEvent* event)
{
    releasePointer();
    QDialog::hideEvent(event);
}

void frmQuery::releasePointer()
{
    if (m_pointerPushed) {
        QGuiApplication::restoreOverrideCursor();
        m_pointerPushed = false;
    }
}

QueryDialogManager::~QueryDialogManager()
{
    delete m_dialog.data();
}

void QueryDialogManager::openDialog(const std::vector<const DirectoryCategory*>& offered, int initial)
{
    // Done before activeWindow() is asked, so the old dialog cannot become the parent of the new
    // one. The QPointer is null if the parent window has already destroyed the dialog, and
    // deleting null does nothing.
    delete m_dialog.data();
    auto* dialog = new frmQuery(directory(), offered, initial, QApplication::activeWindow());
    m_dialog = dialog;
    // With the dialog as context the connection ends with it, and the manager's destructor deletes
    // the dialog first, so the captured this is valid whenever the lambda runs.
    QObject::connect(
        dialog, &frmQuery::confirmed, dialog, [this, dialog](const DirectoryCategory* category, int row) {
            attempt([&] {
                // Hiding comes before the hook so that hideEvent has already restored the caller's
                // pointer when confirmed() runs. Unlike reject(), hide() emits no rejected signal,
                // so cancelled() is not called for a confirmed row.
                const bool close = closesOnConfirm();
                if (close)
                    dialog->hide();
                confirmed(*category, category->rows.at(static_cast<size_t>(row)), close);
            });
        });
    QObject::connect(dialog, &QDialog::rejected, dialog, [this] { attempt([&] { cancelled(); }); });
    dialog->show();
}

} // namespace vexa::host

#pragma once

#include "components/host/QueryManager.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTableWidget;

namespace vexa::host {

// The host's query dialog: one tab per offered category (tabCategories), a search field
// (txtSearch) that keeps the rows holding its text in any field, the rows of the category
// (grdResults, one column per field) and the buttons cmdOk and cmdCancel. OK, a
// double-click on a row or Enter confirm the chosen row; Cancel, Escape and the close box
// close the dialog without a choice.
//
// It is shown without a modal loop. While it is open, it shows the normal pointer over a
// wait pointer the caller may have set, as the host's own window would.
class frmQuery final : public QDialog {
    Q_OBJECT
public:
    frmQuery(const Directory& directory, std::vector<const DirectoryCategory*> offered, int initial,
        QWidget* parent = nullptr);
    ~frmQuery() override;

    // The category on view.
    const DirectoryCategory& category() const;

signals:
    // A row (an index into the category's rows) was confirmed.
    void confirmed(const vexa::host::DirectoryCategory* category, int row);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showCategory(int index);
    void applySearch();
    void updateOk();
    void confirm();
    int chosenRow() const;
    void releasePointer();

    std::vector<const DirectoryCategory*> m_offered;
    QTabBar* tabCategories;
    QLabel* lblSearch;
    QLineEdit* txtSearch;
    QTableWidget* grdResults;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
    bool m_pointerPushed = false;
};

// velmQuery.IQueryManager with its dialog, as the program registers it.
class QueryDialogManager final : public QueryManager {
public:
    using QueryManager::QueryManager;
    ~QueryDialogManager() override;

    // The dialog while it exists (tests).
    frmQuery* dialog() const { return m_dialog; }

protected:
    void openDialog(const std::vector<const DirectoryCategory*>& offered, int initial) override;

private:
    QPointer<frmQuery> m_dialog;
};

} // namespace vexa::host

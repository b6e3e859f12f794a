#pragma once

#include "foundation/Types.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace vexa {

class clsTrellisMembersList;

// The members window: one row per member with a To and a CC box. Exactly one member is
// To; To can be moved to another row but never cleared.
class frmTrellisMembersList : public QDialog {
    Q_OBJECT
public:
    frmTrellisMembersList(clsTrellisMembersList& owner, QWidget* parent);

    // Fills the grid from the owner's member table and previous selection.
    void Prepare();
    // Collects the marks of the grid as the selection, confirms and closes.
    void cmdOk_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void GridList_Click(int row, int column);
    bool isChecked(int row, int column) const;
    void setChecked(int row, int column, bool checked);

    clsTrellisMembersList* m_owner;
    QTableWidget* GridList;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
    QLabel* ImageMember;
};

// The Trellis members list. Member table and selection rows: ("", To mark, CC mark, name,
// company, phone, e-mail), marks "Yes" or "No", the four texts as received (with their
// trailing blank).
class clsTrellisMembersList {
public:
    // members: the table to show; previous: the selection confirmed last time or absent.
    // A previous selection replaces the members, rows and marks together.
    void SetMembers(const Table& members, const Table& previous);
    // Prepares the window; shows it modally when show is true, otherwise accepts the
    // default marks (the first member To, nobody CC) at once without showing anything.
    void ShowMembers(bool show, QWidget* parent = nullptr);
    // The confirmed selection, absent when there were no rows.
    Table GetSelection() const { return m_selection; }

    bool bActionConfirmed = false;

private:
    friend class frmTrellisMembersList;
    Table m_members;
    Table m_selection;
};

} // namespace vexa

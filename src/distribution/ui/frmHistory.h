#pragma once

#include "distribution/DeliveryRecord.h"

#include <QDialog>
#include <QString>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

namespace vexa {

// The delivery history: the runs of the delivery record, newest first, each with its
// recipients' attempts, filtered by package, recipient and date. For a run whose archive
// is kept, "Deliver again" offers its recipients that were not served (each editable:
// another address, a corrected folder, the FTP password typed again) and delivers through
// the dispatcher; "Discard" removes the kept archive.
class frmHistory : public QDialog {
    Q_OBJECT
public:
    // exportDir ends in "/".
    explicit frmHistory(const QString& exportDir, QWidget* parent = nullptr);

    // Reads the record again with the current filter.
    void refresh();
    // The run of the selected line (a run or one of its attempts); 0 when none.
    qint64 selectedRun() const;

    QLabel* lblPackage;
    QLineEdit* txtPackage;
    QLabel* lblRecipient;
    QLineEdit* txtRecipient;
    QLabel* lblFrom;
    QDateEdit* dtpFrom;
    QLabel* lblUntil;
    QDateEdit* dtpUntil;
    QTreeWidget* tvwRuns;
    QPushButton* cmdDeliverAgain;
    QPushButton* cmdDiscard;
    QPushButton* cmdClose;

private:
    void updateButtons();
    void cmdDeliverAgain_Click();
    void cmdDiscard_Click();

    QString m_exportDir;
    std::vector<RecordedRun> m_runs;
};

// The recipients of a run that were not served, each with its target editable; OK
// delivers again to the checked ones.
class frmDeliverAgain : public QDialog {
    Q_OBJECT
public:
    frmDeliverAgain(const RecordedRun& run, QWidget* parent = nullptr);

    // The checked recipients as (position in the run, entry with the edits applied).
    std::vector<std::pair<int, NestedList>> recipients() const;

    QLabel* lblInfo;
    // Columns: recipient (checkable), address or folder, FTP user, FTP password.
    QTableWidget* FlexAgain;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

private:
    std::vector<const RecordedDelivery*> m_unserved;
};

// Opens the history window of the export directory through the dialog seam.
void showHistory(const QString& exportDir, QWidget* parent = nullptr);

} // namespace vexa

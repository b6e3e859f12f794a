#pragma once

#include "distribution/DeliveryRecord.h"

#include <QDate>
#include <QDialog>
#include <QLineEdit>
#include <QString>

class QCalendarWidget;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeView;

namespace vexa {

class HistoryModel;

// A date of the history's filters, or none (blank: no limit). A date is typed in the
// user's short date form or as YYYY-MM-DD and taken when the field is left, by Tab too;
// Alt+Down or F4, or the arrow in the field, opens a calendar. Text that is no date stays
// as typed, marked, and changes nothing.
class FilterDateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit FilterDateEdit(QWidget* parent = nullptr);

    // Invalid while blank.
    QDate date() const { return m_date; }
    void setDate(const QDate& date);
    QCalendarWidget* calendarWidget() const { return m_calendar; }
    void showCalendar();

signals:
    void dateChanged(const QDate& date);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void take();

    QDate m_date;
    QWidget* m_popup;
    QCalendarWidget* m_calendar;
};

// The delivery history: the runs of the delivery record, newest first, each with its
// recipients' attempts, filtered by package, recipient and date; the list reads the
// record page by page as it is scrolled. Under it the whole texts of the selected line.
// For a run whose archive is kept, "Deliver again" offers its recipients that were not served (each editable:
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
    FilterDateEdit* dtpFrom;
    QLabel* lblUntil;
    FilterDateEdit* dtpUntil;
    QTreeView* tvwRuns;
    QLabel* lblDetails;
    QPlainTextEdit* txtDetails;
    QPushButton* cmdDeliverAgain;
    QPushButton* cmdDiscard;
    QPushButton* cmdClose;

    HistoryModel* model() const { return m_model; }

private:
    void currentChanged();
    void updateButtons();
    // The columns but the last fitted to what they show; the last takes the room left.
    void fitColumns();
    void fitColumnsNow();
    void expandUnserved(int first, int last);
    void cmdDeliverAgain_Click();
    void cmdDiscard_Click();

    QString m_exportDir;
    HistoryModel* m_model;
    bool m_fitQueued = false;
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
    // Columns: recipient (checkable), address or folder, FTP user.
    QTableWidget* FlexAgain;
    // The FTP password of the current row's recipient, which the record does not keep;
    // enabled on an FTP recipient's row.
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

private:
    void currentRowChanged(int row);

    std::vector<const RecordedDelivery*> m_unserved;
    std::vector<QString> m_passwords;
};

// Opens the history window of the export directory through the dialog seam.
void showHistory(const QString& exportDir, QWidget* parent = nullptr);

} // namespace vexa

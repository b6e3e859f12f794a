#pragma once

#include "distribution/DeliveryRecord.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vexa {

// The runs of the delivery record as the history window lists them: one row per run,
// newest first, with one child row per recipient attempt. Runs are read a page at a time
// as the view asks for more (canFetchMore, fetchMore), so a record of any size costs the
// window only the pages it has shown.
// Columns: package or recipient, target (objects for a run), result with its icon, time,
// details (setup and user for a run; the reason or how the transfer was checked).
class HistoryModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;
    static constexpr int kColumns = 5;
    // The run's id, on every row of the run.
    static constexpr int RunIdRole = Qt::UserRole + 1;

    // The result icons: delivered, failed or not built, and the others (held back, partly
    // delivered, unfinished).
    struct Icons {
        QIcon delivered;
        QIcon failed;
        QIcon warning;
    };
    static const Icons& icons();

    // exportDir ends in "/".
    explicit HistoryModel(const QString& exportDir, QObject* parent = nullptr);
    ~HistoryModel() override;

    // Whether the view wants more runs now. QTreeView fetches one more page on every layout
    // of its list, whatever is in view, so without this it would read the whole record.
    void setFetchWanted(std::function<bool()> wanted) { m_wanted = std::move(wanted); }

    // Reads the record again from its newest run, with this filter.
    void setFilter(const HistoryFilter& filter);
    // Why the record cannot be read; empty while it can.
    QString error() const { return m_error; }

    // The run of a row of either level, or its attempt (a child row); nullptr when none.
    const RecordedRun* runAt(const QModelIndex& index) const;
    const RecordedDelivery* deliveryAt(const QModelIndex& index) const;
    // The row of the run with this id among those fetched; invalid when not fetched.
    QModelIndex indexOfRun(qint64 id) const;
    // The whole text of a cell, on as many lines as it has.
    QString wholeText(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    QString m_exportDir;
    HistoryFilter m_filter;
    std::unique_ptr<DeliveryRecord> m_record;
    std::vector<RecordedRun> m_runs;
    bool m_atEnd = true;
    QString m_error;
    std::function<bool()> m_wanted;
};

} // namespace vexa

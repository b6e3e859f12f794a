/*
 * Presents recorded runs to a tree view as a two-level model, with the attempts of a run as its
 * children. setFilter() has to come first: it opens the record, empties the list and fetches the
 * first page; until then m_atEnd is true, which keeps fetchMore() away from the unset m_record.
 * Later pages are appended to m_runs when the view asks for them. An index holds no pointer, only
 * its row and an internal id, which runAt() and deliveryAt() turn back into the data that the
 * text, icon and tooltip code reads.
 */
#include "distribution/ui/HistoryModel.h"

#include "foundation/ProcessState.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QStyle>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// Child rows carry their run's row + 1 as internal id; run rows carry 0.
constexpr quintptr kRunRow = 0;

QString resultText(const QString& result)
{
    static const std::pair<QString, QString> keys[] = {{recordResult::Delivered, u"RESULT_DELIVERED"_s},
        {recordResult::Failed, u"RESULT_FAILED"_s}, {recordResult::Unfinished, u"RESULT_UNFINISHED"_s},
        {recordResult::NotBuilt, u"RESULT_NOT_BUILT"_s}, {recordResult::HeldBack, u"RESULT_HELD_BACK"_s},
        {recordResult::Partly, u"RESULT_PARTLY"_s}};
    // Only the keys are kept in the static table; the text is looked up on each call. A word
    // without a key or without a text is shown as recorded.
    for (const auto& [word, key] : keys)
        if (word == result) {
            const QString text = resText(key);
            return text.isEmpty() ? result : text;
        }
    return result;
}

QIcon resultIcon(const QString& result)
{
    if (result == recordResult::Delivered)
        return HistoryModel::icons().delivered;
    if (result == recordResult::Failed || result == recordResult::NotBuilt)
        return HistoryModel::icons().failed;
    // Unknown words also end here, so they never look delivered.
    return HistoryModel::icons().warning;
}

QString timeText(const QDateTime& t)
{
    return t.isValid() ? QLocale().toString(t.toLocalTime(), QLocale::ShortFormat) : QString();
}

QString objectsText(const RecordedRun& run)
{
    QStringList objects;
    // Numbers P1 with revision B and P2 without one give "P1 B, P2".
    for (const RecordedObject& o : run.objects)
        objects << (o.revision.isEmpty() ? o.number : o.number + u' ' + o.revision);
    return objects.join(u", "_s);
}

// The record keeps how a transfer was checked in its own words; shown in the user's.
QString detailsOf(const RecordedDelivery& d)
{
    // A recorded reason goes before everything else. Without one, an unverified transfer shows
    // nothing, and a verified one of kind ftp would look up VERIFY_FTP, falling back to the
    // recorded words.
    if (!d.reason.isEmpty())
        return d.reason;
    if (!d.verified)
        return {};
    const QString checked = resText(u"VERIFY_"_s + d.kind.toUpper());
    return checked.isEmpty() ? d.verification : checked;
}

} // namespace

const HistoryModel::Icons& HistoryModel::icons()
{
    // Loaded once: the style reads them from image files.
    static const Icons loaded = [] {
        // The first call decides for the rest of the process: if there is no style yet, the three
        // icons stay empty.
        QStyle* style = QApplication::style();
        return style ? Icons{style->standardIcon(QStyle::SP_DialogApplyButton),
                   style->standardIcon(QStyle::SP_MessageBoxCritical),
                   style->standardIcon(QStyle::SP_MessageBoxWarning)}
                     : Icons{};
    }();
    return loaded;
}

HistoryModel::HistoryModel(const QString& exportDir, QObject* parent)
    : QAbstractItemModel(parent)
    , m_exportDir(exportDir)
{
}

HistoryModel::~HistoryModel() = default;

void HistoryModel::setFilter(const HistoryFilter& filter)
{
    // The reset covers the exchange of both the record and the rows, so views drop their old
    // indexes before m_runs is emptied.
    beginResetModel();
    m_filter = filter;
    m_runs.clear();
    m_record = std::make_unique<DeliveryRecord>(m_exportDir, true);
    m_error = m_record->error();
    m_atEnd = !m_record->isOpen();
    endResetModel();
    // Called after the reset has ended, because it announces its own row insertion. It does not
    // ask m_wanted, so the first page is read in any case.
    fetchMore({});
}

const RecordedRun* HistoryModel::runAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    // A child index with internal id 3 belongs to the run in row 2; its own row counts attempts,
    // not runs.
    const size_t row = index.internalId() == kRunRow ? size_t(index.row()) : size_t(index.internalId() - 1);
    // The pointer leads into m_runs, which setFilter() clears and fetchMore() may reallocate, so
    // do not keep it across either.
    return row < m_runs.size() ? &m_runs[row] : nullptr;
}

const RecordedDelivery* HistoryModel::deliveryAt(const QModelIndex& index) const
{
    const RecordedRun* run = runAt(index);
    if (!run || index.internalId() == kRunRow || size_t(index.row()) >= run->deliveries.size())
        return nullptr;
    return &run->deliveries[size_t(index.row())];
}

QModelIndex HistoryModel::indexOfRun(qint64 id) const
{
    for (size_t row = 0; row < m_runs.size(); ++row)
        if (m_runs[row].id == id)
            return index(int(row), 0);
    return {};
}

QModelIndex HistoryModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= kColumns)
        return {};
    if (!parent.isValid())
        return size_t(row) < m_runs.size() ? createIndex(row, column, kRunRow) : QModelIndex();
    // Attempts have no children, so a parent that is not a run row gives no index.
    if (parent.internalId() != kRunRow || size_t(parent.row()) >= m_runs.size()
        || size_t(row) >= m_runs[size_t(parent.row())].deliveries.size())
        return {};
    // The added 1 keeps children of run 0 apart from run rows. The id holds a row number, so it
    // stays right only while runs are added at the end; inserting or removing one in the middle
    // would attach existing child indexes to another run.
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex HistoryModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kRunRow)
        return {};
    // The parent is given in column 0, the only column for which rowCount() reports children.
    return createIndex(int(child.internalId() - 1), 0, kRunRow);
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_runs.size());
    if (parent.column() != 0 || parent.internalId() != kRunRow || size_t(parent.row()) >= m_runs.size())
        return 0;
    return int(m_runs[size_t(parent.row())].deliveries.size());
}

int HistoryModel::columnCount(const QModelIndex&) const
{
    return kColumns;
}

bool HistoryModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QString HistoryModel::wholeText(const QModelIndex& index) const
{
    const RecordedRun* run = runAt(index);
    if (!run)
        return {};
    // Attempts are tested first, because runAt() also finds a run for a child row.
    if (const RecordedDelivery* d = deliveryAt(index)) {
        switch (index.column()) {
        case 0:
            return d->name;
        case 1:
            return d->target;
        case 2:
            return resultText(d->result);
        case 3:
            return timeText(d->ended);
        default:
            return detailsOf(*d);
        }
    }
    switch (index.column()) {
    case 0:
        return run->package;
    case 1:
        return objectsText(*run);
    case 2:
        // A run with an outbox gets the RESULT_KEPT text in brackets after its result.
        return run->outbox.isEmpty() ? resultText(run->result)
                                     : resultText(run->result) + u" ("_s + resText(u"RESULT_KEPT"_s) + u')';
    case 3:
        return timeText(run->started);
    default:
        return QStringList{run->setup, run->user}.join(u", "_s);
    }
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    const RecordedRun* run = runAt(index);
    if (!run)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Cells show one line. The pair is replaced first, so a Windows line end becomes one blank
        // and leaves no stray carriage return.
        return wholeText(index).replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ');
    case Qt::ToolTipRole:
        return wholeText(index);
    case Qt::DecorationRole:
        if (index.column() == 2) {
            const RecordedDelivery* d = deliveryAt(index);
            return resultIcon(d ? d->result : run->result);
        }
        return {};
    case RunIdRole:
        return run->id;
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return resText(u"HISTORY_COL_%1_HEADER"_s.arg(section));
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const
{
    // Without a callback, more runs count as wanted.
    return !parent.isValid() && !m_atEnd && (!m_wanted || m_wanted());
}

void HistoryModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || m_atEnd)
        return;
    RunQuery query;
    query.filter = m_filter;
    query.limit = kPageSize;
    query.entries = false;
    // Continues behind the last run held. The id goes along with the start time to tell apart runs
    // that started at the same moment.
    if (!m_runs.empty())
        query.after = std::pair{m_runs.back().started, m_runs.back().id};
    std::vector<RecordedRun> page;
    // The page is collected first, because beginInsertRows() needs the number of rows before any
    // is added.
    const bool whole = m_record->forEachRun(query, [&](RecordedRun&& r) {
        page.push_back(std::move(r));
        return true;
    });
    // A short page means the end. If exactly 100 runs remain, the page is full, and the next fetch
    // finds none and sets the flag. A failed read also ends the fetching, but the runs read before
    // it are still shown.
    m_atEnd = !whole || page.size() < size_t(kPageSize);
    if (!whole)
        m_error = m_record->error();
    if (page.empty())
        return;
    // The last row is inclusive: with 100 runs held and 40 read, rows 100 to 139 are announced.
    beginInsertRows({}, int(m_runs.size()), int(m_runs.size() + page.size()) - 1);
    for (RecordedRun& r : page)
        m_runs.push_back(std::move(r));
    endInsertRows();
}

} // namespace vexa

/*
 * Implements three value containers with checked access: a nested list and a keyed list that count
 * from 1, and a table of texts that counts from 0. Positions pass through checkPos or checkCell,
 * which raise the program's error before the storage is indexed. Items of both lists are either a
 * text or a further list, and asking for the wrong kind raises a type mismatch. The error texts
 * are looked up in the resources, with an English text as the last resort.
 */
#include "foundation/Types.h"

#include "foundation/ProcessState.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {
// Shared by both lists and the table, so a position outside any of them raises the same number and
// text.
[[noreturn]] void outOfRange()
{
    throw VexaError(errc::OutOfRange, resTextOr(u"MSG_ERR_SUBSCRIPT"_s, u"Subscript out of range"_s));
}
[[noreturn]] void typeMismatch()
{
    throw VexaError(errc::TypeMismatch, resTextOr(u"MSG_ERR_TYPE_MISMATCH"_s, u"Type mismatch"_s));
}
} // namespace

// NestedList -------------------------------------------------------------------------

NestedList::NestedList() = default;
// The list holds items that can themselves hold a list, so copying is deep: a copy shares no
// nested list with its source that a later change could reach.
NestedList::NestedList(const NestedList&) = default;
NestedList::NestedList(NestedList&&) noexcept = default;
NestedList& NestedList::operator=(const NestedList&) = default;
NestedList& NestedList::operator=(NestedList&&) noexcept = default;
NestedList::~NestedList() = default;

int NestedList::count() const
{
    return static_cast<int>(m_items.size());
}

// The upper bound is passed in because insertion accepts one position more than access: with 3
// items, access takes 1 to 3 and insertion 1 to 4.
void NestedList::checkPos(int pos, int upper) const
{
    if (pos < 1 || pos > upper)
        outOfRange();
}

const NestedList::Item& NestedList::item(int pos) const
{
    checkPos(pos, count());
    return m_items[static_cast<size_t>(pos - 1)];
}

// The reference points into the vector, so an append, insert or remove on this list may end it.
NestedList::Item& NestedList::item(int pos)
{
    checkPos(pos, count());
    return m_items[static_cast<size_t>(pos - 1)];
}

bool NestedList::isList(int pos) const
{
    return item(pos).isList();
}

// The position is checked before the kind, so a bad position raises error 9 and a list at a good
// position error 13.
const QString& NestedList::text(int pos) const
{
    return item(pos).text();
}

const NestedList& NestedList::list(int pos) const
{
    return item(pos).list();
}

// Changes made through the result alter the nested list in place, at whatever depth it was
// reached.
NestedList& NestedList::list(int pos)
{
    return item(pos).list();
}

void NestedList::append(QString text)
{
    m_items.emplace_back(std::move(text));
}

// Taken by value, so a list can be appended to itself: a list holding only "a" then holds "a" and
// a list holding "a".
void NestedList::append(NestedList list)
{
    m_items.emplace_back(std::move(list));
}

void NestedList::insert(int pos, QString text)
{
    checkPos(pos, count() + 1);
    // At position count() + 1 this is end(), so the item is appended; at 1 it goes before the
    // first.
    m_items.emplace(m_items.begin() + (pos - 1), std::move(text));
}

void NestedList::insert(int pos, NestedList list)
{
    checkPos(pos, count() + 1);
    m_items.emplace(m_items.begin() + (pos - 1), std::move(list));
}

// Later items move down by one, so a loop that removes while walking should go from the last
// position to the first.
void NestedList::remove(int pos)
{
    checkPos(pos, count());
    m_items.erase(m_items.begin() + (pos - 1));
}

void NestedList::clear()
{
    m_items.clear();
}

// Compares kind and content at every level: the text "a" differs from a list whose only item is
// "a".
bool NestedList::operator==(const NestedList& other) const
{
    return m_items == other.m_items;
}

NestedList::Item::Item(QString text)
    : m_value(std::move(text))
{
}

NestedList::Item::Item(NestedList list)
    : m_value(std::move(list))
{
}

const QString& NestedList::Item::text() const
{
    // Tested first so that callers get the program's error 13 instead of the library's
    // std::bad_variant_access.
    if (isList())
        typeMismatch();
    return std::get<QString>(m_value);
}

const NestedList& NestedList::Item::list() const
{
    if (!isList())
        typeMismatch();
    return std::get<NestedList>(m_value);
}

NestedList& NestedList::Item::list()
{
    if (!isList())
        typeMismatch();
    return std::get<NestedList>(m_value);
}

// KeyedList --------------------------------------------------------------------------

struct KeyedList::Entry {
    // Without a value the entry can be reached by position only. An empty text does count as a
    // key, so a second one is refused as a duplicate.
    std::optional<QString> key;
    Value value;
    bool operator==(const Entry& other) const = default;
};

// These must stay below Entry, which the header only declares: the vector needs the complete type
// to copy and destroy its elements.
KeyedList::KeyedList() = default;
KeyedList::KeyedList(const KeyedList&) = default;
KeyedList::KeyedList(KeyedList&&) noexcept = default;
KeyedList& KeyedList::operator=(const KeyedList&) = default;
KeyedList& KeyedList::operator=(KeyedList&&) noexcept = default;
KeyedList::~KeyedList() = default;

int KeyedList::count() const
{
    return static_cast<int>(m_entries.size());
}

// The key is tested before anything is stored, so a refused entry leaves the list as it was. As
// case is ignored, "NAME" is refused once "Name" is there.
void KeyedList::add(QString text, const std::optional<QString>& key)
{
    if (key && contains(*key))
        throw VexaError(errc::DuplicateKey,
            resTextOr(u"MSG_ERR_KEY_TAKEN"_s,
                u"This key is already associated with an element of this collection"_s));
    m_entries.push_back(Entry{key, Value(std::move(text))});
}

void KeyedList::add(KeyedList list, const std::optional<QString>& key)
{
    if (key && contains(*key))
        throw VexaError(errc::DuplicateKey,
            resTextOr(u"MSG_ERR_KEY_TAKEN"_s,
                u"This key is already associated with an element of this collection"_s));
    m_entries.push_back(Entry{key, Value(std::move(list))});
}

void KeyedList::checkPos(int pos) const
{
    if (pos < 1 || pos > count())
        outOfRange();
}

// Keys stay with their entries while positions shift: after removing position 1, the key found at
// 3 is found at 2.
void KeyedList::remove(int pos)
{
    checkPos(pos);
    m_entries.erase(m_entries.begin() + (pos - 1));
}

void KeyedList::clear()
{
    m_entries.clear();
}

// Searches from the front, so each lookup and each keyed add costs time in proportion to the
// length. add() keeps keys unique, so the first match is the only one.
int KeyedList::indexOf(const QString& key) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const auto& k = m_entries[i].key;
        if (k && k->compare(key, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

bool KeyedList::contains(const QString& key) const
{
    return indexOf(key) > 0;
}

// An entry added without a key gives no value; only a position outside the list is an error.
std::optional<QString> KeyedList::keyAt(int pos) const
{
    checkPos(pos);
    return m_entries[static_cast<size_t>(pos - 1)].key;
}

const KeyedList::Value& KeyedList::item(int pos) const
{
    checkPos(pos);
    return m_entries[static_cast<size_t>(pos - 1)].value;
}

const KeyedList::Value& KeyedList::item(const QString& key) const
{
    // 0 can mean absent because positions start at 1.
    const int pos = indexOf(key);
    if (pos == 0)
        throw VexaError(errc::InvalidArgument,
            resTextOr(u"MSG_ERR_INVALID_CALL"_s, u"Invalid procedure call or argument"_s));
    return m_entries[static_cast<size_t>(pos - 1)].value;
}

const QString& KeyedList::text(int pos) const
{
    return item(pos).text();
}

const QString& KeyedList::text(const QString& key) const
{
    return item(key).text();
}

const KeyedList& KeyedList::list(int pos) const
{
    return item(pos).list();
}

const KeyedList& KeyedList::list(const QString& key) const
{
    return item(key).list();
}

// Order, keys and values must all agree. Keys are compared with regard to case here, unlike in
// indexOf(), so lists keyed "A" and "a" differ.
bool KeyedList::operator==(const KeyedList& other) const
{
    return m_entries == other.m_entries;
}

KeyedList::Value::Value(QString text)
    : m_value(std::move(text))
{
}

KeyedList::Value::Value(KeyedList list)
    : m_value(std::move(list))
{
}

const QString& KeyedList::Value::text() const
{
    if (isList())
        typeMismatch();
    return std::get<QString>(m_value);
}

const KeyedList& KeyedList::Value::list() const
{
    if (!isList())
        typeMismatch();
    return std::get<KeyedList>(m_value);
}

// TableData --------------------------------------------------------------------------

TableData::TableData(int rows, int columns)
    : m_rows(rows < 0 ? 0 : rows)
    , m_columns(columns < 0 ? 0 : columns)
    , m_cells(static_cast<size_t>(m_rows))
{
}

TableData TableData::fromRows(std::vector<QStringList> rows)
{
    TableData t;
    // Rows of 2 and 4 cells make the table 4 wide, while the first row goes on holding 2.
    for (const auto& r : rows)
        t.m_columns = std::max(t.m_columns, static_cast<int>(r.size()));
    // Read before the move below, which gives the rows away.
    t.m_rows = static_cast<int>(rows.size());
    t.m_cells = std::move(rows);
    return t;
}

// Tests against the width of the whole table, not the cells a row holds, so a cell missing from a
// short row is still inside.
void TableData::checkCell(int row, int column) const
{
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns)
        outOfRange();
}

// Gives a cell that can be written, growing its row just far enough: column 3 in a row holding 1
// cell makes it hold 4, the new ones empty. The check comes first, so no row grows beyond the
// table's width.
QString& TableData::heldCell(int row, int column)
{
    checkCell(row, column);
    QStringList& cells = m_cells[static_cast<size_t>(row)];
    if (cells.size() <= column)
        cells.resize(column + 1);
    return cells[column];
}

const QString& TableData::cell(int row, int column) const
{
    // Static because a reference to it is returned and must outlive the call.
    static const QString empty;
    checkCell(row, column);
    const QStringList& cells = m_cells[static_cast<size_t>(row)];
    return column < cells.size() ? cells[column] : empty;
}

void TableData::setCell(int row, int column, QString value)
{
    heldCell(row, column) = std::move(value);
}

// Both positions are checked before any text moves, so error 9 leaves the texts in place. A row
// may have grown by then, which neither reading nor comparing shows.
void TableData::swapCells(int row1, int column1, int row2, int column2)
{
    // Both rows grow first: growing one may move the cells of the other when they are the same row.
    heldCell(row1, column1);
    heldCell(row2, column2);
    std::swap(m_cells[static_cast<size_t>(row1)][column1], m_cells[static_cast<size_t>(row2)][column2]);
}

bool TableData::operator==(const TableData& other) const
{
    if (m_rows != other.m_rows || m_columns != other.m_columns)
        return false;
    for (int r = 0; r < m_rows; ++r) {
        const QStringList& mine = m_cells[static_cast<size_t>(r)];
        const QStringList& theirs = other.m_cells[static_cast<size_t>(r)];
        // Runs to the longer of the two rows and reads missing cells as empty, so a row holding
        // "a" equals one holding "a" and an empty text. Comparing the lists directly would tell
        // them apart.
        for (qsizetype c = 0; c < std::max(mine.size(), theirs.size()); ++c)
            if ((c < mine.size() ? mine[c] : QString()) != (c < theirs.size() ? theirs[c] : QString()))
                return false;
    }
    return true;
}

// Only the row count decides: a table with rows but no columns stays present.
Table normalizedTable(TableData table)
{
    if (table.rows() == 0)
        return std::nullopt;
    return table;
}

} // namespace vexa

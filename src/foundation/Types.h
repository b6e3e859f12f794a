#pragma once

#include "foundation/VexaError.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace vexa {

using Text = QString;

// An ordered list counted from 1 whose items are texts or further nested lists. Recipient
// entries are nested lists parsed from recipient fragments.
class NestedList {
public:
    class Item;

    NestedList();
    NestedList(const NestedList&);
    NestedList(NestedList&&) noexcept;
    NestedList& operator=(const NestedList&);
    NestedList& operator=(NestedList&&) noexcept;
    ~NestedList();

    int count() const;
    bool isEmpty() const { return count() == 0; }

    // Positions count from 1; a position outside 1..count() raises error 9.
    const Item& item(int pos) const;
    Item& item(int pos);
    bool isList(int pos) const;
    // The text at pos; raises error 13 when the item is a list.
    const QString& text(int pos) const;
    // The list at pos; raises error 13 when the item is a text.
    const NestedList& list(int pos) const;
    NestedList& list(int pos);

    void append(QString text);
    void append(NestedList list);
    // Inserts so that the new item takes position pos (1..count()+1).
    void insert(int pos, QString text);
    void insert(int pos, NestedList list);
    void remove(int pos);
    void clear();

    bool operator==(const NestedList& other) const;

private:
    void checkPos(int pos, int upper) const;
    std::vector<Item> m_items;
};

class NestedList::Item {
public:
    Item(QString text);
    Item(NestedList list);

    bool isList() const { return std::holds_alternative<NestedList>(m_value); }
    const QString& text() const;
    const NestedList& list() const;
    NestedList& list();

    bool operator==(const Item& other) const { return m_value == other.m_value; }

private:
    std::variant<QString, NestedList> m_value;
};

// An ordered list counted from 1 whose entries may carry a text key. Keys are compared
// without regard to case, as the host's collections do; a duplicate key raises error 457.
class KeyedList {
public:
    class Value;

    KeyedList();
    KeyedList(const KeyedList&);
    KeyedList(KeyedList&&) noexcept;
    KeyedList& operator=(const KeyedList&);
    KeyedList& operator=(KeyedList&&) noexcept;
    ~KeyedList();

    int count() const;
    bool isEmpty() const { return count() == 0; }

    void add(QString text, const std::optional<QString>& key = std::nullopt);
    void add(KeyedList list, const std::optional<QString>& key = std::nullopt);
    void remove(int pos);
    void clear();

    bool contains(const QString& key) const;
    // 1-based position of the key, 0 when absent.
    int indexOf(const QString& key) const;
    std::optional<QString> keyAt(int pos) const;

    // Access by position (error 9 when outside) or by key (error 5 when the key is absent).
    const Value& item(int pos) const;
    const Value& item(const QString& key) const;
    const QString& text(int pos) const;
    const QString& text(const QString& key) const;
    const KeyedList& list(int pos) const;
    const KeyedList& list(const QString& key) const;

    bool operator==(const KeyedList& other) const;

private:
    struct Entry;
    void checkPos(int pos) const;
    std::vector<Entry> m_entries;
};

class KeyedList::Value {
public:
    Value(QString text);
    Value(KeyedList list);

    bool isList() const { return std::holds_alternative<KeyedList>(m_value); }
    const QString& text() const;
    const KeyedList& list() const;

    bool operator==(const Value& other) const { return m_value == other.m_value; }

private:
    std::variant<QString, KeyedList> m_value;
};

// A two-dimensional table of texts, both indexes from 0, the first one the row. Every row
// reads as wide as the widest one, but a row holds only the cells it was given: a ragged
// table costs the cells it has, not rows times its widest row.
class TableData {
public:
    TableData() = default;
    TableData(int rows, int columns);
    // Builds a table from rows; shorter rows read as padded with empty texts.
    static TableData fromRows(std::vector<QStringList> rows);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    // Raise error 9 outside the table.
    const QString& cell(int row, int column) const;
    void setCell(int row, int column, QString value);
    void swapCells(int row1, int column1, int row2, int column2);

    // Cell by cell: a cell never given equals an empty one.
    bool operator==(const TableData& other) const;

private:
    void checkCell(int row, int column) const;
    QString& heldCell(int row, int column);
    int m_rows = 0;
    int m_columns = 0;
    std::vector<QStringList> m_cells;
};

// A table that may be absent. A table with no rows travels as absent, never as an empty
// table, and every consumer tests for absence first.
using Table = std::optional<TableData>;

// Makes a table absent when it has no rows.
Table normalizedTable(TableData table);

// A host value that is a list of texts, a single text, or empty.
using TextListValue = std::variant<std::monostate, QString, QStringList>;

} // namespace vexa

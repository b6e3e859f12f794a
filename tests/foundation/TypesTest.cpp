/*
 * Pins down the containers that carry lists and tables through the program: which positions are
 * valid, what a wrong access raises and how nested values are reached. Lists count from one, while
 * table rows and columns count from zero. Wrong positions, kinds and keys are told apart by the
 * error number they raise, which a small helper turns into a return value.
 */
#include "foundation/Types.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Returns 0 if the call succeeds, and lets exceptions of other types through to fail the test.
template <class F> qint32 errorNumberOf(F&& f)
{
    try {
        f();
    } catch (const VexaError& e) {
        return e.number;
    }
    return 0;
}

} // namespace

TEST(NestedListTest, PositionsCountFromOneAndInsertShiftsLaterItems)
{
    NestedList inner;
    inner.append(u"x"_s);
    NestedList l;
    l.append(u"a"_s);
    l.append(inner);
    // Goes in before the item now at position 2, so the inner list moves to 3.
    l.insert(2, u"b"_s);

    ASSERT_EQ(l.count(), 3);
    EXPECT_EQ(l.text(1), u"a"_s);
    EXPECT_EQ(l.text(2), u"b"_s);
    ASSERT_TRUE(l.isList(3));
    EXPECT_EQ(l.list(3).text(1), u"x"_s);

    l.remove(1);
    EXPECT_EQ(l.text(1), u"b"_s);
}

TEST(NestedListTest, WrongPositionOrKindRaisesTheHostErrors)
{
    NestedList l;
    l.append(u"a"_s);
    // Zero is out of range because positions start at one. With one item, 2 is already past the
    // end, and inserting at 3 would leave a gap.
    EXPECT_EQ(errorNumberOf([&] { (void)l.text(0); }), errc::OutOfRange);
    EXPECT_EQ(errorNumberOf([&] { (void)l.text(2); }), errc::OutOfRange);
    EXPECT_EQ(errorNumberOf([&] { (void)l.list(1); }), errc::TypeMismatch);
    EXPECT_EQ(errorNumberOf([&] { l.insert(3, u"c"_s); }), errc::OutOfRange);
}

TEST(KeyedListTest, KeysFindEntriesWithoutRegardToCase)
{
    KeyedList entry;
    entry.add(u"xls"_s, u"Format"_s);
    entry.add(u"True"_s, u"Value"_s);

    EXPECT_EQ(entry.text(u"format"_s), u"xls"_s);
    EXPECT_EQ(entry.text(2), u"True"_s);
    EXPECT_EQ(entry.indexOf(u"VALUE"_s), 2);
    // Lookups ignore case, but the key comes back spelled as it was added. A key differing only in
    // case therefore counts as a duplicate.
    EXPECT_EQ(entry.keyAt(1), std::optional<QString>(u"Format"_s));
    EXPECT_EQ(errorNumberOf([&] { entry.add(u"x"_s, u"FORMAT"_s); }), errc::DuplicateKey);
    EXPECT_EQ(errorNumberOf([&] { (void)entry.text(u"Missing"_s); }), errc::InvalidArgument);
}

TEST(KeyedListTest, HoldsNestedKeyedLists)
{
    KeyedList format;
    format.add(u"true"_s, u"Value"_s);
    KeyedList formats;
    // Added without a key, so this entry can be reached by position only, as list(1) does below.
    formats.add(format);
    KeyedList setup;
    setup.add(formats, u"Formats"_s);

    EXPECT_EQ(setup.list(u"Formats"_s).list(1).text(u"Value"_s), u"true"_s);
    EXPECT_EQ(errorNumberOf([&] { (void)setup.text(u"Formats"_s); }), errc::TypeMismatch);
}

TEST(TableTest, CellsOutsideRaiseAndEmptyTablesBecomeAbsent)
{
    // The widest row sets the column count. The second row has one cell, so cell (1, 1) lies
    // inside the table and reads as a null string rather than raising.
    TableData t = TableData::fromRows({{u"0,0"_s, u"0,1"_s}, {u"1,0"_s}});
    EXPECT_EQ(t.rows(), 2);
    EXPECT_EQ(t.columns(), 2);
    EXPECT_EQ(t.cell(1, 1), QString());
    t.swapCells(0, 1, 1, 0);
    EXPECT_EQ(t.cell(0, 1), u"1,0"_s);
    EXPECT_EQ(t.cell(1, 0), u"0,1"_s);
    EXPECT_EQ(errorNumberOf([&] { (void)t.cell(2, 0); }), errc::OutOfRange);

    // Having no rows is enough to make a table absent, even with three columns declared.
    EXPECT_FALSE(normalizedTable(TableData(0, 3)).has_value());
    EXPECT_TRUE(normalizedTable(t).has_value());
}

TEST(TableTest, ARaggedTableHoldsOnlyItsCellsAndReadsAsPadded)
{
    // Twenty thousand rows under a row of twenty thousand cells: four hundred million
    // cells as the table reads, twenty thousand as it holds them.
    std::vector<QStringList> rows(20001);
    for (int c = 0; c < 20000; ++c)
        rows[0] << QString::number(c);
    TableData t = TableData::fromRows(std::move(rows));
    EXPECT_EQ(t.rows(), 20001);
    EXPECT_EQ(t.columns(), 20000);
    EXPECT_EQ(t.cell(0, 19999), u"19999"_s);
    EXPECT_EQ(t.cell(20000, 19999), QString());
    // Padding ends at the widest row: column 19999 of the last row reads as null, column 20000 is
    // outside.
    EXPECT_EQ(errorNumberOf([&] { (void)t.cell(20000, 20000); }), errc::OutOfRange);

    // Row 5 held no cells until now. Storing at column 7 makes it grow, and the cells before it
    // must still read as null.
    t.setCell(5, 7, u"late"_s);
    EXPECT_EQ(t.cell(5, 7), u"late"_s);
    EXPECT_EQ(t.cell(5, 6), QString());
    // Within one row, where growing the row moves its cells.
    t.swapCells(9, 0, 9, 3000);
    t.setCell(9, 0, u"a"_s);
    t.swapCells(9, 0, 9, 3000);
    EXPECT_EQ(t.cell(9, 3000), u"a"_s);
    EXPECT_EQ(t.cell(9, 0), QString());

    // Equality reads cells, not how many each row holds.
    TableData held = TableData::fromRows({{u"a"_s, QString()}, {}});
    // Both sides read as two rows by two columns with a single "a", though they hold their cells
    // differently. The last comparison differs in its number of rows.
    EXPECT_EQ(held, TableData::fromRows({{u"a"_s}, {QString(), QString()}}));
    EXPECT_NE(held, TableData::fromRows({{u"a"_s}, {QString(), u"b"_s}}));
    EXPECT_NE(held, TableData::fromRows({{u"a"_s, QString()}}));
}

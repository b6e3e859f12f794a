/*
 * Checks the member list in which one member is To and others may be CC, first with no dialog and
 * then by working the open dialog. The dialog tests queue a handler before ShowMembers(true),
 * because that call opens the dialog the handler works on. The handler clicks cells and ends with
 * cmdOk or cmdCancel. Afterwards bActionConfirmed and GetSelection are read from the same list
 * object.
 */
#include "support/FakeSeams.h"
#include "trellis/TrellisDialogSupport.h"
#include "trellis/ui/clsTrellisMembersList.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

QStringList member(const QString& name, const QString& to = {}, const QString& cc = {})
{
    return {QString(), to, cc, name + u' ', u"Dorn Engineering "_s, u"+49 30 1234 "_s,
        name.toLower() + u"@dorn.example "_s};
}

// Input and expected tables both go through normalizedTable, so comparing them does not depend on
// how the rows were written here.
Table table(const std::vector<QStringList>& rows)
{
    return normalizedTable(TableData::fromRows(rows));
}

// The (To, CC) marks of a selection, row by row.
std::vector<std::pair<QString, QString>> marks(const Table& selection)
{
    std::vector<std::pair<QString, QString>> m;
    // The selection is tested before it is dereferenced, so an absent one gives an empty list
    // instead of undefined behaviour.
    for (int r = 0; selection && r < selection->rows(); ++r)
        m.emplace_back(selection->cell(r, 1), selection->cell(r, 2));
    return m;
}

using Marks = std::vector<std::pair<QString, QString>>;

class TrellisMembersListTest : public ::testing::Test {
protected:
    // The texts must be set before a test body opens a dialog, since the caption checks expect the
    // form "FRM_TRELLIS_MEMBERS text".
    TrellisMembersListTest() { test::setTrellisTexts(); }

    const Table m_members = table({member(u"Anna"_s), member(u"Ben"_s), member(u"Cleo"_s)});
    test::SeamFixture m_seams;
};

TEST_F(TrellisMembersListTest, NotShownTheFirstMemberIsToAndNobodyCc)
{
    clsTrellisMembersList list;
    // Passing std::nullopt as the second table means there is no previous selection, so the marks
    // have to come from the defaults.
    list.SetMembers(m_members, std::nullopt);
    list.ShowMembers(false);

    EXPECT_TRUE(m_seams.dialogs->ran.isEmpty());
    EXPECT_TRUE(list.bActionConfirmed);
    // The marks went in as null strings and come out as explicit Yes or No on every row, with Yes
    // only in the To cell of row 0.
    EXPECT_EQ(list.GetSelection(),
        table({member(u"Anna"_s, u"Yes"_s, u"No"_s), member(u"Ben"_s, u"No"_s, u"No"_s),
            member(u"Cleo"_s, u"No"_s, u"No"_s)}));
}

TEST_F(TrellisMembersListTest, AnAbsentTableGivesAnAbsentSelection)
{
    clsTrellisMembersList list;
    // A previous selection is given on purpose: it must not stand in for the absent member table,
    // yet the action still counts as confirmed.
    list.SetMembers(std::nullopt, table({member(u"Anna"_s, u"Yes"_s, u"No"_s)}));
    list.ShowMembers(false);
    EXPECT_TRUE(list.bActionConfirmed);
    EXPECT_FALSE(list.GetSelection().has_value());
}

TEST_F(TrellisMembersListTest, TheGridShowsTheMembersUnderTheirHeaders)
{
    clsTrellisMembersList list;
    list.SetMembers(m_members, std::nullopt);
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "GridList");
        EXPECT_EQ(d.windowTitle(), u"FRM_TRELLIS_MEMBERS text"_s);
        EXPECT_EQ(grid->columnCount(), 7);
        EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), u"LBL_TRL_TO text"_s);
        EXPECT_EQ(grid->horizontalHeaderItem(6)->text(), u"LBL_TRL_EMAIL text"_s);
        EXPECT_EQ(test::columnTexts(grid, 3), (QStringList{u"Anna "_s, u"Ben "_s, u"Cleo "_s}));
        // The tooltip carries the whole cell text, including its trailing blank.
        EXPECT_EQ(grid->item(1, 6)->toolTip(), u"ben@dorn.example "_s);
        // Column 0 has no text in the rows, but the grid puts an icon there.
        EXPECT_FALSE(grid->item(0, 0)->icon().isNull());
        test::click(d, "cmdCancel");
    });
    list.ShowMembers(true);
    EXPECT_EQ(m_seams.dialogs->ran, QStringList{u"frmTrellisMembersList"_s});
    EXPECT_FALSE(list.bActionConfirmed);
}

TEST_F(TrellisMembersListTest, ToMovesButIsNeverClearedAndCcIsNeverTheToRow)
{
    clsTrellisMembersList list;
    list.SetMembers(m_members, std::nullopt);
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "GridList");
        test::clickCell(grid, 0, 1); // To of the To row: nothing
        test::clickCell(grid, 0, 2); // CC of the To row: stays unchecked
        test::clickCell(grid, 2, 2); // Cleo CC
        test::clickCell(grid, 1, 2); // Ben CC ...
        test::clickCell(grid, 1, 4); // (another column: nothing)
        // To moves from Anna to Ben. Cleo's CC mark is untouched, because a move of To clears only
        // the CC of the row it lands on.
        test::clickCell(grid, 1, 1); // ... then Ben To, which clears his CC
        test::click(d, "cmdOk");
    });
    list.ShowMembers(true);
    EXPECT_TRUE(list.bActionConfirmed);
    // Traced by row: Anna lost To and never got CC, Ben has To with his CC cleared, and Cleo keeps
    // the CC from her single click.
    EXPECT_EQ(
        marks(list.GetSelection()), (Marks{{u"No"_s, u"No"_s}, {u"Yes"_s, u"No"_s}, {u"No"_s, u"Yes"_s}}));
}

TEST_F(TrellisMembersListTest, ACcClickTogglesAndTheSpaceBarActsLikeAClick)
{
    clsTrellisMembersList list;
    list.SetMembers(m_members, std::nullopt);
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "GridList");
        // Two clicks on Ben's CC cancel out, so he ends with No. The third click ticks Cleo's CC,
        // which gives the space bar below a mark to clear.
        test::clickCell(grid, 1, 2);
        test::clickCell(grid, 1, 2);
        test::clickCell(grid, 2, 2);
        // The space bar acts on the current cell, so the column matters: column 1 makes the key a
        // To click, while column 2 would toggle CC.
        grid->setCurrentCell(2, 1);
        QTest::keyClick(grid, Qt::Key_Space); // Cleo To
        test::click(d, "cmdOk");
    });
    list.ShowMembers(true);
    EXPECT_EQ(
        marks(list.GetSelection()), (Marks{{u"No"_s, u"No"_s}, {u"No"_s, u"No"_s}, {u"Yes"_s, u"No"_s}}));
}

TEST_F(TrellisMembersListTest, APreviousSelectionIsShownAsConfirmedInPlaceOfTheFreshMembers)
{
    // Anna is missing here although m_members has her, which shows which table fills the grid.
    // Cleo is marked both To and CC, a pair that clicking cannot produce.
    const Table previous
        = table({member(u"Ben"_s, u"No"_s, u"Yes"_s), member(u"Cleo"_s, u"Yes"_s, u"Yes"_s)});
    clsTrellisMembersList list;
    list.SetMembers(m_members, previous);
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "GridList");
        EXPECT_EQ(test::columnTexts(grid, 3), (QStringList{u"Ben "_s, u"Cleo "_s}));
        EXPECT_EQ(grid->item(0, 1)->checkState(), Qt::Unchecked);
        EXPECT_EQ(grid->item(0, 2)->checkState(), Qt::Checked);
        EXPECT_EQ(grid->item(1, 1)->checkState(), Qt::Checked);
        // A To member's CC mark is never shown.
        EXPECT_EQ(grid->item(1, 2)->checkState(), Qt::Unchecked);
        test::click(d, "cmdOk");
    });
    list.ShowMembers(true);
    // Confirming without a click still changes the data: Cleo went in as Yes/Yes and comes out as
    // Yes/No, while Ben's CC passes through unchanged.
    EXPECT_EQ(list.GetSelection(),
        table({member(u"Ben"_s, u"No"_s, u"Yes"_s), member(u"Cleo"_s, u"Yes"_s, u"No"_s)}));
}

TEST_F(TrellisMembersListTest, WithOneMemberTheCcBoxCannotBeTicked)
{
    clsTrellisMembersList list;
    // The only member is the To row from the start and no other row can take To over, so the rule
    // against CC on that row holds for as long as the dialog is open.
    list.SetMembers(table({member(u"Anna"_s)}), std::nullopt);
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "GridList");
        test::clickCell(grid, 0, 2);
        test::clickCell(grid, 0, 2);
        EXPECT_EQ(grid->item(0, 2)->checkState(), Qt::Unchecked);
        test::click(d, "cmdOk");
    });
    list.ShowMembers(true);
    EXPECT_EQ(marks(list.GetSelection()), (Marks{{u"Yes"_s, u"No"_s}}));
}

} // namespace

// What the dialogs show of texts longer than their boxes: addresses and paths from their
// start, grid cells whole while the screen has room and paths shortened in the middle when
// it has not, the current folder of the browser in sight; and the size-limit dialog, which
// only Yes or No ends.
#include "dialogs/DialogTestSupport.h"
#include "dialogs/LocationServer.h"
#include "dialogs/clsBrowse.h"
#include "dialogs/clsLocation.h"
#include "dialogs/clsMessageDlg.h"
#include "distribution/ui/frmDistribution.h"
#include "support/LayoutCheck.h"
#include "support/TestUtil.h"
#include "trellis/ui/clsTrellisMembersList.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTreeView>

using namespace vexa;
using vexa::test::waitFor;
using namespace Qt::StringLiterals;

namespace {

// A line edit keeps its cursor in sight: at 0 the text is shown from its start.
bool showsFromStart(const QLineEdit* box)
{
    return box->cursorPosition() == 0;
}

// Compares the drawn width of the text with the room inside the box's margins. Two average
// characters are added as slack, so a text that fits only to the pixel still counts as cut.
bool showsWhole(const QLineEdit* box)
{
    const int room = box->contentsRect().width() - box->textMargins().left() - box->textMargins().right();
    return box->fontMetrics().horizontalAdvance(box->text()) + 2 * box->fontMetrics().averageCharWidth()
        <= room;
}

// How the grid draws a cell: the options its delegate gives it.
QStyleOptionViewItem cellOption(QTableWidget* grid, int row, int column)
{
    // initStyleOption is protected in QStyledItemDelegate. The using declaration makes it nameable
    // here, and the member pointer taken through Options still has the base class's type, so it
    // can be called on a delegate that is no Options.
    struct Options : QStyledItemDelegate {
        using QStyledItemDelegate::initStyleOption;
    };
    QStyleOptionViewItem option;
    // The same order as a Qt view uses: first the grid's own values, then the delegate, which may
    // override them. A cell whose delegate is no QStyledItemDelegate keeps the grid's elide mode.
    option.initFrom(grid);
    option.textElideMode = grid->textElideMode();
    const QModelIndex index = grid->model()->index(row, column);
    if (auto* delegate = qobject_cast<QStyledItemDelegate*>(grid->itemDelegateForIndex(index)))
        (delegate->*(&Options::initStyleOption))(&option, index);
    return option;
}

// The texts of the grid's cells that are wider than their column.
QStringList cutCells(const QTableWidget* grid)
{
    // The space a Qt style leaves beside an item's text, counted once for each side. With a focus
    // margin of 2 this gives 3, so a text 100 pixels wide needs a column of at least 106.
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    QStringList cut;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem* item = grid->item(r, c);
            // A cell without an item has no text to cut and is passed over. The header texts are
            // not measured here.
            if (item
                && grid->fontMetrics().horizontalAdvance(item->text()) + 2 * margin > grid->columnWidth(c))
                cut << item->text();
        }
    return cut;
}

// Both texts go into the XML as they are, so a caller has to escape them first. Passing them in
// one arg() call fills both places in a single pass; a percent sequence inside the address is not
// taken for a placeholder.
QString ftpLocation(const QString& url, const QString& desc)
{
    return u"<location type=\"ftp\" name=\"Drop\"><url>%1</url><user>supplier</user>"
           "<password>test-only-secret</password><desc>%2</desc></location>"_s.arg(url, desc);
}

// Used both in the served list and in the expected text, so a difference can only come from the
// way between them.
const QString kFtpUrl = u"ftp://127.0.0.1:40659/incoming/"_s;

class DialogFitTest : public test::DialogTest {
protected:
    // The base constructor has already set each text to its key plus " text" and the font size to
    // 13. These seven entries replace that; a heading such as "LOCATION_COL_1_HEADER text" would
    // otherwise take up width of its own. Keys not named here keep their key text.
    DialogFitTest()
    {
        // The dialogs' own short texts, so what is measured is the room for the data.
        for (const auto& [key, text] :
            {std::pair{"LOCATION_COL_0_HEADER", "Type"}, {"LOCATION_COL_1_HEADER", "Path or URL"},
                {"LOCATION_COL_2_HEADER", "Description"}, {"BTN_OK", "OK"}, {"BTN_CANCEL", "Cancel"},
                {"FONT1", "DejaVu Sans"}, {"FONT_SMALL_SIZE", "9"}})
            processState().resourceTexts.setText(QString::fromLatin1(key), QString::fromLatin1(text));
    }
};

TEST_F(DialogFitTest, TheBrowsersUrlBoxShowsTheWholeAddressTakenFromTheList)
{
    // Declared before the dialog so that it still answers while the list is open inside
    // ShowDialog.
    test::LocationServer server(ftpLocation(kFtpUrl, u"Supplier drop box"_s));
    // Queued functions are used up in the order the dialogs open. This one serves the browser; its
    // click on cmdLocation opens the list, which runs the second function before the click
    // returns. The address is therefore in the box by the next line.
    m_seams.dialogs->queue([&](QDialog& d) {
        test::control<QRadioButton>(d, "optUrl")->setChecked(true);
        test::click(d, "cmdLocation");
        auto* url = test::control<QLineEdit>(d, "txtUrl");
        ASSERT_EQ(url->text(), kFtpUrl);
        // Pending layout and resize events have to be handled before widths and the cursor are
        // looked at.
        QCoreApplication::processEvents();
        EXPECT_TRUE(showsFromStart(url)) << "cursor at " << url->cursorPosition();
        EXPECT_TRUE(showsWhole(url)) << url->width() << " px for "
                                     << url->fontMetrics().horizontalAdvance(kFtpUrl);
        EXPECT_EQ(d.minimumSize(), d.maximumSize()); // still a fixed border
        // The dialog grew around the wider box: nothing else is cut by it.
        const QStringList faults = test::layoutFaults(&d);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
        // The wider box must not push the dialog past the usable part of the screen.
        EXPECT_LE(d.width(), d.screen()->availableGeometry().width());
        d.reject();
    });
    // The served list has one location, so row 0 is the FTP address. The double click takes it
    // over and ends the list.
    m_seams.dialogs->queue([](QDialog& list) {
        test::doubleClickCell(test::control<QTableWidget>(list, "FlexLocation"), 0, 0);
    });
    clsBrowse browse;
    browse.ShowDialog(0, 0);
    // The browser comes first because the list is opened from within it.
    EXPECT_EQ(m_seams.dialogs->ran, (QStringList{u"frmBrowse"_s, u"frmLocation"_s}));
}

TEST_F(DialogFitTest, TheBrowserScrollsTheStartFolderIntoSightOnceShown)
{
    // Enough sibling folders above the one of the last OK that it starts far below the fold.
    test::TempDir root;
    // The canonical path resolves links in the temporary folder's path. The model's path is
    // compared with this text further down, so both need the same spelling.
    const QString work = QDir(root.mkdir(u"work"_s)).canonicalPath();
    // Two digits with a leading zero, folder-00 to folder-79, make the order by name the order by
    // number. That puts folder-77 third from the end.
    for (int i = 0; i < 80; ++i)
        QDir(work).mkdir(u"folder-%1"_s.arg(i, 2, 10, QLatin1Char('0')));
    const QString current = work + u"/folder-77"_s;
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* tree = test::control<QTreeView>(d, "Dir1");
        auto* model = qobject_cast<QFileSystemModel*>(tree->model());
        ASSERT_NE(model, nullptr);
        const QModelIndex index = model->index(current);
        // The tree loads in the background; wait until every sibling is there.
        ASSERT_TRUE(waitFor([&] { return model->rowCount(index.parent()) == 80; }));
        // Scrolling may come after loading, so the position is polled rather than read once. The
        // whole row must lie within the viewport; with no current folder the rectangle is null and
        // contains() refuses it.
        const bool inSight = waitFor(
            [&] { return tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())); });
        EXPECT_TRUE(inSight) << "current folder at " << tree->visualRect(tree->currentIndex()).y()
                             << ", viewport " << tree->viewport()->height() << " high";
        // Being in sight is not enough: a different folder near the top would pass the check
        // above.
        EXPECT_EQ(model->filePath(tree->currentIndex()), current);
        d.reject();
    });
    clsBrowse browse;
    // The start folder has to be set before ShowDialog, which runs the queued checks before it
    // returns.
    browse.strDirPath = current;
    browse.ShowDialog(0, 0);
}

TEST_F(DialogFitTest, TheMessageDialogsToBoxShowsTheStartOfTheAddresses)
{
    // Four addresses in one line, far more than the box can show at once.
    QString to = u"henrik.dahl@nordic-supply.example anna.berg@dorn-engineering.example "
                 "ben.okafor@dorn-engineering.example cleo.martin@customer.example"_s;
    QString subject = u"Export package"_s, size = u"10"_s, message = u"Hello"_s;
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* box = test::control<QLineEdit>(d, "txtSendTo");
        // A disabled box cannot be scrolled by the user. The start must therefore be visible from
        // the outset, and the tool tip carries the full text.
        EXPECT_FALSE(box->isEnabled());
        EXPECT_TRUE(showsFromStart(box)) << "cursor at " << box->cursorPosition();
        EXPECT_EQ(box->toolTip(), to);
        d.reject();
    });
    // The last argument asks for the view-only form, in which the To box is disabled.
    clsMessageDlg().ShowDialog(0, 0, to, subject, size, message, true);
}

TEST_F(DialogFitTest, TheLocationListShowsEveryCellWholeWhereTheScreenHasRoom)
{
    // Two locations from the shared sample and one with a longer address and description, hence
    // the three rows expected below.
    test::LocationServer server(test::LocationServer::shareAndFtp()
        + ftpLocation(kFtpUrl, u"Supplier drop box of the conveyor project"_s));
    m_seams.dialogs->queue([&](QDialog& d) {
        QCoreApplication::processEvents();
        auto* grid = test::control<QTableWidget>(d, "FlexLocation");
        ASSERT_EQ(grid->rowCount(), 3);
        // An empty list is the pass; on failure the message shows the very texts that were cut.
        EXPECT_EQ(cutCells(grid), QStringList());
        // All columns in sight: no horizontal scrolling needed.
        EXPECT_LE(grid->horizontalHeader()->length(), grid->viewport()->width());
        d.reject();
    });
    clsLocation().GetLocations();
}

TEST_F(DialogFitTest, APathTooLongForTheScreenLosesItsMiddleNotItsEnd)
{
    // 11 characters, then 20 times 22, then 9: a path of 460 characters. Its last folder is the
    // part that tells such paths apart and so must stay readable.
    const QString deep
        = u"/srv/share/"_s + QString(u"very-long-folder-name/"_s).repeated(20) + u"outgoing/"_s;
    test::LocationServer server(
        u"<location type=\"networkSharedDir\" name=\"Deep\"><path>%1</path><desc>Deep</desc></location>"_s
            .arg(deep));
    m_seams.dialogs->queue([&](QDialog& d) {
        auto* grid = test::control<QTableWidget>(d, "FlexLocation");
        // The cell keeps the full path. Shortening happens only when it is drawn, so code that
        // reads the item still gets a usable path.
        EXPECT_EQ(grid->item(0, 1)->text(), deep);
        // Eliding in the middle keeps both the start and "outgoing/" visible; eliding at the right
        // would drop the latter.
        EXPECT_EQ(cellOption(grid, 0, 1).textElideMode, Qt::ElideMiddle);
        EXPECT_LE(d.width(), d.screen()->availableGeometry().width());
        d.reject();
    });
    clsLocation().GetLocations();
}

TEST_F(DialogFitTest, TheTrellisMembersListShowsEveryCellWhole)
{
    clsTrellisMembersList list;
    // One row of seven columns, the first three empty. The long company name and e-mail address
    // are the texts most likely to be cut.
    list.SetMembers(
        normalizedTable(TableData::fromRows({{QString(), QString(), QString(), u"Sofia Marchetti"_s,
            u"Marchetti Cuscinetti S.p.A."_s, u"+39 02 555 4821"_s, u"s.marchetti@cuscinetti.example"_s}})),
        std::nullopt);
    m_seams.dialogs->queue([](QDialog& d) {
        QCoreApplication::processEvents();
        auto* grid = test::control<QTableWidget>(d, "GridList");
        EXPECT_EQ(cutCells(grid), QStringList());
        // Uncut cells alone could be had by letting the columns run out of sight. The header's
        // length is the sum of all column widths, so this rules that out.
        EXPECT_LE(grid->horizontalHeader()->length(), grid->viewport()->width());
        d.reject();
    });
    list.ShowMembers(true);
}

TEST_F(DialogFitTest, TheSizeLimitDialogShowsEveryRecipientWhole)
{
    // This form is shown directly and not through the dialog runner, so nothing is queued and the
    // checks follow in the test body. It stays open until it goes out of scope.
    frmDistribution form;
    form.addRecipient(u"henrik.dahl@nordic-supply.example"_s, u"5"_s, QIcon());
    form.addRecipient(u"Dorn Engineering GmbH, Werk Esslingen"_s, u"2,5"_s, QIcon());
    form.show();
    QCoreApplication::processEvents();
    auto* grid = form.findChild<QTableWidget*>(u"VSFlexGrid"_s);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(cutCells(grid), QStringList());
    EXPECT_EQ(form.minimumSize(), form.maximumSize()); // still a fixed border
    const QStringList faults = test::layoutFaults(&form);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// One key press and whether it must end the dialog. The name becomes part of the test's name.
struct SizeLimitKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
};

// DialogTest is already a gtest fixture, so the parameter comes in through WithParamInterface
// rather than through a second fixture base.
class SizeLimitKeyTest : public test::DialogTest, public ::testing::WithParamInterface<SizeLimitKey> { };

TEST_P(SizeLimitKeyTest, OnlyYesOrNoEndsTheDialog)
{
    frmDistribution form;
    form.addRecipient(u"henrik.dahl@nordic-supply.example"_s, u"5"_s, QIcon());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Neither Rejected (0) nor Accepted (1), so a dialog that never finished can be told from one
    // that was refused.
    int result = -1;
    QObject::connect(&form, &QDialog::finished, &form, [&](int r) { result = r; });
    // Keys go to the focused button first, as a user's do, and on to the dialog.
    auto* no = form.findChild<QPushButton*>(u"cmdNo"_s);
    no->setFocus();
    // A push button does not use Escape and lets it go on to the dialog, where a plain QDialog
    // would reject. Space is used by the button itself and presses No.
    QTest::keyClick(no, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(form.isVisible(), !GetParam().closes);
    // A closing key must give the result of No; for the others finished() must not have been
    // emitted, which leaves the -1.
    EXPECT_EQ(result, GetParam().closes ? int(QDialog::Rejected) : -1);
}

INSTANTIATE_TEST_SUITE_P(Keys, SizeLimitKeyTest,
    ::testing::Values(SizeLimitKey{"Escape", Qt::Key_Escape, Qt::NoModifier, false},
        SizeLimitKey{"ShiftEscape", Qt::Key_Escape, Qt::ShiftModifier, false},
        SizeLimitKey{"SpaceOnNo", Qt::Key_Space, Qt::NoModifier, true}),
    test::CaseName());

} // namespace

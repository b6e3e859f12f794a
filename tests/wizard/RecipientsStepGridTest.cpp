// The recipients grid beyond its rows: the right-click menu of each kind of recipient, the
// read-only message, notification and address-book views, the cell tooltip and the
// scroll tip.
#include "foundation/ui/DialogTexts.h"
#include "session/RecipientsFixture.h"

#include <QAction>
#include <QHeaderView>
#include <QHelpEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolTip>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::control;
using test::press;
using test::RecipientsTest;

// Four recipients, one of each kind the menu tells apart:
// 0 a folder, 1 a folder with a notification, 2 e-mail to typed addresses, 3 e-mail to
// addresses picked in the address book.
class RecipientsGridTest : public test::RecipientsTest {
public:
    // The order of the additions fixes the row numbers that the tests use. The ampersands in
    // names, addresses and subjects have to come back unchanged in the views, though XML and
    // button texts give that character a meaning of its own.
    void SetUp() override
    {
        open(u"recent.xml"_s, true);
        m_folder = dir().mkdir(u"out/plain"_s);
        m_notified = dir().mkdir(u"out/R&D"_s);
        addLocation(m_folder);

        typeLocation(m_notified);
        chooseFromList(w().cboTo, 0);
        click(w().chkNotification);
        // The handler is queued before the click that opens the dialog, because the click does not
        // return until the dialog is closed.
        dialogs().queue([](QDialog& d) {
            control<QLineEdit>(d, "txtSendTo")->setText(u"o&m@rd.example"_s);
            control<QLineEdit>(d, "txtSubject")->setText(u"Pick-up & return"_s);
            press(d, "cmdOk");
        });
        click(w().cmdMessage);
        click(w().cmdAdd);

        chooseMethod(1);
        dialogs().queue([](QDialog& d) {
            control<QLineEdit>(d, "txtSubject")->setText(u"Gears & shafts"_s);
            press(d, "cmdOk");
        });
        click(w().cmdMessage);
        click(w().cmdAdd);

        chooseMethod(1);
        // The search leaves one contact, but it stands for two addresses, which is why the
        // location afterwards holds both and the list view of this row has two lines.
        dialogs().queue([](QDialog& book) {
            auto* search = control<QLineEdit>(book, "txtSearch");
            QTest::keyClicks(search, u"Smith"_s);
            auto* contacts = control<QTreeWidget>(book, "lstContacts");
            ASSERT_EQ(contacts->topLevelItemCount(), 1);
            contacts->topLevelItem(0)->setSelected(true);
            press(book, "cmdTo");
            press(book, "cmdOk");
        });
        click(w().cmdLocation);
        ASSERT_EQ(w().txtLocation->text(), u"orders@smith-sons.example purchasing@smith-sons.example "_s);
        click(w().cmdAdd);

        // The tests address rows by number, so a recipient that was not added stops the set-up
        // here, with the shown boxes as the explanation.
        ASSERT_EQ(rows(), 4) << boxes().join(u'\n').toStdString();
        ASSERT_TRUE(dialogs().unexpected.isEmpty());
    }

    // Right-clicks column 1 of row r, scrolled into view first, as a user would; returns
    // where, relative to the grid.
    QPoint rightClick(int r)
    {
        // Scrolling comes first because the cell's position is taken from the view as it then
        // stands. The mouse is moved there before the click, as the window records the mouse
        // position from such moves. The result is converted from the viewport to the grid, so it
        // includes the header.
        QWidget* viewport = w().FlexRecipients->viewport();
        w().FlexRecipients->scrollTo(w().FlexRecipients->model()->index(r, 1));
        const QPoint at = cell(r, 1).center();
        hover(at);
        QTest::mouseClick(viewport, Qt::RightButton, {}, at);
        return viewport->mapTo(w().FlexRecipients, at);
    }
    // Moves the mouse over the grid to `at` (viewport coordinates), coming from elsewhere.
    void hover(const QPoint& at)
    {
        // The stop in the window's corner makes the second move a real change of place, even if
        // the mouse already stood at the target.
        QTest::mouseMove(&w(), QPoint(1, 1));
        QTest::mouseMove(w().FlexRecipients->viewport(), at);
    }
    QMenu* menu() { return w().mnuGridOptions; }
    // Clicks the item where the menu draws it, not through the action itself, so a hidden or
    // disabled item fails. The assertions leave only this helper; the calling test goes on.
    void choose(QAction* item)
    {
        ASSERT_TRUE(menu()->isVisible());
        ASSERT_TRUE(item->isVisible() && item->isEnabled());
        QTest::mouseClick(menu(), Qt::LeftButton, {}, menu()->actionGeometry(item).center());
    }

    QString m_folder;
    QString m_notified;
};

TEST_F(RecipientsGridTest, TheMenuOffersWhatWasStoredForTheRecipient)
{
    struct Expected {
        int row;
        bool shown;
        bool listVisible;
        bool listEnabled;
        QString messageCaption; // empty: the message item is not shown
    };
    // The e-mail recipient comes right after the folder without a notification.
    const Expected cases[] = {
        {0, false, false, false, {}},
        {2, true, true, false, u"MNU_MESSAGE"_s},
        {1, true, false, false, u"MNU_NOTIFICATION"_s},
        {3, true, true, true, u"MNU_MESSAGE"_s},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.row);
        rightClick(c.row);
        EXPECT_EQ(w().FlexRecipients->currentIndex().row(), c.row);
        EXPECT_TRUE(w().cmdRemove->isEnabled());
        EXPECT_EQ(menu()->isVisible(), c.shown);
        // The folder without a notification has no menu, so there is nothing more to read or to
        // close. Its row must still have become the current one.
        if (!c.shown)
            continue;
        EXPECT_EQ(w().mnuRecipientList1->isVisible(), c.listVisible);
        if (c.listVisible) {
            EXPECT_EQ(w().mnuRecipientList1->text(), resText(u"MNU_RECIPIENT_LIST"_s));
            // Typed addresses show the list item but greyed out; only addresses picked in the book
            // can be listed.
            EXPECT_EQ(w().mnuRecipientList1->isEnabled(), c.listEnabled);
        }
        EXPECT_TRUE(w().mnuMessage->isVisible());
        EXPECT_TRUE(w().mnuMessage->isEnabled());
        EXPECT_EQ(w().mnuMessage->text(), resText(c.messageCaption));
        QTest::keyClick(menu(), Qt::Key_Escape);
        EXPECT_FALSE(menu()->isVisible());
    }
}

TEST_F(RecipientsGridTest, AStoredNotificationIsShownReadOnlyAndTheOneBeingWrittenStays)
{
    // A new recipient whose notification is being written.
    typeLocation(dir().mkdir(u"out/next"_s));
    click(w().chkNotification);
    dialogs().queue([](QDialog& d) {
        control<QLineEdit>(d, "txtSubject")->setText(u"My draft"_s);
        press(d, "cmdOk");
    });
    click(w().cmdMessage);
    // Kept for comparison: the view loads another recipient's text, which must not end up in the
    // draft held by the session.
    const QString draftSubject = session().m_strNotiSubject;
    const QString draftMessage = session().m_strNotiMessage;

    rightClick(1);
    dialogs().queue([&](QDialog& d) {
        EXPECT_EQ(control<QLineEdit>(d, "txtSendTo")->text(), u"o&m@rd.example"_s);
        EXPECT_EQ(control<QLineEdit>(d, "txtSubject")->text(), u"Pick-up & return"_s);
        EXPECT_TRUE(control<QLineEdit>(d, "txtSubject")->isReadOnly());
        EXPECT_EQ(control<QLineEdit>(d, "txtLink")->text(), m_notified);
        EXPECT_TRUE(control<QPlainTextEdit>(d, "txtMessage")->toPlainText().contains(m_notified));
        EXPECT_TRUE(control<QPushButton>(d, "cmdOk")->isHidden());
        // The caption may carry a mnemonic mark, which is removed before it is compared with the
        // text resource.
        EXPECT_EQ(ui::withoutMnemonic(control<QPushButton>(d, "cmdCancel")->text()), resText(u"BTN_CLOSE"_s));
        press(d, "cmdCancel");
    });
    choose(w().mnuMessage);
    EXPECT_EQ(dialogs().ran.last(), u"frmNotificationDlg"_s);
    EXPECT_EQ(session().m_strNotiSubject, draftSubject);
    EXPECT_EQ(session().m_strNotiMessage, draftMessage);
    // Closing a view counts as cancelling: the box of the recipient being prepared is cleared.
    EXPECT_FALSE(w().chkNotification->isChecked());
    EXPECT_EQ(rows(), 4);
}

TEST_F(RecipientsGridTest, AStoredMessageIsShownReadOnly)
{
    rightClick(2);
    dialogs().queue([](QDialog& d) {
        EXPECT_EQ(control<QLineEdit>(d, "txtSendTo")->text(), u"orders@smith-sons.example"_s);
        EXPECT_EQ(control<QLineEdit>(d, "txtSubject")->text(), u"Gears & shafts"_s);
        EXPECT_TRUE(control<QLineEdit>(d, "txtSize")->isReadOnly());
        EXPECT_TRUE(control<QPushButton>(d, "cmdOk")->isHidden());
        press(d, "cmdCancel");
    });
    choose(w().mnuMessage);
    EXPECT_EQ(dialogs().ran.last(), u"frmMessageDlg"_s);
    EXPECT_TRUE(session().m_strMsgSubject.isEmpty()) << "nothing is being written";
}

TEST_F(RecipientsGridTest, TheAddressBookRecipientsOpenBesideTheMouse)
{
    const QPoint mouse = rightClick(3);
    // The offset of 100 by 50 is in twips, 1440 to the inch: at 96 dpi that is 100 * 96 / 1440 = 6
    // and 50 * 96 / 1440 = 3 pixels, both rounded down. The mouse position is relative to the
    // grid, so the grid's place in the window and the window's on the screen are added.
    const QPoint expected = w().pos() + w().FlexRecipients->mapTo(&w(), QPoint(0, 0)) + mouse
        + QPoint(100 * w().logicalDpiX() / 1440, 50 * w().logicalDpiY() / 1440);
    dialogs().queue([&](QDialog& d) {
        EXPECT_LE((d.pos() - expected).manhattanLength(), 3);
        auto* grid = control<QTableWidget>(d, "FlexEmailProperties");
        ASSERT_EQ(grid->rowCount(), 2);
        EXPECT_EQ(grid->item(1, 1)->text(), u"Smith & Sons, Purchasing"_s);
        EXPECT_EQ(grid->item(1, 2)->text(), u"purchasing@smith-sons.example"_s);
        press(d, "cmdClose");
    });
    choose(w().mnuRecipientList1);
    EXPECT_EQ(dialogs().ran.last(), u"frmRecipientList"_s);
}

TEST_F(RecipientsGridTest, TheTooltipShowsTheWholeCellUnderTheMouse)
{
    QWidget* viewport = w().FlexRecipients->viewport();
    w().FlexRecipients->scrollTo(w().FlexRecipients->model()->index(1, 1));
    const QPoint over = cell(1, 1).center();
    hover(over);
    EXPECT_EQ(w().FlexRecipients->toolTip(), m_notified);
    const QPoint onGrid = viewport->mapTo(w().FlexRecipients, over);
    // The position is kept in twips relative to the grid: at 96 dpi a pixel is 15, so x = 10 is
    // stored as 150. The allowance of 1 covers rounding.
    EXPECT_NEAR(w().m_sngMouseX, onGrid.x() * 1440.0 / w().logicalDpiX(), 1);
    EXPECT_NEAR(w().m_sngMouseY, onGrid.y() * 1440.0 / w().logicalDpiY(), 1);

    // A help event sent by hand brings the tooltip up without the hover delay.
    QHelpEvent help(QEvent::ToolTip, over, viewport->mapToGlobal(over));
    QApplication::sendEvent(viewport, &help);
    EXPECT_EQ(QToolTip::text(), m_notified);

    // On to the header: the cell's text does not follow, and the position stays.
    const float x = w().m_sngMouseX;
    QHeaderView* header = w().FlexRecipients->horizontalHeader();
    // Five pixels into the header of column 1, the column the mouse came from, so a text left
    // behind would be that of the same column.
    const QPoint onHeader(header->sectionViewportPosition(1) + 5, header->height() / 2);
    QTest::mouseMove(header->viewport(), onHeader);
    EXPECT_TRUE(w().FlexRecipients->toolTip().isEmpty());
    EXPECT_EQ(w().m_sngMouseX, x);
}

TEST_F(RecipientsGridTest, TheMenuKeyAndShiftF10OpenTheMenuOfTheCurrentRow)
{
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[]
        = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(key);
        QTableView* grid = w().FlexRecipients;
        grid->setFocus(Qt::TabFocusReason);
        // The row is chosen without the mouse, so the menu has to take it from the current index.
        grid->setCurrentIndex(grid->model()->index(3, 1));
        QTest::keyClick(grid, key, modifiers);
        ASSERT_TRUE(menu()->isVisible());
        EXPECT_EQ(grid->currentIndex().row(), 3);
        EXPECT_TRUE(w().mnuRecipientList1->isVisible());
        // The menu stands over the row it belongs to.
        const QRect row = grid->visualRect(grid->model()->index(3, 1));
        EXPECT_TRUE(QRect(grid->viewport()->mapToGlobal(row.topLeft()), row.size()).contains(menu()->pos()));
        QTest::keyClick(menu(), Qt::Key_Escape);
        EXPECT_FALSE(menu()->isVisible());

        // A folder without a notification has nothing to show.
        grid->setCurrentIndex(grid->model()->index(0, 1));
        // Coming last, this also leaves no menu open for the second key.
        QTest::keyClick(grid, key, modifiers);
        EXPECT_FALSE(menu()->isVisible());
    }
}

TEST_F(RecipientsTest, TheScrollTipNamesTheRecipientScrolledTo)
{
    open(u"recent.xml"_s);
    // More recipients than the grid shows at once.
    for (int i = 0; i < 10; ++i) {
        // The four list entries repeat, so row 2 gets entry 2 and row 6 gets it again.
        chooseFromList(w().cboTo, i % 4);
        addLocation(dir().mkdir(u"folder %1"_s.arg(i)));
    }
    QScrollBar* bar = w().FlexRecipients->verticalScrollBar();
    ASSERT_GE(bar->maximum(), 2);
    // With the slider held down the move counts as dragging. Position 2 puts row 2 at the top, and
    // the tip must name its company; it is read before the slider is released.
    bar->setSliderDown(true);
    bar->setSliderPosition(2);
    EXPECT_EQ(QToolTip::text(), u"Stone Corp"_s);
    bar->setSliderDown(false);
}

} // namespace
} // namespace vexa

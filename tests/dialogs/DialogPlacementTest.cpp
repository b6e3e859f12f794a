/*
 * Opens four dialogs at positions given in twips and checks where they land and that they are no
 * smaller than designed. Each table row pairs an opener, which hides the differing ShowDialog
 * signatures behind (top, left), with the design size. The test queues its check before calling
 * the opener, because the check runs while the dialog is open and must also end it.
 */
#include "dialogs/DialogTestSupport.h"
#include "dialogs/clsBrowse.h"
#include "dialogs/clsMessageDlg.h"
#include "dialogs/clsNotificationDlg.h"
#include "dialogs/clsRecipientList.h"
#include "foundation/clsXml.h"

#include <functional>
#include <ostream>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Opens one dialog with its top-left corner at (top, left) twips.
using Opener = std::function<void(int top, int left)>;

// sizeTwips is width by height. At 96 dpi a pixel is 15 twips, so 4680 by 4695 is 312 by 313
// pixels.
struct PlacementCase {
    const char* name;
    Opener open;
    QSize sizeTwips;
};

void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

void openBrowse(int top, int left)
{
    clsBrowse browse;
    browse.ShowDialog(top, left);
}

void openMessage(int top, int left)
{
    // Empty texts will do, as only place and size are checked.
    QString address, subject, size, message;
    clsMessageDlg dlg;
    dlg.ShowDialog(top, left, address, subject, size, message, false);
}

void openNotification(int top, int left)
{
    QString address, subject, link, message;
    clsXml list;
    bool canceled = false;
    clsNotificationDlg dlg;
    dlg.ShowDialog(top, left, address, subject, link, message, list, canceled, true);
}

void openRecipientList(int top, int left)
{
    clsRecipientList viewer;
    viewer.ShowDialog(top, left, 1, NestedList());
}

class DialogPlacementTest : public test::DialogTest, public ::testing::WithParamInterface<PlacementCase> { };

TEST_P(DialogPlacementTest, TheTopLeftCornerIsAtTheGivenTwips)
{
    // At 96 dpi the second position is 288.07 pixels down and 6.67 across, which the integer
    // division cuts to 288 and 6.
    const PlacementCase& c = GetParam();
    // Whole inches and a position that falls between two pixels.
    for (const auto& [top, left] : std::vector<std::pair<int, int>>{{1440, 2880}, {4321, 100}}) {
        // The init captures copy both values, as structured bindings are not ordinary variables to
        // a lambda.
        m_seams.dialogs->queue([&, top = top, left = left](QDialog& d) {
            // The pairs and openers put top first, twipsToPoint takes left first.
            EXPECT_EQ(d.pos(), test::twipsToPoint(&d, left, top)) << top << "," << left;
            // At least the size it was drawn with; more only where the fonts need it.
            const QPoint size = test::twipsToPoint(&d, c.sizeTwips.width(), c.sizeTwips.height());
            EXPECT_GE(d.width(), size.x());
            EXPECT_GE(d.height(), size.y());
            d.reject();
        });
        c.open(top, left);
    }
    // Neither opening may have brought up a dialog without a queued function.
    EXPECT_TRUE(m_seams.dialogs->unexpected.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogPlacementTest,
    ::testing::Values(PlacementCase{"Browse", openBrowse, {4680, 4695}},
        PlacementCase{"Message", openMessage, {4905, 4095}},
        PlacementCase{"Notification", openNotification, {4905, 4095}},
        PlacementCase{"RecipientList", openRecipientList, {5310, 2535}}),
    test::CaseName());

} // namespace

/*
 * Runs the location chooser of clsLocation and checks what its caller gets back. A test sets up
 * the server side, queues a function that plays the user, and calls GetLocations, which opens the
 * dialog and has that function work it. The queue must be filled first, because the dialog is over
 * when GetLocations returns. The result is read from two fields, the XML of the chosen element and
 * the same location as a list, and both stay empty when nothing is taken. With no locations, or
 * with no server answering, a message takes the place of the dialog.
 */
#include "dialogs/DialogTestSupport.h"
#include "dialogs/LocationServer.h"
#include "dialogs/clsLocation.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>

#include <ostream>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Builds one FTP element. The password follows from the user, so "only" gives "only-secret". The
// values are put in unescaped and must therefore hold no markup characters.
QString ftpLocation(const QString& name, const QString& user, const QString& desc = u"Drop box"_s)
{
    return u"<location type=\"ftp\" name=\"%1\"><url>ftp://127.0.0.1:2121/drop/</url><user>%2</user>"
           "<password>%2-secret</password><desc>%3</desc></location>"_s.arg(name, user, desc);
}

class LocationTest : public test::DialogTest {
protected:
    QTableWidget* grid(QDialog& d) { return test::control<QTableWidget>(d, "FlexLocation"); }
};

TEST_F(LocationTest, ASingleLocationIsShownAndOkTakesIt)
{
    test::LocationServer server(ftpLocation(u"Only"_s, u"only"_s));
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), test::keyText("LBL_FRM_LOCATION_CAPTION"));
        ASSERT_EQ(grid(d)->rowCount(), 1);
        EXPECT_EQ(test::rowTexts(grid(d), 0),
            (QStringList{u"ftp"_s, u"ftp://127.0.0.1:2121/drop/"_s, u"Drop box"_s}));
        // No row is clicked before, so this works only because the dialog opens with a row already
        // selected.
        test::click(d, "cmdOk");
        EXPECT_FALSE(d.isVisible());
    });
    clsLocation location;
    location.GetLocations();
    EXPECT_EQ(m_seams.dialogs->ran, QStringList{u"frmLocation"_s});
    // The caller gets the whole element, with the name, user and password that the grid does not
    // show.
    EXPECT_EQ(location.strXmlLocatoin,
        u"<location type=\"ftp\" name=\"Only\"><url>ftp://127.0.0.1:2121/drop/</url><user>only</user>"
        "<password>only-secret</password><desc>Drop box</desc></location>"_s);
    ASSERT_FALSE(location.colSelectedURL.isEmpty());
    EXPECT_EQ(location.colSelectedURL.text(u"Type"_s), u"ftp"_s);
    EXPECT_EQ(clsLocation::LocationAddress(location.colSelectedURL), u"ftp://127.0.0.1:2121/drop/"_s);
}

TEST_F(LocationTest, AShareShowsItsPathAndAnFtpSiteItsUrlUnderTheHeaders)
{
    test::LocationServer server(test::LocationServer::shareAndFtp());
    m_seams.dialogs->queue([&](QDialog& d) {
        QTableWidget* g = grid(d);
        EXPECT_EQ(test::headerTexts(g),
            (QStringList{test::keyText("LOCATION_COL_0_HEADER"), test::keyText("LOCATION_COL_1_HEADER"),
                test::keyText("LOCATION_COL_2_HEADER")}));
        // The widths of the layout are the least; the texts may widen a column.
        EXPECT_GE(g->columnWidth(0), 1400 * g->logicalDpiX() / 1440);
        // The widths are given in twips, 1440 to the inch. At 96 dpi, 2600 twips come to 2600 * 96
        // / 1440 = 173 pixels.
        EXPECT_GE(g->columnWidth(1), 2600 * g->logicalDpiX() / 1440);
        ASSERT_EQ(g->rowCount(), 2);
        // The server's file holds R&amp;D, which must reach the grid decoded.
        EXPECT_EQ(test::rowTexts(g, 0),
            (QStringList{u"networkSharedDir"_s, u"/srv/share/R&D exports/"_s, u"Shared folder of R&D"_s}));
        EXPECT_EQ(test::rowTexts(g, 1),
            (QStringList{u"ftp"_s, u"ftp://127.0.0.1:2121/incoming/"_s, u"Supplier drop box"_s}));
        // Every cell's tooltip is its full text; the header has none.
        EXPECT_EQ(g->item(0, 1)->toolTip(), u"/srv/share/R&D exports/"_s);
        EXPECT_TRUE(g->horizontalHeaderItem(1)->toolTip().isEmpty());
        // The tooltip event is made by hand, so the test needs no real mouse and no hover delay.
        // It carries the position twice, within the viewport and on the screen.
        QHelpEvent help(QEvent::ToolTip, test::cellRect(g, 1, 2).center(),
            g->viewport()->mapToGlobal(test::cellRect(g, 1, 2).center()));
        QApplication::sendEvent(g->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), u"Supplier drop box"_s);
        // The tooltip belongs to the whole application, so it is put away before another check can
        // read its text.
        QToolTip::hideText();
        test::click(d, "cmdCancel");
    });
    clsLocation location;
    location.GetLocations();
    EXPECT_TRUE(location.colSelectedURL.isEmpty());
    EXPECT_TRUE(location.strXmlLocatoin.isEmpty());
}

// Rows that look the same in the grid still yield their own element.
struct TakeCase {
    const char* name;
    // Counted from 0, as the grid does.
    int row;
    bool doubleClick;
    // Tells the elements apart, since the grid shows only type, address and description, and these
    // are the same in all three rows.
    QString user;
};

// GoogleTest finds this function by its name and prints the case with it; otherwise a failing row
// would appear as raw bytes.
void PrintTo(const TakeCase& c, std::ostream* os)
{
    *os << c.name;
}

// LocationTest already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time and make it ambiguous.
class LocationTakeTest : public LocationTest, public ::testing::WithParamInterface<TakeCase> { };

TEST_P(LocationTakeTest, TheNthRowYieldsTheNthLocationElement)
{
    const TakeCase& c = GetParam();
    test::LocationServer server(ftpLocation(u"first"_s, u"first"_s) + ftpLocation(u"second"_s, u"second"_s)
        + ftpLocation(u"third"_s, u"third"_s));
    m_seams.dialogs->queue([&](QDialog& d) {
        QTableWidget* g = grid(d);
        ASSERT_EQ(g->rowCount(), 3);
        // Makes sure the rows really look alike, so that finding the element by comparing texts
        // would not be enough to pass.
        EXPECT_EQ(test::rowTexts(g, 0), test::rowTexts(g, 2));
        if (c.doubleClick) {
            // A double click takes the row by itself, without OK.
            test::doubleClickCell(g, c.row, 1);
        } else {
            test::clickCell(g, c.row, 2);
            test::click(d, "cmdOk");
        }
        EXPECT_FALSE(d.isVisible());
    });
    clsLocation location;
    location.GetLocations();
    EXPECT_TRUE(location.strXmlLocatoin.contains(u"<user>%1</user>"_s.arg(c.user)))
        << location.strXmlLocatoin.toStdString();
    // The list counts from 1 and the grid from 0, so row 2 is matched with list(3).
    EXPECT_EQ(location.colSelectedURL, location.m_colLocations.list(c.row + 1));
}

INSTANTIATE_TEST_SUITE_P(Rows, LocationTakeTest,
    ::testing::Values(TakeCase{"FirstByOk", 0, false, u"first"_s},
        TakeCase{"SecondByOk", 1, false, u"second"_s}, TakeCase{"ThirdByDoubleClick", 2, true, u"third"_s},
        TakeCase{"SecondByDoubleClick", 1, true, u"second"_s}),
    test::CaseName());

TEST_F(LocationTest, TheHeaderAndOkWithoutARowTakeNothing)
{
    test::LocationServer server(test::LocationServer::shareAndFtp());
    m_seams.dialogs->queue([&](QDialog& d) {
        QTableWidget* g = grid(d);
        QHeaderView* header = g->horizontalHeader();
        const QPoint onHeader(header->sectionViewportPosition(1) + 5, header->height() / 2);
        // A double click takes a row only when it hits one; on the header it must leave the dialog
        // open.
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, onHeader);
        EXPECT_TRUE(d.isVisible());
        // Ctrl+click takes the selection away from the only selected row.
        QTest::mouseClick(
            g->viewport(), Qt::LeftButton, Qt::ControlModifier, test::cellRect(g, 0, 1).center());
        ASSERT_TRUE(g->selectedItems().isEmpty());
        test::click(d, "cmdOk");
        EXPECT_TRUE(d.isVisible());
        test::click(d, "cmdCancel");
    });
    clsLocation location;
    location.GetLocations();
    EXPECT_TRUE(location.colSelectedURL.isEmpty());
    EXPECT_TRUE(location.strXmlLocatoin.isEmpty());
    // OK without a selected row is passed over in silence, with no message box.
    EXPECT_TRUE(m_seams.box->shown.empty());
}

TEST_F(LocationTest, WithoutLocationsOnlyTheMessageIsShown)
{
    // The braces are needed: with round brackets around QString() the line would declare a
    // function instead of an object.
    test::LocationServer server{QString()};
    clsLocation location;
    location.GetLocations();
    EXPECT_TRUE(m_seams.dialogs->ran.isEmpty());
    ASSERT_EQ(m_seams.box->shown.size(), 1u);
    EXPECT_EQ(m_seams.box->shown[0].text, test::keyText("MSG_LOCATIONS_NOT_DEFINED"));
    EXPECT_EQ(m_seams.box->shown[0].title, test::keyText("MSG_EXPORT_TITLE"));
    EXPECT_EQ(m_seams.box->shown[0].icon, MsgIcon::Information);
    EXPECT_TRUE(location.colSelectedURL.isEmpty());
    EXPECT_TRUE(location.strXmlLocatoin.isEmpty());
}

TEST_F(LocationTest, AServerThatDoesNotAnswerIsReportedAndNothingIsChosen)
{
    // No server is started here, and the connection is pointed at a local port with nothing behind
    // it.
    test::ScopedHostConnection connection(u"127.0.0.1"_s, test::unusedPort());
    clsLocation location;
    location.GetLocations();
    EXPECT_TRUE(m_seams.dialogs->ran.isEmpty());
    ASSERT_EQ(m_seams.box->shown.size(), 1u);
    EXPECT_EQ(m_seams.box->shown[0].title, u"Error!"_s);
    // Only the end of the text is compared, so the wording of the error before it is left open.
    EXPECT_TRUE(m_seams.box->shown[0].text.endsWith(u"Occurred in: clsExport:GetLocations"_s))
        << m_seams.box->shown[0].text.toStdString();
    EXPECT_TRUE(location.colSelectedURL.isEmpty());
    EXPECT_TRUE(location.strXmlLocatoin.isEmpty());
}

TEST_F(LocationTest, DraggingTheScrollBoxNamesTheTypeOfTheRowScrolledTo)
{
    QString many;
    // The number is padded to two digits, which gives type-01 to type-40.
    for (int i = 1; i <= 40; ++i)
        many
            += u"<location type=\"type-%1\" name=\"n%1\"><url>ftp://127.0.0.1/%1/</url><desc>d</desc></location>"_s
                   .arg(i, 2, 10, QLatin1Char('0'));
    test::LocationServer server(many);
    m_seams.dialogs->queue([&](QDialog& d) {
        QScrollBar* bar = grid(d)->verticalScrollBar();
        // There have to be more rows than the grid can show, or the positions used below would not
        // exist.
        ASSERT_GT(bar->maximum(), 10);
        // Qt emits sliderMoved only while the slider is held down, so the drag is imitated by
        // setting this state before moving it.
        bar->setSliderDown(true);
        bar->setSliderPosition(10);
        // The bar counts rows from 0, so position 10 is the eleventh row, type-11, and position 3
        // is the fourth, type-04.
        EXPECT_EQ(QToolTip::text(), u"type-11"_s);
        bar->setSliderPosition(3);
        EXPECT_EQ(QToolTip::text(), u"type-04"_s);
        bar->setSliderDown(false);
        test::click(d, "cmdCancel");
    });
    clsLocation location;
    location.GetLocations();
}

} // namespace

// The host's query dialog driven as a user drives it: categories, search, choosing a row,
// OK and Cancel, and the events that follow once the event loop runs.
#include "components/host/ui/QueryDialog.h"
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "foundation/ui/DialogTexts.h"
#include "support/FakeSeams.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include <pugixml.hpp>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

// Placed in the global namespace, where QString is declared, because GoogleTest finds PrintTo by
// argument lookup and would miss it in the unnamed namespace below. With it, failed comparisons
// show readable text.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Holds a manager whose two callbacks write to shared logs: events keeps the order in which they
// were raised, completed keeps the XML of each choice. The tests act on real widgets, then call
// runEvents, since the callbacks come from the event loop and not from the click itself.
class QueryDialogTest : public ::testing::Test {
public:
    void SetUp() override
    {
        processState().resourceTexts.setText(u"BTN_OK"_s, u"OK"_s);
        processState().resourceTexts.setText(u"BTN_CANCEL"_s, u"Cancel"_s);
        manager = CreateObject<velmQuery::IQueryManager>(classname::QueryManager);
        manager->Initialize({}, {}, {}, {}, {}, {}, {});
        manager->DialogCompleted = [this](const QString& xml) {
            events << u"DialogCompleted"_s;
            completed << xml;
        };
        manager->QueryAction = [this](int action) { events << u"QueryAction %1"_s.arg(action); };
    }

    host::frmQuery* dialog() const { return dynamic_cast<host::QueryDialogManager&>(*manager).dialog(); }
    // Finds a widget by object name and type. A wrong name is reported with the name, but the
    // caller still gets a null pointer.
    template <class W> W* control(const char* name) const
    {
        W* widget = dialog()->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QStringList tabs() const
    {
        QStringList texts;
        auto* bar = control<QTabBar>("tabCategories");
        for (int i = 0; i < bar->count(); ++i)
            texts << bar->tabText(i);
        return texts;
    }
    // Column 0 of the rows the search leaves on view.
    QStringList visibleRows() const
    {
        QStringList rows;
        auto* grid = control<QTableWidget>("grdResults");
        // Hidden rows stay in the grid and count in rowCount, so each one has to be asked whether
        // it is on view.
        for (int r = 0; r < grid->rowCount(); ++r)
            if (!grid->isRowHidden(r))
                rows << grid->item(r, 0)->text();
        return rows;
    }
    // Clicks the first cell whose whole text matches. The events go to the viewport because that
    // is the widget that receives a table's mouse input, and visualItemRect uses its coordinates.
    // A double click is sent after a plain click, as a real mouse would do.
    void clickRow(const QString& firstColumn, bool doubleClick = false) const
    {
        auto* grid = control<QTableWidget>("grdResults");
        const QList<QTableWidgetItem*> found = grid->findItems(firstColumn, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << firstColumn.toStdString();
        const QPoint at = grid->visualItemRect(found.first()).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        if (doubleClick)
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    }
    // Clicks the tab rather than setting the index, so the dialog reacts as it does for a user.
    // The check at the end fails both for a caption that does not exist and for a click that did
    // not switch.
    void showTab(const QString& caption) const
    {
        auto* bar = control<QTabBar>("tabCategories");
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == caption)
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        ASSERT_EQ(bar->tabText(bar->currentIndex()), caption);
    }
    static void runEvents() { QCoreApplication::processEvents(); }

    test::SeamFixture seams;
    // Members are built before SetUp runs, so the variable already points at the test data when
    // the manager is created there.
    test::ScopedEnv hostDir{"VEXA_HOST_DIR", test::dataFile(u"query/host"_s)};
    std::unique_ptr<velmQuery::IQueryManager> manager;
    QStringList events;
    QStringList completed;
};

} // namespace

TEST_F(QueryDialogTest, TitleAndSearchLabelComeFromTheResourceFileWhereItHasThem)
{
    processState().resourceTexts.setText(u"LBL_QUERY_CAPTION"_s, u"Geschäftspartner suchen"_s);
    processState().resourceTexts.setText(u"LBL_QUERY_SEARCH"_s, u"Suchen:"_s);
    manager->ShowDialog(u"PS"_s);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), u"Geschäftspartner suchen"_s);
    auto* label = dialog()->findChild<QLabel*>(u"lblSearch"_s);
    ASSERT_NE(label, nullptr);
    // The label may carry a shortcut mark, which is removed before comparing. The search field's
    // accessible name below has to match the plain text as it is.
    EXPECT_EQ(ui::withoutMnemonic(label->text()), u"Suchen:"_s);
    EXPECT_EQ(control<QLineEdit>("txtSearch")->accessibleName(), u"Suchen:"_s);
}

TEST_F(QueryDialogTest, ReturnsAtOnceShowingTheVisibleCategoriesOpenOnTheConditionsOne)
{
    for (velmQuery::ICategory* category : manager->QueryDefinition().Categories())
        if (category->Key() == u"GROUPS"_s || category->Key() == u"SUBCONTRACTORS"_s)
            category->setVisible(false);
    // With false the type only decides which tab is open at first; the other visible categories
    // stay on offer. With true, as in the fixed type test below, its tab is the only one.
    manager->QueryDefinition().Condition().SetObjectType(u"VENDORS"_s, false);
    manager->ShowDialog(u"PS"_s);

    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->isVisible());
    // This test sets no caption text, so the dialog falls back to its built-in title.
    EXPECT_EQ(dialog()->windowTitle(), u"Find Business Partner"_s);
    EXPECT_EQ(tabs(), (QStringList{u"Users"_s, u"Vendors"_s, u"Manufacturers"_s, u"Customers"_s}));
    auto* bar = control<QTabBar>("tabCategories");
    EXPECT_EQ(bar->tabText(bar->currentIndex()), u"Vendors"_s);
    auto* grid = control<QTableWidget>("grdResults");
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), u"Company"_s);
    EXPECT_EQ(visibleRows(), (QStringList{u"F-10420"_s, u"F-10577"_s}));
    // No row is chosen yet, so there is nothing to confirm.
    EXPECT_FALSE(control<QPushButton>("cmdOk")->isEnabled());
    EXPECT_EQ(ui::withoutMnemonic(control<QPushButton>("cmdCancel")->text()), u"Cancel"_s);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(seams.dialogs->ran.isEmpty()) << "shown without a modal loop";

    showTab(u"Users"_s);
    EXPECT_EQ(
        visibleRows(), (QStringList{u"jmiller"_s, u"mweber"_s, u"praman"_s, u"dfischer"_s, u"tkoehler"_s}));
}

TEST_F(QueryDialogTest, SearchPickAndOkRaiseTheChosenRowThenTheClose)
{
    // With the option on, a confirmed choice also closes the dialog. A later test covers the
    // default, in which it stays open.
    manager->SetOption(true);
    manager->ShowDialog(u"PS"_s);

    // The search looks at every field: "koehler" is only in an e-mail address.
    QTest::keyClicks(control<QLineEdit>("txtSearch"), u"koehler"_s);
    EXPECT_EQ(visibleRows(), QStringList{u"tkoehler"_s});
    clickRow(u"tkoehler"_s);
    ASSERT_TRUE(control<QPushButton>("cmdOk")->isEnabled());
    QTest::mouseClick(control<QPushButton>("cmdOk"), Qt::LeftButton);

    // The button hides the dialog at once, but both callbacks wait for the event loop. The
    // completion then comes before the closing action.
    EXPECT_FALSE(dialog()->isVisible());
    EXPECT_TRUE(events.isEmpty()) << "raised from the event loop, not from the button";
    runEvents();
    EXPECT_EQ(events, (QStringList{u"DialogCompleted"_s, u"QueryAction 3"_s}));
    ASSERT_EQ(completed.size(), 1);
    // KEYS holds just the column that identifies the row, while FIELDS repeats it along with the
    // others.
    EXPECT_EQ(completed.front().toStdString(),
        u"<SELECTED_RESULTS><OBJECT_TYPE Value=\"USERS\"/><KEYS><USR_LOGIN Value=\"tkoehler\"/></KEYS>"
        "<FIELDS><USR_LOGIN Value=\"tkoehler\"/><USR_DISPLAY_NAME Value=\"Tobias Köhler\"/>"
        "<USR_SMTP_ADDRESS Value=\"tobias.koehler@dorn-engineering.example\"/></FIELDS></SELECTED_RESULTS>"_s
            .toStdString());
    // The manager keeps the choice after the dialog has closed: three fields, matching the three
    // elements under FIELDS.
    EXPECT_EQ(manager->Results().Selection().FieldsCount(), 3);
}

TEST_F(QueryDialogTest, ValuesWithMarkupCharactersTravelEscaped)
{
    // Copies the host's files to a folder of its own, so that one company name can be changed
    // without touching the shared test data.
    test::TempDir dir;
    for (const QString& name : {u"MetaData.xml"_s, u"Connection.xml"_s})
        dir.write(name, test::readAll(test::dataFile(u"query/host/"_s + name)));
    QByteArray directory = test::readAll(test::dataFile(u"query/host/Directory.xml"_s));
    // The new name is written escaped because it goes into an XML attribute. Once parsed it reads
    // Castello & Figli "Foods" <S.r.l.>.
    directory.replace(
        "NAME=\"Castello Foods S.r.l.\"", "NAME=\"Castello &amp; Figli &quot;Foods&quot; &lt;S.r.l.&gt;\"");
    dir.write(u"Directory.xml"_s, directory);
    test::ScopedEnv otherHost("VEXA_HOST_DIR", dir.path());
    // The manager from SetUp was created while the variable named the other folder, so a new one
    // is made after the change. Its callback has to be attached again.
    manager = CreateObject<velmQuery::IQueryManager>(classname::QueryManager);
    manager->DialogCompleted = [this](const QString& xml) { completed << xml; };
    manager->QueryDefinition().Condition().SetObjectType(u"CUSTOMER"_s);
    manager->ShowDialog(u"PS"_s);

    // A double click chooses the row and confirms it, without the OK button.
    clickRow(u"C-5014"_s, true);
    runEvents();
    ASSERT_EQ(completed.size(), 1);
    pugi::xml_document doc;
    const QByteArray text = completed.front().toUtf8();
    // Parsing proves that the text is well formed. The comparison below then proves that the name
    // was escaped exactly once, since a second escaping would leave entities in the value.
    ASSERT_TRUE(doc.load_buffer(text.constData(), size_t(text.size()))) << text.constData();
    EXPECT_STREQ(doc.select_node("//FIELDS/CST_COMPANY/@Value").attribute().value(),
        "Castello & Figli \"Foods\" <S.r.l.>");
}

TEST_F(QueryDialogTest, CancelEscapeAndTheCloseBoxCloseWithoutACompletion)
{
    const std::vector<std::pair<const char*, std::function<void(QueryDialogTest&)>>> ways{
        {"Cancel",
            [](QueryDialogTest& t) {
                QTest::mouseClick(t.control<QPushButton>("cmdCancel"), Qt::LeftButton);
            }},
        {"Escape", [](QueryDialogTest& t) { QTest::keyClick(t.dialog(), Qt::Key_Escape); }},
        {"close box", [](QueryDialogTest& t) { t.dialog()->close(); }},
    };
    for (const auto& [name, close] : ways) {
        events.clear();
        // All passes share one manager, initialised again each time. The callbacks attached in
        // SetUp survive this, as the events expected below show.
        manager->Initialize({}, {}, {}, {}, {}, {}, {});
        manager->SetOption(true);
        manager->ShowDialog(u"PS"_s);
        // A row is chosen before closing, to show that a choice nobody confirmed is neither
        // reported nor kept as the selection.
        clickRow(u"mweber"_s);
        close(*this);
        EXPECT_FALSE(dialog()->isVisible()) << name;
        runEvents();
        // The closing action has the same number as after OK, so a caller can tell the two apart
        // only by whether DialogCompleted came first.
        EXPECT_EQ(events, QStringList{u"QueryAction 3"_s}) << name;
        EXPECT_EQ(manager->Results().Selection().FieldsCount(), 0) << name;
    }
    EXPECT_TRUE(completed.isEmpty());
}

TEST_F(QueryDialogTest, ARowTheSearchHidesIsNoLongerChosen)
{
    manager->ShowDialog(u"PS"_s);
    clickRow(u"praman"_s);
    ASSERT_TRUE(control<QPushButton>("cmdOk")->isEnabled());

    // Hides the chosen row "praman", which must also take the choice away and disable OK.
    QTest::keyClicks(control<QLineEdit>("txtSearch"), u"weber"_s);
    EXPECT_EQ(visibleRows(), QStringList{u"mweber"_s});
    EXPECT_FALSE(control<QPushButton>("cmdOk")->isEnabled());
    control<QLineEdit>("txtSearch")->clear();
    // All five users are back on view, but the earlier choice does not return with its row.
    EXPECT_EQ(visibleRows().size(), 5);
    EXPECT_FALSE(control<QPushButton>("cmdOk")->isEnabled());

    // OK without a chosen row does nothing.
    QTest::mouseClick(control<QPushButton>("cmdOk"), Qt::LeftButton);
    runEvents();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(dialog()->isVisible());
}

TEST_F(QueryDialogTest, AHandlerMayReleaseTheManagerThatRaisedTheEvent)
{
    // Becomes null by itself when the dialog is destroyed, so it can be checked after the manager
    // is gone.
    QPointer<host::frmQuery> shown;
    manager->DialogCompleted = [this](const QString& xml) {
        completed << xml;
        // Destroys the manager while it is still raising this event. The raising code may not
        // touch it afterwards, and this handler uses nothing of its own after the reset.
        manager.reset();
    };
    // With the option on, a closing action would normally follow the completion. The empty event
    // log at the end shows that it was dropped with the manager.
    manager->SetOption(true);
    manager->ShowDialog(u"PS"_s);
    shown = dialog();
    clickRow(u"dfischer"_s, true);
    runEvents();

    EXPECT_EQ(manager, nullptr);
    EXPECT_TRUE(shown.isNull()) << "the dialog goes with its manager";
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(completed.front().contains(u"<USR_LOGIN Value=\"dfischer\"/>"_s));
    EXPECT_TRUE(events.isEmpty()) << "a released manager raises nothing more";
}

TEST_F(QueryDialogTest, ReleasingTheManagerBeforeTheEventsRunDropsThem)
{
    manager->SetOption(true);
    manager->ShowDialog(u"PS"_s);
    // Queues a completion and a closing action. The manager is released before the event loop can
    // deliver them, and neither may arrive.
    clickRow(u"jmiller"_s, true);
    manager.reset();
    runEvents();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(completed.isEmpty());
}

TEST_F(QueryDialogTest, WithTheOptionOffTheDialogStaysOpenForFurtherChoices)
{
    manager->ShowDialog(u"PS"_s);
    showTab(u"Manufacturers"_s);
    // F-10577 is listed under Vendors as well, so the OBJECT_TYPE in the completion is what shows
    // which tab it was chosen on.
    clickRow(u"F-10577"_s);
    QTest::mouseClick(control<QPushButton>("cmdOk"), Qt::LeftButton);
    showTab(u"Customers"_s);
    clickRow(u"C-5001"_s, true);
    // Enter in the search field confirms the chosen row as well.
    showTab(u"Users"_s);
    QTest::keyClicks(control<QLineEdit>("txtSearch"), u"fischer"_s);
    clickRow(u"dfischer"_s);
    QTest::keyClick(control<QLineEdit>("txtSearch"), Qt::Key_Return);
    // The three choices, made by button, double click and Enter, are delivered in this single run,
    // in the order they were made.
    runEvents();
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_EQ(events, (QStringList{u"DialogCompleted"_s, u"DialogCompleted"_s, u"DialogCompleted"_s}));
    ASSERT_EQ(completed.size(), 3);
    EXPECT_TRUE(completed[0].contains(u"<OBJECT_TYPE Value=\"MANUFACTURERS\"/>"_s));
    EXPECT_TRUE(completed[1].contains(u"<KEYS><CST_ACCOUNT_NO Value=\"C-5001\"/></KEYS>"_s));
    EXPECT_TRUE(completed[2].contains(u"<KEYS><USR_LOGIN Value=\"dfischer\"/></KEYS>"_s));

    // Closing raises its action even with the option off, here after three completions.
    QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
    runEvents();
    EXPECT_EQ(events.last(), u"QueryAction 3"_s);
}

TEST_F(QueryDialogTest, AFixedObjectTypeOffersThatCategoryAlone)
{
    manager->QueryDefinition().Condition().SetObjectType(u"MANUFACTURERS"_s, true);
    manager->ShowDialog(u"PS"_s);
    EXPECT_EQ(tabs(), QStringList{u"Manufacturers"_s});
}

TEST_F(QueryDialogTest, ShowsTheNormalPointerOverACallersWaitPointer)
{
    struct Case {
        bool callerWaits;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        // Qt keeps override pointers on a stack. The dialog has to put its arrow on top of the
        // caller's wait pointer and later remove only its own entry.
        if (c.callerWaits)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        manager->ShowDialog(u"PS"_s);
        if (c.callerWaits) {
            ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
        } else {
            // Where the caller had set no pointer, showing the dialog may not leave one behind.
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        }
        // The pointer is checked right after this click, without running the event loop, so it has
        // to be restored as part of closing.
        QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
        if (c.callerWaits) {
            ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            QGuiApplication::restoreOverrideCursor();
        }
        // In the waiting case the test has just removed its own entry, so anything still here
        // would have been left by the dialog.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// Looking a recipient up in the host's query dialog from step 1 of a real wizard: the
// dialog is driven as a user drives it, the host folder holds a directory of real-looking
// partners, and the recent recipients come from Recipients.xml.
#include "foundation/ProcessState.h"
#include "session/ui/clsExport.h"
#include "support/SessionFixture.h"
#include "wizard/frmExport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::SessionFixture;
using Lines = std::vector<std::string>;

// Three recipients of three different types, so the tests can tell position, type and icon of an
// entry apart.
const QByteArray kRecentRecipients
    = "<RECIPIENTS>"
      "<RECIPIENT><ID>jmiller</ID><TYPE>USERS</TYPE>"
      "<EMAIL_ADDRESS>j.miller@dorn-engineering.example</EMAIL_ADDRESS></RECIPIENT>"
      "<RECIPIENT><ID>F-22080</ID><TYPE>MANUFACTURERS</TYPE>"
      "<EMAIL_ADDRESS>l.brenner@brenner-antriebe.example</EMAIL_ADDRESS></RECIPIENT>"
      "<RECIPIENT><ID>C-5001</ID><TYPE>CUSTOMER</TYPE>"
      "<EMAIL_ADDRESS>technik@hafenlogistik-bremen.example</EMAIL_ADDRESS></RECIPIENT>"
      "</RECIPIENTS>";

// The same three entries in the form recent() gives them: key, type and address joined by bars.
const Lines kRecentAtStart{"jmiller|USERS|j.miller@dorn-engineering.example",
    "F-22080|MANUFACTURERS|l.brenner@brenner-antriebe.example",
    "C-5001|CUSTOMER|technik@hafenlogistik-bremen.example"};

class QueryLookupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The host's files and Recipients.xml have to be in place before showExport(), because the
        // wizard loads the recent recipients as it starts.
        useHostFile(u"query/host/Directory.xml"_s, u"Directory.xml"_s);
        useHostFile(u"query/host/MetaData.xml"_s, u"MetaData.xml"_s);
        ASSERT_TRUE(QDir().mkpath(fixture.exportDir()));
        QFile file(fixture.exportDir() + u"Recipients.xml"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kRecentRecipients);
        file.close();
        wizard = fixture.showExport(u"SELECTED"_s);
        ASSERT_NE(wizard, nullptr);
        // The test becomes a co-owner of the session, which the closing test has to give up again
        // before it can see the session end.
        session = wizard->m_objExport;
        ASSERT_EQ(recent(), kRecentAtStart);
    }

    void TearDown() override
    {
        // A pointer a failing test left on would spoil the next ones.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    void useHostFile(const QString& data, const QString& name) const
    {
        fixture.dir.write(u"host/"_s + name, test::readAll(test::dataFile(data)));
    }

    // Index 1 is the email method. Tests that do not call this work under the location method,
    // where a look-up leaves txtLocation alone.
    void chooseEmailMethod() const
    {
        processState().defaultMailProfile = u"Dorn Mail"_s;
        wizard->optMethod[1]->setChecked(true);
    }

    // The host's dialog while it is open.
    static QWidget* queryDialog()
    {
        // allWidgets() lists hidden windows too, so visibility is part of the test: a closed
        // dialog that still awaits its deletion does not count as open.
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == u"frmQuery"_s && widget->isVisible())
                return widget;
        return nullptr;
    }
    // Finds a control of the open dialog by its object name. A missing control is recorded as a
    // failure and returned as null.
    template <class W> static W* control(const char* name)
    {
        QWidget* dialog = queryDialog();
        W* widget = dialog ? dialog->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // "..." opens the dialog; the user finds the row by its key in the tab of that caption.
    void findRow(const QString& caption, const QString& key)
    {
        QTest::mouseClick(wizard->cmdRecipients, Qt::LeftButton);
        ASSERT_NE(queryDialog(), nullptr) << "the query dialog is not open";
        auto* tabs = control<QTabBar>("tabCategories");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == caption)
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        // If no tab has the caption, the loop clicks nothing and the current tab stays. This
        // assertion then stops the look-up before it searches the wrong category.
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()), caption);
        QTest::keyClicks(control<QLineEdit>("txtSearch"), key);
        auto* grid = control<QTableWidget>("grdResults");
        // Whole cells are compared, so a key that is merely part of another text does not count.
        // More than one hit would leave open which row to click.
        const QList<QTableWidgetItem*> found = grid->findItems(key, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << key.toStdString();
        // visualItemRect() is given in coordinates of the viewport, so the click has to go to the
        // viewport and not to the table.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(found.first()).center());
    }
    // Finds the row, presses OK and lets the event loop deliver the dialog's events.
    void pick(const QString& caption, const QString& key)
    {
        findRow(caption, key);
        QTest::mouseClick(control<QPushButton>("cmdOk"), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait pointer is still on";
        EXPECT_EQ(session->queryManager(), nullptr) << "the query manager was not released";
    }

    Lines recent() const
    {
        Lines lines;
        const NestedList& list = session->colBPData();
        // The session's lists count from 1, for the entries as well as for their fields.
        for (int i = 1; i <= list.count(); ++i) {
            QStringList items;
            for (int j = 1; j <= list.list(i).count(); ++j)
                items << list.list(i).text(j);
            lines.push_back(items.join(u'|').toStdString());
        }
        return lines;
    }
    // The entries of cboTo: text, type and whether an icon is drawn; the chosen one marked.
    Lines listed() const
    {
        Lines lines;
        // Gives for example "praman|USERS|icon|chosen". An entry without an icon simply lacks that
        // part, as in "F-10577|VENDORS".
        for (int i = 0; i < wizard->cboTo->count(); ++i)
            lines.push_back((wizard->cboTo->itemText(i) + u'|' + wizard->cboTo->itemData(i).toString()
                + (wizard->cboTo->itemIcon(i).isNull() ? u""_s : u"|icon"_s)
                + (i == wizard->cboTo->currentIndex() ? u"|chosen"_s : u""_s))
                                .toStdString());
        return lines;
    }

    SessionFixture fixture;
    frmExport* wizard = nullptr;
    std::shared_ptr<clsExport> session;
};

TEST_F(QueryLookupTest, TheDialogOffersThePartnerCategoriesOnlyAndOpensOnUsers)
{
    QTest::mouseClick(wizard->cmdRecipients, Qt::LeftButton);
    ASSERT_NE(queryDialog(), nullptr);
    auto* tabs = control<QTabBar>("tabCategories");
    QStringList offered;
    for (int i = 0; i < tabs->count(); ++i)
        offered << tabs->tabText(i);
    // One joined text checks the names, their order and the absence of further categories
    // together.
    EXPECT_EQ(offered.join(u", "_s).toStdString(), "Users, User Groups, Vendors, Manufacturers, Customers");
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), u"Users"_s);
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr)
        << "the wait pointer is set while the dialog is open";
}

TEST_F(QueryLookupTest, ANewUserEntersAtPositionTwoOfBothListsAndTheSameUserAgainAddsNothing)
{
    pick(u"Users"_s, u"praman"_s);

    // The new entry goes directly behind the first one and the others move down by one place.
    const Lines expected{"jmiller|USERS|j.miller@dorn-engineering.example",
        "praman|USERS|priya.raman@dorn-engineering.example",
        "F-22080|MANUFACTURERS|l.brenner@brenner-antriebe.example",
        "C-5001|CUSTOMER|technik@hafenlogistik-bremen.example"};
    EXPECT_EQ(recent(), expected);
    const Lines listedAfter{"jmiller|USERS|icon", "praman|USERS|icon|chosen", "F-22080|MANUFACTURERS|icon",
        "C-5001|CUSTOMER|icon"};
    EXPECT_EQ(listed(), listedAfter);
    // The selected item counts from 1, while the index of the box counts from 0: entry 2 is index
    // 1.
    EXPECT_EQ(wizard->m_intSelectedItem, 2);
    // Under the location method the location stays as the user left it.
    EXPECT_EQ(wizard->txtLocation->text(), u""_s);

    // Set to another entry first, so that the 2 expected afterwards must come from the second
    // look-up and cannot be left over.
    wizard->m_intSelectedItem = 4;
    pick(u"Users"_s, u"praman"_s);
    EXPECT_EQ(recent(), expected);
    EXPECT_EQ(listed(), listedAfter);
    EXPECT_EQ(wizard->m_intSelectedItem, 2);
}

TEST_F(QueryLookupTest, AddAfterALookUpTakesNameTypeAndAddressOfThePartnerFound)
{
    // Chosen before the look-up, because under this method the address found also goes into
    // txtLocation.
    chooseEmailMethod();
    pick(u"Customers"_s, u"C-5014"_s);
    ASSERT_TRUE(wizard->cmdAdd->isEnabled());
    QTest::mouseClick(wizard->cmdAdd, Qt::LeftButton);

    ASSERT_EQ(session->colRecipients().count(), 1);
    const NestedList& added = session->colRecipients().list(1);
    // Name, address and type of one partner, not of the entry chosen before the look-up.
    EXPECT_EQ(added.text(1).toStdString(), "C-5014");
    EXPECT_EQ(added.text(2).toStdString(), "m.rossi@castellofoods.example");
    // The fourth field carries the delivery method that was set before the look-up.
    EXPECT_EQ(added.text(4).toStdString(), "SendToEmailMethod");
    EXPECT_EQ(added.text(9).toStdString(), "CUSTOMER");
}

TEST_F(QueryLookupTest, AKnownUserKeepsItsSavedAddressUnderTheEmailMethod)
{
    chooseEmailMethod();
    // Starts from the third entry, so the 1 expected below shows that the look-up moved the
    // selection to the user already listed.
    wizard->m_intSelectedItem = 3;
    pick(u"Users"_s, u"jmiller"_s);

    EXPECT_EQ(recent(), kRecentAtStart);
    EXPECT_EQ(
        listed(), (Lines{"jmiller|USERS|icon|chosen", "F-22080|MANUFACTURERS|icon", "C-5001|CUSTOMER|icon"}));
    EXPECT_EQ(wizard->m_intSelectedItem, 1);
    EXPECT_EQ(wizard->txtLocation->text(), u"j.miller@dorn-engineering.example"_s);
}

TEST_F(QueryLookupTest, OneFirmUnderTwoCategoriesGivesTwoEntriesAndTheVendorHasNoIcon)
{
    // Each new entry goes to position two, so the manufacturer looked up last stands before the
    // vendor. Key and type together identify an entry; the same key under another type is a new
    // one.
    pick(u"Vendors"_s, u"F-10577"_s);
    pick(u"Manufacturers"_s, u"F-10577"_s);

    EXPECT_EQ(recent(),
        (Lines{"jmiller|USERS|j.miller@dorn-engineering.example",
            "F-10577|MANUFACTURERS|engineering@nordicbelt.example",
            "F-10577|VENDORS|henrik.dahl@nordicbelt.example",
            "F-22080|MANUFACTURERS|l.brenner@brenner-antriebe.example",
            "C-5001|CUSTOMER|technik@hafenlogistik-bremen.example"}));
    EXPECT_EQ(listed(),
        (Lines{"jmiller|USERS|icon", "F-10577|MANUFACTURERS|icon|chosen", "F-10577|VENDORS",
            "F-22080|MANUFACTURERS|icon", "C-5001|CUSTOMER|icon"}));
}

TEST_F(QueryLookupTest, AGroupGivesItsMembersAddressesWhichLandInTheLocationUnderTheEmailMethod)
{
    chooseEmailMethod();
    pick(u"User Groups"_s, u"ENG-DESIGN"_s);

    // Each address is followed by a blank, the last one included, and the comparisons below count
    // on it.
    const std::string members = "jordan.miller@dorn-engineering.example priya.raman@dorn-engineering.example "
                                "tobias.koehler@dorn-engineering.example ";
    ASSERT_EQ(recent().size(), 4u);
    EXPECT_EQ(recent()[1], "ENG-DESIGN|GROUPS|" + members);
    EXPECT_EQ(listed()[1], "ENG-DESIGN|GROUPS|icon|chosen");
    EXPECT_EQ(wizard->txtLocation->text().toStdString(), members);
    EXPECT_EQ(wizard->m_intSelectedItem, 2);
}

TEST_F(QueryLookupTest, AGroupWhoseMembersCannotBeReadIsEnteredWithThatNote)
{
    // Replaced after the wizard has started but before the dialog opens, which is early enough
    // because the directory is read when the dialog opens.
    useHostFile(u"query/Directory-users-without-mail.xml"_s, u"Directory.xml"_s);
    chooseEmailMethod();
    pick(u"User Groups"_s, u"ENG-DESIGN"_s);

    ASSERT_EQ(recent().size(), 4u);
    // The note takes the place of the address in the entry, and under the email method it reaches
    // txtLocation in the same way.
    EXPECT_EQ(recent()[1], "ENG-DESIGN|GROUPS|Email Not Retrieved");
    EXPECT_EQ(wizard->txtLocation->text(), u"Email Not Retrieved"_s);
}

TEST_F(QueryLookupTest, AnEmptyRecentListGetsTheEntryAtPositionOneAndKeepsTheSelectedItem)
{
    // The session's list and the box are emptied together, as the look-up enters the partner in
    // both.
    session->colBPData().clear();
    wizard->cboTo->clear();
    wizard->m_intSelectedItem = 3;
    pick(u"Customers"_s, u"C-5014"_s);

    EXPECT_EQ(recent(), Lines{"C-5014|CUSTOMER|m.rossi@castellofoods.example"});
    EXPECT_EQ(listed(), Lines{"C-5014|CUSTOMER|icon|chosen"});
    // The 3 set above survives: an entry into an empty list does not touch the selected item,
    // unlike the insertion at position two.
    EXPECT_EQ(wizard->m_intSelectedItem, 3);
}

TEST_F(QueryLookupTest, NoChosenRowLeavesTheListsAndRestoresThePointer)
{
    struct Case {
        const char* name;
        // Ends the open dialog in the way of this case. It receives the test itself to reach the
        // session.
        std::function<void(QueryLookupTest&)> finish;
    };
    const std::vector<Case> cases{
        {"Cancel",
            [](QueryLookupTest&) { QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton); }},
        // The host completes a dialog in which no row was chosen: the selection has no fields.
        {"completion without a selection",
            [](QueryLookupTest& t) {
                // Calls the session's handler directly while the dialog is still on screen, so the
                // checks below also show that a completion takes the dialog down.
                t.session->QueryManager_DialogCompleted(
                    u"<SELECTED_RESULTS><OBJECT_TYPE Value=\"USERS\"/><KEYS><USR_LOGIN "
                    u"Value=\"mweber\"/></KEYS>"
                    "<FIELDS><USR_LOGIN Value=\"mweber\"/></FIELDS></SELECTED_RESULTS>"_s);
            }},
    };
    for (const Case& c : cases) {
        // A row is found and clicked in both cases, so it is the way of ending, and not the lack
        // of a click, that keeps the lists as they were.
        findRow(u"Users"_s, u"mweber"_s);
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr)
            << c.name << ": no wait pointer while the dialog is open";
        c.finish(*this);
        QCoreApplication::processEvents();

        EXPECT_EQ(recent(), kRecentAtStart) << c.name;
        EXPECT_EQ(
            listed(), (Lines{"jmiller|USERS|icon", "F-22080|MANUFACTURERS|icon", "C-5001|CUSTOMER|icon"}))
            << c.name;
        EXPECT_EQ(wizard->m_intSelectedItem, 1) << c.name;
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.name;
        EXPECT_EQ(queryDialog(), nullptr) << c.name;
    }
}

// One altered name in the metadata: the text "from" is replaced by "to", and "entry" is what the
// look-up must then put into the recent list.
struct HostileCase {
    const char* name;
    // The physical name the metadata gives by the time the chosen row is read.
    const char* from;
    const char* to;
    const char* entry;
};

// GoogleTest finds this by its name and the type's namespace and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class QueryLookupHostileTest : public QueryLookupTest, public ::testing::WithParamInterface<HostileCase> { };

// Field names from the metadata are looked up in the selected results by name: a name that
// is a path expression selects nothing instead of another element.
TEST_P(QueryLookupHostileTest, AFieldNameCannotWidenWhatTheLookUpSelects)
{
    const HostileCase& c = GetParam();
    // The row is found with the original metadata and the file is changed before OK is pressed, so
    // the dialog itself works normally and the altered name first counts when the result is read.
    findRow(u"Vendors"_s, u"F-10420"_s);
    QByteArray metaData = test::readAll(test::dataFile(u"query/host/MetaData.xml"_s));
    // replace() does nothing when the text is absent, and the case would then run with unchanged
    // metadata. This makes sure there is something to replace.
    ASSERT_TRUE(metaData.contains(c.from));
    metaData.replace(c.from, c.to);
    fixture.dir.write(u"host/MetaData.xml"_s, metaData);
    QTest::mouseClick(control<QPushButton>("cmdOk"), Qt::LeftButton);
    QCoreApplication::processEvents();

    // The entry is still made, as the fourth. The part whose name selects nothing stays empty,
    // such as the address in "F-10420|VENDORS|".
    ASSERT_EQ(recent().size(), 4u);
    EXPECT_EQ(recent()[1], c.entry);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Names, QueryLookupHostileTest,
    ::testing::Values(
        // "//FIELDS/*" would take the firm code for the address.
        HostileCase{"any field", "physical=\"VND_SMTP_ADDRESS\"", "physical=\"*\"", "F-10420|VENDORS|"},
        HostileCase{"a union with the keys", "physical=\"VND_SMTP_ADDRESS\"",
            "physical=\"VND_SMTP_ADDRESS | //KEYS/VND_FIRM_CODE\"", "F-10420|VENDORS|"},
        // "//KEYS/x | //FIELDS/VND_COMPANY" would take the company for the key.
        HostileCase{"a key reaching into the fields", "physical=\"VND_FIRM_CODE\"",
            "physical=\"x | //FIELDS/VND_COMPANY\"",
            "|VENDORS|sofia.marchetti@marchetti-cuscinetti.example"}),
    [](const ::testing::TestParamInfo<HostileCase>& p) {
        std::string name = p.param.name;
        // Test names must not contain blanks: "any field" becomes "any_field".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(QueryLookupTest, ClosingTheWizardWhileTheDialogIsOpenEndsTheLookUpAndTheWaitPointer)
{
    findRow(u"Users"_s, u"mweber"_s);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    // Watches the session without owning it. Once the test's share and the wizard are gone, it
    // expires only if neither the open dialog nor the query manager still holds the session.
    const std::weak_ptr<clsExport> ended = session;
    session.reset();
    wizard->m_bFinished = true;
    delete wizard;
    // Lets deletions that were put off to the event loop happen before the checks.
    QCoreApplication::processEvents();

    EXPECT_TRUE(ended.expired());
    EXPECT_EQ(queryDialog(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(QueryLookupTest, ADialogThatCannotOpenIsReportedAndThePointerRestored)
{
    // SetUp needs the file in place, so it is removed afterwards; the click below is then what
    // runs into its absence.
    QFile::remove(fixture.hostFolder() + u"Directory.xml"_s);
    // Drops messages from the start of the wizard, so the count of one refers to this click alone.
    fixture.seams.box->shown.clear();
    QTest::mouseClick(wizard->cmdRecipients, Qt::LeftButton);

    ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
    const QString text = fixture.seams.box->shown.front().text;
    // The single message has to name both the method that failed and the file that could not be
    // read.
    EXPECT_TRUE(text.contains(u"Occurred in: clsExport:ShowQueryDlg"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Directory.xml"_s)) << text.toStdString();
    // The wait pointer set for the dialog must go on the failing path too, or the wizard would
    // look busy for good.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(queryDialog(), nullptr);
    EXPECT_EQ(recent(), kRecentAtStart);
}

} // namespace
} // namespace vexa

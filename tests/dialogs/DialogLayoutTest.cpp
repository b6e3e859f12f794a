// Every dialog opened with the real resource file of each language, filled as in use: its
// title in that language, no text cut, no control over another, nothing off a 1024x768
// screen. ctest runs these cases
// once more at QT_SCALE_FACTOR=2.
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/host/ui/QueryDialog.h"
#include "dialogs/DialogTestSupport.h"
#include "dialogs/LocationServer.h"
#include "dialogs/clsBrowse.h"
#include "dialogs/clsLocation.h"
#include "dialogs/clsMessageDlg.h"
#include "dialogs/clsNotificationDlg.h"
#include "dialogs/clsRecipientList.h"
#include "distribution/ui/frmDistribution.h"
#include "foundation/clsXml.h"
#include "foundation/modResources.h"
#include "mail/AddressBook.h"
#include "mail/ui/frmSelectNames.h"
#include "support/KeyboardCheck.h"
#include "support/LayoutCheck.h"
#include "support/TestUtil.h"
#include "trellis/ui/clsTrellisLogin.h"
#include "trellis/ui/clsTrellisMembersList.h"
#include "trellis/ui/clsTrellisPrefs.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <functional>
#include <string_view>

using namespace vexa;
using namespace Qt::StringLiterals;
using namespace std::string_view_literals;

namespace {

using Check = std::function<void(QWidget&)>;

// Loads the program's own resource file of that language.
void loadLanguage(const char* language)
{
    // The path has to be set before LoadResources is called. For "de" it ends in
    // lang/de/VexaExportResources.xml below the source folder. If the file does not exist the
    // failure is recorded here and nothing is loaded.
    processState().resourceFilePath
        = QStringLiteral(VEXA_SOURCE_DIR "/src/resources/lang/%1/VexaExportResources.xml")
              .arg(QLatin1String(language));
    ASSERT_TRUE(QFile::exists(processState().resourceFilePath));
    modResources::LoadResources();
}

// Sample data for the mail dialogs, the same in both language runs: only the dialogs' own texts
// change with the language.
const QString kAddresses = u"henrik.dahl@nordic-supply.example anna.berg@dorn-engineering.example"_s;
const QString kMessage = u"Guten Tag Henrik Dahl,\r\nim Anhang finden Sie das Exportpaket.\r\n"_s;

// One row for each dialog and state. open builds the dialog with its data, shows it and has to
// call the check while it is still visible; the tests fail if the check was never called. The
// titles are UTF-8.
struct DialogCase {
    const char* name;
    const char* englishTitle;
    const char* germanTitle;
    std::function<void(test::SeamFixture&, const Check&)> open;
};

// Runs a dialog that its class shows through the dialog runner.
void runQueued(test::SeamFixture& seams, const Check& check, const std::function<void()>& show)
{
    // The function must be queued before show() runs, since the dialog class does not return until
    // its dialog is done. Rejecting after the check is what lets it return. Holding check by
    // reference is enough because the function is used up before show() returns.
    seams.dialogs->queue([&](QDialog& d) {
        check(d);
        d.reject();
    });
    show();
    // Exactly one dialog may have run: none means that nothing was checked, more means that
    // something else opened. The message names the dialogs nobody had queued for.
    EXPECT_EQ(seams.dialogs->ran.size(), 1) << seams.dialogs->unexpected.join(u", "_s).toStdString();
}

// Two kinds of rows. Those that use runQueued show their dialog through the runner and are checked
// from inside it; those that ignore the fixture show a window themselves and call the check
// directly afterwards. A new row needs a name of its own, as the test names are made from it.
const DialogCase kDialogs[] = {
    {"LocationBrowser", "Choose Location", "Speicherort wählen",
        [](test::SeamFixture& s, const Check& check) {
            clsBrowse browse;
            runQueued(s, check, [&] { browse.ShowDialog(0, 0); });
        }},
    {"LocationList", "Predefined Locations", "Vordefinierte Speicherorte",
        [](test::SeamFixture& s, const Check& check) {
            // A long path and a description with an umlaut join the two sample locations, so that
            // the columns are tried with wide data.
            test::LocationServer server(test::LocationServer::shareAndFtp()
                + u"<location type=\"networkSharedDir\" name=\"Deep\"><path>/srv/share/projects/2026/"
                  "conveyor-line-7/supplier-exchange/outgoing/</path><desc>Projekt Förderband 7</desc>"
                  "</location>"_s);
            runQueued(s, check, [] { clsLocation().GetLocations(); });
        }},
    {"MessageDialog", "Package E-mail", "E-Mail mit dem Paket",
        [](test::SeamFixture& s, const Check& check) {
            QString to = kAddresses, subject = u"Exportpaket"_s, size = u"10"_s, message = kMessage;
            // The last argument, false here and true in the next row, chooses between the editable
            // and the view-only form. They are separate rows because each shows different
            // controls.
            runQueued(s, check, [&] { clsMessageDlg().ShowDialog(0, 0, to, subject, size, message, false); });
        }},
    {"MessageDialogViewOnly", "Package E-mail", "E-Mail mit dem Paket",
        [](test::SeamFixture& s, const Check& check) {
            QString to = kAddresses, subject = u"Exportpaket"_s, size = u"10"_s, message = kMessage;
            runQueued(s, check, [&] { clsMessageDlg().ShowDialog(0, 0, to, subject, size, message, true); });
        }},
    {"NotificationDialog", "Notification E-mail", "Benachrichtigung per E-Mail",
        [](test::SeamFixture& s, const Check& check) {
            // link is a path of its own here, next to the texts the message dialog also has. book
            // and canceled are filled by the dialog and not looked at: this row is about its
            // appearance.
            QString to = kAddresses, subject = u"Exportpaket"_s, link = u"/srv/share/incoming/Conveyor.zip"_s,
                    message = kMessage;
            clsXml book;
            bool canceled = false;
            runQueued(s, check, [&] {
                clsNotificationDlg().ShowDialog(0, 0, to, subject, link, message, book, canceled, false);
            });
        }},
    {"RecipientList", "Address Book Recipients", "Empfänger aus dem Adressbuch",
        [](test::SeamFixture& s, const Check& check) {
            // The recipients are written as XML and parsed back, so the viewer gets the nested
            // list in the form XmlToCollection makes. The list has to be closed after the last
            // address and before it is parsed. The kinds "To " and "Cc " carry their trailing
            // blank.
            clsXml xml;
            xml.strXml.clear();
            xml.AddAddress(u"To "_s, u"Henrik Dahl"_s, u"henrik.dahl@nordic-supply.example"_s);
            xml.AddAddress(u"Cc "_s, u"Anna Berg"_s, u"anna.berg@dorn-engineering.example"_s);
            xml.CloseAddressList();
            const NestedList addresses = xml.XmlToCollection(xml.strXml);
            runQueued(s, check, [&] { clsRecipientList().ShowDialog(0, 0, 1, addresses); });
        }},
    {"SizeLimit", "VexaExport - Export completed", "VexaExport - Export abgeschlossen",
        [](test::SeamFixture&, const Check& check) {
            // Shown directly: the form lives on the stack and must stay in scope until the check
            // is done.
            frmDistribution form;
            form.addRecipient(u"henrik.dahl@nordic-supply.example"_s, u"5"_s, QIcon());
            form.addRecipient(u"Dorn Engineering"_s, u"2,5"_s, QIcon());
            form.show();
            check(form);
        }},
    {"TrellisPreferences", "Trellis Connections", "Trellis-Verbindungen",
        [](test::SeamFixture& s, const Check& check) {
            // A fresh folder for each run, passed with its closing slash. It is declared outside
            // the call so that it exists for as long as the dialog is open.
            test::TempDir dir;
            runQueued(s, check, [&] { clsTrellisPrefs(dir.path() + u'/').ShowPrefs(); });
        }},
    {"TrellisLogin", "Trellis Login", "Trellis-Anmeldung",
        [](test::SeamFixture& s, const Check& check) {
            test::TempDir dir;
            runQueued(s, check, [&] { clsTrellisLogin(dir.path() + u'/').ShowLogin(); });
        }},
    {"TrellisMembers", "Trellis Project Members", "Mitglieder des Trellis-Projekts",
        [](test::SeamFixture& s, const Check& check) {
            // The members are given before the list is shown. The first three columns of the row
            // stay empty.
            clsTrellisMembersList list;
            list.SetMembers(
                normalizedTable(TableData::fromRows({{QString(), QString(), QString(), u"Henrik Dahl"_s,
                    u"Nordic Supply AB"_s, u"+46 8 555 0100"_s, u"henrik.dahl@nordic-supply.example"_s}})),
                std::nullopt);
            runQueued(s, check, [&] { list.ShowMembers(true); });
        }},
    {"SelectNames", "Select Names", "Namen auswählen",
        [](test::SeamFixture&, const Check& check) {
            // Two contacts fill the address book; the second argument is left empty.
            frmSelectNames form(mail::AddressBook({{u"Henrik Dahl"_s, u"henrik.dahl@nordic-supply.example"_s},
                                    {u"Anna Berg"_s, u"anna.berg@dorn-engineering.example"_s}}),
                {});
            form.show();
            check(form);
        }},
    {"HostQuery", "Find Business Partner", "Geschäftspartner suchen",
        [](test::SeamFixture&, const Check& check) {
            // The variable is set before the manager is created and, being declared first, is
            // restored only after the manager is gone.
            test::ScopedEnv hostDir{"VEXA_HOST_DIR", test::dataFile(u"query/host"_s)};
            auto manager = CreateObject<velmQuery::IQueryManager>(classname::QueryManager);
            manager->Initialize({}, {}, {}, {}, {}, {}, {});
            manager->ShowDialog(u"PS"_s);
            // ShowDialog has returned with its window still there, so the check can follow here
            // instead of being queued. The cast gets at dialog(), which belongs to the
            // implementing class; were the object of another type it would throw and fail the
            // test.
            QWidget* dialog = dynamic_cast<host::QueryDialogManager&>(*manager).dialog();
            ASSERT_NE(dialog, nullptr);
            check(*dialog);
        }},
};

// The language is the folder name below lang and also the ending of the test name. The row is held
// as a copy.
struct LayoutParam {
    const char* language;
    DialogCase dialog;
};

// gtest finds this by argument lookup and prints "LocationList in de" on a failure. Without it the
// bytes of the structure would be printed.
void PrintTo(const LayoutParam& param, std::ostream* os)
{
    *os << param.dialog.name << " in " << param.language;
}

class DialogLayoutTest : public ::testing::TestWithParam<LayoutParam> {
protected:
    // The seams alone, without the key texts of DialogTest: here the texts must come from the
    // resource file.
    test::SeamFixture m_seams;
};

TEST_P(DialogLayoutTest, TitledInTheLanguageNothingCutOrOverlaidAndOnTheScreen)
{
    // Loaded before the dialog is opened, so that it is built with the texts of this language.
    loadLanguage(GetParam().language);
    // The expectations sit inside the callback. If the dialog never opened none of them would run
    // and the test would pass; this flag turns that into a failure.
    bool checked = false;
    GetParam().dialog.open(m_seams, [&](QWidget& dialog) {
        checked = true;
        // Lets pending show, layout and resize events take effect, so that the geometry measured
        // is the final one.
        QApplication::processEvents();
        // The run at QT_SCALE_FACTOR=2 must really draw at that scale.
        const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
            : 1.0;
        EXPECT_DOUBLE_EQ(dialog.devicePixelRatioF(), scale);
        // The string_view literal makes this a comparison of characters. Comparing two char
        // pointers would compare addresses.
        EXPECT_EQ(dialog.windowTitle(),
            QString::fromUtf8(GetParam().language == "de"sv ? GetParam().dialog.germanTitle
                                                            : GetParam().dialog.englishTitle));
        // Returns one text for each fault and an empty list when there is none, so a single run
        // reports all that is wrong with the dialog.
        const QStringList faults = test::layoutFaults(&dialog);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    });
    EXPECT_TRUE(checked);
}

// Twelve table rows in two languages make 24 parameters. Both suites below take the same list, so
// a dialog added to the table gets the layout and the keyboard tests in each language.
std::vector<LayoutParam> allDialogsInBothLanguages()
{
    std::vector<LayoutParam> params;
    for (const char* language : {"en", "de"})
        for (const DialogCase& dialog : kDialogs)
            params.push_back({language, dialog});
    return params;
}

// Gives names such as "SizeLimit_de". gtest accepts only letters, digits and underscores and wants
// each name once, which binds the names in the table too.
std::string dialogAndLanguage(const ::testing::TestParamInfo<LayoutParam>& row)
{
    return std::string(row.param.dialog.name) + "_" + row.param.language;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogLayoutTest, ::testing::ValuesIn(allDialogsInBothLanguages()), dialogAndLanguage);

// The keyboard and the screen reader: Tab from every control reaches the next and comes
// round, Shift+Tab goes back the same way; every control is named as its caption or its
// label reads.
class DialogAccessTest : public DialogLayoutTest { };

TEST_P(DialogAccessTest, TabReachesEveryControlAndEveryControlIsNamed)
{
    // The names of the controls come from the loaded texts, so the language matters for this test
    // as well.
    loadLanguage(GetParam().language);
    bool checked = false;
    GetParam().dialog.open(m_seams, [&](QWidget& dialog) {
        checked = true;
        // Tab moves the focus only within the active window, so the window is activated and waited
        // for before any key is sent.
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The walk needs a starting point. Where the dialog gives no control the focus by itself,
        // the first tab stop gets it, as if reached by Tab; an empty list is ruled out before
        // front() is used.
        if (!QApplication::focusWidget()) {
            const QList<QWidget*> stops = test::tabStops(&dialog);
            ASSERT_FALSE(stops.isEmpty());
            stops.front()->setFocus(Qt::TabFocusReason);
        }
        // The keyboard walk comes first and the names after it; both report with EXPECT, so faults
        // of either kind show up in one run.
        const QStringList keys = test::tabFaults(&dialog);
        EXPECT_TRUE(keys.isEmpty()) << keys.join(u'\n').toStdString();
        const QStringList names = test::nameFaults(&dialog);
        EXPECT_TRUE(names.isEmpty()) << names.join(u'\n').toStdString();
    });
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(
    Access, DialogAccessTest, ::testing::ValuesIn(allDialogsInBothLanguages()), dialogAndLanguage);

} // namespace

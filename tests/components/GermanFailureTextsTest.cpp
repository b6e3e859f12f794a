// The failures of the spreadsheet, the application server's client and the host files,
// made for real under the German resource file: the user reads the German sentence, not
// the English one the code falls back to.

#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/SiblingComponents.h"
#include "foundation/ProcessState.h"
#include "support/FakeSeams.h"
#include "support/ServerFixture.h"
#include "support/TestUtil.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// The request is well-formed and the same in all spreadsheet cases, so what differs in their
// outcome comes from the configuration or the extension.
const QString kRequest = u"<EXCEL><USER_NAME>jmiller</USER_NAME><PACKAGE_ID>PKG-0815</PACKAGE_ID>"
                         u"<PROJECT_ID>P</PROJECT_ID><SPACE_TYPE>LIST</SPACE_TYPE>"
                         u"<OBJECT_TYPE>ITEM</OBJECT_TYPE><SETUP_NAME>S</SETUP_NAME></EXCEL>"_s;

// The scratch folder of one case. The failing step writes into it and the expected text is built
// from the same paths, so a message that quotes a file can be matched word for word although the
// folder's name is known at run time alone. It must therefore outlive both steps.
struct Place {
    TempDir dir;
    QString config() const { return dir.file(u"VexaExportExcel.xml"_s); }
    // The name has to stay equal to the one spreadsheet() writes, because parseMain gets its input
    // through this path.
    QString exportData() const { return dir.file(u"Formated.xml"_s); }
};

// Turns a thrown VexaError into the text the user would read. A run without an error gives "(no
// error)", which holds none of the German texts, so the case fails with a readable message. An
// exception of another type is not caught here and reaches the test framework.
QString described(const std::function<void()>& failing)
{
    try {
        failing();
    } catch (const VexaError& e) {
        return e.description;
    }
    return u"(no error)"_s;
}

// Writes both input files before the export object runs, so a case has to supply nothing but the
// configuration and, where it matters, the extension. The configuration is written as given,
// broken or not.
QString spreadsheet(Place& p, const QByteArray& config, const QString& extension = u".xls"_s)
{
    p.dir.write(u"VexaExportExcel.xml"_s, config);
    // The data holds one ITEM, the element that the complete configurations ask for, so missing
    // data is not what stops the export.
    p.dir.write(u"Formated.xml"_s, "<Root_Element><ITEM ID=\"1\"/></Root_Element>");
    return described([&] {
        // The call works on a local copy, so the shared constant stays as it is whatever happens
        // to the argument.
        QString request = kRequest;
        CreateObject<VexaExportExcel::iclsExportExcel>(classname::ExportExcel)
            ->parseMain(p.exportData(), p.config(), request, extension);
    });
}

// The component is created and none of its methods is called: the error about its file has to come
// from the creation itself. The file name must be the one that the class looks for in the host
// folder.
QString hostFile(Place& p, const QString& className, const QString& fileName, const QByteArray& content)
{
    // The variable must be set before the creation below, since that is when the host folder is
    // looked up.
    ScopedEnv hostDir("VEXA_HOST_DIR", p.dir.path());
    p.dir.write(fileName, content);
    return described([&] { (void)Registry::instance().create(className); });
}

// An application server that answers every request with a text that is no XML.
QString answeredWithoutXml(quint16& port)
{
    httplib::Server rogue;
    // The reply has the status of success and a plain text body, so the client gets past the
    // transport and fails on the content. The path must match the service call made below.
    rogue.Post("/Export/PackageExists", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("Service is starting, try later", "text/plain");
    });
    // The system picks a free port, so parallel runs do not collide. Binding comes before the
    // thread starts, which makes the number known here; the caller needs it because the message
    // quotes it.
    port = static_cast<quint16>(rogue.bind_to_any_port("127.0.0.1"));
    std::thread thread([&] { rogue.listen_after_bind(); });
    // The listening loop starts on the other thread. Waiting until it runs makes sure that the
    // request finds a server and that stop() below has a running loop to end.
    while (!rogue.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ScopedHostConnection host(u"127.0.0.1"_s, port);
    QString user = u"alice"_s;
    // Because described() catches the VexaError, control goes on to stop() and join(). Leaving the
    // function with the thread still joinable would end the whole process.
    const QString text = described(
        [&] { CreateObject<VexaExportXml::IclsMain>(classname::ExportXml)->IPackageExists(u"P"_s, user); });
    // The order matters: listen_after_bind() returns once the server is stopped, so joining first
    // would wait for ever.
    rogue.stop();
    thread.join();
    return text;
}

// One row of the table. The failure and the expected text are functions and not plain strings
// because paths and the port exist only once the case runs. The first function may leave something
// in the Place for the second to read.
struct GermanCase {
    const char* name;
    // Makes the failure and returns what the user is told.
    std::function<QString(Place&)> fail;
    // The German text it holds.
    std::function<QString(const Place&)> german;
    // A piece of the English text that must not be there.
    QString english;
};

// GoogleTest finds this function through the namespace of the type, so it must stay beside
// GermanCase. Failed cases are then reported by name and not as raw bytes.
void PrintTo(const GermanCase& c, std::ostream* os)
{
    *os << c.name;
}

// The member seams is built with the fixture, thus before SetUp(), and is destroyed after
// TearDown(), so it is in place during both resets.
class GermanFailureTextsTest : public ::testing::TestWithParam<GermanCase> {
protected:
    void SetUp() override
    {
        // The reset must come before the loading of the German texts, so that they go into a fresh
        // state.
        resetProcessState();
        test::loadSourceTexts(u"de"_s);
        // Checks one known entry first. If the German resource is not in force, the case stops
        // here and does not report a misleading difference in a long sentence.
        ASSERT_EQ(resText(u"BTN_CLOSE"_s), u"Schließen"_s);
    }
    void TearDown() override { resetProcessState(); }

    SeamFixture seams;
};

TEST_P(GermanFailureTextsTest, TheUserIsToldInGerman)
{
    const GermanCase& c = GetParam();
    Place place;
    // The failure has to run before the expected text is built: the case of the answer without XML
    // stores its port in the folder, and the expected sentence reads it from there.
    const QString told = c.fail(place);
    const QString german = c.german(place);
    // A search and not a comparison, because some messages go on with the parser's own detail
    // after the colon, and others are wrapped in an outer sentence.
    EXPECT_TRUE(told.contains(german)) << told.toStdString() << "\nexpected: " << german.toStdString();
    // Catches a message that mixes both languages, for example a German frame around an English
    // reason, which the check above would let pass.
    EXPECT_FALSE(told.contains(c.english)) << told.toStdString();
}

// A complete column for the cases whose fault lies elsewhere, in the sheet name or the extension,
// so that the column check does not answer first.
const QByteArray kColumn = "<Column title=\"N\" attribute=\"ID\"/>";

// The row names become part of the test names, so they must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, GermanFailureTextsTest,
    ::testing::Values(
        GermanCase{"SpreadsheetConfigurationWithAnUnknownElement",
            [](Place& p) {
                // The XML is well-formed; the misspelt <Colum> is what has to be refused, and the
                // message must name it together with its parent.
                return spreadsheet(p,
                    "<VexaExportExcel><Sheet name=\"S\" element=\"ITEM\"><Colum/></Sheet></VexaExportExcel>");
            },
            [](const Place& p) {
                return u"Die Tabellenkonfiguration \"%1\" enthält in <Sheet> das unbekannte Element <Colum> "
                       "(erwartet: Column)."_s.arg(p.config());
            },
            u"holds the unknown element"_s},
        GermanCase{"SpreadsheetConfigurationNotWellFormed",
            [](Place& p) { return spreadsheet(p, "<VexaExportExcel><Sheet>"); },
            [](const Place& p) {
                // The expected text ends at the colon, since the parser's detail follows there.
                return u"Die Tabellenkonfiguration \"%1\" ist kein wohlgeformtes XML: "_s.arg(p.config());
            },
            u"is not well-formed"_s},
        GermanCase{"SpreadsheetColumnWithoutAttribute",
            [](Place& p) {
                return spreadsheet(p,
                    "<VexaExportExcel><Sheet name=\"S\" element=\"ITEM\"><Column title=\"N\"/></Sheet>"
                    "</VexaExportExcel>");
            },
            [](const Place& p) {
                return u"In der Tabellenkonfiguration \"%1\" fehlt einem <Column> das Attribut \"attribute\"."_s
                    .arg(p.config());
            },
            u"lacks the attribute"_s},
        GermanCase{"SpreadsheetSheetNameAWorkbookRefuses",
            [](Place& p) {
                // A slash is among the characters that a workbook does not allow in sheet names.
                return spreadsheet(p,
                    "<VexaExportExcel><Sheet name=\"Parts/Docs\" element=\"ITEM\">" + kColumn
                        + "</Sheet></VexaExportExcel>");
            },
            [](const Place& p) {
                return u"Die Tabellenkonfiguration \"%1\" nennt ein Blatt \"Parts/Docs\", das eine "
                       u"Arbeitsmappe "
                       "nicht aufnehmen kann: "_s.arg(p.config());
            },
            u"that a workbook cannot hold"_s},
        GermanCase{"SpreadsheetOfAnotherExtension",
            [](Place& p) {
                return spreadsheet(p,
                    "<VexaExportExcel><Sheet name=\"S\" element=\"ITEM\">" + kColumn
                        + "</Sheet></VexaExportExcel>",
                    u".csv"_s);
            },
            [](const Place&) {
                return u"Die Tabellenendung \".csv\" wird nicht unterstützt; die Arbeitsmappe wird als "
                       u"\".xlsx\" "
                       "geschrieben."_s;
            },
            u"is not supported"_s},
        GermanCase{"NoApplicationServerNamed",
            [](Place&) {
                // An empty name and port 0 stand for a host without a server entry; no server is
                // started for this case.
                ScopedHostConnection host(QString(), 0);
                QString user = u"alice"_s;
                return described([&] {
                    CreateObject<VexaExportXml::IclsMain>(classname::ExportXml)->IPackageExists(u"P"_s, user);
                });
            },
            [](const Place&) {
                return u"Der Exportdienst hat auf PackageExists keine Antwort gegeben: Der Host nennt keinen "
                       "Anwendungsserver (ServerName und PortNumber)."_s;
            },
            u"names no application server"_s},
        GermanCase{"ApplicationServerAnswersWithoutXml",
            [](Place& p) {
                quint16 port = 0;
                const QString text = answeredWithoutXml(port);
                p.dir.write(u"port"_s, QByteArray::number(port));
                return text;
            },
            [](const Place& p) {
                // Two sentences are checked in one: the outer one of the export service and the
                // inner one with the reason. Both have to be German.
                return u"Der Exportdienst hat auf PackageExists keine Antwort gegeben: Der Anwendungsserver "
                       "127.0.0.1:%1 hat auf PackageExists ohne XML geantwortet: Die Antwort ist kein "
                       "wohlgeformtes XML: "_s.arg(QString::fromLatin1(readAll(p.dir.file(u"port"_s))));
            },
            u"with no XML"_s},
        GermanCase{"HostMetadataWithoutTheObjectType",
            [](Place&) {
                ScopedEnv hostDir("VEXA_HOST_DIR", dataFile(u"components/host"_s));
                return described([] {
                    (void)CreateObject<velmmetadata2::IMetaData>(classname::MetaData)
                        ->GetTovakField(u"VENDORS"_s, u"FIRM_ID"_s, true);
                });
            },
            [](const Place&) { return u"kennen keinen Objekttyp \"VENDORS\"."_s; },
            u"knows no object type"_s},
        GermanCase{"HostQueryWithoutACondition",
            [](Place&) {
                ScopedEnv hostDir("VEXA_HOST_DIR", dataFile(u"query/host/"_s));
                return described([] {
                    auto manager = CreateObject<velmQuery::IQueryManager>(classname::QueryManager);
                    manager->Initialize({}, {}, {}, {}, {}, {}, {});
                    // Setting the object type adds no condition, so the query is still without one
                    // when it runs.
                    manager->QueryDefinition().Condition().SetObjectType(u"USERS"_s);
                    manager->RunQuery();
                });
            },
            [](const Place&) {
                return u"Die Host-Abfrage hat keine Bedingung: Fügen Sie eine hinzu, bevor Sie sie ausführen."_s;
            },
            u"has no condition"_s},
        GermanCase{"HostFileNotWellFormed",
            [](Place& p) {
                // The closing tag lacks its last letter and so does not match the opening one,
                // which makes the file ill-formed.
                return hostFile(p, classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
                    "<ActiveWorkspace>\n  <SpaceType>LIST</SpaceTyp>\n</ActiveWorkspace>");
            },
            [](const Place& p) {
                // The sentence about the failed creation comes first and holds the class name,
                // then the reason with the path. The English piece to be absent is " It " with its
                // blanks, so it cannot match inside a German word.
                return u"Objekterstellung durch ActiveX-Komponente nicht möglich: %1: Die Host-Datei „%2“ "
                       u"kann "
                       "nicht verwendet werden. Sie ist kein wohlgeformtes XML: "_s.arg(
                           classname::ActiveWorkspace, p.dir.file(u"ActiveWorkspace.xml"_s));
            },
            u" It "_s},
        GermanCase{"HostFileWithARootOfAnotherName",
            [](Place& p) {
                // This file is well-formed, so it gets past the parser and is refused for its root
                // name.
                return hostFile(p, classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s, "<Workspace/>");
            },
            [](const Place& p) {
                return u"Die Host-Datei „%1“ kann nicht verwendet werden. Sie hat das Wurzelelement "
                       u"<Workspace>; "
                       "erwartet wird <ActiveWorkspace>."_s.arg(p.dir.file(u"ActiveWorkspace.xml"_s));
            },
            u"where <"_s},
        GermanCase{"HostConnectionWithoutUser",
            [](Place& p) {
                // The user element is present but empty, which must count as no user at all; the
                // project is filled in, so the complaint can only concern the user.
                return hostFile(p, classname::Connect, u"Connection.xml"_s,
                    "<Connection><ConnectionDetails><UserName/><Project>P</Project></ConnectionDetails>"
                    "</Connection>");
            },
            [](const Place& p) {
                return u"Die Host-Datei „%1“ kann nicht verwendet werden. Sie nennt in "
                       "<Connection/ConnectionDetails/UserName> keinen Benutzer."_s.arg(
                           p.dir.file(u"Connection.xml"_s));
            },
            u"names no user"_s}),
    [](const ::testing::TestParamInfo<GermanCase>& row) { return std::string(row.param.name); });

} // namespace

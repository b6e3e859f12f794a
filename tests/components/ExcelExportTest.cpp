/*
 * Runs the spreadsheet component and checks the .xlsx it writes by unpacking the zip and comparing
 * cells by reference. parseMain takes an export, a configuration and a request, and puts the
 * workbook beside the export; readWorkbook turns it into sheet names and cell maps. One fixture
 * feeds prepared files and covers layout, omitted sheets and errors. The other builds its export
 * on the test server, with link criteria passed along, and uses the default configuration. There
 * the export has to be made and downloaded before the workbook can be.
 */
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/SiblingComponents.h"
#include "components/TransferComponents.h"
#include "foundation/modGlobal.h"
#include "support/FakeSeams.h"
#include "support/ServerFixture.h"
#include "support/TestUtil.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <optional>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

const QString kRequest = u"<EXCEL><USER_NAME>jmiller</USER_NAME><PACKAGE_ID>PKG-0815</PACKAGE_ID>"
                         u"<PROJECT_ID>CONVEYOR-2027</PROJECT_ID><SPACE_TYPE>LIST</SPACE_TYPE>"
                         u"<OBJECT_TYPE>ITEM</OBJECT_TYPE><SETUP_NAME>Customer release</SETUP_NAME>"
                         u"<EXPORTED_LINKS></EXPORTED_LINKS></EXCEL>"_s;

// Puts the package name in without XML escaping, so a name such as Bolts & Nuts <M8> gives a
// request that is not well-formed XML.
QString request(const QString& package)
{
    QString r = kRequest;
    return r.replace(u"PKG-0815"_s, package);
}

// The workbook as a reader sees it: sheet names in order and each sheet's cells by
// reference ("B3"), read from the package parts themselves.
struct Workbook {
    // cells[i] belongs to sheets[i]. readWorkbook adds one of each per sheet, even when a part
    // cannot be read.
    QStringList sheets;
    std::vector<QMap<QString, QString>> cells;
};

// Gives the unpacked bytes, or nullopt when the entry is absent, cannot be opened or comes out
// shorter than its recorded size.
std::optional<QByteArray> zipEntry(zip_t* archive, const char* name)
{
    zip_stat_t st;
    if (zip_stat(archive, name, 0, &st) != 0)
        return std::nullopt;
    zip_file_t* file = zip_fopen(archive, name, 0);
    if (!file)
        return std::nullopt;
    QByteArray data(static_cast<qsizetype>(st.size), '\0');
    // Returns the number of bytes read or -1, so the one comparison below covers a failed and a
    // short read. The file is closed first so that each path after the open releases it.
    const zip_int64_t n = zip_fread(file, data.data(), st.size);
    zip_fclose(file);
    if (n != static_cast<zip_int64_t>(st.size))
        return std::nullopt;
    return data;
}

// Reports problems with ADD_FAILURE, since the ASSERT macros need a void function, and returns
// what it has read so far; a caller that indexes cells should check sheets first.
Workbook readWorkbook(const QString& path)
{
    Workbook wb;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        ADD_FAILURE() << "not a zip package: " << path.toStdString();
        return wb;
    }
    QStringList shared;
    if (const auto sst = zipEntry(archive, "xl/sharedStrings.xml")) {
        pugi::xml_document doc;
        doc.load_buffer(sst->constData(), static_cast<size_t>(sst->size()));
        // Each si adds one entry, even an empty one, because cells refer to strings by position.
        for (pugi::xml_node si : doc.document_element().children("si"))
            shared << QString::fromUtf8(si.child("t").text().get());
    }
    const auto book = zipEntry(archive, "xl/workbook.xml");
    pugi::xml_document bookDoc;
    if (!book || !bookDoc.load_buffer(book->constData(), static_cast<size_t>(book->size()))) {
        ADD_FAILURE() << "no xl/workbook.xml";
        zip_close(archive);
        return wb;
    }
    for (pugi::xml_node sheet : bookDoc.document_element().child("sheets").children("sheet")) {
        wb.sheets << QString::fromUtf8(sheet.attribute("name").value());
        // The name is already appended, so size() is the sheet's number from 1: the first gives
        // xl/worksheets/sheet1.xml. This relies on parts numbered in workbook order, as the
        // relationships part is not read.
        const QByteArray part = "xl/worksheets/sheet" + QByteArray::number(wb.sheets.size()) + ".xml";
        QMap<QString, QString> cells;
        const auto xml = zipEntry(archive, part.constData());
        pugi::xml_document sheetDoc;
        // Does not leave the loop: the empty map is still stored, which keeps cells aligned with
        // sheets.
        if (!xml || !sheetDoc.load_buffer(xml->constData(), static_cast<size_t>(xml->size())))
            ADD_FAILURE() << "unreadable " << part.constData();
        for (pugi::xpath_node c : sheetDoc.select_nodes("//sheetData/row/c")) {
            const QString type = QString::fromUtf8(c.node().attribute("t").value());
            QString value;
            // Text is held in the cell itself (inlineStr) or as an index into the shared table
            // (s). Other types are wrapped, so a numeric 2 reads as "(not text: 2)" and fails
            // against an expected "2"; this is how the tests insist on text cells.
            if (type == u"inlineStr"_s)
                value = QString::fromUtf8(c.node().child("is").child("t").text().get());
            else if (type == u"s"_s)
                value = shared.value(c.node().child("v").text().as_int());
            else
                value = u"(not text: "_s + QString::fromUtf8(c.node().child("v").text().get()) + u")"_s;
            cells.insert(QString::fromUtf8(c.node().attribute("r").value()), value);
        }
        wb.cells.push_back(cells);
    }
    zip_close(archive);
    return wb;
}

class ExcelExportTest : public ::testing::Test {
public:
    // A package folder as the package build leaves it: the formatted export written as
    // the program writes it (UTF-16), the configuration in the export directory.
    void SetUp() override
    {
        // The data file is read as UTF-8; WriteTextFile then stores it in the encoding the program
        // uses, so the parser meets the same kind of file as in a real package.
        const QString text
            = QString::fromUtf8(test::readAll(test::dataFile(u"components/excel/Formated.xml"_s)));
        ASSERT_FALSE(text.isEmpty());
        formatted = package.file(u"Formated.xml"_s);
        modGlobal::WriteTextFile(text, formatted);
        config = exportDir.write(u"VexaExportExcel.xml"_s,
            test::readAll(test::dataFile(u"components/excel/VexaExportExcel.xml"_s)));
    }

    // Works on its own copy of the request and a new component per call. An empty configPath
    // selects the fixture's configuration.
    void parse(QString req, const QString& extension = u".xls"_s, const QString& configPath = {})
    {
        auto excel = CreateObject<VexaExportExcel::iclsExportExcel>(classname::ExportExcel);
        excel->parseMain(formatted, configPath.isEmpty() ? config : configPath, req, extension);
    }

    // Includes hidden files, so a leftover temporary file would show up, and sorts by name to
    // allow a plain list comparison.
    QStringList packageFiles() const
    {
        return QDir(package.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    test::TempDir package;
    test::TempDir exportDir;
    QString formatted;
    QString config;
};

} // namespace

TEST_F(ExcelExportTest, WritesConfiguredSheetsWithHeaderTitlesAndTheValuesAsText)
{
    parse(kRequest);

    // The extension passed is .xls, yet the file written is an .xlsx.
    EXPECT_EQ(packageFiles(), (QStringList{u"Formated.xml"_s, u"PKG-0815.xlsx"_s}));
    const Workbook wb = readWorkbook(package.file(u"PKG-0815.xlsx"_s));
    // "Folders" has no rows and may be omitted; "All items" lists the shared gearbox once.
    ASSERT_EQ(wb.sheets, (QStringList{u"Top items"_s, u"Part list"_s, u"All items"_s}));

    // The layout follows from the header: four rows, a blank row 5, titles in row 6 and data from
    // row 7. Each sheet repeats the header, so the expected maps start as copies of it.
    const QMap<QString, QString> header{{u"A1"_s, u"Exported by"_s}, {u"B1"_s, u"jmiller"_s},
        {u"A2"_s, u"Package"_s}, {u"B2"_s, u"PKG-0815"_s}, {u"A3"_s, u"Project"_s},
        {u"B3"_s, u"CONVEYOR-2027"_s}, {u"A4"_s, u"Setup"_s}, {u"B4"_s, u"Customer release"_s}};

    QMap<QString, QString> items = header;
    items.insert({{u"A6"_s, u"Number"_s}, {u"B6"_s, u"Name"_s}, {u"C6"_s, u"Note"_s},
        {u"D6"_s, u"Effective from"_s}, {u"E6"_s, u"Weight (kg)"_s}, {u"A7"_s, u"ASM-1000"_s},
        {u"B7"_s, u"Conveyor Drive Assembly"_s}, {u"D7"_s, u"07.03.2005"_s}, {u"E7"_s, u"1.234,5"_s}});
    // Comparing whole maps also rejects extra cells: C7 is not listed, so an item without a note
    // must leave no cell there.
    EXPECT_EQ(wb.cells[0], items);

    QMap<QString, QString> parts = header;
    parts.insert({{u"A6"_s, u"Assembly"_s}, {u"B6"_s, u"Pos."_s}, {u"C6"_s, u"Component"_s},
        {u"D6"_s, u"Component name"_s}, {u"E6"_s, u"Qty"_s}, {u"A7"_s, u"ASM-1000"_s}, {u"B7"_s, u"10"_s},
        {u"C7"_s, u"GB-4410"_s}, {u"D7"_s, u"Gearbox & Flange"_s}, {u"E7"_s, u"2"_s},
        {u"A8"_s, u"ASM-1000"_s}, {u"B8"_s, u"20"_s}, {u"C8"_s, u"SH-0007"_s},
        {u"D8"_s, u"Output Shaft – Ø 40"_s}, {u"E8"_s, u"0,5"_s}, {u"A9"_s, u"ASM-1000"_s},
        {u"B9"_s, u"30"_s}, {u"C9"_s, u"GB-4410"_s}, {u"D9"_s, u"Gearbox & Flange"_s}, {u"E9"_s, u"1"_s}});
    // One row per link, so GB-4410 appears at positions 10 and 30; quantities stay in their
    // decimal-comma form, as in 0,5.
    EXPECT_EQ(wb.cells[1], parts);

    QMap<QString, QString> all = header;
    all.insert({{u"A6"_s, u"Number"_s}, {u"B6"_s, u"Weight (kg)"_s}, {u"A7"_s, u"ASM-1000"_s},
        {u"B7"_s, u"1.234,5"_s}, {u"A8"_s, u"GB-4410"_s}, {u"B8"_s, u"18,25"_s}, {u"A9"_s, u"SH-0007"_s}});
    EXPECT_EQ(wb.cells[2], all);
}

TEST_F(ExcelExportTest, AnUnescapedPackageNameInTheRequestStillNamesTheWorkbook)
{
    QString req = request(u"Bolts & Nuts <M8>"_s);
    const QString before = req;
    auto excel = CreateObject<VexaExportExcel::iclsExportExcel>(classname::ExportExcel);
    // Called directly rather than through parse, which would hand over a copy and hide a change to
    // req.
    excel->parseMain(formatted, config, req, u".xls"_s);

    EXPECT_EQ(req, before);
    const QString workbook = package.file(u"Bolts & Nuts <M8>.xlsx"_s);
    ASSERT_TRUE(QFile::exists(workbook)) << packageFiles().join(u' ').toStdString();
    EXPECT_EQ(readWorkbook(workbook).cells[0].value(u"B2"_s), u"Bolts & Nuts <M8>"_s);
}

TEST_F(ExcelExportTest, AWorkbookWhoseSheetsAreAllOmittedKeepsTheFirstWithItsHeader)
{
    exportDir.write(u"VexaExportExcel.xml"_s,
        "<VexaExportExcel><Header><Field request=\"PACKAGE_ID\" title=\"Package\"/></Header>"
        "<Sheet name=\"Folders\" element=\"FOLDER\" omitWhenEmpty=\"true\"><Column title=\"Folder\" "
        "attribute=\"FOLDER.NUMBER\"/></Sheet><Sheet name=\"Docs\" element=\"DOCS\" omitWhenEmpty=\"true\">"
        "<Column title=\"Document\" attribute=\"DOC.DOC_ID\"/></Sheet></VexaExportExcel>");
    parse(kRequest);
    const Workbook wb = readWorkbook(package.file(u"PKG-0815.xlsx"_s));
    ASSERT_EQ(wb.sheets, QStringList{u"Folders"_s});
    // With one header field the blank row is 2 and the titles move to row 3; the title row is the
    // header count plus two.
    EXPECT_EQ(wb.cells[0],
        (QMap<QString, QString>{{u"A1"_s, u"Package"_s}, {u"B1"_s, u"PKG-0815"_s}, {u"A3"_s, u"Folder"_s}}));
}

TEST_F(ExcelExportTest, AnEarlierWorkbookOfThePackageIsReplaced)
{
    const QString workbook = package.write(u"PKG-0815.xlsx"_s, "an old file");
    parse(kRequest, u".XLSX"_s);
    EXPECT_EQ(readWorkbook(workbook).sheets.size(), 3);
    EXPECT_EQ(packageFiles(), (QStringList{u"Formated.xml"_s, u"PKG-0815.xlsx"_s}));
}

TEST_F(ExcelExportTest, BadInputRaisesAClearErrorAndLeavesNoWorkbook)
{
    // One way to spoil the input: prepare damages a file or does nothing, and mentions is a piece
    // of text the error has to contain.
    struct Case {
        const char* name;
        std::function<void(ExcelExportTest&)> prepare;
        QString request;
        QString extension;
        QString mentions;
    };
    // Returns a closure that owns a copy of xml, because the byte arrays built in the table are
    // gone by the time prepare runs.
    auto writeConfig = [](const QByteArray& xml) {
        return [xml](ExcelExportTest& t) { t.exportDir.write(u"VexaExportExcel.xml"_s, xml); };
    };
    auto writeExport = [](const QByteArray& xml) {
        return [xml](ExcelExportTest& t) { t.package.write(u"Formated.xml"_s, xml); };
    };
    const auto none = [](ExcelExportTest&) {};
    const QByteArray sheet
        = "<Sheet name=\"S\" element=\"ITEM\"><Column title=\"N\" attribute=\"ITEM.ID\"/></Sheet>";
    const Case cases[] = {
        {"export missing", [](ExcelExportTest& t) { QFile::remove(t.formatted); }, kRequest, u".xls"_s,
            u"does not exist"_s},
        {"export not XML", writeExport("<Root_Element><ITEM></Root_Element>"), kRequest, u".xls"_s,
            u"is not well-formed XML"_s},
        {"export without Root_Element", writeExport("<Export><ITEM/></Export>"), kRequest, u".xls"_s,
            u"holds no <Root_Element>"_s},
        {"configuration missing", [](ExcelExportTest& t) { QFile::remove(t.config); }, kRequest, u".xls"_s,
            u"spreadsheet configuration"_s},
        {"configuration wrong root", writeConfig("<Excel>" + sheet + "</Excel>"), kRequest, u".xls"_s,
            u"root element <Excel>"_s},
        {"configuration without sheets", writeConfig("<VexaExportExcel><Header/></VexaExportExcel>"),
            kRequest, u".xls"_s, u"defines no <Sheet>"_s},
        {"misspelt column",
            writeConfig("<VexaExportExcel><Sheet name=\"S\" element=\"ITEM\"><Colum title=\"N\" "
                        "attribute=\"ITEM.ID\"/></Sheet></VexaExportExcel>"),
            kRequest, u".xls"_s, u"unknown element <Colum>"_s},
        {"column without attribute",
            writeConfig("<VexaExportExcel><Sheet name=\"S\" element=\"ITEM\"><Column "
                        "title=\"N\"/></Sheet></VexaExportExcel>"),
            kRequest, u".xls"_s, u"lacks the attribute \"attribute\""_s},
        {"unknown column source",
            writeConfig("<VexaExportExcel><Sheet name=\"S\" element=\"ITEM\"><Column "
                        "title=\"N\" attribute=\"A\" of=\"sibling\"/></Sheet></VexaExportExcel>"),
            kRequest, u".xls"_s, u"source \"sibling\""_s},
        {"omitWhenEmpty not a flag",
            writeConfig("<VexaExportExcel><Sheet name=\"S\" element=\"I\" "
                        "omitWhenEmpty=\"yes\"><Column title=\"N\" attribute=\"A\"/>"
                        "</Sheet></VexaExportExcel>"),
            kRequest, u".xls"_s, u"omitWhenEmpty=\"yes\""_s},
        {"unknown request value",
            writeConfig("<VexaExportExcel><Header><Field request=\"PASSWORD\" title=\"P\"/>"
                        "</Header>"
                + sheet + "</VexaExportExcel>"),
            kRequest, u".xls"_s, u"request value \"PASSWORD\""_s},
        {"sheet name a workbook refuses",
            writeConfig("<VexaExportExcel><Sheet name=\"Parts/Docs\" element=\"I\">"
                        "<Column title=\"N\" attribute=\"A\"/></Sheet></VexaExportExcel>"),
            kRequest, u".xls"_s, u"sheet \"Parts/Docs\""_s},
        {"same sheet twice", writeConfig("<VexaExportExcel>" + sheet + sheet + "</VexaExportExcel>"),
            kRequest, u".xls"_s, u"sheet \"S\""_s},
        {"request not a request", none, u"PKG-0815"_s, u".xls"_s, u"not an <EXCEL> request"_s},
        {"request without package", none, u"<EXCEL><USER_NAME>jmiller</USER_NAME></EXCEL>"_s, u".xls"_s,
            u"names no package"_s},
        {"package name with a folder", none, request(u"../PKG"_s), u".xls"_s, u"cannot name a file"_s},
        {"other extension", none, kRequest, u".csv"_s, u"\".csv\" is not supported"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the export and configuration again, undoing the previous case; it must come
        // before prepare, whose damage it would otherwise repair.
        SetUp();
        c.prepare(*this);
        try {
            parse(c.request, c.extension);
            // Not FAIL, which would return and skip the remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const VexaError& e) {
            EXPECT_TRUE(e.description.contains(c.mentions)) << e.description.toStdString();
        }
        // A loop instead of a list comparison, because the first case removes the export and
        // leaves the folder empty.
        for (const QString& f : packageFiles())
            EXPECT_EQ(f, u"Formated.xml"_s);
        // packageFiles() looks at the package folder alone; a name of ../PKG would put the
        // workbook one level up.
        EXPECT_FALSE(QFile::exists(package.file(u"../PKG.xlsx"_s)));
    }
}

TEST_F(ExcelExportTest, TheErrorNamesTheFileAtFault)
{
    package.write(u"Formated.xml"_s, "<Root_Element>");
    try {
        parse(kRequest);
        FAIL() << "no error";
    } catch (const VexaError& e) {
        EXPECT_TRUE(e.description.contains(formatted)) << e.description.toStdString();
    }
    // The export is still broken here, so an error naming the configuration also shows that the
    // configuration is judged first.
    exportDir.write(u"VexaExportExcel.xml"_s, "<VexaExportExcel/>");
    try {
        parse(kRequest);
        FAIL() << "no error";
    } catch (const VexaError& e) {
        EXPECT_TRUE(e.description.contains(config)) << e.description.toStdString();
    }
}

namespace {

// Builds a list of one record: ("Format", "xls", "True") gives an entry with Format = xls and
// Value = True. add takes the value first and the key second.
KeyedList oneEntry(const QString& key, const QString& name, const QString& value)
{
    KeyedList e;
    e.add(name, key);
    e.add(value, u"Value"_s);
    KeyedList list;
    list.add(e);
    return list;
}

// Column `column` of the rows below the title row 6 (after the four header rows and a
// blank one), top to bottom.
QStringList column(const QMap<QString, QString>& cells, const QString& column)
{
    QStringList values;
    // Goes on while either this column or column A has a cell, so a gap yields an empty string
    // instead of ending the list. In the "All items" sheet above, column B would give 1.234,5 and
    // 18,25, then an empty string for row 9.
    for (int row = 7;
         cells.contains(column + QString::number(row)) || cells.contains(u"A"_s + QString::number(row));
         ++row)
        values << cells.value(column + QString::number(row));
    return values;
}

// The road of the spreadsheet: link criteria chosen in the host's dialog, an export made
// by the reference server, and the workbook the installed default configuration makes of
// it.
class ExcelServerExportTest : public ::testing::Test {
protected:
    // Makes the export on the server, downloads it into package and converts it there. Each step
    // uses the result of the one before: folder locates the download, and the workbook lands
    // beside the downloaded file. The EXPECT checks do not stop the run, so a failed step can show
    // again in later ones.
    Workbook exportWorkbook(const QString& criteria)
    {
        auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        QString folder;
        main->IGetExportRequest({}, u"Line 7"_s, u"Full release"_s, u"LIST"_s, u"ITEM"_s, {},
            TableData::fromRows({{u"ITEM_ID"_s, u"NAME"_s}, {u"ASM-1000"_s, u"Drive &amp; Frame"_s}}),
            oneEntry(u"Format"_s, u"xls"_s, u"True"_s), criteria, oneEntry(u"FileType"_s, u"*"_s, u"True"_s),
            folder);
        EXPECT_FALSE(folder.isEmpty());

        auto adapter = CreateObject<DornHttpAdapter>(classname::HttpAdapter);
        // Starts at a value other than 0, so a call that never sets it cannot pass the check
        // below.
        qint32 status = -1;
        QString error;
        QString third;
        const QString exportXml = package.file(u"Export.xml"_s);
        adapter->DownloadFile(server.host(), server.port(), u"/FileTransfer/file_transfer"_s,
            folder + u"/Export.xml"_s, exportXml, true, status, error, third);
        EXPECT_EQ(status, 0) << error.toStdString();

        QString req = request(u"Line 7"_s);
        CreateObject<VexaExportExcel::iclsExportExcel>(classname::ExportExcel)
            ->parseMain(exportXml,
                QStringLiteral(VEXA_SOURCE_DIR "/src/resources/defaults/VexaExportExcel.xml"), req,
                u".xls"_s);
        return readWorkbook(package.file(u"Line 7.xlsx"_s));
    }

    test::SeamFixture seams;
    test::ServerFixture server;
    test::ScopedEnv hostDir{"VEXA_HOST_DIR", test::dataFile(u"components/host"_s)};
    test::TempDir package;
};

} // namespace

TEST_F(ExcelServerExportTest, TheDefaultConfigurationTurnsAServerExportIntoSheets)
{
    const Workbook wb = exportWorkbook({});
    // An item export has no folders: those sheets are left out.
    ASSERT_EQ(wb.sheets,
        (QStringList{u"Items"_s, u"Part list"_s, u"Documents"_s, u"Item documents"_s, u"Datasets"_s}));
    EXPECT_EQ(wb.cells[0].value(u"B1"_s), u"jmiller"_s);

    const QStringList items = column(wb.cells[0], u"A"_s);
    EXPECT_EQ(items.value(0), u"ASM-1000"_s);
    EXPECT_TRUE(items.contains(u"ASM-1100"_s)) << items.join(u' ').toStdString();
    EXPECT_EQ(items.count(u"PRT-1110"_s), 1) << items.join(u' ').toStdString(); // a shared part, listed once

    // Part list rows: the assembly from the link's parent, the component from its child.
    EXPECT_EQ(column(wb.cells[1], u"A"_s).value(0), u"ASM-1000"_s);
    EXPECT_EQ(column(wb.cells[1], u"C"_s).value(0), u"ASM-1100"_s);
    EXPECT_FALSE(column(wb.cells[1], u"F"_s).value(0).isEmpty());

    EXPECT_TRUE(column(wb.cells[4], u"B"_s).contains(u"drive.stp"_s));
    // column() for B also runs on through rows where just A is filled, so the sizes differ when a
    // row has a value in B but none in A.
    EXPECT_EQ(column(wb.cells[4], u"B"_s).size(), column(wb.cells[4], u"A"_s).size());
}

TEST_F(ExcelServerExportTest, ALinkUncheckedInTheCriteriaDialogIsNotExported)
{
    auto criteria = CreateObject<velmbomcriteria::clsBomCriteria>(classname::BomCriteria);
    ASSERT_TRUE(criteria->InitControl(u"VEXA_EXPORT_LINKS"_s, u"ITEM"_s));
    seams.dialogs->queue([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QCheckBox*>(u"chkPARTLIST"_s), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"cmdOk"_s), Qt::LeftButton);
    });
    criteria->Show();

    ASSERT_TRUE(criteria->requestXml().contains(u"<Link name=\"PARTLIST\" follow=\"False\"/>"_s))
        << criteria->requestXml().toStdString();
    const Workbook wb = exportWorkbook(criteria->requestXml());
    ASSERT_EQ(wb.sheets, (QStringList{u"Items"_s, u"Documents"_s, u"Item documents"_s, u"Datasets"_s}));
    // The other items are reached through part list links, so just the top assembly remains.
    EXPECT_EQ(column(wb.cells[0], u"A"_s), QStringList{u"ASM-1000"_s});
    // Without the part list sheet, "Item documents" moves from index 3 to 2. Its one row shows
    // that document links are still followed.
    EXPECT_EQ(column(wb.cells[2], u"B"_s), QStringList{u"DOC-1000"_s});
}

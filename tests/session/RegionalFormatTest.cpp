/*
 * Checks how numbers and dates of an export are rewritten in the forms of the user's locale. One
 * table goes straight through modRegional::FormatRegionalNumber; the other tests give
 * clsExport::SetRegionalFormat a source file and read the written target back with XPath queries.
 * Which attributes change depends on a UI definition file that the fixture writes into the client
 * folder named by an environment variable. The locale is Qt's process-wide default, so it is set
 * through a guard that puts the old one back, and message boxes are captured so that reports can
 * be counted.
 */
#include "foundation/modRegional.h"
#include "session/ui/clsExport.h"
#include "support/SessionFixture.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// The tests compare against this value to choose the expected column, so a locale added to a loop
// needs its own column as well.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Restores the default locale whatever the test set.
class LocaleGuard {
public:
    // The body runs after m_old has been initialised, so the previous default is already saved
    // when the new one is set.
    explicit LocaleGuard(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(m_old); }

private:
    // A default-constructed QLocale is a copy of the default in force at that moment. Being a
    // member, it is built before the constructor body changes that default; filling it in the body
    // after setDefault would save the wrong locale.
    QLocale m_old;
};

// The input uses the export's own notation, a full stop for decimals and no grouping, whatever the
// locale. The other two fields are the text expected under each locale.
struct NumberCase {
    QString input;
    QString german;
    QString english;
};

// Besides the separators, the rows fix the normal form of a number: digits are grouped in threes,
// trailing zeros and a bare point go (1.50 gives 1.5, 12. gives 12), a missing leading zero is
// added, an exponent is written out, and a value that rounds to zero loses its minus sign. Blank
// input gives empty text.
const NumberCase kNumbers[] = {
    {u"1234.5"_s, u"1.234,5"_s, u"1,234.5"_s},
    {u"1234"_s, u"1.234"_s, u"1,234"_s},
    {u"0.25"_s, u"0,25"_s, u"0.25"_s},
    {u"1234567.125"_s, u"1.234.567,125"_s, u"1,234,567.125"_s},
    {u"-1234.5"_s, u"-1.234,5"_s, u"-1,234.5"_s},
    {u"1.50"_s, u"1,5"_s, u"1.5"_s},
    {u"12."_s, u"12"_s, u"12"_s},
    {u"999"_s, u"999"_s, u"999"_s},
    {u"0"_s, u"0"_s, u"0"_s},
    {u".5"_s, u"0,5"_s, u"0.5"_s},
    // More than fifteen decimals are rounded to fifteen, half away from zero.
    {u"0.12345678901234567"_s, u"0,123456789012346"_s, u"0.123456789012346"_s},
    {u"0.1234567890123444"_s, u"0,123456789012344"_s, u"0.123456789012344"_s},
    {u"0.9999999999999999"_s, u"1"_s, u"1"_s},
    {u"-0.0000000000000001"_s, u"0"_s, u"0"_s},
    // No digit is lost to a floating-point value.
    {u"12345678901234567890.5"_s, u"12.345.678.901.234.567.890,5"_s, u"12,345,678,901,234,567,890.5"_s},
    {u"1.5E3"_s, u"1.500"_s, u"1,500"_s},
    {u"  42.5 "_s, u"42,5"_s, u"42.5"_s},
    {QString(), QString(), QString()},
    {u"   "_s, QString(), QString()},
    // A text that is no number stays as it is.
    {u"n/a"_s, u"n/a"_s, u"n/a"_s},
    {u"1.2.3"_s, u"1.2.3"_s, u"1.2.3"_s},
};

// Runs the whole table under both locales and streams locale and input into a failure, since a
// bare mismatch would not tell which row it came from.
TEST(RegionalNumberTest, PictureWithTheSeparatorsOfTheUsersLocale)
{
    for (const auto& [locale, decimal] : {std::pair{kGerman, u","_s}, std::pair{kEnglish, u"."_s}}) {
        // Lives for one pass of the loop, so the former default is back before the next locale is
        // set.
        LocaleGuard guard(locale);
        const bool german = locale == kGerman;
        EXPECT_EQ(modRegional::GetDecimalSpecifier(), decimal);
        for (const NumberCase& c : kNumbers)
            EXPECT_EQ(modRegional::FormatRegionalNumber(c.input), german ? c.german : c.english)
                << locale.name().toStdString() << " [" << c.input.toStdString() << "]";
    }
}

// UI types as the host client defines them; "qty" has no full stop, so it is never
// looked up, although the file types it.
const QByteArray kUiDef = R"(<UI_DEF>
  <OBJ ID="ITEM">
    <ATTRS>
      <ATTR ID="ITEM.NAME" UI_T="text"/>
      <ATTR ID="ITEM.WEIGHT" UI_T="Double"/>
      <ATTR ID="ITEM.LEAD_TIME" UI_T="long"/>
      <ATTR ID="ITEM.CREATED" UI_T="DATE"/>
      <ATTR ID="ITEM.MODIFIED" UI_T="date"/>
      <ATTR ID="ITEM.EFFECTIVE" UI_T="date"/>
      <ATTR ID="qty" UI_T="double"/>
    </ATTRS>
    <LINKS>
      <LINK_DEF ID="PARTLIST">
        <ATTRS>
          <ATTR ID="PARTLIST.QTY" UI_T="double"/>
          <ATTR ID="PARTLIST.EFF_FROM" UI_T="date"/>
          <ATTR ID="PARTLIST.NOTE" LABEL="Note"/>
        </ATTRS>
      </LINK_DEF>
    </LINKS>
  </OBJ>
</UI_DEF>)";

// Dates are month/day/year. ITEM.CREATED is a real date, ITEM.MODIFIED a word in a date attribute,
// and ITEM.EFFECTIVE has month 13 and day 45. ITEM.NUMBER looks like a number but has no entry in
// kUiDef. The ITEM inside PARTLIST and the second Root_Element show that formatting goes below
// links and past the first root.
const QByteArray kExport = R"(<?xml version="1.0" encoding="UTF-8"?>
<VexaExport package="P" exportDate="03/14/2023">
  <Root_Element>
    <ITEM ITEM.NUMBER="1234.5" ITEM.NAME="1234.5" ITEM.WEIGHT="1234.5" ITEM.LEAD_TIME="1234"
          ITEM.CREATED="03/14/2023" ITEM.MODIFIED="FOREVER" ITEM.EFFECTIVE="13/45/2023" qty="1234.5">
      A note in the text.
      <PARTLIST PARTLIST.QTY="1234567.125" PARTLIST.EFF_FROM="01/02/2023" PARTLIST.NOTE="1234.5">
        <ITEM ITEM.WEIGHT="0.12345678901234567"/>
      </PARTLIST>
    </ITEM>
  </Root_Element>
  <Root_Element>
    <ITEM ITEM.WEIGHT="0.25"/>
  </Root_Element>
</VexaExport>
)";

class RegionalFormatTest : public ::testing::Test {
protected:
    // The definitions are written after the session is created, so these tests rely on
    // SetRegionalFormat reading them when it is called.
    RegionalFormatTest()
        : resourceHome("VELM_CLIENT_RESOURCE_HOME", fixture.dir.file(u"client"_s))
        , session(clsExport::create())
    {
        writeUiDef(kUiDef);
    }

    // The path must stay below the client folder that resourceHome names, as the session finds the
    // definitions through that variable.
    void writeUiDef(const QByteArray& xml) { fixture.dir.write(u"client/config/download/ui_def.xml"_s, xml); }
    // Returns the path of the written file, so the call can stand directly as the source argument.
    // Each call replaces the previous source.
    QString source(const QByteArray& xml) const { return fixture.dir.write(u"pkg/Export.xml"_s, xml); }
    // One fixed path for the whole test, so a result left by an earlier call has to be removed
    // where it could be mistaken for a new one.
    QString target() const { return fixture.dir.file(u"pkg/Formated.xml"_s); }

    // The written file, which must be the program's Unicode text file.
    pugi::xml_document formatted() const
    {
        const QByteArray bytes = test::readAll(target());
        // FF FE is the byte order mark of little-endian UTF-16.
        EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
        // The length is given because the literal contains zero bytes; without it QByteArray would
        // stop at the first one and only the carriage return would be compared.
        EXPECT_TRUE(bytes.endsWith(QByteArray("\r\0\n\0", 4)));
        pugi::xml_document doc;
        // pugixml detects the encoding from the buffer and hands out UTF-8, which is why value()
        // converts from UTF-8 although the file is UTF-16.
        EXPECT_TRUE(doc.load_buffer(bytes.constData(), size_t(bytes.size())));
        return doc;
    }

    static QString value(const pugi::xml_document& doc, const char* query)
    {
        // A query that matches nothing gives null pugixml handles, whose value is an empty string,
        // so it reads the same as an empty attribute. QString compares null and empty as equal, so
        // an expected QString() matches both.
        return QString::fromUtf8(doc.select_node(query).attribute().value());
    }

    // Declaration order matters: resourceHome takes its path from fixture.dir, and the session is
    // created last and destroyed first, while folder and variable still exist.
    test::SessionFixture fixture;
    test::ScopedEnv resourceHome;
    std::shared_ptr<clsExport> session;
};

struct AttributeCase {
    const char* query;
    QString german;
    QString english;
};

} // namespace

TEST_F(RegionalFormatTest, DatesAndNumbersTakeTheUsersFormsAsTheUiDefinitionsTypeThem)
{
    // kUiDef spells its types Double and double, DATE and date, so these rows also show that the
    // case of a type does not matter. The type long is grouped like a double: 1234 becomes 1.234
    // in German.
    const AttributeCase cases[] = {
        {"/VexaExport/Root_Element[1]/ITEM/@ITEM.WEIGHT", u"1.234,5"_s, u"1,234.5"_s},
        {"/VexaExport/Root_Element[1]/ITEM/@ITEM.LEAD_TIME", u"1.234"_s, u"1,234"_s},
        {"/VexaExport/Root_Element[1]/ITEM/@ITEM.CREATED", u"14.03.23"_s, u"3/14/23"_s},
        {"/VexaExport/Root_Element[1]/ITEM/@ITEM.MODIFIED", u"FOREVER"_s, u"FOREVER"_s},
        {"/VexaExport/Root_Element[1]/ITEM/@ITEM.EFFECTIVE", QString(), QString()},
        // Text types, attributes the definitions do not hold and names without a full stop
        // stay as the export has them.
        {"/VexaExport/Root_Element[1]/ITEM/@ITEM.NAME", u"1234.5"_s, u"1234.5"_s},
        {"/VexaExport/Root_Element[1]/ITEM/@ITEM.NUMBER", u"1234.5"_s, u"1234.5"_s},
        {"/VexaExport/Root_Element[1]/ITEM/@qty", u"1234.5"_s, u"1234.5"_s},
        {"/VexaExport/@exportDate", u"03/14/2023"_s, u"03/14/2023"_s},
        // Link attributes, typed by the link definition below their parent's object type.
        {"//PARTLIST/@PARTLIST.QTY", u"1.234.567,125"_s, u"1,234,567.125"_s},
        {"//PARTLIST/@PARTLIST.EFF_FROM", u"02.01.23"_s, u"1/2/23"_s},
        {"//PARTLIST/@PARTLIST.NOTE", u"1234.5"_s, u"1234.5"_s},
        {"//PARTLIST/ITEM/@ITEM.WEIGHT", u"0,123456789012346"_s, u"0.123456789012346"_s},
        {"/VexaExport/Root_Element[2]/ITEM/@ITEM.WEIGHT", u"0,25"_s, u"0.25"_s},
    };
    // The same session serves both passes, so the locale has to be read at each call and not kept
    // from its creation.
    for (const QLocale& locale : {kGerman, kEnglish}) {
        LocaleGuard guard(locale);
        // Without this the second pass could read the German file of the first if nothing were
        // written.
        QFile::remove(target());
        session->SetRegionalFormat(source(kExport), target());
        const pugi::xml_document doc = formatted();
        for (const AttributeCase& c : cases)
            EXPECT_EQ(value(doc, c.query), locale == kGerman ? c.german : c.english)
                << locale.name().toStdString() << " " << c.query;
        // The text of an element is no failure.
        EXPECT_TRUE(fixture.seams.box->shown.empty());
    }
}

// The export holds two Root_Elements and many attributes, yet the missing definitions may be
// reported only once, and the target must still be written.
TEST_F(RegionalFormatTest, WithoutUiDefinitionsOneReportAndTheExportUnchanged)
{
    LocaleGuard guard(kGerman);
    QFile::remove(fixture.dir.file(u"client/config/download/ui_def.xml"_s));
    session->SetRegionalFormat(source(kExport), target());

    ASSERT_EQ(fixture.seams.box->shown.size(), 1u);
    const QString report = fixture.seams.box->shown[0].text;
    EXPECT_TRUE(
        report.contains(u" Can not load file :"_s + fixture.dir.file(u"client/config/download/ui_def.xml"_s)))
        << report.toStdString();
    EXPECT_TRUE(report.endsWith(u"Occurred in: clsExport:SetRegionalAttr"_s));
    const pugi::xml_document doc = formatted();
    // One value from each Root_Element, as the failure must leave both as they were.
    EXPECT_EQ(value(doc, "/VexaExport/Root_Element[1]/ITEM/@ITEM.WEIGHT"), u"1234.5"_s);
    EXPECT_EQ(value(doc, "/VexaExport/Root_Element[2]/ITEM/@ITEM.WEIGHT"), u"0.25"_s);
}

// Each shape is checked through a single attribute, and none of them may raise a message box.
TEST_F(RegionalFormatTest, DocumentShapesThatFormatNothingOrOnce)
{
    LocaleGuard guard(kGerman);
    struct Case {
        const char* name;
        QByteArray xml;
        const char* query;
        QString expected;
    };
    // Builds 200000 nested PARTLIST elements around one ITEM. A walk that calls itself for each
    // level would run out of stack here, so the formatting must not recurse by depth.
    QByteArray deep = "<VexaExport><Root_Element>";
    for (int i = 0; i < 200000; ++i)
        deep += "<PARTLIST>";
    deep += "<ITEM ITEM.WEIGHT=\"1234.5\"/>";
    for (int i = 0; i < 200000; ++i)
        deep += "</PARTLIST>";
    deep += "</Root_Element></VexaExport>";
    // The nested case looks at the date because a second pass would meet 14.03.23, which is no
    // longer in the export's month/day/year form. The weight could not show it: 1.234,5 is no
    // plain number and would stay as it is.
    const Case cases[] = {
        {"no Root_Element: written unchanged", "<VexaExport><ITEM ITEM.WEIGHT=\"1234.5\"/></VexaExport>",
            "//ITEM/@ITEM.WEIGHT", u"1234.5"_s},
        {"a Root_Element inside another is formatted once",
            "<VexaExport><Root_Element><Root_Element><ITEM ITEM.CREATED=\"03/14/2023\" "
            "ITEM.WEIGHT=\"1234.5\"/>"
            "</Root_Element></Root_Element></VexaExport>",
            "//ITEM/@ITEM.CREATED", u"14.03.23"_s},
        {"an export deeper than the stack", deep, "//ITEM/@ITEM.WEIGHT", u"1.234,5"_s},
    };
    for (const Case& c : cases) {
        session->SetRegionalFormat(source(c.xml), target());
        EXPECT_EQ(value(formatted(), c.query), c.expected) << c.name;
    }
    EXPECT_TRUE(fixture.seams.box->shown.empty());
}

// Covers two ways to fail: elements left open, so the XML does not parse, and a path with no file.
// Both are silent, unlike missing UI definitions, which are reported.
TEST_F(RegionalFormatTest, ASourceThatDoesNotLoadWritesNothing)
{
    session->SetRegionalFormat(source("<VexaExport><Root_Element>"), target());
    session->SetRegionalFormat(fixture.dir.file(u"pkg/missing.xml"_s), target());
    EXPECT_FALSE(QFile::exists(target()));
    EXPECT_TRUE(fixture.seams.box->shown.empty());
}

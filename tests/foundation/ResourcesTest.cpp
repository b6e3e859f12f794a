/*
 * Checks how the program's texts get from a resource XML file into the shared process state. A key
 * table gives a section, a key and a store key for each text; LoadResources reads the file named
 * in processState().resourceFilePath into resourceTexts, from which resText and resTextOr answer.
 * The tests go from the table to the query rules, repeated and failed loads, the clsXml getters,
 * and the installed files that fill the gaps of an older copy. Since the texts outlive a single
 * load, tests that load use a SeamFixture or reset the state themselves.
 */
#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/clsXml.h"
#include "foundation/modResources.h"
#include "support/FakeSeams.h"
#include "support/TestUtil.h"

#include <QLocale>
#include <QScopeGuard>
#include <QSet>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// LoadResources takes no argument and finds its file through the shared state, so the path is
// assigned first; the other way round it would read the file of the previous call.
void load(const QString& path)
{
    processState().resourceFilePath = path;
    modResources::LoadResources();
}

QString fixture(const QString& name)
{
    return test::dataFile(u"foundation/resources/"_s + name);
}

// Turns a raised VexaError into its number so that a test can compare it, with 0 standing for no
// error. An exception of another type is not caught here and fails the test.
template <class F> qint32 errorNumberOf(F&& f)
{
    try {
        f();
    } catch (const VexaError& e) {
        return e.number;
    }
    return 0;
}

} // namespace

// The table is checked as consecutive blocks, so adding, removing or moving a key means changing a
// count or an end name here. A section may own several blocks: MESSAGES has four and DIALOGS two.
TEST(ResourceKeysTest, EverySectionHoldsItsKeysInLoadOrder)
{
    struct Expected {
        QString section;
        int count;
        QString first;
        QString last;
    };
    const Expected sections[] = {
        {u"LABELS"_s, 56, u"LBL_LOCATOIN_SAVE"_s, u"LBL_AGAIN_PASSWORD"_s},
        {u"FRAMES"_s, 4, u"FRA_RECIPIENT"_s, u"FRA_FILE_TYPES"_s},
        {u"BUTTONS"_s, 23, u"BTN_MESSAGE"_s, u"ACC_CHOOSE_MEMBERS"_s},
        {u"GRID"_s, 34, u"YES"_s, u"VERIFY_TRELLIS"_s},
        {u"MESSAGES"_s, 119, u"MSG_EXPORT_TITLE"_s, u"MSG_CLI_CHECK_FAILED"_s},
        {u"PROGRESS_BAR"_s, 5, u"LBL_START"_s, u"LBL_FINISH"_s},
        {u"DIALOGS"_s, 12, u"DLG_MSG_SUBJECT"_s, u"DLG_PACKAGE_NAME"_s},
        {u"MENUS"_s, 3, u"MNU_MESSAGE"_s, u"MNU_NOTIFICATION"_s},
        {u"CHK_BOX"_s, 17, u"CHK_XML"_s, u"CHK_REF_FOLDERS"_s},
        {u"FONTS"_s, 3, u"FONT_CHARSET"_s, u"FONT_SMALL_SIZE"_s},
        {u"MISCELLANEOUS"_s, 1, u"EXCEL_INI_XML_FILE"_s, u"EXCEL_INI_XML_FILE"_s},
        {u"TRELLIS"_s, 28, u"FRM_TRELLIS_LOGIN"_s, u"MSG_TRL_VALID_USER_NAME"_s},
        // The link mail's texts, a block of their own in DIALOGS.
        {u"DIALOGS"_s, 4, u"DLG_LINK_INTRO"_s, u"DLG_LINK_EXPIRES"_s},
        // The program's own failure texts, a block of their own.
        {u"MESSAGES"_s, 208, u"MSG_ARCHIVE_FILE_UNREADABLE"_s, u"MSG_ERR_NO_OBJECT"_s},
        // S3 recipients and the link in place of an oversize mail, a block of their own.
        {u"MESSAGES"_s, 5, u"LBL_LINK_OFFER"_s, u"MSG_CLI_NOT_S3_LOCATION"_s},
        // What the transfer components tell of a failed transfer, a block of their own.
        {u"MESSAGES"_s, 117, u"MSG_FTP_NOT_FOUND"_s, u"MSG_S3_LOCATION_BUCKET_UNUSABLE"_s},
    };
    const auto& table = modResources::resourceKeyTable();
    // Index of the current block's first key. LABELS covers 0 to 55, so FRAMES starts at 56 and
    // BUTTONS at 60; after the last block it stands at 639.
    size_t at = 0;
    for (const Expected& s : sections) {
        // An ASSERT, because the lines below index up to at + count - 1; a table that is too short
        // ends the test instead of being read past its end.
        ASSERT_LE(at + size_t(s.count), table.size()) << s.section.toStdString();
        EXPECT_EQ(table[at].section, s.section);
        EXPECT_EQ(table[at].key, s.first) << s.section.toStdString();
        EXPECT_EQ(table[at + s.count - 1].key, s.last) << s.section.toStdString();
        // The first and last names alone would miss a key in the middle that carries another
        // section.
        for (int i = 0; i < s.count; ++i)
            EXPECT_EQ(table[at + i].section, s.section) << table[at + i].key.toStdString();
        at += size_t(s.count);
    }
    // Keys appended behind the last block would otherwise go unnoticed.
    EXPECT_EQ(at, table.size());

    // Names must be unique across the whole table and not just within a section, because a text is
    // stored and read by its key alone.
    QSet<QString> names;
    for (const auto& k : table) {
        EXPECT_FALSE(names.contains(k.key)) << "duplicate " << k.key.toStdString();
        names.insert(k.key);
        // The grid's TO is the one key stored under another name. It shares LBL_TO with the label
        // of that name, so both write to one place.
        EXPECT_EQ(k.storeKey, k.key == u"TO"_s ? u"LBL_TO"_s : k.key);
    }
    EXPECT_TRUE(names.contains(u"BTN_BACK"_s));
    EXPECT_EQ(modResources::resourceKeys().size(), qsizetype(table.size()));
}

// The file is built from the table itself, so a key added there is covered without touching this
// test. Each text is its section and key, such as "FRAMES FRA_RECIPIENT", which exposes a key
// looked up in the wrong section.
TEST(LoadResourcesTest, AFileWithEveryKeyFillsEveryTextFromItsSection)
{
    test::SeamFixture seams;
    QByteArray xml = "<RESOURCES><LANGUAGE>1</LANGUAGE>";
    QString open;
    for (const auto& k : modResources::resourceKeyTable()) {
        // A change of section closes the open element and starts the next. Neighbouring MESSAGES
        // blocks merge into one element, but MESSAGES and DIALOGS still open twice, so keys in a
        // second element of the same name must be found too.
        if (k.section != open) {
            if (!open.isEmpty())
                xml += "</" + open.toUtf8() + ">";
            xml += "<" + k.section.toUtf8() + ">";
            open = k.section;
        }
        xml += "<" + k.key.toUtf8() + ">" + k.section.toUtf8() + " " + k.key.toUtf8() + "</" + k.key.toUtf8()
            + ">";
    }
    xml += "</" + open.toUtf8() + "></RESOURCES>";
    const test::TempDir tmp;
    load(tmp.write(u"VexaExportResources.xml"_s, xml));

    const ResourceTexts& texts = processState().resourceTexts;
    EXPECT_EQ(texts.language, u"1"_s);
    EXPECT_EQ(texts.text(u"LANGUAGE"_s), u"1"_s);
    for (const auto& k : modResources::resourceKeyTable()) {
        // The label's own text has been overwritten at this point; the row of TO checks the shared
        // place through its storeKey.
        if (k.key == u"LBL_TO"_s)
            continue;
        EXPECT_EQ(texts.text(k.storeKey), k.section + u' ' + k.key) << k.key.toStdString();
    }
    EXPECT_EQ(texts.text(u"LBL_TO"_s), u"GRID TO"_s) << "the grid's TO wins over the label";
    EXPECT_FALSE(texts.has(u"TO"_s));
}

TEST(LoadResourcesTest, QueryRulesOfTheSections)
{
    test::SeamFixture seams;
    // Set before the load: the 7 survives only if the run neither finds the nested key nor clears
    // a text it does not find.
    processState().resourceTexts.setText(u"FONT_SMALL_SIZE"_s, u"7"_s);
    load(fixture(u"rules.xml"_s));
    const ResourceTexts& texts = processState().resourceTexts;

    struct Case {
        QString key;
        QString expected;
        const char* why;
    };
    // Entities and vbCrLf show how the sections differ. A text the XML parser hands over as
    // R&amp;D stays so in a label but becomes R&D in a message, and vbCrLf becomes \r\n in a
    // message but is left as typed in a label or a Trellis message.
    const Case cases[] = {
        {u"LANGUAGE"_s, u"2"_s, "direct child of RESOURCES"},
        {u"LBL_STEP_1_OF_3"_s, u"Step 1 of 3"_s, "a label key nested in a group is found"},
        {u"LBL_TO"_s, u"To (grid)"_s, "GRID TO is stored as LBL_TO and read later"},
        {u"LBL_URL"_s, u"First vbCrLf second"_s, "only messages turn vbCrLf into a line break"},
        {u"LBL_SUBJECT"_s, u"Subject line"_s, "the text of all descendants"},
        {u"LBL_LINK"_s, u"first"_s, "the first match in document order"},
        {u"LBL_SIZE"_s, u"R&amp;D"_s, "labels are not decoded a second time"},
        {u"BTN_BACK"_s, u"< Back"_s, "asked for with a trailing blank"},
        {u"MSG_NO_ITEMS"_s, u"Nothing is selected. \r\n Select an item first."_s,
            "blanks around vbCrLf stay"},
        {u"MSG_EXPORT_TITLE"_s, u"R&D Export <beta>"_s, "messages may carry entities escaped twice"},
        {u"MSG_CANCEL_WIZARD"_s, u"Plain text"_s, "a plain message is unchanged"},
        {u"FONT1"_s, u"DejaVu Sans"_s, "direct child of FONTS"},
        {u"FONT_SMALL_SIZE"_s, u"7"_s, "a fonts key nested one level deeper is not found"},
        {u"EXCEL_INI_XML_FILE"_s, u"VexaExportExcel.xml"_s, "miscellaneous"},
        {u"MSG_TRL_LOGIN_FAILED"_s, u"Login failed vbCrLf &amp; retry"_s,
            "Trellis messages are taken as they are"},
        {u"DLG_DEAR"_s, u"Dear"_s, "a section may stand deeper below RESOURCES"},
        {u"MSG_BP_ALREADY_EXIST"_s, u""_s, "a key missing in the first run stays empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts.text(c.key), c.expected) << c.key.toStdString() << ": " << c.why;
    EXPECT_EQ(texts.language, u"2"_s);
}

TEST(LoadResourcesTest, ASecondRunKeepsTheTextsItsFileLacks)
{
    test::SeamFixture seams;
    load(fixture(u"rules.xml"_s));
    load(fixture(u"second.xml"_s));
    const ResourceTexts& texts = processState().resourceTexts;

    // The second file has no such key, so the first run's text remains: loads merge key by key and
    // do not start from nothing.
    EXPECT_EQ(texts.text(u"MSG_NO_ITEMS"_s), u"Nothing is selected. \r\n Select an item first."_s);
    // The first run left "To (grid)" here. A label found later replaces it, so the grid's text
    // wins only within a run that has one.
    EXPECT_EQ(texts.text(u"LBL_TO"_s), u"To (second run)"_s) << "without a GRID TO the label stays";
    EXPECT_EQ(texts.text(u"MSG_EXPORT_TITLE"_s), u"Second title"_s);
    EXPECT_EQ(texts.text(u"FONT1"_s), u"DejaVu Sans"_s);
    EXPECT_EQ(texts.language, u"1"_s);
}

TEST(LoadResourcesTest, SectionsBoundToTheDocumentElementNeedRESOURCESAsTheRoot)
{
    test::SeamFixture seams;
    load(fixture(u"wrapped.xml"_s));
    const ResourceTexts& texts = processState().resourceTexts;

    EXPECT_EQ(texts.text(u"LBL_TO"_s), u"Wrapped label"_s);
    EXPECT_EQ(texts.language, u"1"_s);
    // LABELS is found although RESOURCES is not the root, but FONTS and MISCELLANEOUS are looked
    // up from the document element, so their texts stay empty here.
    EXPECT_EQ(texts.text(u"FONT1"_s), u""_s);
    EXPECT_EQ(texts.text(u"EXCEL_INI_XML_FILE"_s), u""_s);
}

TEST(LoadResourcesTest, AFileThatDoesNotLoadChangesNothing)
{
    for (const QString& name : {u"empty.xml"_s, u"truncated.xml"_s, u"notxml.xml"_s, u"missing.xml"_s}) {
        // Each bad file gets its own fixture and a good load first, so there are texts in place
        // that a failed load could damage.
        test::SeamFixture seams;
        load(fixture(u"rules.xml"_s));
        load(fixture(name));
        const ResourceTexts& texts = processState().resourceTexts;
        EXPECT_EQ(texts.text(u"LBL_TO"_s), u"To (grid)"_s) << name.toStdString();
        EXPECT_EQ(texts.text(u"MSG_NO_ITEMS"_s), u"Nothing is selected. \r\n Select an item first."_s)
            << name.toStdString();
        EXPECT_EQ(texts.language, u"2"_s) << name.toStdString();
        // A failed load is also silent: nothing is shown to the user.
        EXPECT_TRUE(seams.box->shown.empty()) << name.toStdString();
    }
    // With an empty path and no good load before it, the text is empty instead of "To (grid)".
    test::SeamFixture seams;
    load(QString());
    EXPECT_EQ(resText(u"LBL_TO"_s), u""_s);
}

TEST(LoadResourcesTest, AKeyNestedBeyondTheLimitChangesNothing)
{
    test::SeamFixture seams;
    test::TempDir dir;
    load(fixture(u"rules.xml"_s));
    // The text sits 100000 elements below its key, while the XML itself is well formed, so only
    // the depth can make the load fail.
    const QByteArray deep = QByteArray("<b>").repeated(100000) + "Deep" + QByteArray("</b>").repeated(100000);
    load(dir.write(u"deep.xml"_s,
        "<RESOURCES><LANGUAGE>9</LANGUAGE><LABELS><LBL_TO>" + deep + "</LBL_TO></LABELS></RESOURCES>"));
    EXPECT_EQ(processState().resourceTexts.text(u"LBL_TO"_s), u"To (grid)"_s);
    // LANGUAGE 9 stands ahead of the deep part and is still not taken over: the file is refused as
    // a whole, not from the point of trouble onwards.
    EXPECT_EQ(processState().resourceTexts.language, u"2"_s);
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST(ClsXmlResourceTest, ATextIsGatheredFromEveryLevelBelowItsKey)
{
    clsXml xml;
    ASSERT_TRUE(
        xml.LoadText(u"<RESOURCES><LABELS><LBL_TO>a<b>b<c>c</c><![CDATA[d]]></b><e/>f<!-- g --></LBL_TO>"
                     u"</LABELS></RESOURCES>"_s));
    // Text at each depth is joined in document order: a, then b and c from the nested elements, d
    // from the CDATA section, nothing from the empty element, and f. The comment's g is left out.
    EXPECT_EQ(xml.GetLabel(u"LBL_TO"_s), u"abcdf"_s);
}

TEST(ClsXmlResourceTest, GettersRaiseForMissingKeysAndAKeyCannotWidenTheQuery)
{
    clsXml xml;
    ASSERT_TRUE(xml.LoadFile(fixture(u"rules.xml"_s)));

    // Blanks around a key are trimmed before the lookup.
    EXPECT_EQ(xml.GetLabel(u" LBL_TO "_s), u"To (label)"_s);
    EXPECT_EQ(xml.GetGridText(u"TO"_s), u"To (grid)"_s);
    // GetNodeText takes a whole XPath expression, so a position such as [2] works here, unlike in
    // the getters that take a key.
    EXPECT_EQ(xml.GetNodeText(u"//RESOURCES/LABELS/LBL_LINK[2]"_s), u"second"_s);

    // Pasted unchecked into a query, some of these would match other nodes: the star any label,
    // the union any message. They have to end in error 91 like a key that is simply missing.
    const QString keys[]
        = {u"LBL_MISSING"_s, u"*"_s, u"LBL_TO | //MESSAGES/*"_s, u"LBL_TO or 1=1"_s, u"LBL_TO]"_s, u""_s};
    for (const QString& k : keys)
        EXPECT_EQ(errorNumberOf([&] { (void)xml.GetLabel(k); }), 91) << k.toStdString();
    EXPECT_EQ(errorNumberOf([&] { (void)xml.GetMessage(u"LBL_TO"_s); }), 91);
    EXPECT_EQ(errorNumberOf([&] { (void)xml.GetNodeText(u"//NOTHING"_s); }), 91);
    // A malformed expression must raise something, but its number is left open.
    EXPECT_NE(errorNumberOf([&] { (void)xml.GetNodeText(u"//RESOURCES[["_s); }), 0);

    EXPECT_FALSE(xml.LoadFile(fixture(u"truncated.xml"_s)));
    EXPECT_EQ(errorNumberOf([&] { (void)xml.GetLabel(u"LBL_TO"_s); }), 91)
        << "a failed load leaves no half-parsed document behind";
    // The same object can be loaded again after a failure.
    EXPECT_TRUE(xml.LoadText(u"<RESOURCES><LANGUAGE>2</LANGUAGE></RESOURCES>"_s));
    EXPECT_EQ(xml.GetLanguage(), u"2"_s);
    EXPECT_FALSE(xml.LoadText(u"<RESOURCES>"_s));
}

// An export folder keeps the resource file it was first given; after an update that copy
// lacks the newer keys. Those come from the installed file of the user's language, not from
// the English built into the code; the copy's own texts still win, and a key it lacks that
// is read with resText alone stays as it was.
struct OlderCopyCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    QLocale::Language user;
    bool installed;
    const char* key;
    // The expected text after %1 has been replaced by x.
    QString told;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OlderCopyCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const OlderCopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class OlderCopyTest : public ::testing::TestWithParam<OlderCopyCase> { };

TEST_P(OlderCopyTest, KeysTheCopyLacksComeFromTheInstalledTextsOfTheUsersLanguage)
{
    const OlderCopyCase& c = GetParam();
    const QLocale before;
    QLocale::setDefault(QLocale(c.user));
    // The default locale, the data folders and the texts are process-wide, so they are put back on
    // every way out of the test, or later tests would run with this case's language.
    const auto restore = qScopeGuard([&] {
        QLocale::setDefault(before);
        modResources::setResourceDataFoldersForTests({});
        resetProcessState();
    });
    const test::TempDir installed;
    // Only the German file has MSG_EXPORT_TITLE. In the GermanUser case an installed text
    // therefore exists that resText must not pick up.
    const QByteArray german = "<RESOURCES><LANGUAGE>1</LANGUAGE><MESSAGES>"
                              "<MSG_EXPORT_TITLE>Export (installiert)</MSG_EXPORT_TITLE>"
                              "<MSG_FTP_NOT_FOUND>Der FTP-Server %1 wurde nicht gefunden.</MSG_FTP_NOT_FOUND>"
                              "</MESSAGES></RESOURCES>";
    const QByteArray english = "<RESOURCES><LANGUAGE>1</LANGUAGE><MESSAGES>"
                               "<MSG_FTP_NOT_FOUND>No FTP server %1 (installed).</MSG_FTP_NOT_FOUND>"
                               "</MESSAGES></RESOURCES>";
    // Without these files the folder is still set but empty, which leaves the built-in text as the
    // last resort.
    if (c.installed) {
        installed.write(u"lang/de/VexaExportResources.xml"_s, german);
        installed.write(u"lang/en/VexaExportResources.xml"_s, english);
    }
    modResources::setResourceDataFoldersForTests({installed.path()});
    const test::TempDir exportDir;
    load(exportDir.write(u"VexaExportResources.xml"_s,
        "<RESOURCES><LANGUAGE>1</LANGUAGE><MESSAGES><MSG_BUS_MISSING>Kein Sitzungsbus: %1</MSG_BUS_MISSING>"
        "</MESSAGES></RESOURCES>"));

    const QString key = QString::fromLatin1(c.key);
    // The lookup goes from the copy to the installed file to the given default, so "built-in %1"
    // turns into "built-in x" only if both files lack the key.
    EXPECT_EQ(resTextOr(key, u"built-in %1"_s).arg(u"x"_s), c.told);
    EXPECT_TRUE(resText(u"MSG_EXPORT_TITLE"_s).isEmpty()) << "a key read alone keeps its earlier text";
}

INSTANTIATE_TEST_SUITE_P(Updates, OlderCopyTest,
    ::testing::Values(OlderCopyCase{"GermanUser", QLocale::German, true, "MSG_FTP_NOT_FOUND",
                          u"Der FTP-Server x wurde nicht gefunden."_s},
        OlderCopyCase{
            "EnglishUser", QLocale::English, true, "MSG_FTP_NOT_FOUND", u"No FTP server x (installed)."_s},
        OlderCopyCase{
            "TheCopysOwnTextWins", QLocale::English, true, "MSG_BUS_MISSING", u"Kein Sitzungsbus: x"_s},
        OlderCopyCase{"NothingInstalled", QLocale::German, false, "MSG_FTP_NOT_FOUND", u"built-in x"_s}),
    [](const auto& param) { return std::string(param.param.name); });

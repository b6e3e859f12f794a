/*
 * Checks the language files of the source tree and the way they get into a user's export folder.
 * The parameterised tests load one file into the process-wide texts, compare what resText returns
 * with the key table of modResources, and look at the unprocessed file through RawFile. The later
 * tests set up temporary data folders, let EnsureExportDirFiles fill an export folder from them
 * and inspect the result. Loaded texts, default locale and data folder list belong to the whole
 * process, so TearDown, resetProcessState or a scoped guard puts them back for the next test.
 */
#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"
#include "foundation/modResources.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <set>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Element names that RawFile treats as sections. Any other element with element children is only a
// group within the section around it.
const QStringList kSections = {u"LABELS"_s, u"BUTTONS"_s, u"GRID"_s, u"PROGRESS_BAR"_s, u"MESSAGES"_s,
    u"FRAMES"_s, u"DIALOGS"_s, u"MENUS"_s, u"CHK_BOX"_s, u"FONTS"_s, u"MISCELLANEOUS"_s, u"TRELLIS"_s};

QString sourceResourceFile(const QString& language)
{
    return QString::fromUtf8(VEXA_SOURCE_DIR) + u"/src/resources/lang/"_s + language
        + u"/VexaExportResources.xml"_s;
}

// The reset comes first so that a text from an earlier load cannot stand in for a key this file
// lacks, and the path must be set before LoadResources runs.
void loadFile(const QString& path)
{
    resetProcessState();
    processState().resourceFilePath = path;
    modResources::LoadResources();
}

// Raw element texts of the file, by element name, first occurrence.
struct RawFile {
    pugi::xml_document doc;
    std::map<QString, QString> texts;
    // Filled together with texts, so both maps have the same keys; a leaf outside any section has
    // an empty string here.
    std::map<QString, QString> sectionOf;
    // Keeps repeated names, which the maps drop, so that duplicates can be counted.
    QStringList leafNames;
    // Elements named like a section although they already lie inside one.
    QStringList shadowingGroups;

    explicit RawFile(const QString& path)
    {
        doc.load_file(path.toUtf8().constData());
        walk(doc.document_element(), QString());
    }

    // Goes down through the groups and carries the section along. An element with an element child
    // is a group and is not recorded itself; any other is a leaf. A TO inside GRID is stored as
    // "TO" with section "GRID", however many plain groups lie between them.
    void walk(const pugi::xml_node& node, const QString& section)
    {
        for (pugi::xml_node child : node.children()) {
            // Passes over comments and the whitespace between elements.
            if (child.type() != pugi::node_element)
                continue;
            const QString name = QString::fromUtf8(child.name());
            const bool isSection = kSections.contains(name);
            if (isSection && !section.isEmpty())
                shadowingGroups << name;
            // The outermost section wins: a section name met further down does not replace it.
            const QString inSection = section.isEmpty() && isSection ? name : section;
            if (child.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; })) {
                walk(child, inSection);
                continue;
            }
            leafNames << name;
            // A repeated element keeps its first text and the section of that first place.
            if (!texts.contains(name)) {
                texts[name] = QString::fromUtf8(child.text().get());
                sectionOf[name] = inSection;
            }
        }
    }
};

class ResourceFilesTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        path = sourceResourceFile(QString::fromUtf8(GetParam()));
        // A fatal failure in SetUp keeps gtest from running the test body, so a missing file is
        // reported once, by its path.
        ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        loadFile(path);
    }
    // The texts live in the process state and would otherwise still be there for the next test.
    void TearDown() override { resetProcessState(); }

    static QString text(const QString& key) { return resText(key); }

    QString path;
};

TEST_P(ResourceFilesTest, EveryKeyHasAWellFormedTextAndTheGreetingComesFirst)
{
    // The English and the German file hold the same value here, so it cannot be used to tell them
    // apart.
    EXPECT_EQ(processState().resourceTexts.language, u"1"_s);

    // Matches decimal, hexadecimal and named entities such as "&#38;", "&#x26;" and "&amp;". A
    // single & in a text is fine, as no name and semicolon follow it.
    const QRegularExpression entity(u"&(#\\d+|#x[0-9a-fA-F]+|[a-zA-Z]+);"_s);
    const auto& keys = modResources::resourceKeyTable();
    ASSERT_FALSE(keys.empty());
    // key is the element's name in the file, storeKey the name under which the loaded text is
    // looked up.
    for (const auto& [section, key, storeKey] : keys) {
        const QString value = text(storeKey);
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(value.trimmed().isEmpty());
        // Leftover entities mean a text was escaped once too often; U+FFFD a broken encoding.
        EXPECT_FALSE(value.contains(entity)) << value.toStdString();
        EXPECT_FALSE(value.contains(QChar::ReplacementCharacter));
        // Only MESSAGES turn the token into a line break; anywhere else it would show.
        EXPECT_FALSE(value.contains(u"vbCrLf"_s)) << value.toStdString();
        // The size line is the package size followed directly by this text.
        if (key == u"LBL_LIMIT_MSG_3"_s) {
            EXPECT_TRUE(value.startsWith(u' ') && !value.startsWith(u"  "_s)) << value.toStdString();
            // Together with the check above this means exactly one blank in front and none behind:
            // mid(1) takes off the first character, and the rest must already be trimmed.
            EXPECT_EQ(value.mid(1), value.trimmed());
        } else {
            EXPECT_EQ(value, value.trimmed()) << "stray blanks: [" << value.toStdString() << "]";
        }
    }
}

TEST_P(ResourceFilesTest, FileHoldsExactlyTheProgramsKeysInTheirSections)
{
    const RawFile raw(path);
    ASSERT_STREQ(raw.doc.document_element().name(), "RESOURCES");

    std::set<QString> known;
    for (const auto& entry : modResources::resourceKeyTable()) {
        known.insert(entry.key);
        // Has to be fatal, since at() on the next line throws for a key the map does not hold.
        ASSERT_TRUE(raw.texts.contains(entry.key)) << "no element " << entry.key.toStdString();
        EXPECT_EQ(raw.sectionOf.at(entry.key), entry.section) << entry.key.toStdString();
    }
    // The opposite direction: a leaf the key table does not know is an error too. LANGUAGE is the
    // one exception and is counted separately below.
    for (const QString& name : raw.leafNames) {
        if (name != u"LANGUAGE"_s) {
            EXPECT_TRUE(known.contains(name)) << "unknown element " << name.toStdString();
        }
    }
    EXPECT_EQ(raw.leafNames.count(u"LANGUAGE"_s), 1);
    // A group named like a section would answer that section's queries too.
    EXPECT_TRUE(raw.shadowingGroups.isEmpty()) << raw.shadowingGroups.join(u' ').toStdString();

    // These sections are read only as direct children of RESOURCES, their keys as direct
    // children of the section.
    for (const char* section : {"FONTS", "MISCELLANEOUS", "TRELLIS"}) {
        const pugi::xml_node node = raw.doc.document_element().child(section);
        ASSERT_TRUE(node) << section;
        for (pugi::xml_node child : node.children())
            EXPECT_FALSE(child.first_child().type() == pugi::node_element) << child.name();
    }

    // LBL_TO and the GRID's TO share one text: whichever the file's order lets win, the
    // "To" label must read the same.
    EXPECT_EQ(raw.texts.at(u"TO"_s), raw.texts.at(u"LBL_TO"_s));
    // sectionOf records the first place in the file, so a TO in another section ahead of GRID's
    // would fail here.
    EXPECT_EQ(raw.sectionOf.at(u"TO"_s), u"GRID"_s);
}

TEST_P(ResourceFilesTest, FormatCheckBoxesNameTheFormatsOfTheExport)
{
    // The package build takes the three characters after the caption's last "." as the
    // format, and writes the spreadsheet only for the format "xls".
    const std::pair<const char*, const char*> formats[] = {{"CHK_XML", "xml"}, {"CHK_EXCEL", "xls"},
        {"CHK_HTML", "htm"}, {"CHK_PDX", "pdx"}, {"CHK_PDF", "pdf"}};
    for (const auto& [key, format] : formats) {
        const QString caption = text(QString::fromUtf8(key));
        // For a caption that ends in ".html" this takes "htm", and a closing bracket after ".xls"
        // does no harm. Without any dot lastIndexOf gives -1, so the first three characters would
        // be compared.
        EXPECT_EQ(caption.mid(caption.lastIndexOf(u'.') + 1, 3), QString::fromUtf8(format))
            << key << ": " << caption.toStdString();
    }
}

TEST_P(ResourceFilesTest, MessagesWithLineBreaksComeOutAsSeparateLines)
{
    const RawFile raw(path);
    // Counts the messages really checked, so the test cannot pass on a file where the loop skips
    // everything.
    int multiLine = 0;
    for (const auto& [key, rawText] : raw.texts) {
        if (raw.sectionOf.at(key) != u"MESSAGES"_s || !rawText.contains(u"vbCrLf"_s))
            continue;
        // The command line's help is laid out for a terminal: indented and blank lines.
        if (key == u"MSG_CLI_HELP"_s)
            continue;
        SCOPED_TRACE(key.toStdString());
        ++multiLine;
        const QStringList lines = text(key).split(u"\r\n"_s);
        // Each token separates two lines: two tokens in the file must give three lines.
        EXPECT_EQ(lines.size(), rawText.count(u"vbCrLf"_s) + 1);
        for (const QString& line : lines) {
            // An empty line would come from two tokens in a row or from one at either end of the
            // message.
            EXPECT_FALSE(line.isEmpty());
            EXPECT_EQ(line, line.trimmed());
        }
    }
    EXPECT_GT(multiLine, 0);
    EXPECT_EQ(text(u"MSG_CANCEL_WIZARD"_s).count(u"\r\n"_s), 1);
    // Characters that are markup in the file reach the message box as themselves.
    EXPECT_TRUE(text(u"MSG_INVALID_PACKAGE_NAME"_s).contains(u"? < > / \\ : * \" | '"_s));
}

TEST_P(ResourceFilesTest, MailTemplatesCarryThePlaceholdersTheMailCodeReplaces)
{
    const QString sender = text(u"DLG_USER_NAME"_s);
    const QString recipient = text(u"DLG_BP_NAME"_s);
    const QString package = text(u"DLG_PACKAGE_NAME"_s);
    const QStringList placeholders = {sender, recipient, package};
    for (const QString& token : placeholders) {
        // The placeholders are replaced one after the other. If one contained another, replacing
        // the shorter one would break up the longer one before its turn.
        for (const QString& other : placeholders) {
            // Compares addresses, not texts, to skip only the pairing of an entry with itself; two
            // placeholders with equal text are still caught.
            if (&token != &other) {
                EXPECT_FALSE(token.contains(other)) << token.toStdString() << " / " << other.toStdString();
            }
        }
        // Notification bodies are XML-escaped before the placeholders are replaced.
        EXPECT_EQ(modGlobal::EncodeXmlText(token), token);
    }

    // The default texts as the session builds them, then the replacements the mail code
    // makes: the recipient and sender in the body, the package name in the subject.
    const QString greeting = text(u"DLG_DEAR"_s) + u' ' + recipient;
    const QString mailBody = greeting + u"\r\n"_s + text(u"DLG_MSG_ATTACHED"_s) + u"\r\n"_s
        + text(u"DLG_MSG_REGARDS"_s) + u"\r\n"_s + sender + u'.';
    // Escaped as a whole before the names go in, so the angle brackets around the folder link
    // become entities until the body is decoded.
    const QString notificationBody = modGlobal::EncodeXmlText(greeting + u"\r\n"_s
        + text(u"DLG_NOTIFY_CLICK_1"_s) + u" <file:/srv/exchange/out> "_s + text(u"DLG_NOTIFY_CLICK_2"_s)
        + u"\r\n"_s + text(u"DLG_MSG_REGARDS"_s) + u"\r\n"_s + sender + u'.');
    const QString subject = text(u"DLG_MSG_SUBJECT"_s) + u' ' + package;

    // Takes the body by value because replace() changes it in place. The name goes in unescaped
    // and is decoded afterwards, so its bare & has to come through unchanged in both bodies.
    const auto sent = [&](QString body) {
        body.replace(recipient, u"Smith & Sons"_s);
        body.replace(sender, u"Ada Lovelace"_s);
        return modGlobal::DecodeXmlText(body);
    };
    for (const QString& body : {sent(mailBody), sent(notificationBody)}) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_TRUE(body.startsWith(text(u"DLG_DEAR"_s) + u" Smith & Sons\r\n"_s));
        EXPECT_TRUE(body.endsWith(u"\r\nAda Lovelace."_s));
        // A second recipient placeholder in the texts would be replaced as well and raise this
        // count to 2.
        EXPECT_EQ(body.count(u"Smith & Sons"_s), 1);
        for (const QString& token : placeholders)
            EXPECT_FALSE(body.contains(token)) << "left unreplaced: " << token.toStdString();
    }
    EXPECT_TRUE(sent(notificationBody).contains(u" <file:/srv/exchange/out> "_s));

    // Works on a copy, since replace() changes the string it is called on.
    const QString sentSubject = QString(subject).replace(package, u"Gearbox Rev C"_s);
    EXPECT_EQ(sentSubject.count(u"Gearbox Rev C"_s), 1);
    // Only the package name is replaced in a subject, so a sender or recipient placeholder there
    // would be sent as it stands.
    for (const QString& token : placeholders)
        EXPECT_FALSE(sentSubject.contains(token));
}

TEST_P(ResourceFilesTest, ValuesWithARoleBeyondDisplayAreUsable)
{
    bool ok = false;
    EXPECT_GT(text(u"FONT_SMALL_SIZE"_s).toInt(&ok), 0);
    EXPECT_TRUE(ok);
    // Only has to be a number; zero is allowed, unlike for the font size, so the result is judged
    // by ok alone.
    text(u"FONT_CHARSET"_s).toInt(&ok);
    EXPECT_TRUE(ok);
    // The same file name as the default file that the seeding tests below find in the export
    // folder, so a translated name here would point to no file.
    EXPECT_EQ(text(u"EXCEL_INI_XML_FILE"_s), u"VexaExportExcel.xml"_s);
    // The distribution compares the package size with the mail's size limit as numbers;
    // a default that is not a number would stop the run.
    EXPECT_GT(text(u"DLG_MSG_SIZE"_s).toDouble(&ok), 0.0);
    EXPECT_TRUE(ok);
}

// The parameter is both the folder name under lang and the end of the test's name. Another
// language is added here by its folder name.
INSTANTIATE_TEST_SUITE_P(Languages, ResourceFilesTest, ::testing::Values("en", "de"),
    [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// Being a plain TEST it runs without the fixture's SetUp and TearDown, so it loads both files and
// resets the state itself.
TEST(ResourceFilesTest, GermanFileIsGermanAndEnglishIsEnglish)
{
    loadFile(sourceResourceFile(u"de"_s));
    EXPECT_EQ(resText(u"BTN_CLOSE"_s), u"Schließen"_s);
    // Kept aside because the next load replaces the shared texts.
    const QString germanNext = resText(u"BTN_NEXT"_s);
    loadFile(sourceResourceFile(u"en"_s));
    EXPECT_EQ(resText(u"BTN_CLOSE"_s), u"Close"_s);
    EXPECT_NE(resText(u"BTN_NEXT"_s), germanNext);
    resetProcessState();
}

// ---------------------------------------------------------------------------------------

class ScopedLocale {
public:
    // A default-constructed QLocale is the current default, so it has to be saved before
    // setDefault changes it.
    explicit ScopedLocale(const QLocale& locale)
        : m_old(QLocale())
    {
        QLocale::setDefault(locale);
    }
    ~ScopedLocale() { QLocale::setDefault(m_old); }

private:
    QLocale m_old;
};

// Ends by setting an empty list, not the list that was there before, so two of these must not be
// nested.
class ScopedDataFolders {
public:
    explicit ScopedDataFolders(const QStringList& folders)
    {
        modResources::setResourceDataFoldersForTests(folders);
    }
    ~ScopedDataFolders() { modResources::setResourceDataFoldersForTests({}); }
};

// An installed data folder: both language files (copied from the source tree, made
// read-only as an installation would be) and two default files.
QString makeInstallation(const test::TempDir& tmp, const QString& name)
{
    const QString root = tmp.mkdir(name);
    for (const QString& language : {u"en"_s, u"de"_s}) {
        const QString target = tmp.file(name + u"/lang/"_s + language + u"/VexaExportResources.xml"_s);
        // QFile::copy does not create missing folders, so the target's folder must exist first.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(sourceResourceFile(language), target);
        // Matters for the seeding test: QFile::copy takes the permissions along, so a plain copy
        // of this file would be read-only for the user too.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // Records the installation's name in the content, so a test can tell which data folder a file
    // came from.
    tmp.write(name + u"/defaults/VexaExportExcel.xml"_s, "<EXCEL_CONFIG from=\"" + name.toUtf8() + "\"/>");
    tmp.write(name + u"/defaults/.hidden"_s, "not for users");
    return root;
}

struct SeedCase {
    const char* name;
    QLocale locale;
    const char* expectedLanguage;
};

// gtest prints parameters through this function, which it finds because it stands in the same
// namespace as SeedCase.
void PrintTo(const SeedCase& seedCase, std::ostream* os)
{
    *os << seedCase.name;
}

class EnsureExportDirFilesTest : public ::testing::TestWithParam<SeedCase> { };

TEST_P(EnsureExportDirFilesTest, SeedsAMissingExportFolderInTheUsersLanguage)
{
    test::TempDir tmp;
    // Declared after tmp and so destroyed before it: the override is gone by the time the folder
    // is removed.
    const ScopedDataFolders folders({makeInstallation(tmp, u"share/vexaexport"_s)});
    const ScopedLocale locale(GetParam().locale);
    // None of these nested folders exist yet, so the call has to create the whole path.
    const QString exportDir = tmp.file(u"home/ada/VexaExport/"_s);

    EXPECT_EQ(modResources::userResourceLanguage(), QString::fromUtf8(GetParam().expectedLanguage));
    modResources::EnsureExportDirFiles(exportDir);

    const QString seeded = exportDir + u"VexaExportResources.xml"_s;
    // Compared byte for byte with the source file, so seeding must not reformat or re-encode it.
    EXPECT_EQ(test::readAll(seeded),
        test::readAll(sourceResourceFile(QString::fromUtf8(GetParam().expectedLanguage))));
    EXPECT_TRUE(QFileInfo(seeded).isWritable()) << "a seeded file must be editable by its user";
    EXPECT_EQ(
        test::readAll(exportDir + u"VexaExportExcel.xml"_s), "<EXCEL_CONFIG from=\"share/vexaexport\"/>");
    // The installation holds a .hidden among its defaults, which has to be passed over.
    EXPECT_FALSE(QFileInfo::exists(exportDir + u".hidden"_s));

    // The start-up loads the texts from the seeded file next.
    loadFile(seeded);
    EXPECT_EQ(resText(u"BTN_CLOSE"_s),
        GetParam().expectedLanguage == std::string("de") ? u"Schließen"_s : u"Close"_s);
    resetProcessState();
}

// The language decides and not the country, so Austria gets "de" as well; French has no file and
// falls back to "en".
INSTANTIATE_TEST_SUITE_P(Locales, EnsureExportDirFilesTest,
    ::testing::Values(SeedCase{"German", QLocale(QLocale::German, QLocale::Germany), "de"},
        SeedCase{"AustrianGerman", QLocale(QLocale::German, QLocale::Austria), "de"},
        SeedCase{"English", QLocale(QLocale::English, QLocale::UnitedStates), "en"},
        SeedCase{"French", QLocale(QLocale::French, QLocale::France), "en"}),
    [](const ::testing::TestParamInfo<SeedCase>& param) { return std::string(param.param.name); });

TEST(EnsureExportDirFilesTest, NeverTouchesAFileTheUserHas)
{
    test::TempDir tmp;
    const QString installed = makeInstallation(tmp, u"installed"_s);
    tmp.write(u"installed/defaults/TrellisConnections.xml"_s, "<CONNECTIONS/>");
    const ScopedDataFolders folders({installed});
    const ScopedLocale locale(QLocale(QLocale::German, QLocale::Germany));
    const QString own
        = tmp.write(u"export/VexaExportResources.xml"_s, "<RESOURCES><LANGUAGE>2</LANGUAGE></RESOURCES>");
    const QString ownExcel = tmp.write(u"export/VexaExportExcel.xml"_s, "my own sheet layout");
    // Read-only on purpose: the call must neither rewrite the file nor give it the permissions of
    // a freshly seeded one.
    QFile::setPermissions(ownExcel, QFile::ReadOwner);
    const auto ownExcelPermissions = QFile::permissions(ownExcel);

    modResources::EnsureExportDirFiles(tmp.file(u"export/"_s));

    EXPECT_EQ(test::readAll(own), "<RESOURCES><LANGUAGE>2</LANGUAGE></RESOURCES>");
    EXPECT_EQ(test::readAll(ownExcel), "my own sheet layout");
    EXPECT_EQ(QFile::permissions(ownExcel), ownExcelPermissions);
    // Files the user lacks are still added beside the existing ones.
    EXPECT_EQ(test::readAll(tmp.file(u"export/TrellisConnections.xml"_s)), "<CONNECTIONS/>");
}

TEST(EnsureExportDirFilesTest, EarlierDataFoldersWinAndMissingLanguagesFallBackToEnglish)
{
    test::TempDir tmp;
    const QString first = tmp.mkdir(u"first"_s);
    // The first folder has only a German file and one default, so the rest must come from the
    // second.
    tmp.write(u"first/lang/de/VexaExportResources.xml"_s, "first de");
    tmp.write(u"first/defaults/VexaExportExcel.xml"_s, "first excel");
    const QString second = makeInstallation(tmp, u"second"_s);
    tmp.write(u"second/defaults/Extra.xml"_s, "second extra");
    const ScopedDataFolders folders({first, second});

    // The search goes file by file: "de" is found in the first folder, "en" only in the second,
    // and "fr" in neither, so it ends at the English file.
    EXPECT_EQ(modResources::installedResourceFile(u"de"_s), first + u"/lang/de/VexaExportResources.xml"_s);
    EXPECT_EQ(modResources::installedResourceFile(u"en"_s), second + u"/lang/en/VexaExportResources.xml"_s);
    EXPECT_EQ(modResources::installedResourceFile(u"fr"_s), second + u"/lang/en/VexaExportResources.xml"_s);

    const ScopedLocale locale(QLocale(QLocale::German, QLocale::Switzerland));
    // The path has no slash at its end here, and the files must still land inside the folder.
    modResources::EnsureExportDirFiles(tmp.file(u"export"_s));
    EXPECT_EQ(test::readAll(tmp.file(u"export/VexaExportResources.xml"_s)), "first de");
    EXPECT_EQ(test::readAll(tmp.file(u"export/VexaExportExcel.xml"_s)), "first excel");
    // The defaults of all the folders are merged; only for a name found in both does the earlier
    // folder win.
    EXPECT_EQ(test::readAll(tmp.file(u"export/Extra.xml"_s)), "second extra");
}

TEST(EnsureExportDirFilesTest, ReportsWhatItCouldNotPlaceAndStillCopiesTheRest)
{
    test::TempDir tmp;
    // This data folder has defaults but no lang folder, so the language file is the one thing that
    // cannot be placed.
    tmp.write(u"bare/defaults/VexaExportExcel.xml"_s, "excel");
    const ScopedDataFolders folders({tmp.file(u"bare"_s)});

    EXPECT_EQ(modResources::installedResourceFile(u"en"_s), QString());
    // Caught by hand because the error's number and description are checked as well, which
    // EXPECT_THROW does not allow.
    try {
        modResources::EnsureExportDirFiles(tmp.file(u"export/"_s));
        ADD_FAILURE() << "no error for a missing resource file";
    } catch (const VexaError& error) {
        EXPECT_EQ(error.number, kVexaErrorNumber);
        EXPECT_TRUE(error.description.contains(u"VexaExportResources.xml"_s))
            << error.description.toStdString();
    }
    // The default file is there despite the error, so one missing file must not stop the copying
    // of the others.
    EXPECT_EQ(test::readAll(tmp.file(u"export/VexaExportExcel.xml"_s)), "excel");

    // A file where the folder should be.
    tmp.write(u"blocked"_s, "a file");
    try {
        modResources::EnsureExportDirFiles(tmp.file(u"blocked/"_s));
        ADD_FAILURE() << "no error for a folder that cannot be created";
    } catch (const VexaError& error) {
        EXPECT_EQ(error.number, kVexaErrorNumber);
        EXPECT_TRUE(error.description.contains(tmp.file(u"blocked/"_s))) << error.description.toStdString();
    }
    // The file in the way is left as it was, not removed to make room for the folder.
    EXPECT_EQ(test::readAll(tmp.file(u"blocked"_s)), "a file");
}

TEST(EnsureExportDirFilesTest, BuildTreeRunsFindTheSourceTreesFiles)
{
    // Canonical paths on both sides, so that links or ".." in a build path do not make equal files
    // look different.
    const QString expected = QFileInfo(sourceResourceFile(u"de"_s)).canonicalFilePath();
    EXPECT_EQ(QFileInfo(modResources::installedResourceFile(u"de"_s)).canonicalFilePath(), expected);
    // Fatal, because front() must not be called on an empty list. No override is active in this
    // test, so it sees the program's own search order.
    ASSERT_FALSE(modResources::resourceDataFolders().isEmpty());
    EXPECT_EQ(modResources::resourceDataFolders().front(),
        QFileInfo(QString::fromUtf8(VEXA_SOURCE_DIR) + u"/src/resources"_s).canonicalFilePath());
}

TEST(EnsureExportDirFilesTest, InstallRulesPutTheFilesWhereTheProgramLooks)
{
    const QString cmake = QStandardPaths::findExecutable(u"cmake"_s);
    if (cmake.isEmpty())
        GTEST_SKIP() << "cmake is not on the PATH";
    test::TempDir prefix;
    QProcess install;
    // Installs only the resources component from the build tree into the temporary prefix, so
    // nothing outside it changes.
    install.start(cmake,
        {u"--install"_s, QString::fromUtf8(VEXA_BINARY_DIR), u"--component"_s, u"resources"_s, u"--prefix"_s,
            prefix.path()});
    // Also false if cmake did not start at all, so the exit code is read only after a finished
    // run.
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString data = prefix.file(u"share/vexaexport"_s);
    const ScopedDataFolders folders({data});
    for (const QString& language : {u"en"_s, u"de"_s}) {
        const QString installed = modResources::installedResourceFile(language);
        EXPECT_EQ(installed, data + u"/lang/"_s + language + u"/VexaExportResources.xml"_s);
        EXPECT_EQ(test::readAll(installed), test::readAll(sourceResourceFile(language)));
    }
    const QDir sourceDefaults(QString::fromUtf8(VEXA_SOURCE_DIR) + u"/src/resources/defaults"_s);
    // Both listings leave out hidden files and are sorted by name, so they match only if the
    // install rules bring every visible default file and no other.
    EXPECT_EQ(QDir(data + u"/defaults"_s).entryList(QDir::Files, QDir::Name),
        sourceDefaults.entryList(QDir::Files, QDir::Name));
}

} // namespace

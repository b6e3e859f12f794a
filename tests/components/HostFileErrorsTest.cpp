/*
 * Checks that a host component is refused, with a helpful error, when its XML file in the host
 * folder is missing or faulty, and that files right at a size limit still load. Each test makes a
 * temporary folder, points VEXA_HOST_DIR at it, writes the file if there is one, and then creates
 * the component by class name. That order matters, because creation is the step that reads the
 * folder and the file. The faults are rows of one table run by a single parameterized test, while
 * the limits and the folder itself have tests of their own.
 */
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "support/TestUtil.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// A row of the fault table. The name also becomes the test's name, once the generator at the end
// of the table has replaced the characters GoogleTest does not take.
struct BadFile {
    const char* name;
    QString className;
    QString fileName;
    // An empty value is another case than nullopt: the file is then written with no bytes in it
    // and must fail as XML, not as missing.
    std::optional<QByteArray> content; // nullopt: the file is missing
    QString mentions; // a fragment of the description that says what is wrong
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFile. A failing row is then shown by its name instead of as raw bytes.
void PrintTo(const BadFile& c, std::ostream* os)
{
    *os << c.name;
}

const QByteArray kDetails
    = "<ConnectionDetails><UserName>u</UserName><Project>P</Project></ConnectionDetails>";

class HostFileErrorsTest : public ::testing::TestWithParam<BadFile> { };

TEST_P(HostFileErrorsTest, CreationFailsNamingTheFileAndTheFault)
{
    const BadFile& c = GetParam();
    test::TempDir dir;
    // Has to be set before the component is created and stay in scope until then, since the folder
    // is looked up during creation.
    test::ScopedEnv hostDir("VEXA_HOST_DIR", dir.path());
    // Without content the folder stays empty, which is how the "missing" rows get their fault.
    if (c.content)
        dir.write(c.fileName, *c.content);
    try {
        (void)Registry::instance().create(c.className);
        // Returns from the test after recording the failure. It raises no VexaError, so the
        // handler below cannot mistake it for the expected refusal.
        FAIL() << "created despite " << c.name;
    } catch (const VexaError& e) {
        // The number is the same for every row; only the description tells one fault from another.
        EXPECT_EQ(e.number, errc::CannotCreate);
        EXPECT_TRUE(e.description.contains(c.className)) << e.description.toStdString();
        // The full path is expected, not just the file name, so that the message also tells which
        // host folder was in use.
        EXPECT_TRUE(e.description.contains(dir.file(c.fileName))) << e.description.toStdString();
        EXPECT_TRUE(e.description.contains(c.mentions)) << e.description.toStdString();
    }
}

// The big rows sit just past their limits. 100002 rows are a header and 100001 objects, one more
// than 100000. The ragged table holds only 1001 cells, yet its widest row times its 1 + 999 rows
// gives 1,001,000, so the cell limit counts the full rectangle and not the cells written. The deep
// file nests 100000 elements against a limit of 256.
INSTANTIATE_TEST_SUITE_P(AllHostFiles, HostFileErrorsTest,
    ::testing::Values(BadFile{"workspace missing", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
                          std::nullopt, u"does not exist"_s},
        BadFile{"workspace not XML", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace>\n  <SpaceType>LIST</SpaceTyp>\n</ActiveWorkspace>",
            u"not well-formed XML: Start-end tags mismatch at line 2"_s},
        BadFile{"workspace wrong root", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s, "<Workspace/>",
            u"root element <Workspace>"_s},
        BadFile{"workspace misspelt element", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><EfectiveDate>03/07/2005</EfectiveDate></ActiveWorkspace>",
            u"unknown element <ActiveWorkspace/EfectiveDate>"_s},
        BadFile{"date without leading zeros", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><EffectiveDate>3/7/2005</EffectiveDate></ActiveWorkspace>", u"\"3/7/2005\""_s},
        BadFile{"date that does not exist", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><EffectiveDate>02/30/2005</EffectiveDate></ActiveWorkspace>",
            u"not a date in the form MM/DD/YYYY"_s},
        BadFile{"table of one column", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><SelectedObjects><Row><Cell>ITEM_ID</Cell></Row><Row><Cell>A-1</Cell></Row>"
            "</SelectedObjects></ActiveWorkspace>",
            u"<ActiveWorkspace/SelectedObjects>"_s},
        BadFile{"table header only", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><AllObjects><Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></Row></AllObjects>"
            "</ActiveWorkspace>",
            u"without an object row"_s},
        BadFile{"cell outside a row", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><AllObjects><Cell>A</Cell></AllObjects></ActiveWorkspace>",
            u"unknown element <ActiveWorkspace/AllObjects/Cell>"_s},
        BadFile{"element inside a text", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><ObjectType><Name>ITEM</Name></ObjectType></ActiveWorkspace>",
            u"takes a text only"_s},
        BadFile{"table of more rows than the limit", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><AllObjects>" + QByteArray("<Row><Cell>1</Cell></Row>").repeated(100002)
                + "</AllObjects></ActiveWorkspace>",
            u"holds more than 100000 rows below its header row in <ActiveWorkspace/AllObjects>"_s},
        BadFile{"ragged table of more cells than the limit", classname::ActiveWorkspace,
            u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace><AllObjects><Row>" + QByteArray("<Cell>x</Cell>").repeated(1001) + "</Row>"
                + QByteArray("<Row/>").repeated(999) + "</AllObjects></ActiveWorkspace>",
            u"holds in <ActiveWorkspace/AllObjects> a table of more than 1000000 cells"_s},
        BadFile{"workspace nested too deep", classname::ActiveWorkspace, u"ActiveWorkspace.xml"_s,
            "<ActiveWorkspace>" + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000)
                + "</ActiveWorkspace>",
            u"is nested deeper than 256 elements"_s},
        BadFile{
            "connection missing", classname::Connect, u"Connection.xml"_s, std::nullopt, u"does not exist"_s},
        BadFile{"connection without details", classname::Connect, u"Connection.xml"_s, "<Connection/>",
            u"lacks the element <Connection/ConnectionDetails>"_s},
        BadFile{"connection without user", classname::Connect, u"Connection.xml"_s,
            "<Connection><ConnectionDetails><Project>P</Project></ConnectionDetails></Connection>",
            u"names no user"_s},
        BadFile{"connection without project", classname::Connect, u"Connection.xml"_s,
            "<Connection><ConnectionDetails><UserName>u</UserName></ConnectionDetails></Connection>",
            u"names no project"_s},
        BadFile{"token holding a NUL reference", classname::Connect, u"Connection.xml"_s,
            "<Connection>" + kDetails
                + "<ConfigDetails><Setting name=\"AccessToken\">vx1-abc&#0;def</Setting></ConfigDetails>"
                  "</Connection>",
            u"the character reference &#0; at line 1, column "_s},
        BadFile{"hexadecimal NUL reference", classname::Connect, u"Connection.xml"_s,
            "<Connection>" + kDetails
                + "\n<ConfigDetails><Setting name=\"A&#x00;\">1</Setting></ConfigDetails></Connection>",
            u"the character reference &#x00; at line 2, column 32"_s},
        BadFile{"setting without name", classname::Connect, u"Connection.xml"_s,
            "<Connection>" + kDetails + "<ConfigDetails><Setting>1</Setting></ConfigDetails></Connection>",
            u"lacks the attribute \"name\""_s},
        BadFile{"subscriber without key", classname::Connect, u"Connection.xml"_s,
            "<Connection><Subscribers><Subscriber/></Subscribers>" + kDetails + "</Connection>",
            u"lacks the attribute \"key\""_s},
        BadFile{
            "metadata missing", classname::MetaData, u"MetaData.xml"_s, std::nullopt, u"does not exist"_s},
        BadFile{"metadata empty file", classname::MetaData, u"MetaData.xml"_s, "", u"not well-formed XML"_s},
        BadFile{"object type twice", classname::MetaData, u"MetaData.xml"_s,
            "<MetaData><ObjectType name=\"ITEM\"/><ObjectType name=\"ITEM\"/></MetaData>",
            u"object type \"ITEM\" twice"_s},
        BadFile{"field without physical name", classname::MetaData, u"MetaData.xml"_s,
            "<MetaData><ObjectType name=\"USERS\"><Field logical=\"E_MAIL\"/></ObjectType></MetaData>",
            u"lacks the attribute \"physical\""_s},
        BadFile{"link without title", classname::MetaData, u"MetaData.xml"_s,
            "<MetaData><ObjectType name=\"ITEM\"><Link name=\"PARTLIST\"/></ObjectType></MetaData>",
            u"lacks the attribute \"title\""_s},
        BadFile{"link twice", classname::MetaData, u"MetaData.xml"_s,
            "<MetaData><ObjectType name=\"ITEM\"><Link name=\"A\" title=\"A\"/><Link name=\"A\" title=\"B\"/>"
            "</ObjectType></MetaData>",
            u"link \"A\" of \"ITEM\" twice"_s}),
    [](const ::testing::TestParamInfo<BadFile>& param) {
        // Turns "workspace not XML" into "workspace_not_XML". Two rows whose names differ only in
        // punctuation would end up with the same test name, which GoogleTest rejects.
        std::string name = param.param.name;
        // The cast to unsigned char matters because isalnum is undefined for negative values other
        // than EOF, which a plain char can hold.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The counterpart of the ragged row above: one row of 1000 cells and 999 rows of two span 1000 x
// 1000 = 1,000,000 cells, exactly the limit, and must load.
TEST(HostFolderTest, ATableAtTheCellLimitIsReadWhole)
{
    test::TempDir dir;
    test::ScopedEnv hostDir("VEXA_HOST_DIR", dir.path());
    dir.write(u"ActiveWorkspace.xml"_s,
        "<ActiveWorkspace><AllObjects><Row>" + QByteArray("<Cell>x</Cell>").repeated(1000) + "</Row>"
            + QByteArray("<Row><Cell>1</Cell><Cell>A</Cell></Row>").repeated(999)
            + "</AllObjects></ActiveWorkspace>");
    const auto workspace = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);
    const Table all = workspace->arrAllObjects();
    // Fatal, because the table is dereferenced in the lines that follow.
    ASSERT_TRUE(all);
    // The header row is counted, so the last of the 999 short rows has index 999.
    EXPECT_EQ(all->rows(), 1000);
    EXPECT_EQ(all->columns(), 1000);
    EXPECT_EQ(all->cell(999, 1), u"A"_s);
    // A short row is padded to the width of the table: reading past its two cells gives an empty
    // text instead of failing. The comparison does not tell a null QString from an empty one.
    EXPECT_EQ(all->cell(999, 999), QString());
}

// Here the row limit is met exactly while the cell limit is far off: 100001 rows of two columns
// make 200,002 cells.
TEST(HostFolderTest, AWorkspaceOfAsManyObjectsAsTheLimitLoads)
{
    test::TempDir dir;
    test::ScopedEnv hostDir("VEXA_HOST_DIR", dir.path());
    dir.write(u"ActiveWorkspace.xml"_s,
        "<ActiveWorkspace><AllObjects><Row><Cell>ITEM_ID</Cell><Cell>NAME</Cell></Row>"
            + QByteArray("<Row><Cell>1</Cell><Cell>A</Cell></Row>").repeated(100000)
            + "</AllObjects></ActiveWorkspace>");
    const auto workspace = CreateObject<velm::IActiveWorkspace>(classname::ActiveWorkspace);
    const Table all = workspace->arrAllObjects();
    ASSERT_TRUE(all);
    // 100000 objects and the header in row 0, so the last object is row 100000.
    EXPECT_EQ(all->rows(), 100001);
    EXPECT_EQ(all->cell(0, 1), u"NAME"_s);
    EXPECT_EQ(all->cell(100000, 1), u"A"_s);
}

TEST(HostFolderTest, AFileLargerThanTheLimitIsNamedWithTheLimit)
{
    test::TempDir dir;
    test::ScopedEnv hostDir("VEXA_HOST_DIR", dir.path());
    {
        // The inner block closes the file before the component is created from it.
        QFile file(dir.file(u"MetaData.xml"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 64 x 1,048,576 + 1 = 67,108,865 bytes, one over the limit. Nothing is written, so the
        // content is no XML either; the size message expected below shows that the size is judged
        // before the parsing.
        ASSERT_TRUE(file.resize((qint64(64) << 20) + 1));
    }
    try {
        (void)Registry::instance().create(classname::MetaData);
        FAIL() << "created from a file over the limit";
    } catch (const VexaError& e) {
        // Compares the whole sentence, including the quoted path, and not just a fragment.
        EXPECT_TRUE(
            e.description.contains(u"The host file \"%1\" cannot be used. It is larger than 64 MiB."_s.arg(
                dir.file(u"MetaData.xml"_s))))
            << e.description.toStdString();
    }
}

TEST(HostFolderTest, AnUnsetOrMissingHostFolderIsNamedInTheError)
{
    struct Case {
        // nullopt leaves the variable unset, which has a message of its own, apart from that for a
        // folder that does not exist.
        std::optional<QString> value;
        QString mentions;
    };
    const Case cases[] = {
        {std::nullopt, u"VEXA_HOST_DIR is not set"_s},
        {u"/nonexistent/host-folder"_s,
            u"\"/nonexistent/host-folder\" named by VEXA_HOST_DIR does not exist"_s},
    };
    for (const Case& c : cases) {
        test::ScopedEnv hostDir("VEXA_HOST_DIR", c.value);
        // Each of the three classes must report the folder itself, although each reads a different
        // file from it.
        for (const QString& className :
            {classname::ActiveWorkspace, classname::Connect, classname::MetaData}) {
            try {
                (void)Registry::instance().create(className);
                // Not fatal, unlike FAIL, so the rest of the 2 x 3 combinations still run.
                ADD_FAILURE() << "created " << className.toStdString();
            } catch (const VexaError& e) {
                EXPECT_TRUE(e.description.contains(c.mentions)) << e.description.toStdString();
            }
        }
    }
}

} // namespace

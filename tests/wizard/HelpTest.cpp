// The help launcher: the address it opens from the help index, and the help that ships
// with the program.
#include "foundation/modEnvironment.h"
#include "foundation/modWinHelp32.h"
#include "support/FakeSeams.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>

#include <pugixml.hpp>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace vexa {
namespace {

using test::SeamFixture;
using test::TempDir;

// A program folder <tmp>/bin, so the help folder is <tmp>/share/vexaexport/help/.
class HelpTest : public ::testing::Test {
protected:
    // The program folder is set for the whole process, so the destructor clears it again for later
    // tests. helpDir keeps a trailing slash because file names are appended to it directly.
    HelpTest()
    {
        dir.mkdir(u"bin"_s);
        modEnvironment::setApplicationFolderForTests(dir.file(u"bin"_s));
        helpDir = dir.mkdir(u"share/vexaexport/help"_s) + u'/';
    }
    ~HelpTest() override { modEnvironment::setApplicationFolderForTests({}); }

    // subFolder is either empty or ends in a slash, as in "de/", since it is joined to the file
    // name as it is.
    void writeIndex(const QString& subFolder, const QByteArray& xml)
    {
        dir.write(u"share/vexaexport/help/"_s + subFolder + u"webhelp.xml"_s, xml);
    }
    // Gives an address only when exactly one was opened; none or several give "(nothing)", so
    // comparing with it also checks the count.
    QString opened() const
    {
        return seams.desktop->opened.size() == 1 ? seams.desktop->opened.front().toString() : u"(nothing)"_s;
    }

    SeamFixture seams;
    TempDir dir;
    QString helpDir;
};

struct IndexCase {
    const char* name;
    const char* index;
    const char* subFolder;
    const char* topic;
    // "@" stands for the help folder's file address (file:///.../share/vexaexport/help/).
    const char* expected;
};

class HelpIndexTest : public HelpTest, public ::testing::WithParamInterface<IndexCase> { };

TEST_P(HelpIndexTest, OpensTheAddressTheIndexNames)
{
    const IndexCase& c = GetParam();
    const QString subFolder = QString::fromUtf8(c.subFolder);
    writeIndex(subFolder, c.index);

    modWinHelp32::ShowHelp(subFolder, QString::fromUtf8(c.topic));

    QString expected = QString::fromUtf8(c.expected);
    // The temporary folder is known only now, so the mark is filled in here: "@de/index.htm"
    // becomes the help folder's file address followed by "de/index.htm".
    expected.replace(u"@"_s, QUrl::fromLocalFile(helpDir).toString());
    EXPECT_EQ(opened(), expected);
    EXPECT_TRUE(seams.box->shown.empty());
}

// A topic is looked up by element name: PACKAGE gives package.htm behind the URL, while an unknown
// topic leaves the URL alone. With no URL the index's own folder takes its place. When several
// WEBHELP elements exist, the first in document order counts, even a nested one.
INSTANTIATE_TEST_SUITE_P(Indexes, HelpIndexTest,
    ::testing::Values(
        IndexCase{"EmptyUrlOpensTheStartPageInTheFolder",
            "<WEBHELP><URL></URL><MAINPAGE>index.htm</MAINPAGE></WEBHELP>", "", "", "@index.htm"},
        IndexCase{"MissingUrlOpensTheStartPageInTheFolder",
            "<WEBHELP><MAINPAGE>start.htm</MAINPAGE></WEBHELP>", "", "", "@start.htm"},
        IndexCase{"UrlIsTheBaseOfTheStartPage",
            "<WEBHELP><URL>http://127.0.0.1:8080/help/</URL><MAINPAGE>index.htm</MAINPAGE></WEBHELP>", "", "",
            "http://127.0.0.1:8080/help/index.htm"},
        IndexCase{"TopicNamesItsPage",
            "<WEBHELP><URL>http://127.0.0.1:8080/help/</URL><MAINPAGE>index.htm</MAINPAGE>"
            "<PACKAGE>package.htm</PACKAGE></WEBHELP>",
            "", "PACKAGE", "http://127.0.0.1:8080/help/package.htm"},
        IndexCase{"UnknownTopicOpensTheBareUrl",
            "<WEBHELP><URL>http://127.0.0.1:8080/help/</URL><MAINPAGE>index.htm</MAINPAGE></WEBHELP>", "",
            "NO_SUCH_TOPIC", "http://127.0.0.1:8080/help/"},
        IndexCase{"FirstWebhelpElementAnywhereCounts",
            "<HELP><SECTION><WEBHELP><MAINPAGE>first.htm</MAINPAGE></WEBHELP></SECTION>"
            "<WEBHELP><MAINPAGE>second.htm</MAINPAGE></WEBHELP></HELP>",
            "", "", "@first.htm"},
        IndexCase{"WithoutWebhelpTheFolderItself", "<INDEX/>", "", "", "@"},
        IndexCase{"SubFolderHasItsOwnIndex", "<WEBHELP><MAINPAGE>index.htm</MAINPAGE></WEBHELP>", "de/", "",
            "@de/index.htm"}),
    [](const ::testing::TestParamInfo<IndexCase>& p) { return std::string(p.param.name); });

TEST_F(HelpTest, MissingIndexSaysSoAndOpensNothing)
{
    // No index was written, so loading fails; the message names the full path that was tried.
    modWinHelp32::ShowHelp(QString(), QString());
    EXPECT_TRUE(seams.desktop->opened.empty());
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_EQ(seams.box->shown.front().text, u"Unable to load: "_s + helpDir + u"webhelp.xml file."_s);
    EXPECT_EQ(seams.box->shown.front().title, u"VELM - Error"_s);
    EXPECT_EQ(seams.box->shown.front().icon, MsgIcon::Critical);
}

TEST_F(HelpTest, UnreadableIndexSaysSo)
{
    // Cut off inside the tags, so the file exists but can't be parsed; the user gets the same
    // opening words as for a missing one.
    writeIndex(QString(), "<WEBHELP><URL>");
    modWinHelp32::ShowHelp(QString(), QString());
    EXPECT_TRUE(seams.desktop->opened.empty());
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_TRUE(seams.box->shown.front().text.startsWith(u"Unable to load: "_s));
}

// The help that ships with the program: every page its index names exists, and every
// link between the pages leads to one of them.
TEST(ShippedHelpTest, IndexNamesPagesThatExistAndLinkToEachOther)
{
    const QString folder = QStringLiteral(VEXA_SOURCE_DIR) + u"/src/resources/help/"_s;
    pugi::xml_document index;
    ASSERT_TRUE(index.load_file(QFile::encodeName(folder + u"webhelp.xml"_s).constData()));
    const pugi::xml_node webhelp = index.child("WEBHELP");
    ASSERT_TRUE(webhelp);
    // An empty URL makes the pages open from the help folder itself, as the first row of the index
    // table shows.
    EXPECT_STREQ(webhelp.child_value("URL"), "");
    EXPECT_STREQ(webhelp.child_value("MAINPAGE"), "index.htm");

    QStringList pages;
    // URL is skipped because it is an address; the other elements each name a page, the start page
    // and the topics alike.
    for (const pugi::xml_node page : webhelp.children())
        if (std::string(page.name()) != "URL")
            pages << QString::fromUtf8(page.child_value());
    EXPECT_GE(pages.size(), 4);
    for (const QString& page : pages) {
        const QByteArray html = test::readAll(folder + page);
        ASSERT_FALSE(html.isEmpty()) << page.toStdString();
        EXPECT_TRUE(html.contains("<title>")) << page.toStdString();
        qsizetype at = 0;
        // The 6 added is the length of href=" and moves the search past this match, so the loop
        // ends. The target runs to the next quote and is looked up as a plain file name: an
        // outside address or a "#" part would fail here.
        while ((at = html.indexOf("href=\"", at)) >= 0) {
            at += 6;
            const QString target = QString::fromUtf8(html.mid(at, html.indexOf('"', at) - at));
            EXPECT_TRUE(QFile::exists(folder + target))
                << page.toStdString() << " links to " << target.toStdString();
        }
    }
}

} // namespace
} // namespace vexa

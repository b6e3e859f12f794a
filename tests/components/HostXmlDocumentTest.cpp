/*
 * Takes the registered XML document component through loading, path queries and printing back to
 * text, with input files written to a temporary directory. Documents come from the class-name
 * factory, so the tests see only the interface. A load comes first everywhere except in the
 * invalid query test, which queries a document that has loaded nothing.
 */
#include "components/ClassNames.h"
#include "components/XmlDocument.h"
#include "foundation/modGlobal.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<IXmlDocument> newDocument()
{
    return CreateObject<IXmlDocument>(classname::XmlDocument);
}

} // namespace

TEST(HostXmlDocumentTest, LoadsAFileAndAnswersPathQueries)
{
    test::TempDir dir;
    const QString path = dir.write(u"Export.xml"_s,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root_Element>\n  <ITEM ITEM.ID=\"ASM-1000\">\n"
        "    <PARTLIST PARTLIST.QTY=\"2\"/>\n  </ITEM>\n  <ITEM ITEM.ID=\"B&amp;C\"/>\n</Root_Element>\n");
    auto doc = newDocument();
    // Starts non-empty so that the check after the load proves a successful load clears the text
    // rather than leaving it alone.
    QString error = u"stale"_s;
    ASSERT_TRUE(doc->load(path, error));
    EXPECT_EQ(error, u""_s);

    const pugi::xpath_node_set items = doc->selectNodes(u"//ITEM"_s);
    ASSERT_EQ(items.size(), 2u);
    // The file holds B&amp;C. The parsed value has the entity resolved, while xmlText below has to
    // escape it again.
    EXPECT_STREQ(items[1].node().attribute("ITEM.ID").value(), "B&C");
    EXPECT_STREQ(doc->selectSingleNode(u"//PARTLIST"_s).node().parent().name(), "ITEM");
    EXPECT_FALSE(doc->selectSingleNode(u"//DOC"_s));
    EXPECT_STREQ(doc->selectSingleNode(u"//ITEM/@ITEM.ID"_s).attribute().value(), "ASM-1000");

    // The printed text drops the XML declaration and the line breaks and indentation between the
    // elements.
    EXPECT_EQ(doc->xmlText().toStdString(),
        u"<Root_Element><ITEM ITEM.ID=\"ASM-1000\"><PARTLIST PARTLIST.QTY=\"2\"/></ITEM>"
        u"<ITEM ITEM.ID=\"B&amp;C\"/></Root_Element>"_s.toStdString());
}

TEST(HostXmlDocumentTest, ReadsTheUtf16TextFilesTheProgramWrites)
{
    test::TempDir dir;
    const QString path = dir.file(u"Formated.xml"_s);
    // The en dash lies outside Latin-1, so a reader that took the file for a one-byte encoding
    // would not get this text back.
    const QString text = u"<Root_Element><ITEM ITEM.NAME=\"Förderband – Antrieb\"/></Root_Element>"_s;
    modGlobal::WriteTextFile(text, path);

    auto doc = newDocument();
    QString error;
    ASSERT_TRUE(doc->load(path, error)) << error.toStdString();
    EXPECT_EQ(doc->xmlText().toStdString(),
        u"<Root_Element><ITEM ITEM.NAME=\"Förderband – Antrieb\"/></Root_Element>"_s.toStdString());
}

TEST(HostXmlDocumentTest, AFailedLoadSaysWhyAndLeavesTheDocumentEmpty)
{
    test::TempDir dir;
    const QString good = dir.write(u"good.xml"_s, "<a><b/></a>");
    const QString broken = dir.write(u"broken.xml"_s, "<a><b></a>");
    struct Case {
        QString path;
        QString mentions;
    };
    const Case cases[] = {
        {dir.file(u"missing.xml"_s), u"does not exist"_s},
        {broken, u"Start-end tags mismatch"_s},
    };
    for (const Case& c : cases) {
        auto doc = newDocument();
        QString error;
        // The good load puts a b element into the document first. Only then do the empty results
        // below prove that a failed load also drops earlier content.
        ASSERT_TRUE(doc->load(good, error));
        EXPECT_FALSE(doc->load(c.path, error));
        EXPECT_TRUE(error.startsWith(c.path)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.mentions)) << error.toStdString();
        EXPECT_FALSE(doc->selectSingleNode(u"//b"_s));
        EXPECT_EQ(doc->xmlText(), u""_s);
    }
}

TEST(HostXmlDocumentTest, AnInvalidQueryRaisesError5)
{
    auto doc = newDocument();
    // The first query is malformed XPath. The second is well formed but yields a number, which
    // cannot be returned as a node set.
    for (const QString& query : {u"//a["_s, u"count(//a)"_s}) {
        try {
            (void)doc->selectNodes(query);
            ADD_FAILURE() << "no error for " << query.toStdString();
        } catch (const VexaError& e) {
            EXPECT_EQ(e.number, errc::InvalidArgument);
            EXPECT_TRUE(e.description.contains(query)) << e.description.toStdString();
        }
    }
}

TEST(HostXmlDocumentTest, AnExportDeeperThanOtherFilesMayBeLoadsAndPrintsWhole)
{
    // Its readers walk the export without recursion: only its size is limited.
    test::TempDir dir;
    // One ITEM inside the other, 100000 deep, with a single text character in the innermost.
    const QByteArray deep
        = QByteArray("<ITEM>").repeated(100000) + "x" + QByteArray("</ITEM>").repeated(100000);
    const QString path = dir.write(u"Export.xml"_s, "<Root_Element>" + deep + "</Root_Element>");
    auto doc = newDocument();
    QString error;
    ASSERT_TRUE(doc->load(path, error)) << error.toStdString();
    EXPECT_EQ(doc->selectNodes(u"//ITEM"_s).size(), 100000u);
    EXPECT_EQ(doc->xmlText(), QString::fromUtf8("<Root_Element>" + deep + "</Root_Element>"));
}

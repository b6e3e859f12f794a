/*
 * Checks the limits on size and nesting that apply when XML is read from memory or from a file. A
 * refused load converts to false, carries a problem text and leaves the document empty. The limits
 * are inclusive, so tests go right up to a limit and then one step past it.
 */
#include "foundation/XmlLimits.h"
#include "support/TestUtil.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Builds exactly depth elements around the inner text, which adds no level: nested(2) gives
// <a><a>x</a></a>.
QByteArray nested(int depth, const QByteArray& inner = "x")
{
    return QByteArray("<a>").repeated(depth) + inner + QByteArray("</a>").repeated(depth);
}

} // namespace

TEST(XmlLimitsTest, DepthCountsElementsOnTheDeepestPath)
{
    struct Case {
        QByteArray xml;
        int depth;
    };
    // Text, comments and the XML declaration add no level. In the last case the deepest path runs
    // a, b, c, d through the third of four siblings, so the count must neither stop at the first
    // branch nor add siblings together.
    const Case cases[] = {
        {"<a/>", 1},
        {"<a>text</a>", 1},
        {"<?xml version=\"1.0\"?><!-- c --><a><b/><c><d/>tail</c><e/></a>", 3},
        {"<a><b><c/></b></a><!-- after -->", 3},
        {"<a><b/><b/><b><c><d/></c></b><b/></a>", 4},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(c.xml.constData(), size_t(c.xml.size()))) << c.xml.constData();
        EXPECT_EQ(limits::elementDepth(doc), c.depth) << c.xml.constData();
    }
}

TEST(XmlLimitsTest, ADocumentDeeperThanTheLimitIsRefusedAndLeavesNoDocument)
{
    pugi::xml_document doc;
    // Exactly 256 levels still load. This also leaves a document behind, so the first refusal
    // below has something to clear.
    EXPECT_TRUE(limits::loadXml(doc, nested(limits::kMaxXmlDepth)));
    EXPECT_TRUE(doc.document_element());

    for (const int depth : {limits::kMaxXmlDepth + 1, 100000}) {
        const limits::XmlLoad load = limits::loadXml(doc, nested(depth));
        EXPECT_FALSE(load) << depth;
        EXPECT_EQ(load.problem, u"is nested deeper than 256 elements"_s);
        EXPECT_FALSE(doc.first_child()) << depth;
    }
}

TEST(XmlLimitsTest, SizeAndSyntaxFaultsSayWhatIsWrong)
{
    pugi::xml_document doc;
    // The input is 10 bytes long, one more than the limit of 9 passed here.
    const limits::XmlLoad large
        = limits::loadXml(doc, QByteArray("<a>123</a>"), pugi::parse_default, pugi::encoding_auto, 9);
    EXPECT_FALSE(large);
    EXPECT_EQ(large.problem, u"is larger than 9 bytes"_s);

    const limits::XmlLoad broken = limits::loadXml(doc, QByteArray("<a><b></a>"));
    EXPECT_FALSE(broken);
    EXPECT_TRUE(broken.problem.startsWith(u"is not well-formed XML: "_s)) << broken.problem.toStdString();
    // Counted from zero, offset 8 is the name in </a>, where the parser still expects b to be
    // closed.
    EXPECT_EQ(broken.offset, 8);
    EXPECT_FALSE(doc.first_child());

    EXPECT_EQ(limits::sizeText(limits::kMaxFileBytes), u"64 MiB"_s);
    EXPECT_EQ(limits::sizeText(limits::kMaxExportXmlBytes), u"1 GiB"_s);
}

TEST(XmlLimitsTest, AFileOverTheLimitIsRefusedBeforeItIsRead)
{
    test::TempDir dir;
    const QString small = dir.write(u"small.xml"_s, "<a>12345</a>");
    QString problem;
    // The file holds 12 bytes, so a limit of 12 reads it and 11 refuses it.
    EXPECT_EQ(limits::readWholeFile(small, problem, 12), QByteArray("<a>12345</a>"));
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_FALSE(limits::readWholeFile(small, problem, 11));
    EXPECT_EQ(problem, u"is larger than 11 bytes"_s);

    // A sparse file one byte over the default limit: refused without holding 64 MiB.
    const QString huge = dir.file(u"huge.xml"_s);
    {
        // The inner block closes the file before it is read back. Resizing sets its length without
        // writing the content.
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(limits::kMaxFileBytes + 1));
    }
    EXPECT_FALSE(limits::readWholeFile(huge, problem));
    EXPECT_EQ(problem, u"is larger than 64 MiB"_s);
    pugi::xml_document doc;
    // Loading by path passes on the same problem text as reading the bytes, and a missing file is
    // likewise reported through the result.
    const limits::XmlLoad load = limits::loadXmlFile(doc, huge);
    EXPECT_FALSE(load);
    EXPECT_EQ(load.problem, u"is larger than 64 MiB"_s);

    EXPECT_EQ(limits::loadXmlFile(doc, dir.file(u"missing.xml"_s)).problem, u"does not exist"_s);
}

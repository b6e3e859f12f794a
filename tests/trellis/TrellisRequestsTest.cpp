/*
 * Checks the text side of the Trellis exchange: building the XML requests and reading the XML
 * answers, with strings in and strings or tables out. Requests are compared character by
 * character, and one is also parsed again with pugixml to show that escaped values survive.
 * Answers go either through CheckResult, where an empty text means success, or through the parse
 * methods, which return a bool and fill tables passed by reference. An absent table stands for an
 * answer that lists nothing.
 */
#include "trellis/QStringPrinter.h"
#include "trellis/clsCommToTrellisNet.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

Table rows(const std::vector<QStringList>& r)
{
    return normalizedTable(TableData::fromRows(r));
}

TEST(TrellisRequestsTest, LoginAndMembersRequestsAreBuiltPieceByPiece)
{
    clsCommToTrellisNet trellis;
    // The whole string is compared, so attribute order, double quotes and the lack of whitespace
    // between elements are all fixed by this test.
    EXPECT_EQ(trellis.BuildLoginRequest(u"anna"_s, u"secret"_s),
        u"<ExportRequest><RequestId id=\"LOGIN\"/><Sender name=\"anna\" password=\"secret\"/></ExportRequest>"_s);
    EXPECT_EQ(trellis.BuildMembersRequest(u"anna"_s, u"secret"_s, u"P-7"_s),
        u"<ExportRequest><RequestId id=\"GET_MEMBERS\"/><Sender name=\"anna\" password=\"secret\"/>"
        u"<SelectedProject projectId=\"P-7\"/></ExportRequest>"_s);
}

TEST(TrellisRequestsTest, APostListsTheCopyRecipientsInTheirOrderAfterTo)
{
    clsCommToTrellisNet trellis;
    // The recipients are siblings inside Publication: one RecipientTo, then one RecipientCC for
    // each list entry, in list order.
    EXPECT_EQ(trellis.BuildPostRequest(u"anna"_s, u"pw"_s, u"P-7"_s, u"/exports/P-7/Drive.zip"_s, u"Ben"_s,
                  QStringList{u"Cleo"_s, u"Dan"_s, u"Eve"_s}),
        u"<ExportRequest><RequestId id=\"POST_PUBLICATION\"/><Sender name=\"anna\" password=\"pw\"/>"
        u"<SelectedProject projectId=\"P-7\"/><Publication><Package fileURL=\"/exports/P-7/Drive.zip\"/>"
        u"<RecipientTo name=\"Ben\"/><RecipientCC name=\"Cleo\"/><RecipientCC name=\"Dan\"/>"
        u"<RecipientCC name=\"Eve\"/></Publication></ExportRequest>"_s);

    // An absent CC list writes no RecipientCC at all, unlike an empty name in the list, which
    // still gets its own element.
    const QString none = trellis.BuildPostRequest(u"a"_s, u"p"_s, u"P"_s, u"u"_s, u"Ben"_s, std::nullopt);
    EXPECT_FALSE(none.contains(u"RecipientCC"_s));
    EXPECT_TRUE(none.contains(u"<RecipientTo name=\"Ben\"/></Publication>"_s));
    // A CC text that ended in a comma split into one more, empty name.
    EXPECT_TRUE(
        trellis.BuildPostRequest(u"a"_s, u"p"_s, u"P"_s, u"u"_s, u"Ben"_s, QStringList{u"Cleo"_s, QString()})
            .endsWith(
                u"<RecipientCC name=\"Cleo\"/><RecipientCC name=\"\"/></Publication></ExportRequest>"_s));
}

TEST(TrellisRequestsTest, EveryValueIsEscapedSoTheRequestStaysWellFormed)
{
    // Holds all five characters that XML has predefined entities for: the double quote, ampersand,
    // less-than, greater-than and apostrophe.
    const QString awkward = u"p\"a&s<s>'w"_s;
    clsCommToTrellisNet trellis;
    const QString request = trellis.BuildPostRequest(
        u"M&M \"Ltd\""_s, awkward, u"P<1>"_s, u"/x/R&D.zip"_s, u"O'Neil"_s, QStringList{u"A&B"_s});
    EXPECT_TRUE(request.contains(u"password=\"p&quot;a&amp;s&lt;s&gt;&apos;w\""_s));

    // Parsing the request again shows that each value comes back exactly as given, which a text
    // comparison alone would not prove.
    pugi::xml_document doc;
    const QByteArray bytes = request.toUtf8();
    // Without a loaded document the lookups below would only compare empty values, so the test
    // stops here on failure.
    ASSERT_TRUE(doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    const pugi::xml_node root = doc.child("ExportRequest");
    EXPECT_TRUE(QString::fromUtf8(root.child("Sender").attribute("password").value()) == awkward);
    EXPECT_EQ(QString::fromUtf8(root.child("Sender").attribute("name").value()), u"M&M \"Ltd\""_s);
    EXPECT_EQ(QString::fromUtf8(root.child("SelectedProject").attribute("projectId").value()), u"P<1>"_s);
    const pugi::xml_node publication = root.child("Publication");
    EXPECT_EQ(QString::fromUtf8(publication.child("Package").attribute("fileURL").value()), u"/x/R&D.zip"_s);
    EXPECT_EQ(QString::fromUtf8(publication.child("RecipientTo").attribute("name").value()), u"O'Neil"_s);
    EXPECT_EQ(QString::fromUtf8(publication.child("RecipientCC").attribute("name").value()), u"A&B"_s);
}

// The name becomes part of the test's name, so it must be unique and made of characters GoogleTest
// accepts there. An empty error means success is expected, which is not the same as nullptr.
struct ResultCase {
    const char* name;
    const char* answer;
    const char* error; // nullptr: any non-empty text
};

class TrellisCheckResultTest : public ::testing::TestWithParam<ResultCase> { };

TEST_P(TrellisCheckResultTest, OnlyAnExactOkIsSuccess)
{
    // The branch tests the pointer, not the text: "" is non-null and is compared exactly, so a
    // success case fails if any error text comes back.
    const QString error = clsCommToTrellisNet().CheckResult(QString::fromUtf8(GetParam().answer));
    if (GetParam().error)
        EXPECT_EQ(error, QString::fromUtf8(GetParam().error));
    else
        EXPECT_FALSE(error.isEmpty());
}

// In "nestedResultCounts" the nested OK stands before a NO that is closer to the root, and the
// answer is a success. In "refused" the error comes before the Result and is still found.
// "truncated" contains an OK, but its root is never closed, so it counts as a load error.
INSTANTIATE_TEST_SUITE_P(Answers, TrellisCheckResultTest,
    ::testing::Values(ResultCase{"ok", "<A><Result id=\"OK\"/><ExportResponse/></A>", ""},
        ResultCase{"nestedResultCounts", "<A><B><Result id=\"OK\"/></B><Result id=\"NO\"/></A>", ""},
        ResultCase{"lowerCaseOk",
            "<A><Result id=\"ok\"/><ResponseError errorMessage=\"Wrong password\"/></A>", "Wrong password"},
        ResultCase{"refused", "<A><ResponseError errorMessage=\"Not a member\"/><Result id=\"ERROR\"/></A>",
            "Not a member"},
        ResultCase{"notXml", "Internal Server Error", "Error loading file"},
        ResultCase{"truncated", "<A><Result id=\"OK\"/>", "Error loading file"},
        // Reporting no success and naming no error must not read as success.
        ResultCase{"noResult", "<A><ExportResponse/></A>", nullptr},
        ResultCase{"errorWithoutMessage", "<A><Result id=\"ERROR\"/></A>", nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TrellisParseTest, TheProjectsAreTheSameWhereverTheExportPathStands)
{
    const Table expected = rows({{u"Conveyor"_s, u"P-1"_s}, {u"Tensioner"_s, u"P-2"_s}});
    // The first answer has the path before the projects. The second has it last, with an unrelated
    // element between the projects, and must give the same two rows.
    for (const char* answer : {
             "<Answer><Result id=\"OK\"/><ExportResponse><ExportPath path=\"/exports/anna/\"/>"
             "<UserProject projectName=\"Conveyor\" projectId=\"P-1\"/>"
             "<UserProject projectName=\"Tensioner\" projectId=\"P-2\"/></ExportResponse></Answer>",
             "<Answer><Result id=\"OK\"/><ExportResponse><UserProject projectName=\"Conveyor\" "
             "projectId=\"P-1\"/>"
             "<Other/><UserProject projectName=\"Tensioner\" projectId=\"P-2\"/>"
             "<ExportPath path=\"/exports/anna/\"/></ExportResponse></Answer>",
         }) {
        // Declared inside the loop, so the second answer cannot pass on values left by the first.
        Table projects;
        QString path;
        EXPECT_TRUE(clsCommToTrellisNet().ParseLoginResponse(QString::fromUtf8(answer), projects, path));
        EXPECT_EQ(projects, expected) << answer;
        EXPECT_EQ(path, u"/exports/anna/"_s);
    }
}

TEST(TrellisParseTest, AnAnswerWithoutProjectsOrResponseGivesAbsentTables)
{
    clsCommToTrellisNet trellis;
    // The outputs start with stale values to show that parsing resets them instead of leaving them
    // alone when nothing is found.
    Table projects = rows({{u"stale"_s, u"x"_s}});
    QString path = u"stale"_s;
    // An ExportResponse without projects is still a valid answer: the call returns true with an
    // absent table and an empty path.
    EXPECT_TRUE(trellis.ParseLoginResponse(u"<A><ExportResponse/></A>"_s, projects, path));
    EXPECT_FALSE(projects.has_value());
    EXPECT_TRUE(path.isEmpty());

    // Filled again because the call above made it absent. This time ExportResponse is missing, so
    // the call returns false despite the OK, and the table is cleared all the same.
    projects = rows({{u"stale"_s, u"x"_s}});
    EXPECT_FALSE(trellis.ParseLoginResponse(u"<A><Result id=\"OK\"/></A>"_s, projects, path));
    EXPECT_FALSE(projects.has_value());
    Table members = rows({{u"stale"_s}});
    EXPECT_FALSE(trellis.ParseMembersResponse(u"not xml"_s, members));
    EXPECT_FALSE(members.has_value());
    // A UserProject is not a member, so the response is accepted but the table stays absent.
    EXPECT_TRUE(
        trellis.ParseMembersResponse(u"<A><ExportResponse><UserProject/></ExportResponse></A>"_s, members));
    EXPECT_FALSE(members.has_value());
}

TEST(TrellisParseTest, MembersCarryOneTrailingBlankOnEachValue)
{
    Table members;
    // Two members with an ExportPath between them, which must not add a row. Ben has only a name,
    // so his other three values are missing.
    EXPECT_TRUE(clsCommToTrellisNet().ParseMembersResponse(
        u"<A><ExportResponse><UserMember name=\"Anna Berg\" company=\"Berg &amp; Co\" phone=\"+46 8 123\" "
        u"e_mail=\"anna@berg.example\"/><ExportPath path=\"/x\"/><UserMember name=\"Ben\"/></ExportResponse></A>"_s,
        members));
    // The first three cells are empty, leaving room for the To and CC marks in columns 1 and 2.
    // The blank is added even to a missing attribute, so Ben's company, phone and e-mail are each
    // " " and not empty. The entity in Anna's company is decoded to "Berg & Co ".
    EXPECT_EQ(members,
        rows({{QString(), QString(), QString(), u"Anna Berg "_s, u"Berg & Co "_s, u"+46 8 123 "_s,
                  u"anna@berg.example "_s},
            {QString(), QString(), QString(), u"Ben "_s, u" "_s, u" "_s, u" "_s}}));
}

} // namespace

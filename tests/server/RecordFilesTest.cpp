// The server's record files (export-owners, packages.journal, access-tokens) under what an
// upgrade or a crash leaves: every export folder has one owner or none, a torn last line
// costs nothing but itself, and a user is one user whatever the case of the name.

#include "AccessTokens.h"
#include "components/sibling/ExportXmlClient.h"
#include "support/ServerFixture.h"

#include <QDir>
#include <QFile>

#include <httplib.h>
#include <pugixml.hpp>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

const std::string kTransfer = "/FileTransfer/file_transfer";

// A new client for each call asks the fixture for the port at that moment, so no connection is
// carried across a server.restart(). Anything but GET and PUT falls through to createFolder, and
// body counts for PUT alone.
httplib::Result request(const ServerFixture& server, const QString& token, const std::string& method,
    const std::string& path, const std::string& body = {})
{
    httplib::Client http("127.0.0.1", server.port());
    http.set_bearer_token_auth(token.toStdString());
    http.set_read_timeout(5, 0);
    const std::string target = kTransfer + "?path=" + path;
    if (method == "GET")
        return http.Get(target);
    if (method == "PUT")
        return http.Put(target, body, "application/octet-stream");
    return http.Post(target + "&action=createFolder", "", "text/plain");
}

// A request that got no response gives -1, so a comparison fails with a readable value instead of
// dereferencing an empty result.
int status(const httplib::Result& res)
{
    return res ? res->status : -1;
}

// Replaces the file as a whole. The ASSERTs need a void function and leave only this helper when
// they fail, so the calling test goes on. The file closes on return, so its bytes are written
// before the caller restarts the server.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // Drops the last part of the path to get the folder: "d/exports/1-Old/Export.xml" gives
    // "d/exports/1-Old".
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Ends without a newline, so a caller can add one for a whole line or cut the text for a torn one.
// Nothing is escaped, so the arguments must hold no quotes, ampersands or angle brackets.
QByteArray packageLine(const char* user, const char* name, const char* folder)
{
    return QByteArray("<Package user=\"") + user + "\" name=\"" + name + "\" folder=\"" + folder
        + "\" created=\"2024-05-02T10:31:07\"/>";
}

// The smallest export the tests need: a header row, one data row and one format. User and package
// vary, since these are what the records are checked for.
std::string exportBody(const QString& user, const QString& package)
{
    const std::vector<QStringList> rows = {{u"Number"_s, u"Name"_s}, {u"ASM-1000"_s, u"name"_s}};
    KeyedList formats;
    KeyedList xml;
    xml.add(u"xml"_s, u"Format"_s);
    xml.add(u"True"_s, u"Value"_s);
    formats.add(xml);
    return ExportXmlClient::BuildExportRequest({}, user, u"P-100"_s, package, u"Full release"_s, u"WORK"_s,
        u"ITEM"_s, QString(), TableData::fromRows(rows), formats, QString(), KeyedList())
        .toStdString();
}

httplib::Result exportCall(
    const ServerFixture& server, const QString& token, const std::string& operation, const std::string& body)
{
    httplib::Client http("127.0.0.1", server.port());
    http.set_bearer_token_auth(token.toStdString());
    return http.Post(("/Export/" + operation).c_str(), body, "application/xml");
}

} // namespace

// --- who owns a folder ---------------------------------------------------------------

struct OwnerCase {
    const char* name;
    // Only the Package elements; the test puts the Packages root around them.
    QByteArray packagesXml; // empty: none
    QByteArray journal;
    // One line per folder: its name below exports/, a tab, the user.
    QByteArray owners;
    int aliceRead;
    int bobRead;
    // Expected for a new file of bob's; the test derives the createFolder status from it too.
    int bobWrite;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OwnerCase. Without it a failure prints the raw bytes of the struct.
void PrintTo(const OwnerCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnerTableTest : public ::testing::TestWithParam<OwnerCase> { };

// The folder "exports/1-Old" holds alice's Export.xml; its records say whose it is.
TEST_P(OwnerTableTest, EveryRecordOfAnOwnerCountsAndADisputedFolderIsNobodys)
{
    const OwnerCase& c = GetParam();
    ServerFixture server;
    const QString bob = server.issueToken(u"bob"_s);
    // Written straight to disk, because an upload would itself claim the folder and leave a record
    // the case didn't ask for.
    writeFile(server.transferPath(u"exports/1-Old/Export.xml"_s), "<VexaExport user=\"alice\"/>");
    if (!c.packagesXml.isEmpty())
        writeFile(server.dataPath(u"packages.xml"_s), "<Packages>" + c.packagesXml + "</Packages>\n");
    if (!c.journal.isEmpty())
        writeFile(server.dataPath(u"packages.journal"_s), c.journal);
    if (!c.owners.isEmpty())
        writeFile(server.dataPath(u"export-owners"_s), c.owners);
    // The record files were written behind the running server's back; the restart makes it start
    // from them.
    server.restart();

    EXPECT_EQ(status(request(server, server.token(), "GET", "exports/1-Old/Export.xml")), c.aliceRead);
    EXPECT_EQ(status(request(server, bob, "GET", "exports/1-Old/Export.xml")), c.bobRead);
    EXPECT_EQ(status(request(server, bob, "PUT", "exports/1-Old/mine.txt", "b")), c.bobWrite);
    // createFolder answers 200 for a folder that is already there, while a new file gets 201, so
    // an expected 201 becomes 200 here. A refusal is the same for both: 403 stays 403.
    EXPECT_EQ(status(request(server, bob, "POST", "exports/1-Old")), c.bobWrite == 201 ? 200 : c.bobWrite);
    // Whatever bob was refused stays refused after a restart.
    server.restart();
    EXPECT_EQ(status(request(server, bob, "GET", "exports/1-Old/Export.xml")), c.bobRead);
}

// In RecordsDisagree the journal says alice and export-owners says bob, and both get 403.
// NoRecordAtAll shows that the user named inside Export.xml gives no right to the folder: without
// a record even alice is refused.
INSTANTIATE_TEST_SUITE_P(Records, OwnerTableTest,
    ::testing::Values(
        OwnerCase{"JournalOnly", {}, packageLine("alice", "Old", "exports/1-Old") + "\n", {}, 200, 403, 403},
        OwnerCase{"PackagesXmlOnly", packageLine("alice", "Old", "exports/1-Old"), {}, {}, 200, 403, 403},
        OwnerCase{"OwnersFileOnly", {}, {}, "1-Old\talice\n", 200, 403, 403},
        OwnerCase{"JournalOfAnotherCase", {}, packageLine("ALICE", "Old", "exports/1-Old") + "\n", {}, 200,
            403, 403},
        OwnerCase{"RecordsDisagree", {}, packageLine("alice", "Old", "exports/1-Old") + "\n", "1-Old\tbob\n",
            403, 403, 403},
        OwnerCase{"NoRecordAtAll", {}, {}, {}, 403, 403, 403}),
    [](const ::testing::TestParamInfo<OwnerCase>& p) { return std::string(p.param.name); });

// --- torn last lines -------------------------------------------------------------------

// export-owners cut at every byte of its last line ("b1<TAB>mkeller"): the cut line names
// no one, the claim after it is its user's alone, before and after a restart.
TEST(TornLineTest, AnOwnersLineCutAnywhereNeverMergesWithTheNextClaim)
{
    ServerFixture server;
    const QString mkeller = server.issueToken(u"mkeller"_s);
    const QString bob = server.issueToken(u"bob"_s);
    const QByteArray whole = "a1\talice\n";
    const QByteArray last = "b1\tmkeller";
    // The last line has 10 bytes, so cut runs from 0 (nothing of it) through 3 ("b1" and the tab)
    // to 9 ("b1", tab, "mkelle"). The full name is not among the cuts.
    for (qsizetype cut = 0; cut < last.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        const std::string folder = "c" + std::to_string(cut);
        // No newline follows the cut. At cut 9 a claim put directly behind it would give one line,
        // "b1", tab, "mkellec9", tab, "bob", and lose bob's folder.
        writeFile(server.dataPath(u"export-owners"_s), whole + last.left(cut));
        server.restart();
        // The first upload into a folder that doesn't exist yet claims it, which is the record
        // written after the torn line.
        ASSERT_EQ(status(request(server, bob, "PUT", "exports/" + folder + "/x.txt", "bob's")), 201);
        EXPECT_EQ(status(request(server, mkeller, "GET", "exports/" + folder + "/x.txt")), 403);
        // Until here the server could answer from memory; now the owners have to come from the
        // file.
        server.restart();
        EXPECT_EQ(status(request(server, bob, "GET", "exports/" + folder + "/x.txt")), 200);
        EXPECT_EQ(status(request(server, mkeller, "PUT", "exports/" + folder + "/y.txt", "m")), 403);
        // The whole line ahead of the torn one must still count for alice.
        EXPECT_EQ(status(request(server, server.token(), "PUT", "exports/a1/z.txt", "a")), 201);
        // The cut claim of b1 went nowhere: mkeller may still make it his.
        EXPECT_EQ(status(request(server, mkeller, "PUT", "exports/b1/m.txt", "m")), 201);
        // The folders must go along with the records: a b1 left on disk without an owner line
        // would be refused to mkeller in the next pass, as in the NoRecordAtAll case.
        QFile::remove(server.dataPath(u"export-owners"_s));
        QDir(server.transferPath(u"exports"_s)).removeRecursively();
    }
}

// packages.journal cut at every byte of its last line: the next export is recorded whole,
// its folder is its user's, and the package is known after a restart.
TEST(TornLineTest, AJournalLineCutAnywhereLosesNoLaterExport)
{
    ServerFixture server;
    const QString bob = server.issueToken(u"bob"_s);
    const QByteArray last = packageLine("alice", "Old", "exports/9-Old");
    // The longest cut lacks only the closing ">" of the element.
    for (qsizetype cut = 0; cut < last.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        // A package name for each cut, so a "true" below can't stem from an export of an earlier
        // pass.
        const QString package = u"New"_s + QString::number(cut);
        writeFile(server.dataPath(u"packages.journal"_s),
            packageLine("alice", "First", "exports/8-First") + "\n" + last.left(cut));
        server.restart();
        auto made = exportCall(server, server.token(), "ExportRequest", exportBody(u"alice"_s, package));
        ASSERT_TRUE(made);
        ASSERT_EQ(made->status, 200) << made->body;
        pugi::xml_document answer;
        ASSERT_TRUE(answer.load_string(made->body.c_str()));
        // The server chooses the folder, so its name is read from the answer; it serves below as a
        // path under the transfer root.
        const std::string folder = answer.child("ExportResponse").attribute("folder").value();
        // The package and its owner must now be found from the record files alone.
        server.restart();
        const std::string exists
            = "<PackageExistsRequest user=\"alice\" package=\"" + package.toStdString() + "\"/>";
        auto known = exportCall(server, server.token(), "PackageExists", exists);
        ASSERT_TRUE(known);
        EXPECT_NE(known->body.find("exists=\"true\""), std::string::npos) << known->body;
        EXPECT_EQ(status(request(server, bob, "GET", folder + "/Export.xml")), 403);
        EXPECT_EQ(status(request(server, server.token(), "GET", folder + "/Export.xml")), 200);
        // The journal needs no removal, as the next pass overwrites it.
        QFile::remove(server.dataPath(u"export-owners"_s));
        QDir(server.transferPath(u"exports"_s)).removeRecursively();
    }
}

// access-tokens cut at every byte of its last line: the cut token lets nobody in (a cut
// name is another user's), the whole lines still do, and a token issued afterwards works.
TEST(TornLineTest, ATokenLineCutAnywhereIsNobodysToken)
{
    ServerFixture server;
    const QString bob = server.issueToken(u"bob"_s);
    // bob's folder is the bait: "bobby" cut after three letters is "bob", so a torn line taken at
    // its word would open this file.
    ASSERT_EQ(status(request(server, bob, "PUT", "exports/bo/x.txt", "b")), 201);
    const QString file = server.dataPath(u"access-tokens"_s);
    const std::string cutToken
        = server::AccessTokens::issue(file.section(u'/', 0, -2).toStdString(), "bobby");
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray text = in.readAll();
    in.close();
    // The search starts before the final newline, or it would find that one. For "ab\ncd\n", 6
    // bytes long, it starts at 4, finds 2 and gives 3, the start of "cd".
    const qsizetype lastStart = text.lastIndexOf('\n', text.size() - 2) + 1;
    // The last cut removes just the newline, and even that complete-looking line must not count.
    for (qsizetype cut = lastStart; cut < text.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut - lastStart) + " bytes of the last line");
        // Each pass starts from the text read before the loop, which also drops carol's token of
        // the pass before. The server isn't restarted, so it has to notice the change while
        // running.
        writeFile(file, text.left(cut));
        // 401 and not 403: the token itself is unknown, not merely its user refused.
        EXPECT_EQ(status(request(server, QString::fromStdString(cutToken), "GET", "exports/bo/x.txt")), 401);
        EXPECT_EQ(status(request(server, bob, "GET", "exports/bo/x.txt")), 200);
        const std::string next
            = server::AccessTokens::issue(file.section(u'/', 0, -2).toStdString(), "carol");
        // carol's new token must not run into the torn line. From the second pass on, her folder
        // and file exist already, and the upload still answers 201.
        EXPECT_EQ(status(request(server, QString::fromStdString(next), "PUT", "exports/ca/x.txt", "c")), 201);
        EXPECT_EQ(status(request(server, bob, "GET", "exports/bo/x.txt")), 200);
    }
}

// --- one user, whatever the case -------------------------------------------------------

struct CaseVariant {
    const char* name;
};

void PrintTo(const CaseVariant& c, std::ostream* os)
{
    *os << c.name;
}

class UserCaseTest : public ::testing::TestWithParam<CaseVariant> { };

// A token issued to a case variant of jmiller's name is jmiller's: it reaches his folders,
// and revoking "jmiller" ends it.
TEST_P(UserCaseTest, AVariantOfANameIsTheSameUserForOwnersAndRevocation)
{
    ServerFixture server;
    const QString jmiller = server.issueToken(u"jmiller"_s);
    ASSERT_EQ(status(request(server, jmiller, "PUT", "exports/j1/plan.txt", "j")), 201);
    const QString variant = server.issueToken(QString::fromUtf8(GetParam().name));
    const QString other = server.issueToken(u"jmiller2"_s);
    EXPECT_EQ(status(request(server, variant, "GET", "exports/j1/plan.txt")), 200);
    // jmiller2 begins with the same letters, so this fails if names are compared by their start.
    EXPECT_EQ(status(request(server, other, "GET", "exports/j1/plan.txt")), 403);
    // Two tokens end, jmiller's own and the variant's; jmiller2's isn't counted.
    EXPECT_EQ(server::AccessTokens::revoke(server.dataPath().toStdString(), "jmiller"), 2);
    EXPECT_EQ(status(request(server, variant, "GET", "exports/j1/plan.txt")), 401);
    EXPECT_EQ(status(request(server, jmiller, "GET", "exports/j1/plan.txt")), 401);
    // Still 403 and not 401, so the revocation left this token valid.
    EXPECT_EQ(status(request(server, other, "GET", "exports/j1/plan.txt")), 403);
}

INSTANTIATE_TEST_SUITE_P(Variants, UserCaseTest,
    ::testing::Values(CaseVariant{"JMILLER"}, CaseVariant{"JMiller"}, CaseVariant{"jmilleR"}),
    [](const ::testing::TestParamInfo<CaseVariant>& p) { return std::string(p.param.name); });

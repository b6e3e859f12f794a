/*
 * Drives the Trellis client against a live test server and checks what comes back and what the
 * server recorded. A request string comes from one of the Build methods, travels through
 * SendRequest, and a good answer is taken apart by the matching Parse method. SendRequest reports
 * failure through its last argument, where an empty string means success. Packages have to be
 * uploaded before a post that names them. The last tests call the password hash functions directly
 * and start a server on the demo data.
 */
#include "TrellisService.h"
#include "support/TrellisServerFixture.h"
#include "trellis/QStringPrinter.h"
#include "trellis/clsCommToTrellisNet.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// The expected rows go through normalizedTable while the parsed table is compared as it stands, so
// the Parse methods have to deliver that same normal form.
Table rows(const std::vector<QStringList>& r)
{
    return normalizedTable(TableData::fromRows(r));
}

// A member row has seven cells: three empty ones, then name, company, phone and email, each with a
// trailing space. The name is therefore at column 3, which the demo data test below relies on.
QStringList memberRow(const char* name, const char* company, const char* phone, const char* email)
{
    return {QString(), QString(), QString(), QString::fromUtf8(name) + u' ',
        QString::fromUtf8(company) + u' ', QString::fromUtf8(phone) + u' ', QString::fromUtf8(email) + u' '};
}

QString name(const test::TrellisMember& m)
{
    return QString::fromUtf8(m.name);
}

QString password(const test::TrellisMember& m)
{
    return QString::fromUtf8(m.password);
}

class TrellisServiceTest : public ::testing::Test {
protected:
    // Sends through DornHttpAdapter, as the program does; error is "(none)" when no answer came.
    QString send(const QString& request, QString* error = nullptr)
    {
        // Success is reported as an empty string, so the preset has to be a non-empty text;
        // otherwise a lost connection would look like a good answer.
        QString e = u"(none)"_s;
        const QString answer = m_trellis.SendRequest(
            m_server.host(), m_server.port(), clsCommToTrellisNet::ServicePath, request, e);
        if (error)
            *error = e;
        return answer;
    }
    // A cc of std::nullopt means no copy list at all. That differs from a list holding an empty
    // name, which the service refuses.
    QString post(const test::TrellisMember& sender, const QString& pw, const QString& project,
        const QString& url, const QString& to, const std::optional<QStringList>& cc, QString& error)
    {
        return send(m_trellis.BuildPostRequest(name(sender), pw, project, url, to, cc), &error);
    }

    // GoogleTest builds a new fixture object for each test, so uploads and publications start
    // afresh. The server is declared first and is therefore still running when the client is
    // destroyed.
    test::TrellisServerFixture m_server;
    clsCommToTrellisNet m_trellis;
};

TEST_F(TrellisServiceTest, LoginWithTheRightPasswordListsTheMembersProjectsAndExportFolder)
{
    QString error;
    const QString answer
        = send(m_trellis.BuildLoginRequest(name(test::kAnna), password(test::kAnna)), &error);
    EXPECT_EQ(error, QString());
    Table projects;
    QString path;
    ASSERT_TRUE(m_trellis.ParseLoginResponse(answer, projects, path));
    // A row holds the project's title and then its id. The id is the part that the member and post
    // requests send.
    EXPECT_EQ(projects,
        rows({{u"Conveyor Drive Retrofit"_s, u"P-CONV"_s}, {u"Tensioner Redesign"_s, u"P-TENS"_s}}));
    EXPECT_EQ(path, u"trellis/exports/anna/"_s);

    // The same two variables are passed in again while still holding Anna's result, so this also
    // shows that parsing replaces the old rows: one project is left, not three.
    ASSERT_TRUE(m_trellis.ParseLoginResponse(
        send(m_trellis.BuildLoginRequest(name(test::kEve), password(test::kEve))), projects, path));
    EXPECT_EQ(projects, rows({{u"Tensioner Redesign"_s, u"P-TENS"_s}}));
}

TEST_F(TrellisServiceTest, AWrongPasswordOrUnknownMemberGetsAnErrorAndNoData)
{
    // Builds a guess that is one character short, so a check that accepted a mere prefix of the
    // password would fail here. chopped returns a copy, so nothing refers to the temporary string
    // afterwards.
    const QString almost = password(test::kAnna).replace(u"&amp;"_s, u"&"_s).chopped(1);
    // The pairs are a shortened password, an empty one, another member's, an unknown name and an
    // entirely empty login. They all expect the same text, so the answer does not tell whether the
    // name exists.
    for (const auto& [member, pw] :
        std::vector<std::pair<QString, QString>>{{name(test::kAnna), almost}, {name(test::kAnna), QString()},
            {name(test::kAnna), password(test::kBen)}, {u"Nobody"_s, u"x"_s}, {QString(), QString()}}) {
        QString error;
        const QString answer = send(m_trellis.BuildLoginRequest(member, pw), &error);
        EXPECT_EQ(error, u"The member name or the password is wrong."_s) << member.toStdString();
        // The raw answer is searched instead of a parsed table, so data sent along with the error
        // would be noticed even if the parser ignored it.
        EXPECT_FALSE(answer.contains(u"UserProject"_s));
        EXPECT_FALSE(answer.contains(u"ExportPath"_s));
    }
}

TEST_F(TrellisServiceTest, MembersAreListedOnlyToAMemberOfTheProject)
{
    QString error;
    Table members;
    ASSERT_TRUE(m_trellis.ParseMembersResponse(
        send(m_trellis.BuildMembersRequest(name(test::kAnna), password(test::kAnna), u"P-TENS"_s), &error),
        members));
    EXPECT_EQ(error, QString());
    // The ampersand in "Berg & Partner" has to be escaped in the XML answer and must come back as
    // a plain character.
    EXPECT_EQ(members,
        rows({memberRow("Eve Laurent", "Laurent SA", "+33 1 555 0105", "eve.laurent@laurent.example"),
            memberRow("Cleo Duarte", "Dorn Engineering", "+49 30 555 0103", "cleo.duarte@dorn.example"),
            memberRow("Anna Berg", "Berg & Partner", "+46 8 555 0101", "anna.berg@berg.example")}));

    struct Refused {
        test::TrellisMember sender;
        QString pw;
        QString project;
        const char* error;
    };
    // A project that does not exist gets the same refusal as one Eve is not in, so she cannot
    // learn which ids are real. In the third case Eve does belong to P-TENS, so only the password,
    // which is Anna's, can cause the refusal.
    for (const Refused& r :
        {Refused{test::kEve, password(test::kEve), u"P-CONV"_s, "You are not a member of this project."},
            Refused{test::kEve, password(test::kEve), u"P-NONE"_s, "You are not a member of this project."},
            Refused{test::kEve, password(test::kAnna), u"P-TENS"_s,
                "The member name or the password is wrong."}}) {
        // error is shared by the rounds, but send overwrites it each time, so no text from an
        // earlier round can satisfy the check.
        const QString answer = send(m_trellis.BuildMembersRequest(name(r.sender), r.pw, r.project), &error);
        EXPECT_EQ(error, QString::fromUtf8(r.error)) << r.project.toStdString();
        EXPECT_FALSE(answer.contains(u"UserMember"_s));
    }
}

TEST_F(TrellisServiceTest, APostRecordsToAndThreeCopiesInTheirOrder)
{
    // The upload has to come first: a post naming a package that is not in the sender's export
    // folder is refused. The space in the file name must survive the whole way into the record.
    m_server.uploadPackage(test::kAnna, u"Drive Assembly.zip"_s);
    QString error;
    // The copies are deliberately not in alphabetical order, so a service that sorted them would
    // fail. Anna is both the sender and a copy recipient, which is allowed.
    const QString answer
        = post(test::kAnna, password(test::kAnna), u"P-CONV"_s, u"trellis/exports/anna/Drive Assembly.zip"_s,
            u"Ben Okafor"_s, QStringList{u"Dan Weiss"_s, u"Cleo Duarte"_s, u"Anna Berg"_s}, error);
    EXPECT_FALSE(answer.isEmpty());
    EXPECT_EQ(error, QString());

    const QStringList recorded = m_server.publications();
    // This has to stop the test on failure, because recorded[0] on an empty list would be out of
    // range.
    ASSERT_EQ(recorded.size(), 1);
    const QString& p = recorded[0];
    pugi::xml_document doc;
    // load_string parses its own copy of the text, so the temporary std::string may go away once
    // the call returns.
    ASSERT_TRUE(doc.load_string(p.toStdString().c_str())) << p.toStdString();
    const pugi::xml_node publication = doc.child("Publication");
    EXPECT_STREQ(publication.attribute("projectId").value(), "P-CONV");
    EXPECT_STREQ(publication.attribute("sender").value(), "Anna Berg");
    EXPECT_STREQ(publication.attribute("fileURL").value(), "trellis/exports/anna/Drive Assembly.zip");
    QStringList recipients;
    // Element name and recipient are joined in document order, for example "RecipientCC:Dan
    // Weiss", so one comparison covers the kind, the name and the order.
    for (const pugi::xml_node& r : publication.children())
        recipients << QString::fromUtf8(r.name()) + u':' + QString::fromUtf8(r.attribute("name").value());
    EXPECT_EQ(recipients,
        (QStringList{u"RecipientTo:Ben Okafor"_s, u"RecipientCC:Dan Weiss"_s, u"RecipientCC:Cleo Duarte"_s,
            u"RecipientCC:Anna Berg"_s}));
    // The whole recorded text is searched, not just the attributes read above.
    EXPECT_FALSE(p.contains(u"pa"_s + u"\""_s) || p.contains(u"password"_s));
}

TEST_F(TrellisServiceTest, APostIsRefusedUnlessSenderPackageAndEveryRecipientCheckOut)
{
    m_server.uploadPackage(test::kAnna, u"Drive.zip"_s);
    // Ben's package really exists, so the cases that point at it are refused because it is not
    // Anna's and not because the file is missing.
    m_server.uploadPackage(test::kBen, u"Bens.zip"_s);
    const QString url = u"trellis/exports/anna/Drive.zip"_s;
    const QStringList cc{u"Cleo Duarte"_s};
    // what only labels a failing case in the test output; the other fields are the arguments of
    // the post and the exact error expected.
    struct Case {
        const char* what;
        QString pw;
        QString project;
        QString url;
        QString to;
        std::optional<QStringList> cc;
        QString error;
    };
    const QString pw = password(test::kAnna);
    // Each case changes one thing in an otherwise acceptable post, so the expected error can only
    // come from that change. The path with ".." begins with Anna's own folder but leads to
    // trellis/exports/ben/Bens.zip, so comparing the start of the path would not be enough. An
    // empty copy name is refused like a stranger's, not skipped.
    const std::vector<Case> cases{
        {"wrong password", u"guess"_s, u"P-CONV"_s, url, u"Ben Okafor"_s, cc,
            u"The member name or the password is wrong."_s},
        {"foreign project", pw, u"P-NONE"_s, url, u"Ben Okafor"_s, cc,
            u"You are not a member of this project."_s},
        {"missing package", pw, u"P-CONV"_s, u"trellis/exports/anna/None.zip"_s, u"Ben Okafor"_s, cc,
            u"The package \"trellis/exports/anna/None.zip\" is not in your export folder."_s},
        {"another member's package", pw, u"P-CONV"_s, u"trellis/exports/ben/Bens.zip"_s, u"Ben Okafor"_s, cc,
            u"The package \"trellis/exports/ben/Bens.zip\" is not in your export folder."_s},
        {"a way out of the folder", pw, u"P-CONV"_s, u"trellis/exports/anna/../ben/Bens.zip"_s,
            u"Ben Okafor"_s, cc,
            u"The package \"trellis/exports/anna/../ben/Bens.zip\" is not in your export folder."_s},
        {"To outside the project", pw, u"P-CONV"_s, url, u"Eve Laurent"_s, cc,
            u"\"Eve Laurent\" is not a member of the project Conveyor Drive Retrofit."_s},
        {"one CC outside the project", pw, u"P-CONV"_s, url, u"Ben Okafor"_s,
            QStringList{u"Cleo Duarte"_s, u"Eve Laurent"_s},
            u"\"Eve Laurent\" is not a member of the project Conveyor Drive Retrofit."_s},
        {"an empty CC name", pw, u"P-CONV"_s, url, u"Ben Okafor"_s, QStringList{u"Cleo Duarte"_s, QString()},
            u"\"\" is not a member of the project Conveyor Drive Retrofit."_s},
    };
    for (const Case& c : cases) {
        QString error;
        post(test::kAnna, c.pw, c.project, c.url, c.to, c.cc, error);
        EXPECT_EQ(error, c.error) << c.what;
    }
    // Checked after all the refusals, so it also covers the case whose first copy recipient was
    // valid: one bad name means nothing at all is recorded.
    EXPECT_TRUE(m_server.publications().isEmpty());

    // The same post with every check met goes through.
    QString error;
    // This also shows that copies are optional, since no list is passed.
    post(test::kAnna, pw, u"P-CONV"_s, url, u"Ben Okafor"_s, std::nullopt, error);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(m_server.publications().size(), 1);
}

TEST_F(TrellisServiceTest, ARequestTheServiceDoesNotKnowGetsAnErrorAnswer)
{
    // The bodies are well-formed XML with an unknown request id, text that is not XML, and XML
    // with another root element. All three must be answered instead of having the connection
    // dropped.
    for (const QString& body : {u"<ExportRequest><RequestId id=\"DELETE_ALL\"/></ExportRequest>"_s,
             u"not a request"_s, u"<Other/>"_s}) {
        QString error;
        EXPECT_FALSE(send(body, &error).isEmpty());
        EXPECT_EQ(error, u"The Trellis service does not understand this request."_s) << body.toStdString();
    }
}

TEST_F(TrellisServiceTest, PasswordsAppearInNoLogLine)
{
    send(m_trellis.BuildLoginRequest(name(test::kAnna), password(test::kAnna)));
    send(m_trellis.BuildLoginRequest(name(test::kAnna), u"wrong-guess"_s));
    const QStringList log = m_server.fixture().log();
    // One line per login is expected. Without this check an empty log would let the loop below
    // pass without testing anything.
    ASSERT_EQ(log.size(), 2);
    for (const QString& line : log) {
        // The failed login is logged with status 200 too, because a wrong password is reported
        // inside the XML answer and not by the HTTP status.
        EXPECT_TRUE(line.contains(u"POST /Trellis/ExportToTrellis 200"_s)) << line.toStdString();
        EXPECT_FALSE(line.contains(u"wrong-guess"_s) || line.contains(u"ss&word"_s)) << line.toStdString();
    }
}

TEST(TrellisPasswordHashTest, HashesAreSaltedAndOnlyTheRightPasswordVerifies)
{
    // The same password is hashed twice with the same count. The results can differ only through
    // the salt, and both must still verify, because verification gets nothing but the password and
    // the stored string.
    const std::string first = server::hashTrellisPassword("pa\"ss&word", 1000);
    const std::string second = server::hashTrellisPassword("pa\"ss&word", 1000);
    EXPECT_NE(first, second);
    // rfind with position 0 can match only at the very start, so this is a prefix test. The count
    // passed in, 1000, is stored as part of the text.
    EXPECT_EQ(first.rfind("pbkdf2-sha256$1000$", 0), 0u);
    EXPECT_EQ(first.find("pa\"ss"), std::string::npos);
    EXPECT_TRUE(server::verifyTrellisPassword("pa\"ss&word", first));
    EXPECT_TRUE(server::verifyTrellisPassword("pa\"ss&word", second));
    // One character short, empty, the wrong case and a trailing space: the comparison is exact and
    // nothing is trimmed.
    for (const char* wrong : {"pa\"ss&wor", "", "PA\"SS&WORD", "pa\"ss&word "})
        EXPECT_FALSE(server::verifyTrellisPassword(wrong, first));
    // Stored values that cannot be used must give false and not throw. They include an empty
    // string, the bare password, empty fields, another scheme name and a count of 0.
    for (const char* broken : {"", "pa\"ss&word", "pbkdf2-sha256$1000$$", "md5$1$AAAA$AAAA",
             "pbkdf2-sha256$0$c2FsdA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})
        EXPECT_FALSE(server::verifyTrellisPassword("pa\"ss&word", broken));
}

} // namespace

namespace {

// The name, password, project id and member count are fixed here, so a change to the demo data
// files has to be repeated in this test.
TEST(TrellisDemoDataTest, TheDemoMembersLogInWithTheDocumentedPassword)
{
    // The server works on a copy of the demo files in a temporary folder. data is declared before
    // the server, so the folder outlives it.
    test::TempDir data;
    const QString source = QStringLiteral(VEXA_SOURCE_DIR "/demo/server/trellis/");
    for (const QString& file : {u"members.xml"_s, u"projects.xml"_s})
        data.write(u"trellis/"_s + file, test::readAll(source + file));
    test::ServerFixture::Options options;
    options.dataDir = data.path();
    options.registerConnection = false;
    test::ServerFixture server(options);

    clsCommToTrellisNet trellis;
    QString error;
    const QString answer = trellis.SendRequest(server.host(), server.port(), clsCommToTrellisNet::ServicePath,
        trellis.BuildMembersRequest(u"Jordan Miller"_s, u"trellis-demo"_s, u"TRL-CONVEYOR-2027"_s), error);
    EXPECT_EQ(error, QString());
    Table members;
    ASSERT_TRUE(trellis.ParseMembersResponse(answer, members));
    // members is optional and is dereferenced just below, so the test must stop here if it is
    // empty.
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->rows(), 5);
    EXPECT_EQ(members->cell(0, 3), u"Jordan Miller "_s);
}

} // namespace

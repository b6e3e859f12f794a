// The host's query engine over Directory.xml and MetaData.xml: categories, the queries
// the program runs, its refusals, and the faults of a directory file.
#include "components/host/QueryManager.h"
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "components/host/Directory.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>

#include <pugixml.hpp>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace, where QString is declared. Inside the unnamed namespace below it would not be found,
// and failed comparisons would print in GoogleTest's generic form.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString queryHost()
{
    return test::dataFile(u"query/host/"_s);
}

// Per result row: the row's category and the values of its FIELDS, as "NAME=value".
QStringList rowsOf(const QString& resultsXml)
{
    pugi::xml_document doc;
    // The results may hold several elements side by side, and document_element() returns just the
    // first. The added root makes them all its children, and an empty result parses to a root
    // without children and so to an empty list.
    const QByteArray text = (u"<ROOT_OBJECTS>"_s + resultsXml + u"</ROOT_OBJECTS>"_s).toUtf8();
    // ASSERT_TRUE cannot stand in a function that returns a value, so after a parse error the
    // function goes on and returns the rows it finds.
    EXPECT_TRUE(doc.load_buffer(text.constData(), size_t(text.size()))) << text.constData();
    QStringList rows;
    for (pugi::xml_node row : doc.document_element().children()) {
        // A row without OBJECT_TYPE gives an empty first value rather than a crash, because
        // pugixml's null nodes and attributes can be chained.
        QStringList values{QString::fromUtf8(row.child("OBJECT_TYPE").attribute("Value").value())};
        for (pugi::xml_node field : row.child("FIELDS").children())
            values << QString::fromUtf8(field.name()) + u'='
                    + QString::fromUtf8(field.first_attribute().value());
        // Blanks inside a value are not escaped, so "USR_DISPLAY_NAME=Priya Raman" spreads over
        // two blank-separated parts. Callers can split off only what stands before the first value
        // with a blank.
        rows << values.join(u' ');
    }
    return rows;
}

class QueryManagerTest : public ::testing::Test {
protected:
    // Each call gives a new manager, so the conditions one case adds do not reach the next case.
    std::unique_ptr<velmQuery::IQueryManager> create()
    {
        auto manager = CreateObject<velmQuery::IQueryManager>(classname::QueryManager);
        manager->Initialize({}, {}, {}, {}, {}, {}, {});
        return manager;
    }

    // The condition the program builds for the members of a group.
    static void membersOf(velmQuery::IQueryManager& manager, const QString& group)
    {
        // The condition is filled in place through the reference and counts for the query only
        // once Add() has been called.
        velmQuery::ICondition& c = manager.QueryDefinition().Condition();
        c.SetMode(1);
        c.SetObjectType(u"USERS"_s);
        c.SetLinkField(u"Member of Group"_s);
        c.SetField(u"GRP_CODE"_s);
        c.SetOperator(u"IS"_s);
        c.SetValues(group, group);
        manager.QueryDefinition().ConditionList().Add();
    }

    // As a member it is set before the test body runs. That order matters because creating the
    // manager already reads the directory, as the fault tests below show by expecting CreateObject
    // to throw.
    test::ScopedEnv hostDir{"VEXA_HOST_DIR", queryHost()};
};

} // namespace

TEST_F(QueryManagerTest, OffersEveryCategoryOfTheDirectoryVisibleAgainAfterInitialize)
{
    auto manager = create();
    QStringList keys;
    for (velmQuery::ICategory* category : manager->QueryDefinition().Categories()) {
        keys << category->Key();
        EXPECT_TRUE(category->Visible());
        // Hiding each category here gives the second Initialize something to undo.
        category->setVisible(false);
    }
    // Comparing whole lists checks the order of the categories as well as their keys.
    EXPECT_EQ(keys,
        (QStringList{
            u"USERS"_s, u"GROUPS"_s, u"VENDORS"_s, u"MANUFACTURERS"_s, u"CUSTOMER"_s, u"SUBCONTRACTORS"_s}));
    // Shows that the manager itself kept the change. If setVisible had no lasting effect, the loop
    // after Initialize would pass without proving anything.
    EXPECT_FALSE(manager->QueryDefinition().Categories().front()->Visible());

    manager->Initialize({}, {}, {}, {}, {}, {}, {});
    for (velmQuery::ICategory* category : manager->QueryDefinition().Categories())
        EXPECT_TRUE(category->Visible()) << category->Key().toStdString();
}

TEST_F(QueryManagerTest, GroupMembersAreTheUsersLinkedToTheGroupWithPhysicalFieldNames)
{
    auto manager = create();
    membersOf(*manager, u"ENG-DESIGN"_s);
    manager->RunQuery();

    // Rows of Directory.xml use logical names such as FULL_NAME, while the results must carry the
    // physical ones. The comparison also fixes the order of rows and fields, and "Köhler" checks
    // that text beyond ASCII survives the way through UTF-8.
    EXPECT_EQ(rowsOf(manager->Results().ResultsXml()),
        (QStringList{u"USERS USR_LOGIN=jmiller USR_DISPLAY_NAME=Jordan Miller "
                     "USR_SMTP_ADDRESS=jordan.miller@dorn-engineering.example"_s,
            u"USERS USR_LOGIN=praman USR_DISPLAY_NAME=Priya Raman "
            "USR_SMTP_ADDRESS=priya.raman@dorn-engineering.example"_s,
            u"USERS USR_LOGIN=tkoehler USR_DISPLAY_NAME=Tobias Köhler "
            "USR_SMTP_ADDRESS=tobias.koehler@dorn-engineering.example"_s}));
    // A programmatic query chooses no row.
    EXPECT_EQ(manager->Results().Selection().FieldsCount(), 0);
}

TEST_F(QueryManagerTest, QueriesSelectByValueAndAGroupWithoutMembersGivesNoRows)
{
    struct Case {
        const char* name;
        std::function<void(velmQuery::IQueryManager&)> define;
        QStringList logins;
    };
    // A value that matches nothing is an empty result, not an error. Values compare by case:
    // "ENG-DESIGN" has three members in the test above, "eng-design" none.
    const std::vector<Case> cases{
        {"members of another group", [](auto& m) { membersOf(m, u"PURCHASING"_s); }, {u"mweber"_s}},
        {"a group without members", [](auto& m) { membersOf(m, u"TOOLING"_s); }, {}},
        {"a group name in another case", [](auto& m) { membersOf(m, u"eng-design"_s); }, {}},
        {"a user's own field",
            [](auto& m) {
                velmQuery::ICondition& c = m.QueryDefinition().Condition();
                c.SetObjectType(u"USERS"_s);
                c.SetField(u"USR_DISPLAY_NAME"_s);
                c.SetOperator(u"IS"_s);
                c.SetValues(u"David Fischer"_s, u"David Fischer"_s);
                m.QueryDefinition().ConditionList().Add();
            },
            {u"dfischer"_s}},
        {"two conditions that must both hold",
            [](auto& m) {
                membersOf(m, u"ENG-DESIGN"_s);
                velmQuery::ICondition& c = m.QueryDefinition().Condition();
                // Only what differs from the condition just added is set. The object type USERS
                // and the operator IS are expected to remain in Condition() after Add(). Of the
                // three members of ENG-DESIGN, the second condition leaves praman.
                c.SetMode(0);
                c.SetField(u"USR_LOGIN"_s);
                c.SetValues(u"praman"_s, u"praman"_s);
                m.QueryDefinition().ConditionList().Add();
            },
            {u"praman"_s}},
    };
    for (const Case& c : cases) {
        auto manager = create();
        c.define(*manager);
        manager->RunQuery();
        QStringList logins;
        // For "USERS USR_LOGIN=praman USR_DISPLAY_NAME=Priya Raman ..." the first section() yields
        // "USR_LOGIN=praman" and the second "praman". This needs the login to be the first field
        // of the row.
        for (const QString& row : rowsOf(manager->Results().ResultsXml()))
            logins << row.section(u' ', 1, 1).section(u'=', 1);
        EXPECT_EQ(logins, c.logins) << c.name;
    }
}

TEST_F(QueryManagerTest, RefusesAQueryItCannotAnswerWithTheReason)
{
    struct Case {
        const char* name;
        std::function<void(velmQuery::IQueryManager&)> define;
        const char* reason;
    };
    // The return type is spelled out because a lambda would otherwise deduce a plain ICondition
    // and drop the reference, and the setters must reach the manager's own condition.
    const auto condition = [](velmQuery::IQueryManager& m) -> velmQuery::ICondition& {
        return m.QueryDefinition().Condition();
    };
    const auto add = [](velmQuery::IQueryManager& m) { m.QueryDefinition().ConditionList().Add(); };
    const std::vector<Case> cases{
        {"no condition added", [&](auto& m) { condition(m).SetObjectType(u"USERS"_s); }, "has no condition"},
        {"unknown category",
            [&](auto& m) {
                condition(m).SetObjectType(u"SUPPLIER"_s);
                add(m);
            },
            "\"SUPPLIER\""},
        {"unknown link field",
            [&](auto& m) {
                condition(m).SetMode(1);
                condition(m).SetObjectType(u"USERS"_s);
                // USER_GROUP is the attribute by which the rows of Directory.xml name a user's
                // group. A query has to use the link's other name, "Member of Group".
                condition(m).SetLinkField(u"USER_GROUP"_s);
                condition(m).SetField(u"GRP_CODE"_s);
                condition(m).SetOperator(u"IS"_s);
                add(m);
            },
            "link field \"USER_GROUP\""},
        {"logical instead of physical field",
            [&](auto& m) {
                condition(m).SetMode(1);
                condition(m).SetObjectType(u"USERS"_s);
                condition(m).SetLinkField(u"Member of Group"_s);
                // The same condition with GRP_CODE is accepted in the tests above, so the field
                // name alone causes the refusal.
                condition(m).SetField(u"GROUP_NAME"_s);
                condition(m).SetOperator(u"IS"_s);
                add(m);
            },
            "field \"GROUP_NAME\""},
        {"unknown operator",
            [&](auto& m) {
                condition(m).SetObjectType(u"USERS"_s);
                condition(m).SetField(u"USR_LOGIN"_s);
                condition(m).SetOperator(u"LIKE"_s);
                add(m);
            },
            "operator \"LIKE\""},
        {"unknown mode",
            [&](auto& m) {
                // Field and operator are left unset too, yet the mode is the fault that must be
                // named.
                condition(m).SetMode(7);
                condition(m).SetObjectType(u"USERS"_s);
                add(m);
            },
            "mode 7"},
        {"conditions on two categories",
            [&](auto& m) {
                condition(m).SetObjectType(u"USERS"_s);
                add(m);
                // The first condition must keep USERS when Condition() changes here. If both
                // entries followed the change, they would agree on GROUPS and there would be
                // nothing to refuse.
                condition(m).SetObjectType(u"GROUPS"_s);
                add(m);
            },
            "share their object type"},
    };
    for (const Case& c : cases) {
        auto manager = create();
        // Stands outside the try block: defining a query must not throw, and the refusal has to
        // come from RunQuery.
        c.define(*manager);
        try {
            manager->RunQuery();
            ADD_FAILURE() << c.name << ": the query ran";
        } catch (const VexaError& e) {
            EXPECT_TRUE(e.description.contains(QString::fromUtf8(c.reason))) << c.name << ": " << e.what();
        }
    }
}

TEST_F(QueryManagerTest, ShowsItsDialogOnlyToAnAcceptedSubscriberAndWithSomethingToOffer)
{
    struct Case {
        const char* name;
        QString subscriber;
        bool hideAll;
        const char* reason;
    };
    // The second case uses the subscriber "PS" so that it gets past the subscriber check and
    // reaches the one for visible categories.
    const std::vector<Case> cases{
        {"unknown subscriber", u"XX"_s, false, "subscriber \"XX\""},
        {"every category hidden", u"PS"_s, true, "no visible category"},
    };
    for (const Case& c : cases) {
        auto manager = create();
        if (c.hideAll)
            for (velmQuery::ICategory* category : manager->QueryDefinition().Categories())
                category->setVisible(false);
        try {
            manager->ShowDialog(c.subscriber);
            ADD_FAILURE() << c.name << ": the dialog was shown";
        } catch (const VexaError& e) {
            EXPECT_TRUE(e.description.contains(QString::fromUtf8(c.reason))) << c.name << ": " << e.what();
        }
    }

    // The engine alone, as a process without the host's user interface has it.
    host::QueryManager engine(queryHost());
    // "PS" is the subscriber that passes the check in the case above, so an unknown subscriber is
    // not what makes this call throw.
    EXPECT_THROW(engine.ShowDialog(u"PS"_s), VexaError);
}

TEST_F(QueryManagerTest, DemoDirectoryFitsTheDemoMetadata)
{
    // Set after the fixture's own value of the same variable, so create() reads the demo directory
    // for the rest of this test.
    test::ScopedEnv demoHost("VEXA_HOST_DIR", QStringLiteral(VEXA_SOURCE_DIR) + u"/demo/host/"_s);
    auto manager = create();
    QStringList keys;
    for (velmQuery::ICategory* category : manager->QueryDefinition().Categories())
        keys << category->Key();
    // Tests for presence only, so the demo directory may offer further categories and any order.
    for (const QString& key : {u"USERS"_s, u"GROUPS"_s, u"VENDORS"_s, u"MANUFACTURERS"_s, u"CUSTOMER"_s})
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();

    membersOf(*manager, u"ENG-DESIGN"_s);
    manager->RunQuery();
    // Only the number of members is fixed; their names and addresses in the demo data can change
    // freely.
    EXPECT_EQ(rowsOf(manager->Results().ResultsXml()).size(), 3);
}

namespace {

// Each case breaks one thing in otherwise valid files, so the reason reported can be traced to
// that one change.
struct FaultCase {
    const char* name;
    // Replaces the first text by the second in the test directory (or the metadata).
    const char* file;
    const char* from;
    const char* to;
    const char* reason;
};

class DirectoryFaultTest : public ::testing::TestWithParam<FaultCase> { };

} // namespace

TEST_P(DirectoryFaultTest, CreationFailsNamingTheFault)
{
    const FaultCase& c = GetParam();
    test::TempDir dir;
    for (const QString& name : {u"Directory.xml"_s, u"MetaData.xml"_s, u"Connection.xml"_s}) {
        QByteArray content = test::readAll(queryHost() + name);
        if (name == QString::fromUtf8(c.file)) {
            // Guards against test data that has moved on: without the text to replace, the files
            // would stay valid and the case would test nothing.
            ASSERT_TRUE(content.contains(c.from)) << c.from;
            // QByteArray::replace changes every occurrence, so the text must be specific enough to
            // hit just the intended place.
            content.replace(c.from, c.to);
        }
        dir.write(name, content);
    }
    // "(none)" marks the case of a missing file. The text is replaced first like any other, which
    // is why that case also needs a text the file contains, and then the whole file is removed.
    if (QByteArray(c.to) == "(none)")
        QFile::remove(dir.file(QString::fromUtf8(c.file)));
    test::ScopedEnv hostDir("VEXA_HOST_DIR", dir.path());

    try {
        // The fault must surface here, before Initialize or a query. The error carries the general
        // number CannotCreate, with the particular cause in its description.
        CreateObject<velmQuery::IQueryManager>(classname::QueryManager);
        ADD_FAILURE() << "created";
    } catch (const VexaError& e) {
        EXPECT_EQ(e.number, errc::CannotCreate);
        EXPECT_TRUE(e.description.contains(QString::fromUtf8(c.reason))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DirectoryFaultTest,
    ::testing::Values(
        FaultCase{"missing", "Directory.xml", "<Directory", "(none)", "Directory.xml\" does not exist"},
        FaultCase{"misspelt row value", "Directory.xml", "FULL_NAME=\"Marta Weber\"",
            "FULLNAME=\"Marta Weber\"",
            "the value \"FULLNAME\", which is no field or link of the category \"USERS\""},
        FaultCase{"field the metadata does not map", "Directory.xml", "<Field name=\"DESCRIPTION\"",
            "<Field name=\"REMARK\"",
            "field \"REMARK\" of the category \"GROUPS\", which the metadata does not map"},
        FaultCase{"category the metadata does not know", "Directory.xml", "key=\"SUBCONTRACTORS\"",
            "key=\"PARTNERS\"", "knows no object type \"PARTNERS\""},
        FaultCase{"physical name that is no element name", "MetaData.xml", "physical=\"CST_COMPANY\"",
            "physical=\"CST COMPANY\"", "physical name \"CST COMPANY\" is not an XML element name"},
        FaultCase{"user in a group that does not exist", "Directory.xml", "USER_GROUP=\"PURCHASING\"",
            "USER_GROUP=\"PURCHASE\"", "to \"PURCHASE\", which the category \"GROUPS\" does not hold"},
        FaultCase{"two rows with one key", "Directory.xml", "FIRM_ID=\"F-22080\"", "FIRM_ID=\"F-10577\"",
            "two rows of the category \"MANUFACTURERS\" with the key \"F-10577\""},
        FaultCase{"category without key", "Directory.xml",
            "<Field name=\"CUSTOMER_ID\" caption=\"Account\" key=\"true\"/>",
            "<Field name=\"CUSTOMER_ID\" caption=\"Account\"/>",
            "gives the category \"CUSTOMER\" no key field"},
        FaultCase{"key flag that is no flag", "Directory.xml", "caption=\"Group\" key=\"true\"",
            "caption=\"Group\" key=\"yes\"", "key flag \"yes\""}),
    [](const ::testing::TestParamInfo<FaultCase>& c) {
        std::string name = c.param.name;
        // GoogleTest does not accept blanks in the names of parameterized tests, so "two rows with
        // one key" becomes "two_rows_with_one_key".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(XmlNameTest, AcceptsElementNamesOnly)
{
    for (const QString& name : {u"USR_LOGIN"_s, u"Fläche"_s, u"_x"_s, u"a.b-c"_s})
        EXPECT_TRUE(host::isXmlName(name)) << name.toStdString();
    // Physical names become element names in the results, so text that would end a tag, add an
    // attribute or act as an XPath expression must be refused. "x:y" is refused as well, although
    // XML itself allows a colon in names.
    for (const QString& name :
        {u""_s, u"1ST"_s, u"A B"_s, u"A/B"_s, u"*"_s, u"x:y"_s, u"A x=\"1\""_s, u"A/><B"_s, u"A|//KEYS/*"_s})
        EXPECT_FALSE(host::isXmlName(name)) << name.toStdString();
}

// The demo's server data folder, made by demo/server/prepare.sh: the store loads, an
// export of the release folder reaches every object and file, and every dotted attribute
// of that export has a UI type in demo/download/ui_def.xml that matches its value.

#include "components/sibling/ExportXmlClient.h"
#include "support/ServerFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <httplib.h>
#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <set>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

// Runs the script to its end and returns the folder it was told to fill. A failure is recorded
// with EXPECT, because ASSERT cannot be used in a function that returns a value, so the caller
// gets the path even then.
QString prepareDemoData(const TempDir& dir)
{
    const QString target = dir.file(u"demo-data"_s);
    QProcess prepare;
    // The environment set on a process replaces the inherited one, so it starts from the system's;
    // with the password alone, bash and its tools would have no PATH.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The ampersand is deliberate input: it must arrive in locations.xml as an entity, which the
    // test checks.
    env.insert(u"VEXA_DEMO_FTP_PASSWORD"_s, u"demo&secret"_s);
    prepare.setProcessEnvironment(env);
    prepare.start(u"bash"_s,
        {QStringLiteral(VEXA_SOURCE_DIR "/demo/server/prepare.sh"), target, dir.file(u"share/"_s),
            u"ftp://127.0.0.1:2121/incoming/"_s, u"rolltec"_s});
    prepare.waitForFinished(30000);
    EXPECT_EQ(prepare.exitCode(), 0) << prepare.readAllStandardError().toStdString();
    return target;
}

// One row, type "*" with value "True", asks for files of every type. The value comes before its
// key in each add.
KeyedList allFiles()
{
    KeyedList entry;
    entry.add(u"*"_s, u"FileType"_s);
    entry.add(u"True"_s, u"Value"_s);
    KeyedList list;
    list.add(entry);
    return list;
}

// The UI type that ui_def.xml gives the attribute of an object element or of a link
// element below an object element.
std::string uiType(
    const pugi::xml_document& uiDef, const pugi::xml_node& element, const std::string& attribute)
{
    // Variables have to be declared with their type before the query is compiled. Passing names as
    // variables also spares quoting them inside the XPath text.
    pugi::xpath_variable_set vars;
    vars.add("obj", pugi::xpath_type_string);
    vars.add("link", pugi::xpath_type_string);
    vars.add("attr", pugi::xpath_type_string);
    vars.set("attr", attribute.c_str());
    const std::string name = element.name();
    // An element with another name counts as a link of its parent: PARTLIST below ITEM is looked
    // up as link PARTLIST of object ITEM.
    const bool isObject = name == "ITEM" || name == "DOC" || name == "FOLDER";
    vars.set("obj", isObject ? name.c_str() : element.parent().name());
    vars.set("link", name.c_str());
    const char* query = isObject ? "//OBJ[@ID=$obj]/ATTRS/ATTR[@ID=$attr]/@UI_T"
                                 : "//OBJ[@ID=$obj]/LINKS/LINK_DEF[@ID=$link]/ATTRS/ATTR[@ID=$attr]/@UI_T";
    // A query without a match yields a null attribute, whose value is the empty string; the test
    // takes that as "no UI type".
    return uiDef.select_node(pugi::xpath_query(query, &vars)).attribute().value();
}

} // namespace

TEST(DemoDataTest, TheReleaseFolderExportReachesEveryFileAndMatchesTheUiDefinitions)
{
    TempDir dir;
    ServerFixture::Options options;
    options.dataDir = prepareDemoData(dir);
    options.user = u"mkeller"_s;
    ServerFixture server(options);

    const QByteArray locations = readAll(server.dataPath(u"locations.xml"_s));
    // The script must have replaced each of these placeholders.
    for (const char* field : {"@SHARED_DIR@", "@FTP_URL@", "@FTP_USER@", "@FTP_PASSWORD@"})
        EXPECT_FALSE(locations.contains(field)) << field;
    EXPECT_TRUE(locations.contains("<password>demo&amp;secret</password>"));

    // The first table row is the header and the second names the one folder to export. Effective
    // date and link criteria stay empty, so neither narrows what the folder reaches.
    const std::string request = ExportXmlClient::BuildExportRequest({}, u"mkeller"_s, u"LINE-3"_s,
        u"Release"_s, u"Supplier Package"_s, u"WORK"_s, u"FOLDER"_s, {},
        TableData::fromRows({{u"Number"_s, u"Name"_s}, {u"FLD-100"_s, u"Release"_s}}), {}, {}, allFiles())
                                    .toStdString();
    httplib::Client http("127.0.0.1", server.port());
    http.set_bearer_token_auth(server.token().toStdString());
    auto res = http.Post("/Export/ExportRequest", request, "application/xml");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    pugi::xml_document answer;
    ASSERT_TRUE(answer.load_string(res->body.c_str()));
    // This number and the 14 items below describe the demo data itself, so a change to that data
    // has to be matched here.
    EXPECT_EQ(answer.select_nodes("//Dataset").size(), 20u);

    const std::string folder = answer.child("ExportResponse").attribute("folder").value();
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file(
        server.transferPath(QString::fromStdString(folder) + u"/Export.xml"_s).toStdString().c_str()));
    // An item used in several places has an element at each, so a set counts distinct numbers.
    std::set<std::string> items;
    for (const pugi::xpath_node& n : xml.select_nodes("//ITEM"))
        items.insert(n.node().attribute("ITEM.NUMBER").value());
    EXPECT_EQ(items.size(), 14u);
    EXPECT_TRUE(items.count("ASM-1000") && items.count("ASM-2000"));

    pugi::xml_document uiDef;
    ASSERT_TRUE(uiDef.load_file(VEXA_SOURCE_DIR "/demo/download/ui_def.xml"));
    // These patterns check the form only: 99/99/2024 would pass as a date. FOREVER is the open end
    // of a validity range.
    const QRegularExpression date(u"^(\\d{2}/\\d{2}/\\d{4}|FOREVER)$"_s);
    const QRegularExpression number(u"^-?\\d+(\\.\\d+)?$"_s);
    const QRegularExpression whole(u"^-?\\d+$"_s);
    int checked = 0;
    // The path selects the elements below each Root_Element, not Root_Element itself.
    for (const pugi::xpath_node& n : xml.select_nodes("//Root_Element//*")) {
        for (const pugi::xml_attribute& a : n.node().attributes()) {
            const std::string name = a.name();
            // Attributes without a dot have no entry to look up in the UI definitions.
            if (name.find('.') == std::string::npos)
                continue;
            const std::string type = uiType(uiDef, n.node(), name);
            const QString value = QString::fromUtf8(a.value());
            ASSERT_FALSE(type.empty()) << n.node().name() << " " << name;
            // Any other type only has to be present; the null pointer skips the check of the
            // value.
            const QRegularExpression* form = type == "date" ? &date
                : type == "double"                          ? &number
                : type == "long"                            ? &whole
                                                            : nullptr;
            if (form) {
                EXPECT_TRUE(form->match(value).hasMatch()) << name << "=" << a.value();
            }
            ++checked;
        }
    }
    // Had the XPath matched nothing, the loops would have passed without a single check.
    EXPECT_GT(checked, 300);

    auto setups = http.Post("/Export/Setups", "", "application/xml");
    ASSERT_TRUE(setups);
    // The whole text is compared, so the order of the setups counts as well.
    EXPECT_EQ(setups->body,
        R"(<SetupsResponse><Setup name="Standard Release"/><Setup name="Drawings Only"/>)"
        R"(<Setup name="Supplier Package"/></SetupsResponse>)");
}

/*
 * Checks the wrappers that read the client's metadata: the XML base, the user interface
 * definitions loaded from the client's download folder, and the object definitions that come from
 * the host. The fixture points the resource home at a temporary folder, and a test writes
 * ui_def.xml there before it constructs the wrapper, because construction loads the file and
 * raises the program's error when it cannot. Lookups run as queries whose values are bound as
 * variables, so much of the test data is made of identifiers that would break or widen a query put
 * together from text.
 */
#include "foundation/VexaError.h"
#include "foundation/clsObjDefWrapper.h"
#include "foundation/clsUI_DefWrapper.h"
#include "foundation/clsXmlWrapper.h"
#include "support/TestUtil.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Object types and link definitions as the host client writes them; one object type
// carries a quote in its identifier, as a value pasted into a query would break on.
const QByteArray kUiDef = R"(<?xml version="1.0" encoding="UTF-8"?>
<UI_DEF>
  <OBJ ID="ITEM">
    <ATTRS>
      <ATTR ID="ITEM.WEIGHT" UI_T="double" LABEL="Weight"/>
      <ATTR ID="ITEM.NOTE" LABEL="Note"/>
    </ATTRS>
    <LINKS>
      <LINK_DEF ID="PARTLIST">
        <ATTRS>
          <ATTR ID="PARTLIST.QTY" UI_T="double" LABEL="Quantity"/>
          <ATTR ID="PARTLIST.EFF_FROM" UI_T="date"/>
        </ATTRS>
      </LINK_DEF>
    </LINKS>
  </OBJ>
  <OBJ ID="O'BRIEN">
    <ATTRS>
      <ATTR ID="O'BRIEN.SIZE" UI_T="long"/>
    </ATTRS>
  </OBJ>
  <OBJ ID="ITEM">
    <ATTRS>
      <ATTR ID="ITEM.WEIGHT" UI_T="long"/>
      <ATTR ID="ITEM.RELEASED" UI_T="date"/>
    </ATTRS>
  </OBJ>
  <OTHER>
    <OBJ ID="DOC">
      <ATTRS><ATTR ID="DOC.CREATED" UI_T="date"/></ATTRS>
    </OBJ>
  </OTHER>
</UI_DEF>
)";

// Pasted between single quotes, this would turn a comparison with an identifier into one that is
// true for every node. Bound as a variable it is just an odd identifier that matches nothing.
const QString kInjection = u"x' or '1'='1"_s;

class MetadataWrapperTest : public ::testing::Test {
protected:
    // The variable takes its value from dir, so dir must stay declared before resourceHome;
    // members are initialised in the order of declaration.
    MetadataWrapperTest()
        : resourceHome("VELM_CLIENT_RESOURCE_HOME", dir.path())
    {
    }

    QString uiDefPath() const { return dir.file(u"config/download/ui_def.xml"_s); }
    void writeUiDef(const QByteArray& xml) { dir.write(u"config/download/ui_def.xml"_s, xml); }

    test::TempDir dir;
    test::ScopedEnv resourceHome;
};

struct UiAttributeCase {
    const char* name;
    QString object;
    QString attribute;
    QString presentation;
    QString expected;
};

} // namespace

TEST_F(MetadataWrapperTest, UiAttributeValuesAnswerOnlyWhatTheFileDefines)
{
    writeUiDef(kUiDef);
    clsUI_DefWrapper uiDef;
    // ITEM is defined twice in the file. ITEM.WEIGHT is double in the first definition and long in
    // the second, and double is expected, so the first match in document order wins. ITEM.RELEASED
    // stands only in the second, so the search may not stop at the first ITEM either.
    const UiAttributeCase cases[] = {
        {"ui type", u"ITEM"_s, u"ITEM.WEIGHT"_s, u"UI_T"_s, u"double"_s},
        {"another presentation attribute", u"ITEM"_s, u"ITEM.WEIGHT"_s, u"LABEL"_s, u"Weight"_s},
        {"attribute lacking it", u"ITEM"_s, u"ITEM.NOTE"_s, u"UI_T"_s, QString()},
        {"unknown object type", u"FOLDER"_s, u"ITEM.WEIGHT"_s, u"UI_T"_s, QString()},
        {"object type anywhere in the file", u"DOC"_s, u"DOC.CREATED"_s, u"UI_T"_s, u"date"_s},
        {"a later definition of the same object type", u"ITEM"_s, u"ITEM.RELEASED"_s, u"UI_T"_s, u"date"_s},
        {"identifier with a quote", u"O'BRIEN"_s, u"O'BRIEN.SIZE"_s, u"UI_T"_s, u"long"_s},
        {"link attribute is no object attribute", u"ITEM"_s, u"PARTLIST.QTY"_s, u"UI_T"_s, QString()},
        {"a value cannot widen the query", kInjection, kInjection, u"UI_T"_s, QString()},
        {"nor can the presentation name", u"ITEM"_s, u"ITEM.WEIGHT"_s, u"*"_s, QString()},
    };
    for (const UiAttributeCase& c : cases)
        EXPECT_EQ(uiDef.GetUIAttributeValue(c.object, c.attribute, c.presentation), c.expected) << c.name;
}

TEST_F(MetadataWrapperTest, LinkAttributeDefinitionsComeAsKeyedListsInDocumentOrder)
{
    writeUiDef(kUiDef);
    clsUI_DefWrapper uiDef;

    const std::optional<KeyedList> qty
        = uiDef.GetLinkAttributeValuesCol(u"ITEM"_s, u"PARTLIST"_s, u"PARTLIST.QTY"_s);
    ASSERT_TRUE(qty);
    // The list holds one entry for each XML attribute of the definition, the ID among them, and
    // its positions count from 1. The order is that of the file: ID, UI_T, LABEL.
    ASSERT_EQ(qty->count(), 3);
    EXPECT_EQ(qty->keyAt(1), u"ID"_s);
    EXPECT_EQ(qty->keyAt(2), u"UI_T"_s);
    EXPECT_EQ(qty->keyAt(3), u"LABEL"_s);
    EXPECT_EQ(qty->text(u"ID"_s), u"PARTLIST.QTY"_s);
    EXPECT_EQ(qty->text(u"UI_T"_s), u"double"_s);
    EXPECT_EQ(qty->text(u"LABEL"_s), u"Quantity"_s);

    // An unknown attribute, an unknown link and an injected value all give no list at all, which a
    // caller can tell apart from an empty list.
    EXPECT_FALSE(uiDef.GetLinkAttributeValuesCol(u"ITEM"_s, u"PARTLIST"_s, u"PARTLIST.NONE"_s));
    EXPECT_FALSE(uiDef.GetLinkAttributeValuesCol(u"ITEM"_s, u"DOCUMENTS"_s, u"PARTLIST.QTY"_s));
    EXPECT_FALSE(uiDef.GetLinkAttributeValuesCol(kInjection, kInjection, kInjection));
}

TEST_F(MetadataWrapperTest, AMissingOrBrokenFileRaisesTheProgramsErrorNamingIt)
{
    // Two ways to fail: an empty optional stands for a file that is not there, the text for one
    // whose elements are never closed. Both must end in the same error.
    for (const std::optional<QByteArray>& content :
        {std::optional<QByteArray>(), std::optional<QByteArray>("<UI_DEF><OBJ>")}) {
        // Removed on each pass so that the missing-file case does not depend on its place in the
        // list.
        QFile::remove(uiDefPath());
        if (content)
            writeUiDef(*content);
        try {
            clsUI_DefWrapper uiDef;
            ADD_FAILURE() << "no error";
        } catch (const VexaError& e) {
            EXPECT_EQ(e.number, kVexaErrorNumber);
            // The blank at the start is part of the message.
            EXPECT_EQ(e.description, u" Can not load file :"_s + uiDefPath());
        }
    }
}

TEST_F(MetadataWrapperTest, XmlWrapperBindsValuesAsVariablesAndRefusesBadQueries)
{
    const QString path = dir.write(u"doc.xml"_s, "<a><b n=\"x'y\"/><b n=\"z\"/><b n=\"z\"/></a>");
    clsXmlWrapper xml;
    // Filled beforehand to prove that a successful load clears the text and does not merely leave
    // it alone.
    QString errorText = u"stale"_s;
    ASSERT_TRUE(xml.LoadXmlFile(path, errorText));
    EXPECT_TRUE(errorText.isEmpty());

    pugi::xpath_variable_set variables;
    variables.set("n", "z");
    EXPECT_EQ(xml.SelectNodes(u"//b[@n=$n]"_s, &variables).size(), 2u);
    // An apostrophe inside the value needs no escaping, because the value never becomes part of
    // the query text.
    variables.set("n", "x'y");
    EXPECT_TRUE(xml.SelectSingleNode(u"//b[@n=$n]"_s, &variables));
    EXPECT_EQ(xml.GetXmlText(), u"<a><b n=\"x'y\"/><b n=\"z\"/><b n=\"z\"/></a>"_s);

    // Three kinds of bad query: one that does not parse, one that uses a variable nobody declared,
    // and one that is valid but gives a number where nodes are wanted. All three raise the same
    // error number and do not pass as an empty result.
    for (const QString& bad : {u"//b[@n="_s, u"//b[@n=$undeclared]"_s, u"count(//b)"_s}) {
        try {
            xml.SelectNodes(bad, &variables);
            ADD_FAILURE() << bad.toStdString();
        } catch (const VexaError& e) {
            EXPECT_EQ(e.number, errc::InvalidArgument) << bad.toStdString();
        }
    }

    errorText.clear();
    EXPECT_FALSE(xml.LoadXmlFile(dir.file(u"missing.xml"_s), errorText));
    EXPECT_FALSE(errorText.isEmpty());
}

TEST(ObjDefWrapperTest, ForwardsToTheHostMetadataAndFailsWithoutIt)
{
    test::TempDir host;
    // Works on a copy in a temporary folder, which then serves as the host folder.
    QFile::copy(test::dataFile(u"session/host/MetaData.xml"_s), host.file(u"MetaData.xml"_s));
    {
        test::ScopedEnv hostDir("VEXA_HOST_DIR", host.path() + u'/');
        clsObjDefWrapper objDef;
        EXPECT_TRUE(objDef.IsPdmObject(u"ITEM"_s));
        EXPECT_FALSE(objDef.IsPdmObject(u"PARTLIST"_s));
        EXPECT_EQ(objDef.GetLinkTitle(u"ITEM"_s, u"PARTLIST"_s), u"Part List"_s);
    }
    // Names a folder that was never created. The check is that the constructor itself fails, so no
    // wrapper exists that would fail later on its first question.
    test::ScopedEnv emptyHost("VEXA_HOST_DIR", host.file(u"nowhere"_s) + u'/');
    try {
        clsObjDefWrapper objDef;
        ADD_FAILURE() << "created without a metadata file";
    } catch (const VexaError& e) {
        EXPECT_EQ(e.number, errc::CannotCreate);
    }
}

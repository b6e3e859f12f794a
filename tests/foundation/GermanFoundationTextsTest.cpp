// The file helpers' and the start-up's failures in German: with the German resource file
// loaded, and before any is loaded for a German user.

#include "foundation/ProcessState.h"
#include "foundation/ResourceInstall.h"
#include "foundation/Types.h"
#include "foundation/VexaError.h"
#include "foundation/XmlLimits.h"
#include "foundation/modGlobal.h"
#include "foundation/modResources.h"
#include "support/TestUtil.h"

#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

QString described(const std::function<void()>& failing)
{
    try {
        failing();
    } catch (const VexaError& e) {
        return e.description;
    }
    return u"(no error)"_s;
}

struct GermanCase {
    const char* name;
    bool loaded; // the German resource file is loaded; otherwise none is, and the user is German
    std::function<QString(const TempDir&)> fail;
    std::function<QString(const TempDir&)> german; // what the text starts with
    QString english; // a piece of the English text that must not be there
};

void PrintTo(const GermanCase& c, std::ostream* os)
{
    *os << c.name;
}

class GermanFoundationTextsTest : public ::testing::TestWithParam<GermanCase> {
protected:
    void SetUp() override
    {
        resetProcessState();
        if (!GetParam().loaded)
            return;
        test::loadSourceTexts(u"de"_s);
        ASSERT_EQ(resText(u"BTN_CLOSE"_s), u"Schließen"_s);
    }
    void TearDown() override { resetProcessState(); }
};

TEST_P(GermanFoundationTextsTest, TheUserIsToldInGerman)
{
    const GermanCase& c = GetParam();
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    TempDir dir;
    const QString told = c.fail(dir);
    const QString german = c.german(dir);
    EXPECT_TRUE(told.startsWith(german)) << told.toStdString() << "\nexpected: " << german.toStdString();
    EXPECT_FALSE(told.contains(c.english)) << told.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Failures, GermanFoundationTextsTest,
    ::testing::Values(
        GermanCase{"TextFileInAFolderThatIsNotThere", true,
            [](const TempDir& dir) {
                return described([&] { modGlobal::WriteTextFile(u"x"_s, dir.file(u"gone/Recent.xml"_s)); });
            },
            [](const TempDir& dir) {
                return u"Fehler beim Zugriff auf Pfad/Datei: %1: "_s.arg(dir.file(u"gone/Recent.xml"_s));
            },
            u"access error"_s},
        GermanCase{"CopyOfAFileThatIsNotThere", true,
            [](const TempDir& dir) {
                return described(
                    [&] { modGlobal::CopyFileOver(dir.file(u"gone.zip"_s), dir.file(u"copy.zip"_s)); });
            },
            [](const TempDir& dir) {
                return u"%1 kann nicht gelesen werden: "_s.arg(dir.file(u"gone.zip"_s));
            },
            u"Cannot read"_s},
        GermanCase{"ReadOnlyStateOfAFileThatIsNotThere", true,
            [](const TempDir& dir) {
                return described([&] { (void)modGlobal::IsReadOnlyFile(dir.file(u"gone.zip"_s)); });
            },
            [](const TempDir& dir) { return u"Datei nicht gefunden: %1"_s.arg(dir.file(u"gone.zip"_s)); },
            u"File not found"_s},
        GermanCase{"XmlNestedTooDeep", true,
            [](const TempDir&) {
                pugi::xml_document doc;
                return limits::loadXml(doc, QByteArray("<a><b><c/></b></a>"), pugi::parse_default,
                    pugi::encoding_auto, limits::kMaxFileBytes, 2)
                    .problem;
            },
            [](const TempDir&) { return u"ist tiefer als 2 Elemente verschachtelt"_s; }, u"nested deeper"_s},
        GermanCase{"SameKeyTwiceInOneList", true,
            [](const TempDir&) {
                KeyedList list;
                list.add(u"first"_s, u"KEY"_s);
                return described([&] { list.add(u"second"_s, u"KEY"_s); });
            },
            [](const TempDir&) {
                return u"Dieser Schlüssel ist bereits einem Element dieser Auflistung zugeordnet"_s;
            },
            u"already associated"_s},
        GermanCase{"ExportFolderBelowAFileBeforeAnyTextIsLoaded", false,
            [](const TempDir& dir) {
                dir.write(u"file"_s, "a file, no folder");
                return described([&] { modResources::EnsureExportDirFiles(dir.file(u"file/Export"_s)); });
            },
            [](const TempDir& dir) {
                return u"Der Exportordner %1 kann nicht angelegt werden."_s.arg(dir.file(u"file/Export"_s));
            },
            u"cannot be created"_s}),
    [](const ::testing::TestParamInfo<GermanCase>& row) { return std::string(row.param.name); });

} // namespace

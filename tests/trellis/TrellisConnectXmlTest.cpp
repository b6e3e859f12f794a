/*
 * Checks how clsTrellisConnectXml keeps the server list in TrellisConnections.xml: the exact text
 * written, what is read back, and what happens when the file is missing, broken, read-only or
 * cannot be written. Each test works in a temporary folder of its own, and often builds a second
 * object on that folder, since an object answers from the list it holds while a new one has to
 * read the disk. The port tests at the end cover ParsePort alone and need no file.
 */
#include "foundation/VexaError.h"
#include "support/RowName.h"
#include "support/TestUtil.h"
#include "trellis/QStringPrinter.h"
#include "trellis/clsTrellisConnectXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// Each row is a server name and a port text, brought into the normalized form in which
// GetConnections is compared.
Table pairs(const std::vector<QStringList>& rows)
{
    return normalizedTable(TableData::fromRows(rows));
}

class TrellisConnectXmlTest : public ::testing::Test {
protected:
    // The trailing slash is needed, as file() adds the file name directly behind it.
    QString dir() const { return m_dir.path() + u'/'; }
    QString file() const { return dir() + u"TrellisConnections.xml"_s; }

    test::TempDir m_dir;
};

TEST_F(TrellisConnectXmlTest, SavesTheExactTextAndReadsEveryTypedValueBack)
{
    // The second row holds every character that needs escaping in XML, and a port that ParsePort
    // refuses: saving keeps the text as typed and does not judge it.
    const Table servers
        = pairs({{u"trellis.example.com"_s, u"8080"_s}, {u"R&D <lab> 'x' \"y\""_s, u"80a"_s}});
    clsTrellisConnectXml xml(dir());
    EXPECT_TRUE(xml.SaveConnections(servers));

    EXPECT_EQ(QString::fromUtf8(test::readAll(file())),
        u"<TRELLIS_CONNECTIONS><SERVER NAME='trellis.example.com' PORT_NUM='8080'/>"
        u"<SERVER NAME='R&amp;D &lt;lab&gt; &apos;x&apos; &quot;y&quot;' PORT_NUM='80a'/>"
        u"</TRELLIS_CONNECTIONS>"_s);
    EXPECT_EQ(xml.GetConnections(), servers);
    // A new object has nothing in memory, so this proves that the escaped text is read back from
    // the file.
    EXPECT_EQ(clsTrellisConnectXml(dir()).GetConnections(), servers);
}

TEST_F(TrellisConnectXmlTest, AnAbsentListWritesTheRootAlone)
{
    clsTrellisConnectXml xml(dir());
    // A server is saved first, so that the absent list has something to replace.
    xml.SaveConnections(pairs({{u"a"_s, u"1"_s}}));
    xml.SaveConnections(std::nullopt);
    EXPECT_EQ(test::readAll(file()), "<TRELLIS_CONNECTIONS></TRELLIS_CONNECTIONS>");
    EXPECT_FALSE(xml.GetConnections().has_value());
    EXPECT_EQ(clsTrellisConnectXml::BuildConnectionsXml(std::nullopt),
        clsTrellisConnectXml::DefaultConnectionsXml());
}

TEST_F(TrellisConnectXmlTest, AMissingOrUnreadableFileIsTheEmptyListAndNothingIsWritten)
{
    EXPECT_FALSE(clsTrellisConnectXml(dir()).GetConnections().has_value());
    EXPECT_FALSE(QFileInfo::exists(file()));

    // Cut off inside an element, so it is not well-formed. Reading gives no list, and the damaged
    // text stays on disk instead of being replaced by the default.
    m_dir.write(u"TrellisConnections.xml"_s, "<TRELLIS_CONNECTIONS><SERVER NAME='a'");
    clsTrellisConnectXml broken(dir());
    EXPECT_FALSE(broken.GetConnections().has_value());
    EXPECT_FALSE(broken.ReloadConnections());
    EXPECT_EQ(test::readAll(file()), "<TRELLIS_CONNECTIONS><SERVER NAME='a'");
}

TEST_F(TrellisConnectXmlTest, ReloadSeesWhatAnotherObjectSaved)
{
    clsTrellisConnectXml reader(dir());
    clsTrellisConnectXml writer(dir());
    writer.SaveConnections(pairs({{u"one"_s, u"1"_s}, {u"two"_s, u"2"_s}}));
    // The reader was made before the file existed and keeps its empty list until it is told to
    // reload.
    EXPECT_FALSE(reader.GetConnections().has_value());
    EXPECT_TRUE(reader.ReloadConnections());
    EXPECT_EQ(reader.GetConnections(), pairs({{u"one"_s, u"1"_s}, {u"two"_s, u"2"_s}}));

    // A reload that finds no file returns false and also drops the list read before.
    QFile::remove(file());
    EXPECT_FALSE(reader.ReloadConnections());
    EXPECT_FALSE(reader.GetConnections().has_value());
}

TEST_F(TrellisConnectXmlTest, AHandEditedFileWithDeclarationAndCommentKeepsItsServers)
{
    m_dir.write(u"TrellisConnections.xml"_s,
        "<?xml version=\"1.0\"?>\n<!-- ours -->\n<TRELLIS_CONNECTIONS>\n  <SERVER NAME=\"a\" "
        "PORT_NUM=\"1\"/>\n"
        "  <SERVER NAME=\"b\"/>\n</TRELLIS_CONNECTIONS>\n");
    // A SERVER without PORT_NUM keeps its row, with no port text.
    EXPECT_EQ(clsTrellisConnectXml(dir()).GetConnections(), pairs({{u"a"_s, u"1"_s}, {u"b"_s, QString()}}));
}

TEST_F(TrellisConnectXmlTest, AReadOnlyFileIsReplacedAndLeftWritable)
{
    clsTrellisConnectXml xml(dir());
    xml.SaveConnections(pairs({{u"old"_s, u"1"_s}}));
    QFile(file()).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);

    xml.SaveConnections(pairs({{u"new"_s, u"2"_s}}));
    EXPECT_EQ(clsTrellisConnectXml(dir()).GetConnections(), pairs({{u"new"_s, u"2"_s}}));
    EXPECT_TRUE(QFile(file()).permissions() & QFileDevice::WriteOwner);
}

TEST_F(TrellisConnectXmlTest, AFailedSaveRaisesAndLeavesTheOldFileWhole)
{
    clsTrellisConnectXml xml(dir());
    xml.SaveConnections(pairs({{u"kept"_s, u"1"_s}}));
    const QByteArray before = test::readAll(file());

    // A file-size limit below the new text makes the write fail even for root, the way a
    // full disk would.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the
    // process.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit tight = previous;
    // Only the soft limit is lowered, so it can be raised again without privileges. Ten servers of
    // 51 bytes each and 43 bytes for the root make 553, far above 64.
    tight.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &tight);
    const std::vector<QStringList> many(10, QStringList{u"server.example.com"_s, u"8080"_s});
    bool raised = false;
    try {
        xml.SaveConnections(pairs(many));
    } catch (const VexaError& e) {
        raised = true;
        EXPECT_TRUE(e.description.contains(u"TrellisConnections.xml"_s)) << e.description.toStdString();
    }
    // Restored before the checks, since the limit holds for every file this process writes, a
    // redirected test log included.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(raised);
    EXPECT_EQ(test::readAll(file()), before);
    // The object's own list must not run ahead of the file: after the failed save it still holds
    // the old server.
    EXPECT_EQ(xml.GetConnections(), pairs({{u"kept"_s, u"1"_s}}));
    EXPECT_EQ(m_dir.path(), QFileInfo(file()).absolutePath());
    // The old file is the only one in the folder, so the failed save left no partial file beside
    // it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{u"TrellisConnections.xml"_s});
}

TEST_F(TrellisConnectXmlTest, AMissingFolderRaises)
{
    // Saving does not create the folder; it raises instead.
    clsTrellisConnectXml xml(dir() + u"missing/"_s);
    EXPECT_THROW(xml.SaveConnections(pairs({{u"a"_s, u"1"_s}})), VexaError);
}

// A port of nullopt means that the text must be refused.
struct PortCase {
    const char* text;
    std::optional<quint16> port;
};

class TrellisPortTest : public ::testing::TestWithParam<PortCase> { };

TEST_P(TrellisPortTest, APortIsAWholeNumberFromOneTo65535)
{
    EXPECT_EQ(clsTrellisConnectXml::ParsePort(QString::fromUtf8(GetParam().text)), GetParam().port);
}

// Both ends of the range are tried with their neighbours, 0 and 65536, and a number too long for
// 64 bits. A sign, a fraction or a trailing letter is refused, while blanks around the digits are
// allowed: " 443 " gives 443.
INSTANTIATE_TEST_SUITE_P(Ports, TrellisPortTest,
    ::testing::Values(PortCase{"0", std::nullopt}, PortCase{"-1", std::nullopt}, PortCase{"1", 1},
        PortCase{"8080", 8080}, PortCase{"10000", 10000}, PortCase{"65535", 65535},
        PortCase{"65536", std::nullopt}, PortCase{"99999999999999999999999", std::nullopt},
        PortCase{"abc", std::nullopt}, PortCase{"80a", std::nullopt}, PortCase{"+80", std::nullopt},
        PortCase{"8.0", std::nullopt}, PortCase{"", std::nullopt}, PortCase{" 443 ", 443}),
    [](const ::testing::TestParamInfo<PortCase>& row) { return test::rowName(row.param.text, row.index); });

} // namespace

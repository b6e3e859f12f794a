/*
 * Covers the shared helpers of modGlobal: checks of e-mail lists and file names, XML and resource
 * texts, FTP locations, file writing and copying, the file dialog and the lookup of the server's
 * name and port. Helpers that show a box or open a dialog run under a seam fixture, which records
 * the boxes and requests and plays back prepared dialog answers. The fixture has to exist before
 * the call under test. GetServerName also needs a connection component, which a scoped fake
 * provides while its handle is alive. File tests work in temporary folders and compare the bytes
 * on disk.
 */
#include "foundation/modGlobal.h"
#include "components/ClassNames.h"
#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "support/FakeSeams.h"
#include "support/FileSizeLimit.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vexa;
using namespace vexa::modGlobal;
using namespace Qt::StringLiterals;

namespace {

// Runs the function and gives the number of the program's error, or 0 when none was raised. An
// exception of another type is not caught and fails the test through the framework.
template <class F> qint32 errorNumberOf(F&& f)
{
    try {
        f();
    } catch (const VexaError& e) {
        return e.number;
    }
    return 0;
}

QStringList shownTexts(const test::FakeMessageBox& box)
{
    QStringList texts;
    for (const auto& s : box.shown)
        texts << s.text;
    return texts;
}

} // namespace

// ---------------------------------------------------------------------------------------

struct EmailCase {
    // Used as the name of the test instance, so it may hold only letters, digits and underscores
    // and must differ from case to case.
    const char* name;
    QString text;
    bool valid;
    // The texts of the expected boxes, in the order in which they are shown.
    QStringList boxes;
};

class IsValidEmailListTest : public ::testing::TestWithParam<EmailCase> { };

TEST_P(IsValidEmailListTest, ChecksEveryEntryAndShowsOneBoxPerFailure)
{
    test::SeamFixture seams;
    ResourceTexts& texts = processState().resourceTexts;
    // Short marker texts, so that the expected boxes show exactly which resource text was used and
    // how the entry was joined to it.
    texts.setText(u"MSG_EXPORT_TITLE"_s, u"Export"_s);
    texts.setText(u"MSG_NO_EMAIL_ADDERSS"_s, u"NO ADDRESS"_s);
    texts.setText(u"MSG_NOT_VALID_EMAIL_ADDERSS"_s, u"NOT VALID"_s);

    const EmailCase& c = GetParam();
    EXPECT_EQ(IsValidEmailList(c.text), c.valid);
    EXPECT_EQ(shownTexts(*seams.box), c.boxes);
    for (const auto& s : seams.box->shown) {
        EXPECT_EQ(s.title, u"Export"_s);
        EXPECT_EQ(s.icon, MsgIcon::Information);
        EXPECT_EQ(s.buttons, MsgButtons::Ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IsValidEmailListTest,
    ::testing::Values(EmailCase{"empty", u""_s, false, {u"NO ADDRESS"_s}},
        EmailCase{"blanks", u"   "_s, false, {u"NO ADDRESS"_s}},
        EmailCase{"one", u"ann@example.com"_s, true, {}}, EmailCase{"sevenChars", u"a@b.com"_s, true, {}},
        EmailCase{"twoBlanksBetween", u"ann@example.com  bob@example.com"_s, true, {}},
        EmailCase{"threeBlanksBetween", u"ann@example.com   bob@example.com"_s, true, {}},
        EmailCase{"leadingBlank", u" ann@example.com"_s, true, {}},
        EmailCase{"fiveCharsWithDotAndAt", u"a@b.c"_s, false, {u"a@b.c  NOT VALID"_s}},
        EmailCase{"sevenCharsWithoutDot", u"abc@def"_s, false, {u"abc@def  NOT VALID"_s}},
        EmailCase{"withoutAt", u"ann.example.com"_s, false, {u"ann.example.com  NOT VALID"_s}},
        EmailCase{"eachFailureItsOwnBox", u"a@b.c ann@example.com abcdefg"_s, false,
            {u"a@b.c  NOT VALID"_s, u"abcdefg  NOT VALID"_s}},
        EmailCase{"shortAfterDoubleBlank", u"ann@example.com  x@y.z"_s, false, {u" x@y.z  NOT VALID"_s}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(IsValidFileNameTest, RefusesEachForbiddenCharacterAndBlankNames)
{
    // Each character is tried inside a name and alone, so neither its position nor the length of
    // the name may matter.
    for (const QChar c : u"?><\\/:*\"|'"_s) {
        EXPECT_FALSE(IsValidFileName(u"Pack"_s + c + u"age"_s)) << QString(c).toStdString();
        EXPECT_FALSE(IsValidFileName(QString(c))) << QString(c).toStdString();
    }
    struct Case {
        QString name;
        bool valid;
    };
    const Case cases[] = {
        {u"Package 2024 v1"_s, true},
        {u" R&D package "_s, true},
        {u"Übergabe-Paket_(1).v2"_s, true},
        {u""_s, false},
        {u"    "_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name.toStdString();
}

TEST(XmlTextTest, EncodeDecodeAndResourceTexts)
{
    EXPECT_EQ(EncodeXmlText(u"a<b & \"c\" 'd' >"_s), u"a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;"_s);
    // Were the ampersand replaced last, the ones that the other replacements put in would be
    // encoded a second time.
    EXPECT_EQ(EncodeXmlText(u"&lt;"_s), u"&amp;lt;"_s) << "the ampersand goes first";
    EXPECT_EQ(DecodeXmlText(u"a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;"_s), u"a<b & \"c\" 'd' >"_s);
    EXPECT_EQ(DecodeXmlText(u"&amp;lt;"_s), u"<"_s) << "the decoded ampersand is decoded again";
    // The sample holds no entity of its own. Text such as &lt; would not come back unchanged: it
    // is encoded to &amp;lt;, which is decoded to a bare less-than sign.
    const QString plain = u"Smith & Sons <R&D> 'x' \"y\""_s;
    EXPECT_EQ(DecodeXmlText(EncodeXmlText(plain)), plain);

    // Resource texts spell a line break as the word vbCrLf. The blanks around the word stay,
    // entities are decoded as in DecodeXmlText, and the word counts only in this exact case.
    EXPECT_EQ(DecodeResourceText(u"One. vbCrLf Two &amp; &amp;lt;x&gt;"_s), u"One. \r\n Two & <x>"_s);
    EXPECT_EQ(DecodeResourceText(u"vbCrLfvbCrLf"_s), u"\r\n\r\n"_s);
    EXPECT_EQ(DecodeResourceText(u"VBCRLF stays"_s), u"VBCRLF stays"_s);
}

TEST(FtpLocationTest, HostAndPath)
{
    struct Case {
        QString location;
        QString host;
        QString path;
    };
    const Case cases[] = {
        {u"ftp://files.example.com/in/parcels/"_s, u"files.example.com"_s, u"in/parcels"_s},
        {u"ftp://files.example.com/in"_s, u"files.example.com"_s, u"in"_s},
        {u"ftp://files.example.com"_s, u"files.example.com"_s, u""_s},
        {u"ftp://files.example.com/"_s, u"files.example.com"_s, u""_s},
        {u"ftp://127.0.0.1:2121/a/b"_s, u"127.0.0.1:2121"_s, u"a/b"_s},
        {u"host/a"_s, u"host"_s, u"a"_s},
        // The scheme is removed only as written in lower case.
        {u"FTP://host/a"_s, u"FTP:"_s, u"/host/a"_s},
        // An SFTP host keeps its scheme, which tells the FTP client to speak SFTP.
        {u"sftp://drop.example.com:2222/in/parcels/"_s, u"sftp://drop.example.com:2222"_s, u"in/parcels"_s},
        {u"sftp://drop.example.com"_s, u"sftp://drop.example.com"_s, u""_s},
        {u"sftp://drop.example.com/~/in/"_s, u"sftp://drop.example.com"_s, u"~/in"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFtpHost(c.location), c.host) << c.location.toStdString();
        EXPECT_EQ(GetFtpPath(c.location), c.path) << c.location.toStdString();
    }
}

TEST(FileNameTest, GetFileNameAndSafeRemoteFileName)
{
    EXPECT_EQ(GetFileName(u"/srv/out/Package.zip"_s), u"Package.zip"_s);
    EXPECT_EQ(GetFileName(u"Package.zip"_s), u"Package.zip"_s);
    // A path that ends in a slash names no file, so the result is empty and not the last folder.
    EXPECT_EQ(GetFileName(u"/srv/out/"_s), u""_s);
    EXPECT_EQ(CountChar(u"a/b/c"_s, u'/'), 2);
    EXPECT_EQ(CountChar(u""_s, u'/'), 0);

    struct Case {
        QString name;
        QString safe; // empty: refused
    };
    // Only the last segment of the remote name is kept, and a slash and a backslash both count as
    // separators whatever the platform, so ../../etc/passwd gives passwd. When that segment is
    // empty, one dot or two dots, there is no file name to use and the call raises
    // InvalidArgument.
    const Case cases[] = {
        {u"Export.xml"_s, u"Export.xml"_s},
        {u"datasets/drawing.pdf"_s, u"drawing.pdf"_s},
        {u"../../etc/passwd"_s, u"passwd"_s},
        {u"..\\..\\boot.ini"_s, u"boot.ini"_s},
        {u"/abs/x.xml"_s, u"x.xml"_s},
        {u"C:\\temp\\y.xml"_s, u"y.xml"_s},
        {u".."_s, u""_s},
        {u"."_s, u""_s},
        {u""_s, u""_s},
        {u"a/.."_s, u""_s},
        {u"dir/"_s, u""_s},
        {u"dir\\"_s, u""_s},
    };
    for (const Case& c : cases) {
        if (c.safe.isEmpty())
            EXPECT_EQ(errorNumberOf([&] { (void)SafeRemoteFileName(c.name); }), errc::InvalidArgument)
                << c.name.toStdString();
        else
            EXPECT_EQ(SafeRemoteFileName(c.name), c.safe) << c.name.toStdString();
    }
}

TEST(FileHelpersTest, IsReadOnlyFile)
{
    const test::TempDir tmp;
    const QString path = tmp.write(u"a.txt"_s, "a");
    EXPECT_FALSE(IsReadOnlyFile(path));
    // Taking the owner's write permission away is what makes the file count as read-only.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    EXPECT_TRUE(IsReadOnlyFile(path));
    // A missing file is an error, not a plain no, so callers have to be ready for the exception.
    EXPECT_EQ(errorNumberOf([&] { (void)IsReadOnlyFile(tmp.file(u"missing.txt"_s)); }), errc::FileNotFound);
}

TEST(FileHelpersTest, WriteTextFileWritesUtf16LittleEndianWithByteOrderMarkAndCrLf)
{
    const test::TempDir tmp;
    // The old content is longer than the new text, so a writer that did not truncate the file
    // would leave some of the x bytes at its end.
    const QString path = tmp.write(u"out.txt"_s, QByteArray(100, 'x'));
    WriteTextFile(u"Hi \u00c4\u20ac\U0001F600"_s, path);

    // The length is given because the text is full of zero bytes, at which a plain C string would
    // end. It counts 2 bytes for the mark and 9 UTF-16 units: H, i, a blank, the umlaut, the euro
    // sign, two surrogates for the emoji, CR and LF, in all 20 bytes.
    const QByteArray expected("\xFF\xFE"
                              "H\0i\0 \0\xC4\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0",
        2 + 9 * 2);
    EXPECT_EQ(test::readAll(path), expected);

    WriteTextFile(u""_s, path);
    // Even an empty text gets the mark and the line end: 2 bytes and 2 units, 6 bytes in all.
    EXPECT_EQ(test::readAll(path), QByteArray("\xFF\xFE\r\0\n\0", 6));
    EXPECT_THROW(WriteTextFile(u"x"_s, tmp.file(u"missing/out.txt"_s)), VexaError);
}

TEST(FileHelpersTest, CopyFileOverGivesAWritableCopyAndReplacesTheTarget)
{
    const test::TempDir tmp;
    // The odd 17 bytes make the size no multiple of a usual buffer size, so a lost last piece
    // would show. The pattern repeats every 251 bytes and does not line up with such buffers, so
    // pieces in the wrong order would show as well.
    QByteArray big(2 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 251);
    const QString source = tmp.write(u"src/big.bin"_s, big);
    const QString target = tmp.write(u"dst/big.bin"_s, "old target");
    // With a read-only source, a copy that took over the permissions would be read-only too, and
    // the checks below would catch it.
    ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::ReadGroup));

    CopyFileOver(source, target);
    EXPECT_EQ(test::readAll(target), big);
    EXPECT_TRUE(QFileInfo(target).permissions() & QFileDevice::WriteOwner);
    EXPECT_FALSE(QFileInfo(source).permissions() & QFileDevice::WriteOwner) << "the source is left as it was";

    const QString fresh = tmp.file(u"dst/new.bin"_s);
    // The same is checked for a target that does not exist yet, where there are no old permissions
    // to keep.
    CopyFileOver(source, fresh);
    EXPECT_EQ(test::readAll(fresh), big);
    EXPECT_TRUE(QFileInfo(fresh).permissions() & QFileDevice::WriteOwner);
}

TEST(FileHelpersTest, AFailedCopyLeavesTheOldTargetWhole)
{
    const test::TempDir tmp;
    const QString source = tmp.write(u"src/a.bin"_s, QByteArray(4000, 'n'));
    const QString target = tmp.write(u"dst/a.bin"_s, "old target");
    {
        // The source has 4000 bytes and the limit is 1000, so the copy fails partway through
        // writing. The block ends the limit before the results are read.
        const test::FileSizeLimit limit(1000);
        EXPECT_THROW(CopyFileOver(source, target), VexaError);
    }
    EXPECT_EQ(test::readAll(target), QByteArray("old target"));
    // Hidden files are listed as well, so an unfinished temporary file beside the target would be
    // found.
    EXPECT_EQ(QDir(tmp.file(u"dst"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.bin"_s});

    EXPECT_THROW(CopyFileOver(tmp.file(u"src/missing.bin"_s), target), VexaError);
    EXPECT_EQ(test::readAll(target), QByteArray("old target"));
    // A missing target folder is an error; unlike CopyFolder, this helper does not create parents.
    EXPECT_THROW(CopyFileOver(source, tmp.file(u"nowhere/a.bin"_s)), VexaError);
}

TEST(SelectFilesTest, AnswersTheDialogsFilesInOrderOrNothing)
{
    test::SeamFixture seams;
    QWidget parent;
    // Prepared answers, used up one per call in this order. The last one is empty and stands for a
    // cancelled dialog, for which SelectFiles gives no list instead of an empty one.
    seams.files->openAnswers.push_back({u"/data/a.txt"_s, u"/data/b.txt"_s, u"/data/c.txt"_s});
    seams.files->openAnswers.push_back({u"/root.txt"_s});
    seams.files->openAnswers.push_back({});

    const auto three = SelectFiles(&parent);
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(*three, (QStringList{u"/data/a.txt"_s, u"/data/b.txt"_s, u"/data/c.txt"_s}));
    const auto one = SelectFiles(&parent);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, QStringList{u"/root.txt"_s});
    EXPECT_FALSE(SelectFiles(&parent).has_value()) << "cancelled";

    // One request per call, the cancelled one included; the first is checked for its parent window
    // and filter.
    ASSERT_EQ(seams.files->requests.size(), 3u);
    EXPECT_EQ(seams.files->requests[0].parent, &parent);
    EXPECT_EQ(seams.files->requests[0].filter, u"All Files (*)"_s);
}

// ---------------------------------------------------------------------------------------

namespace {

// Stands in for the connection component. Only the configuration table carries data; the
// connection details are absent, so code that read the wrong table would find nothing.
class FakeConnect final : public zididara2::IConnect {
public:
    explicit FakeConnect(Table details)
        : m_details(std::move(details))
    {
    }
    bool SubscribeToConnection(const QString&) override { return true; }
    bool IsConnected(const QString&) override { return true; }
    void Disconnect(const QString&, bool) override { }
    Table ConnectionDetails() override { return std::nullopt; }
    Table ConfigDetails() override { return m_details; }

private:
    Table m_details;
};

// Registers a factory for the connection class name. The caller must hold on to the result, since
// the fake is meant to last only as long as that object. The table is captured by value, so each
// instance that is created gets its own copy.
ScopedComponent connectWith(Table details)
{
    return ScopedComponent(classname::Connect,
        [details]() -> std::unique_ptr<IComponent> { return std::make_unique<FakeConnect>(details); });
}

// A table of two rows, the column titles first and their values below. Both lists need the same
// length for each title to have its value.
Table config(const QStringList& names, const QStringList& values)
{
    return TableData::fromRows({names, values});
}

const QString serverNameTitle = u"VexaImportWizard:clsImportStep3, GetServerName"_s;

} // namespace

TEST(GetServerNameTest, ReadsTheFirstServerNameAndPortNumberColumns)
{
    test::SeamFixture seams;
    // The titles are compared with regard to case, so servername is passed over, and the first of
    // two equal titles wins: plm.example.com and 65535, not second and 1. The port is the largest
    // that 16 unsigned bits hold; a signed 16-bit number would end at 32767.
    const auto fake = connectWith(config(
        {u"Other"_s, u"servername"_s, u"ServerName"_s, u"PortNumber"_s, u"ServerName"_s, u"PortNumber"_s},
        {u"x"_s, u"wrong case"_s, u"plm.example.com"_s, u"65535"_s, u"second"_s, u"1"_s}));
    QString server = u"before"_s;
    quint16 port = 1;
    GetServerName(server, port);

    EXPECT_EQ(server, u"plm.example.com"_s);
    EXPECT_EQ(port, 65535) << "ports above 32767 are real ports";
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST(GetServerNameTest, MissingConfigDetailsLeaveBothOutputsUntouched)
{
    test::SeamFixture seams;
    const auto fake = connectWith(std::nullopt);
    QString server = u"keep"_s;
    quint16 port = 1234;
    // Without a table there is nothing to read, and this is not treated as an error: no box is
    // shown, and the values the caller came with stand.
    GetServerName(server, port);
    EXPECT_EQ(server, u"keep"_s);
    EXPECT_EQ(port, 1234);
    EXPECT_TRUE(seams.box->shown.empty());
}

TEST(GetServerNameTest, ABadPortShowsTheExclamationBoxAndKeepsWhatWasSet)
{
    // Text, nothing, zero, one above the range, a negative number, a fraction and a number too
    // large to parse; a port has to be a whole number from 1 to 65535.
    for (const QString& bad :
        {u"abc"_s, u""_s, u"0"_s, u"65536"_s, u"-1"_s, u"80.5"_s, u"99999999999999999999"_s}) {
        // A new fixture for each value, so the count of boxes starts again from zero.
        test::SeamFixture seams;
        const auto fake = connectWith(config({u"ServerName"_s, u"PortNumber"_s}, {u"plm"_s, bad}));
        QString server;
        quint16 port = 8080;
        GetServerName(server, port);

        // The server name is stored before the port is looked at, so a bad port leaves the new
        // name together with the old port 8080.
        EXPECT_EQ(server, u"plm"_s) << bad.toStdString();
        EXPECT_EQ(port, 8080) << bad.toStdString();
        ASSERT_EQ(seams.box->shown.size(), 1u) << bad.toStdString();
        EXPECT_EQ(seams.box->shown[0].title, serverNameTitle);
        EXPECT_EQ(seams.box->shown[0].icon, MsgIcon::Exclamation);
        EXPECT_FALSE(seams.box->shown[0].text.isEmpty());
    }
}

TEST(GetServerNameTest, AMissingComponentOrAOneRowTableIsShownNotThrown)
{
    {
        test::SeamFixture seams;
        // Registered without a factory, so the component cannot be created, and the resulting
        // error has to end inside GetServerName.
        const ScopedComponent missing(classname::Connect, nullptr);
        QString server = u"keep"_s;
        quint16 port = 1;
        EXPECT_NO_THROW(GetServerName(server, port));
        EXPECT_EQ(server, u"keep"_s);
        ASSERT_EQ(seams.box->shown.size(), 1u);
        EXPECT_EQ(seams.box->shown[0].title, serverNameTitle);
        // The box has to name the component that could not be created, so that the user can tell
        // what is missing.
        EXPECT_TRUE(seams.box->shown[0].text.contains(classname::Connect))
            << seams.box->shown[0].text.toStdString();
    }
    {
        test::SeamFixture seams;
        // Only the row of titles is present. The columns are found but have no values below them,
        // which is shown in a box and leaves the server as it was.
        const auto fake = connectWith(TableData::fromRows({{u"ServerName"_s, u"PortNumber"_s}}));
        QString server = u"keep"_s;
        quint16 port = 1;
        GetServerName(server, port);
        EXPECT_EQ(server, u"keep"_s);
        EXPECT_EQ(seams.box->shown.size(), 1u);
    }
}

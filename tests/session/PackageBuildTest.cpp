/*
 * Runs package builds against a test server and compares the delivered zip with the server's own
 * export folder and the user's attachments. A test opens the wizard, sets the delivery folder,
 * attachments and hooks, and then starts the build, either by clicking Finish or through build(),
 * which returns the outcome as text. Failures are read from the recorded message boxes, with
 * checks that nothing was delivered and no run folder is left. A parameterized fixture repeats the
 * upload failure for different causes, and a substitute http adapter records what the user sees
 * during the transfers.
 */
#include "PackageBuildFixture.h"

#include "foundation/ProcessState.h"
#include "session/ui/frmBuildProgress.h"

#include <QLabel>
#include <QLocale>
#include <QTest>

using namespace vexa;
using namespace vexa::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString& path)
{
    return test::readAll(path);
}

// The archive's entries by name, each with what should be in it.
std::map<QString, QByteArray> expectedEntries(
    const QString& serverExport, const QStringList& datasets, const QStringList& attachments)
{
    std::map<QString, QByteArray> expected;
    expected[u"Export.xml"_s] = readFile(serverExport + u"/Export.xml"_s);
    // The archive is flat: a dataset lies under /datasets/ on the server but is expected beside
    // Export.xml, by its bare name.
    for (const QString& d : datasets)
        expected[d] = readFile(serverExport + u"/datasets/"_s + d);
    // Attachments are read from the user's own files and not from the server's copies, so damage
    // on the way there or back shows as a difference.
    for (const QString& a : attachments)
        expected[QFileInfo(a).fileName()] = readFile(a);
    return expected;
}

// The Unix mode of every entry of an archive, by name.
std::map<QString, zip_uint32_t> entryModes(const QString& path)
{
    std::map<QString, zip_uint32_t> modes;
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    // An archive that does not open gives an empty map, and a loop over that map checks nothing.
    // The spreadsheet test asserts beforehand, through readArchive, that its archive opens.
    if (!zip)
        return modes;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
        // Unix attributes keep the mode in their upper 16 bits: 0x81A40000 >> 16 is 0x81A4, octal
        // 0100644, a regular file with rw-r--r--. An entry marked with another system gives 0,
        // which does not match that mode.
        modes[QString::fromUtf8(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0))]
            = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    }
    zip_close(zip);
    return modes;
}

// What the test server exports for the fixture's usual workspace. The second name takes an umlaut
// and a blank through transfer and archive; the third file is 3 MiB.
const QStringList kDatasets = {u"drawing.pdf"_s, u"Übersicht Antrieb.txt"_s, u"large.bin"_s};

class PackageBuildTest : public PackageBuildFixture { };

} // namespace

TEST_F(PackageBuildTest, FinishDeliversOneArchiveOfTheExportItsDatasetsAndTwoAttachments)
{
    open();
    deliverTo(delivery);
    const QString notes = attachFile(u"notes & remarks.txt"_s, "Torque values checked.\n");
    const QString report = attachFile(u"Prüfbericht.pdf"_s, QByteArray(70000, 'r'));
    // A queued answer stands in for the file dialog. The next click on cmdAddAttach takes both
    // paths at once, so a single click has to give two rows.
    fixture.seams.files->openAnswers.push_back({notes, report});
    QTest::mouseClick(wizard->cmdAddAttach, Qt::LeftButton);
    ASSERT_EQ(wizard->FlexAttach->rowCount(), 2);
    wizard->txtPackageName->setText(u"Drive Release"_s);

    QTest::mouseClick(wizard->cmdFinish, Qt::LeftButton);

    // back() on an empty list is undefined, so the test ends here if no box was shown.
    ASSERT_FALSE(fixture.seams.box->shown.empty());
    EXPECT_EQ(fixture.seams.box->shown.back().text, resText(u"MSG_EXPORT_COMPLETED"_s))
        << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(fixture.seams.box->shown.back().icon, MsgIcon::Information);
    // After a delivered build the wizard may be destroyed or merely hidden. The null test comes
    // first so that isVisible() is not called on a destroyed one.
    EXPECT_TRUE(!wizard || !wizard->isVisible());

    // The attachments reached the server's folder of the export before anything came back.
    const QStringList exports = serverExports();
    // Exactly one export folder, so exports[0] below is surely the one this build made.
    ASSERT_EQ(exports.size(), 1);
    const QString serverExport = fixture.server->transferPath(exports[0]);
    EXPECT_EQ(readFile(serverExport + u"/Attachments/notes & remarks.txt"_s), readFile(notes));
    EXPECT_EQ(readFile(serverExport + u"/Attachments/Prüfbericht.pdf"_s), readFile(report));

    const ArchiveEntries archive = readArchive(delivery + u"/Drive Release.zip"_s);
    ASSERT_TRUE(archive.opened);
    const std::map<QString, QByteArray> expected = expectedEntries(serverExport, kDatasets, {notes, report});
    // Export.xml, three datasets and two attachments make 6 entries. Equal counts, together with
    // the loop below finding each expected name, rule out an extra entry in the archive.
    ASSERT_EQ(archive.files.size(), expected.size());
    for (const auto& [name, content] : expected) {
        ASSERT_TRUE(archive.files.count(name)) << "missing " << name.toStdString();
        EXPECT_EQ(archive.files.at(name).size(), content.size()) << name.toStdString();
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents on a mismatch,
        // megabytes of them for large.bin.
        EXPECT_TRUE(archive.files.at(name) == content) << name.toStdString();
    }
    // The loop compares the archive with the server's copy and would pass if both were cut short
    // alike. The fixed size, 3 << 20 or 3145728 bytes, excludes that.
    EXPECT_EQ(archive.files.at(u"large.bin"_s).size(), 3 << 20);
    EXPECT_EQ(runFolders(), QStringList());
}

TEST_F(PackageBuildTest, TheSpreadsheetComesOnlyWithTheExcelFormatAndInTheUsersRegionalForms)
{
    const QLocale before;
    // Set before open(), so that the wizard and both builds run under the German forms from the
    // start.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The default locale belongs to the whole process. The guard puts the old one back even when
    // an ASSERT leaves the test early; otherwise later tests would run with German forms.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    open();
    // Both builds use the same open wizard, first without and then with the format, so the second
    // also shows that a changed choice takes effect within a session.
    for (const bool excel : {false, true}) {
        SCOPED_TRACE(excel ? "with Excel" : "without Excel");
        const QString name = excel ? u"With sheet"_s : u"Without sheet"_s;
        const QString folder = fixture.dir.mkdir(u"delivered/"_s + name);
        deliverTo(folder);
        // setChecked() changes a disabled box too, so it would not reveal that a user cannot tick
        // it. That is asserted separately.
        ASSERT_TRUE(wizard->chkFormat[1]->isEnabled());
        wizard->chkFormat[1]->setChecked(excel);
        ASSERT_EQ(build(name), u"OK"_s) << shownTexts().join(u'\n').toStdString();

        const ArchiveEntries archive = readArchive(folder + u'/' + name + u".zip"_s);
        ASSERT_TRUE(archive.opened);
        EXPECT_FALSE(archive.files.count(u"Formated.xml"_s));
        const QString workbook = name + u".xlsx"_s;
        // The workbook takes the package's name, for instance "With sheet.xlsx", and is expected
        // once with the format chosen and not at all without it.
        ASSERT_EQ(archive.files.count(workbook), excel ? 1u : 0u);
        // The workbook as every other entry, although its component writes it for its user
        // only.
        for (const auto& [entry, mode] : entryModes(folder + u'/' + name + u".zip"_s))
            EXPECT_EQ(mode, 0100644u) << entry.toStdString();
        // The export XML itself keeps the server's forms.
        EXPECT_TRUE(archive.files.at(u"Export.xml"_s).contains("ITEM.WEIGHT=\"1234.5\""));
        // Without the format there is no workbook, and at() below would throw for the missing
        // entry.
        if (!excel)
            continue;
        const QStringList cells = workbookCells(archive.files.at(workbook));
        ASSERT_FALSE(cells.isEmpty());
        // The export's raw values in German short forms: 1234.5 reads 1.234,5, 0.25 reads 0,25 and
        // 03/14/2023 reads 14.03.23.
        for (const QString& regional : {u"1.234,5"_s, u"0,25"_s, u"14.03.23"_s, u"30.11.22"_s, u"01.01.23"_s})
            EXPECT_TRUE(cells.contains(regional)) << regional.toStdString();
        // contains() on a list compares whole cells, so this fails only if a cell consists of
        // nothing but the raw value.
        for (const QString& raw : {u"1234.5"_s, u"0.25"_s, u"03/14/2023"_s})
            EXPECT_FALSE(cells.contains(raw)) << raw.toStdString();
        // A value escaped twice on its way into the sheet would not read back with a plain
        // ampersand.
        EXPECT_TRUE(cells.contains(u"Drive & Frame"_s));
        EXPECT_TRUE(cells.contains(u"jmiller"_s));
    }
}

TEST_F(PackageBuildTest, AChosenSpreadsheetThatCannotBeWrittenStopsTheBuild)
{
    open();
    deliverTo(delivery);
    // The user's spreadsheet configuration is broken.
    QFile config(fixture.exportDir() + resText(u"EXCEL_INI_XML_FILE"_s));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text breaks off inside a tag and so is not well-formed XML. The build meets it when it
    // comes to write the spreadsheet.
    config.write("<VexaExportExcel><Sheet");
    // Closing flushes the text to disk. Without it the build could still find an empty file.
    config.close();
    wizard->chkFormat[1]->setChecked(true);

    // The user asked for the spreadsheet, so the build ends in an error instead of delivering a
    // package that lacks it.
    EXPECT_EQ(build(u"No sheet"_s), u"Error"_s);

    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
    // The end of the message names the method that failed. The text before it depends on the
    // parser's complaint and is left open.
    EXPECT_TRUE(texts[0].endsWith(u"Occurred in: clsExport:OutputOtherFormats"_s)) << texts[0].toStdString();
    EXPECT_TRUE(QDir(delivery).isEmpty());
    EXPECT_EQ(runFolders(), QStringList());
}

TEST_F(PackageBuildTest, APackageNameWithTrailingBlanksIsCheckedWithoutThemAndNamesTheArchiveWithThem)
{
    open();
    deliverTo(delivery);
    wizard->txtPackageName->setText(u"Gear Box  "_s);
    QTest::mouseClick(wizard->cmdFinish, Qt::LeftButton);

    // A list of exactly one name shows two things: the check saw the name without its blanks, and
    // it was made once.
    EXPECT_EQ(log->packageExistsNames, QStringList{u"Gear Box"_s});
    // The file keeps both blanks before .zip. On a failure the folder's content is printed, which
    // shows the name that was used instead.
    EXPECT_TRUE(QFileInfo(delivery + u"/Gear Box  .zip"_s).isFile())
        << QDir(delivery).entryList().join(u", "_s).toStdString();
    EXPECT_TRUE(readArchive(delivery + u"/Gear Box  .zip"_s).files.count(u"Export.xml"_s));
}

TEST_F(PackageBuildTest, ObjectNumbersAreEscapedOnceForEveryBuildOfTheSession)
{
    // Written before open(), since the session starts out from the workspace it finds then.
    fixture.writeWorkspace(workspace({u"ASM-100"_s, u"R&D-100"_s}));
    open(u"COLLECTION"_s);
    // The server finds "R&D-100" only when the request carries it escaped exactly once.
    for (const QString& name : {u"First"_s, u"Second"_s}) {
        // Two builds in one session matter here: if the first wrote its escaped text back into the
        // session's table, the second would escape it again and the server would not find the
        // object.
        const QString folder = fixture.dir.mkdir(u"delivered/"_s + name);
        deliverTo(folder);
        ASSERT_EQ(build(name), u"OK"_s)
            << name.toStdString() << ": " << shownTexts().join(u'\n').toStdString();
        // For a missing entry operator[] gives an empty array, which does not load as a document,
        // so the assertion below catches that case too.
        const QByteArray xml = readArchive(folder + u'/' + name + u".zip"_s).files[u"Export.xml"_s];
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(xml.constData(), size_t(xml.size())));
        QStringList roots;
        // The parser undoes one level of escaping, so a number escaped once in the file compares
        // equal to the plain R&D-100.
        for (const pugi::xpath_node& n : doc.select_nodes("/VexaExport/Root_Element/ITEM/@ITEM.NUMBER"))
            roots << QString::fromUtf8(n.attribute().value());
        EXPECT_EQ(roots, (QStringList{u"ASM-100"_s, u"R&D-100"_s})) << name.toStdString();
    }
    // The session's own table is as the host gave it.
    ASSERT_TRUE(session->arrObjects());
    // Row 2 is the second object of the workspace, column 0 its number. The plain ampersand shows
    // that escaping worked on a copy.
    EXPECT_EQ(session->arrObjects()->cell(2, 0), u"R&D-100"_s);
}

TEST_F(PackageBuildTest, AnEmptyServerFolderKeepsTheWizardOpenWithEverythingInIt)
{
    // The server knows no such object, so the request goes through but leaves no export folder to
    // fetch from.
    fixture.writeWorkspace(workspace({u"NOT-ON-THE-SERVER"_s}));
    open();
    deliverTo(delivery);
    const QString notes = attachFile(u"notes.txt"_s, "notes");
    fixture.seams.files->openAnswers.push_back({notes});
    QTest::mouseClick(wizard->cmdAddAttach, Qt::LeftButton);
    wizard->txtPackageName->setText(u"Kept"_s);

    QTest::mouseClick(wizard->cmdFinish, Qt::LeftButton);

    const auto& shown = fixture.seams.box->shown;
    // Two boxes in a fixed order: first the cause, then the general notice that the export was not
    // completed.
    ASSERT_EQ(shown.size(), 2u) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(shown[0].text, resText(u"MSG_SERVER_EXPORT_LOCATION_MISSING"_s));
    EXPECT_EQ(shown[0].title, resText(u"MSG_EXPORT_TITLE"_s));
    EXPECT_EQ(shown[0].icon, MsgIcon::Critical);
    EXPECT_EQ(shown[1].text, resText(u"MSG_EXPORT_NOT_COMPLETED"_s));
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isVisible());
    // The build disables the wizard while it runs. It must be enabled again on this path too, or
    // the user could neither correct nor repeat anything.
    EXPECT_TRUE(wizard->isEnabled());
    EXPECT_EQ(wizard->txtPackageName->text(), u"Kept"_s);
    EXPECT_EQ(wizard->FlexAttach->rowCount(), 1);
    // The grid and the session's list are separate, so both are checked for the attachment.
    EXPECT_EQ(session->colAttachments(), QStringList{notes});
    EXPECT_EQ(session->colRecipients().count(), 1);
    EXPECT_TRUE(serverExports().isEmpty());
    EXPECT_TRUE(QDir(delivery).isEmpty());
}

// One cause of a failing upload: the local file disappears after it was attached, or the server
// does not take its name.
struct UploadFailure {
    // Becomes the end of the test's name, so it may hold letters, digits and underscores but no
    // blanks.
    const char* name;
    QString fileName;
    bool removeAfterAttaching;
};

class PackageBuildUploadTest : public PackageBuildFixture,
                               public ::testing::WithParamInterface<UploadFailure> { };

TEST_P(PackageBuildUploadTest, AFailedAttachmentUploadStopsTheBuildAndNamesTheFile)
{
    open();
    deliverTo(delivery);
    const QString good = attachFile(u"good.txt"_s, "fine");
    const QString bad = attachFile(GetParam().fileName, "refused");
    // The good file comes first, so that the last check can show its upload went through before
    // the second one stopped the build.
    session->AddAttachment(good);
    session->AddAttachment(bad);
    // Removed only after AddAttachment, so the session still lists a path that no longer exists
    // when the upload begins.
    if (GetParam().removeAfterAttaching)
        QFile::remove(bad);

    EXPECT_EQ(build(u"Upload"_s), u"Error"_s);

    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
    // The message must carry the full local path, which tells the user which of the attachments to
    // deal with.
    EXPECT_TRUE(texts[0].contains(bad)) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].endsWith(u"Occurred in: clsExport:UploadAttachments"_s));
    // Nothing was fetched, zipped or delivered; the attachments are still the user's.
    EXPECT_EQ(runFolders(), QStringList());
    EXPECT_TRUE(QDir(delivery).isEmpty());
    EXPECT_EQ(session->colAttachments(), (QStringList{good, bad}));
    // value(0) tolerates an empty list, where an index would run past its end.
    const QString serverExport = fixture.server->transferPath(serverExports().value(0));
    EXPECT_TRUE(QFileInfo(serverExport + u"/Attachments/good.txt"_s).isFile());
}

// The escaped literal a\\b.txt is a name with one backslash, which a Unix file system accepts as
// an ordinary character; the refusal comes from the server.
INSTANTIATE_TEST_SUITE_P(Uploads, PackageBuildUploadTest,
    ::testing::Values(UploadFailure{"RemovedAfterAttaching", u"gone.txt"_s, true},
        UploadFailure{"NameTheServerRefuses", u"a\\b.txt"_s, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PackageBuildTest, ADatasetGoneFromTheServerBeforeItsDownloadStopsTheBuild)
{
    open();
    deliverTo(delivery);
    // Runs after the server has made the export and before the datasets are fetched. The export
    // therefore names large.bin, but its download finds no file.
    log->afterRequest = [&](const QString& serverFolder) {
        // Inside a lambda a failed ASSERT leaves the lambda and not the test. It is still recorded
        // as a failure.
        ASSERT_TRUE(QFile::remove(fixture.server->transferPath(serverFolder + u"/datasets/large.bin"_s)));
    };

    EXPECT_EQ(build(u"Incomplete"_s), u"Error"_s);

    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
    EXPECT_TRUE(texts[0].contains(u"/datasets/large.bin"_s)) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].endsWith(u"Occurred in: clsExport:GatherAllFiles"_s));
    EXPECT_TRUE(QDir(delivery).isEmpty());
    EXPECT_EQ(runFolders(), QStringList());
}

TEST_F(PackageBuildTest, AfterABuildThatFailedPastItsRequestTheSameNameCanBeTriedAgain)
{
    open();
    deliverTo(delivery);
    log->afterRequest = [&](const QString& serverFolder) {
        log->afterRequest = nullptr;
        ASSERT_TRUE(QFile::remove(fixture.server->transferPath(serverFolder + u"/datasets/large.bin"_s)));
    };
    ASSERT_EQ(build(u"Second Try"_s), u"Error"_s);
    // The server has recorded the package of the failed build under its name.
    QString user = u"jmiller"_s;
    // Asks the export component directly, past the session, and so proves that the name is on the
    // server when the session is questioned next.
    ASSERT_TRUE(
        CreateObject<VexaExportXml::IclsMain>(classname::ExportXml)->IPackageExists(u"Second Try"_s, user));

    // The session answers differently from the server: a name left over from its own failed build
    // counts as free, also when typed with a trailing blank.
    EXPECT_FALSE(session->PackageExist(u"Second Try "_s));
    fixture.seams.box->shown.clear();
    EXPECT_EQ(build(u"Second Try"_s), u"OK"_s);
    EXPECT_TRUE(QFileInfo::exists(delivery + u"/Second Try.zip"_s));
    // Once delivered, the name is taken like any other.
    EXPECT_TRUE(session->PackageExist(u"Second Try"_s));
}

TEST_F(PackageBuildTest, AnArchiveThatCannotBeWrittenIsReportedAndNothingIsDelivered)
{
    open();
    deliverTo(delivery);
    // Longer than a file name may be: the archive cannot be created.
    const QString name(260, u'P');

    EXPECT_EQ(build(name), u"Error"_s);

    const auto& shown = fixture.seams.box->shown;
    // The first box reports the failed method, the second tells the user that no zip file was
    // made. Here the "not completed" text is the title of the second box, whereas an empty server
    // folder has it as the message.
    ASSERT_EQ(shown.size(), 2u) << shownTexts().join(u'\n').toStdString();
    EXPECT_TRUE(shown[0].text.endsWith(u"Occurred in: clsExport:GenerateZipForPackage"_s));
    EXPECT_EQ(shown[1].text, resText(u"MSG_ZIP_FILE_NOT_CREATED"_s));
    EXPECT_EQ(shown[1].title, resText(u"MSG_EXPORT_NOT_COMPLETED"_s));
    EXPECT_EQ(shown[1].icon, MsgIcon::Critical);
    EXPECT_TRUE(QDir(delivery).isEmpty());
    EXPECT_EQ(runFolders(), QStringList());
}

TEST_F(PackageBuildTest, FilesThatWouldTakeEachOthersPlaceAreRefusedBeforeAnyTransfer)
{
    open();
    const QString first = attachFile(u"readme.txt"_s, "first");
    // Another folder but the same bare name, which is what counts in the flat archive.
    const QString other = fixture.dir.mkdir(u"elsewhere"_s) + u"/readme.txt"_s;
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("second");
    f.close();

    // The same file attached twice is one file of the package.
    deliverTo(fixture.dir.mkdir(u"twice"_s));
    session->AddAttachment(first);
    session->AddAttachment(first);
    ASSERT_EQ(build(u"Twice"_s), u"OK"_s) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(readArchive(fixture.dir.file(u"twice/Twice.zip"_s)).files[u"readme.txt"_s], "first");
    // Counted after the successful build, since that one leaves an export folder on the server.
    // The refused build must not add to this number.
    const qsizetype exportsBefore = serverExports().size();

    // Two files of one name would replace each other.
    fixture.seams.box->shown.clear();
    deliverTo(delivery);
    // Both entries are the same path, so whichever goes, one stays on the list to clash with the
    // other readme.txt.
    session->RemoveAttachment(1);
    session->AddAttachment(other);
    EXPECT_EQ(build(u"Clash"_s), u"Error"_s);
    const QStringList texts = shownTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(other)) << texts[0].toStdString();
    EXPECT_TRUE(QDir(delivery).isEmpty());
    // Refused before the server made an export under the package's name.
    EXPECT_EQ(serverExports().size(), exportsBefore);
}

namespace {

// DornHttpAdapter of the real client, noting what the user sees whenever a transfer runs.
class WatchedHttpAdapter final : public DornHttpAdapter {
public:
    // The texts of the progress window and the enabled state of both windows at one moment of a
    // transfer.
    struct Seen {
        QString step;
        QString detail;
        bool wizardEnabled;
        bool progressEnabled;
    };
    // Both arguments are kept as references: the records and the wizard pointer belong to the test
    // and must outlive the adapter.
    WatchedHttpAdapter(std::vector<Seen>& seen, QPointer<frmExport>& wizard)
        : m_seen(seen)
        , m_wizard(wizard)
    {
        // The report is passed on first and noted afterwards, so the note sees the window as this
        // very report left it. The outer onProgress may be unset, and calling an empty function
        // would throw.
        m_real.onProgress = [this](qint64 done, qint64 total) {
            if (onProgress)
                onProgress(done, total);
            note();
        };
    }
    QString PostInfo(const QString& server, quint16 port, const QString& servicePath, const QString& request,
        qint32& outNumber, QString& outText) override
    {
        return m_real.PostInfo(server, port, servicePath, request, outNumber, outText);
    }
    void UploadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third) override
    {
        // Noted before the transfer starts, so that a file too small to cause a progress report
        // still leaves a record of its step.
        note();
        m_real.UploadFile(server, port, transferPath, remotePath, localPath, flag, status, errorText, third);
    }
    void DownloadFile(const QString& server, quint16 port, const QString& transferPath,
        const QString& remotePath, const QString& localPath, bool flag, qint32& status, QString& errorText,
        QString& third) override
    {
        note();
        m_real.DownloadFile(
            server, port, transferPath, remotePath, localPath, flag, status, errorText, third);
    }
    bool CreateFolder(const QString& server, quint16 port, const QString& transferPath,
        const QString& remoteFolder, qint32& status, QString& errorText) override
    {
        return m_real.CreateFolder(server, port, transferPath, remoteFolder, status, errorText);
    }

private:
    void note()
    {
        // Looked up afresh each time, because the window is a child of the wizard that exists only
        // during a build, and the wizard itself may be gone.
        const frmBuildProgress* progress = m_wizard ? m_wizard->findChild<frmBuildProgress*>() : nullptr;
        if (progress && progress->isVisible())
            m_seen.push_back({progress->lblStep->text(), progress->lblDetail->text(), m_wizard->isEnabled(),
                progress->isEnabled()});
    }

    std::vector<Seen>& m_seen;
    // A reference to the test's own pointer, so the adapter follows the wizard even if open()
    // fills the pointer later.
    QPointer<frmExport>& m_wizard;
    HttpAdapter m_real;
};

} // namespace

TEST_F(PackageBuildTest, WhileTheBuildRunsTheWizardWaitsAndAProgressWindowNamesEachStep)
{
    std::vector<WatchedHttpAdapter::Seen> seen;
    // Registered before open() under the adapter's class name. The list is declared above it, so
    // it is destroyed later than this registration.
    ScopedComponent http(
        classname::HttpAdapter, [&] { return std::make_unique<WatchedHttpAdapter>(seen, wizard); });
    open();
    deliverTo(delivery);
    session->AddAttachment(attachFile(u"notes.txt"_s, "notes"));
    // Starts as true, the failing value, so the test cannot pass if no message box is shown.
    bool closedDuringBuild = true;
    QString stepAtTheEnd;
    // Called while the completion message is up, when the build has not yet returned. The progress
    // window still shows its last step then, and close() has to be refused.
    fixture.seams.box->onShow = [&](const FakeMessageBox::Shown&) {
        const frmBuildProgress* progress = wizard->findChild<frmBuildProgress*>();
        stepAtTheEnd = progress ? progress->lblStep->text() : QString();
        closedDuringBuild = wizard->close();
    };

    ASSERT_EQ(build(u"Watched"_s), u"OK"_s);

    QStringList steps;
    for (const auto& s : seen) {
        EXPECT_FALSE(s.wizardEnabled) << s.step.toStdString();
        // The wizard waits; its progress window must not look disabled with it.
        EXPECT_TRUE(s.progressEnabled) << s.step.toStdString();
        // A step is noted again with each progress report. Keeping its first appearance leaves the
        // steps once each and in order.
        if (!steps.contains(s.step))
            steps << s.step;
    }
    // One attachment goes up, then four files come down: Export.xml and the three datasets.
    EXPECT_EQ(steps,
        (QStringList{u"The application server is preparing the export ..."_s,
            u"Uploading the attachment notes.txt (1 of 1)"_s, u"Downloading Export.xml (1 of 4)"_s,
            u"Downloading drawing.pdf (2 of 4)"_s, u"Downloading Übersicht Antrieb.txt (3 of 4)"_s,
            u"Downloading large.bin (4 of 4)"_s}));
    // The bytes of the large download, as the transfer reported them.
    const QString full = QLocale().formattedDataSize(3 << 20);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto& s) {
        return s.step.contains(u"large.bin"_s) && s.detail == full + u" of "_s + full;
    }));
    EXPECT_EQ(stepAtTheEnd, u"Delivering the package to Archive share (1 of 1)"_s);
    EXPECT_FALSE(closedDuringBuild);
    // Started through build() and not through cmdFinish, the wizard stays open after a success.
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(wizard->isEnabled());
    EXPECT_FALSE(wizard->findChild<frmBuildProgress*>());
}

TEST_F(PackageBuildTest, ManyDatasetsArriveSeveralAtATimeIntoAnArchiveOfEachAsItWas)
{
    // Forty datasets: text that shrinks and noise that does not, in turn.
    QByteArray list = "<Datasets>";
    QStringList names;
    // The fixed seed gives the same numbers in each run, so a failure can be repeated with the
    // same contents.
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        // Two padded digits, as in part-03.stp, make the text order agree with the number order.
        // Odd numbers become .stp text, even ones .bin noise.
        const QString name = u"part-%1.%2"_s.arg(i, 2, 10, QChar(u'0')).arg(i % 2 ? u"stp"_s : u"bin"_s);
        QByteArray content;
        // Sizes grow from 20000 bytes for part-00 to at least 59000 for part-39, so downloads
        // running side by side need not end in the order they began.
        while (content.size() < 20000 + i * 1000)
            content += i % 2 ? "v " + QByteArray::number(random() % 1000) + ' ' + QByteArray::number(i) + '\n'
                             : QByteArray(1, char(random()));
        QFile f(fixture.server->dataPath(u"store/vault/"_s + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        list += "<Dataset document=\"DOC-100\" file=\"" + name.toUtf8() + "\" created=\"2023-03-20\"/>";
        names << name;
    }
    QFile store(fixture.server->dataPath(u"store/datasets.xml"_s));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
    store.write(list + "</Datasets>");
    store.close();
    open();

    for (const bool oneGone : {false, true}) {
        SCOPED_TRACE(oneGone ? "one dataset gone" : "all there");
        const QString folder = fixture.dir.mkdir(oneGone ? u"delivered/gone"_s : u"delivered/all"_s);
        deliverTo(folder);
        log->afterRequest = [&](const QString& serverFolder) {
            if (!oneGone)
                return;
            // Number 17 lies in the middle of the forty, so other downloads may be finished or
            // under way when it fails. Their files must be gone from the run folders as well.
            ASSERT_TRUE(
                QFile::remove(fixture.server->transferPath(serverFolder + u"/datasets/part-17.stp"_s)));
        };
        fixture.seams.box->shown.clear();
        const QString name = oneGone ? u"Gone"_s : u"Many"_s;
        const QString result = build(name);
        if (oneGone) {
            EXPECT_EQ(result, u"Error"_s);
            const QStringList texts = shownTexts();
            ASSERT_EQ(texts.size(), 1) << texts.join(u'\n').toStdString();
            EXPECT_TRUE(texts[0].contains(u"/datasets/part-17.stp"_s)) << texts[0].toStdString();
            EXPECT_TRUE(QDir(folder).isEmpty());
            EXPECT_EQ(runFolders(), QStringList());
            continue;
        }
        ASSERT_EQ(result, u"OK"_s) << shownTexts().join(u'\n').toStdString();
        const QStringList exports = serverExports();
        ASSERT_FALSE(exports.isEmpty());
        const QString serverExport = fixture.server->transferPath(exports.back());
        const ArchiveEntries archive = readArchive(folder + u"/Many.zip"_s);
        ASSERT_TRUE(archive.opened);
        // Export.xml and forty datasets make 41 entries; no attachments were added.
        const std::map<QString, QByteArray> expected = expectedEntries(serverExport, names, {});
        ASSERT_EQ(archive.files.size(), expected.size());
        for (const auto& [entry, content] : expected) {
            ASSERT_TRUE(archive.files.count(entry)) << "missing " << entry.toStdString();
            EXPECT_TRUE(archive.files.at(entry) == content) << entry.toStdString();
        }
        int error = 0;
        // Opened again with libzip because the map compared above keeps neither the order of the
        // entries nor their compression.
        zip_t* zip = zip_open(QFile::encodeName(folder + u"/Many.zip"_s).constData(), ZIP_RDONLY, &error);
        ASSERT_TRUE(zip);
        QStringList order;
        for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
            const QString entry = QString::fromUtf8(st.name);
            order << entry;
            // Random bytes do not get smaller by deflating and are stored as they are; the text
            // datasets and Export.xml are deflated.
            if (entry.endsWith(u".bin"_s))
                EXPECT_EQ(st.comp_method, ZIP_CM_STORE) << entry.toStdString();
            else
                EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << entry.toStdString();
        }
        zip_close(zip);
        // The entries must stand in name order however the downloads overtook each other.
        // Export.xml comes first, as a capital E sorts before the p of part-00.bin.
        QStringList sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(order, sorted);
    }
}

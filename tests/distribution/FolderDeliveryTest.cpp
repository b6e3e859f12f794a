#include "DistributionFixture.h"
#include "support/FileSizeLimit.h"
#include "support/TestUtil.h"

#include <unistd.h>

using namespace vexa;
using namespace vexa::test;

namespace {

// The fixture's texts for MSG_EXPORT_TITLE and MSG_DISTRIBUTION_ERROR_1, joined by a space.
const QString title = u"Parcel Export - Delivery problem"_s;

} // namespace

TEST_F(DistributionTest, FolderCopiesServeEveryRecipientAndAFailureNamesOnlyItsOwn)
{
    writeArchive(u"Drive Unit"_s, 300 * 1024 + 5);
    const QString rnd = dir.mkdir(u"out/R&D"_s);
    const QString archive = dir.mkdir(u"out/archive"_s);
    dir.write(u"out/archive/Drive Unit.zip"_s, "yesterday's package, much shorter");
    // A folder below a regular file cannot be written, whoever runs the test.
    const QString blocked = dir.write(u"out/not-a-folder"_s, "x") + u"/sub"_s;

    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Drive Unit"_s,
        list({folder(u"R&D Team"_s, rnd + u"/"_s), folder(u"Smith & Sons"_s, blocked),
            folder(u"Archive"_s, archive)}));

    EXPECT_EQ(status(), 64);
    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    const auto& box = seams.box->shown.front();
    const QString expectedStart
        = u"The package could not be delivered to Smith & Sons\r\n\r\n Could not copy into "_s + blocked
        + u"/ \r\n\r\nThe file "_s + blocked + u"/Drive Unit.zip cannot be written."_s;
    EXPECT_TRUE(box.text.startsWith(expectedStart)) << box.text.toStdString();
    EXPECT_EQ(box.title, title);
    // A delivery failure is a warning, not an information.
    EXPECT_EQ(box.icon, MsgIcon::Exclamation);
    EXPECT_EQ(box.buttons, MsgButtons::Ok);

    EXPECT_EQ(filesIn(rnd), QStringList{u"Drive Unit.zip"_s});
    EXPECT_TRUE(readAll(rnd + u"/Drive Unit.zip"_s) == archiveBytes);
    EXPECT_EQ(filesIn(archive), QStringList{u"Drive Unit.zip"_s});
    EXPECT_TRUE(readAll(archive + u"/Drive Unit.zip"_s) == archiveBytes);
    EXPECT_EQ(distribution.strFileName(), packageDir + u"Drive Unit.zip"_s);
    EXPECT_DOUBLE_EQ(distribution.FileSize(), (300 * 1024 + 5) / 1048576.0);
}

TEST_F(DistributionTest, ReadOnlyFolderGetsNoFileAndAMessage)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root; the folder below a file covers the failure";
    writeArchive(u"Pkg"_s, 4096);
    const QString locked = dir.mkdir(u"locked"_s);
    // Read and execute stay set, so the folder can still be entered and listed; only creating a
    // file in it fails.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Pkg"_s, list({folder(u"Locked"_s, locked)}));
    // Write permission returns before the first ASSERT, which may leave the test early, so the
    // folder does not stay locked.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_EQ(status(), 64);
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_TRUE(seams.box->shown[0].text.startsWith(
        u"The package could not be delivered to Locked\r\n\r\n Could not copy into "_s + locked
        + u"/ \r\n\r\n"_s));
    EXPECT_TRUE(filesIn(locked).isEmpty());
}

TEST_F(DistributionTest, CopyBrokenOffMidwayKeepsTheOldArchiveWholeAndLeavesNoPartialFile)
{
    writeArchive(u"Pkg"_s, 3 * 1024 * 1024);
    const QString target = dir.mkdir(u"partner"_s);
    const QByteArray previous(200 * 1024, 'p');
    dir.write(u"partner/Pkg.zip"_s, previous);

    clsDistribution distribution;
    {
        // The 3 MiB archive exists before the limit of 1 MiB begins, so it is the copy that breaks
        // off. The block ends the limit before the results are checked.
        FileSizeLimit diskFull(1024 * 1024);
        distribution.PerformDistribution(packageDir, u"Pkg"_s, list({folder(u"Partner"_s, target)}));
    }

    EXPECT_EQ(status(), 64);
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_TRUE(seams.box->shown[0].text.startsWith(
        u"The package could not be delivered to Partner\r\n\r\n Could not copy into "_s + target
        + u"/ \r\n\r\n"_s))
        << seams.box->shown[0].text.toStdString();
    // filesIn also lists names with a leading dot, so a part file left by the broken copy would
    // show up here.
    EXPECT_EQ(filesIn(target), QStringList{u"Pkg.zip"_s});
    EXPECT_TRUE(readAll(target + u"/Pkg.zip"_s) == previous);
}

TEST_F(DistributionTest, EveryRunStartsFromZero)
{
    writeArchive(u"Pkg"_s, 1000);
    const QString ok = dir.mkdir(u"ok"_s);
    processState().intDistributionStatus = 64; // an earlier export had a problem

    // The status lives in processState and not in the object, so a new clsDistribution would still
    // see the 64 unless the run resets it.
    clsDistribution first;
    first.PerformDistribution(packageDir, u"Pkg"_s, list({folder(u"Fine"_s, ok)}));
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(seams.box->shown.empty());

    // Nothing to deliver, or a method that names no delivery: the run is quiet and clean.
    Recipient unknown = folder(u"Unsure"_s, ok);
    unknown.method = QString();
    clsDistribution second;
    second.PerformDistribution(packageDir, u"Pkg"_s, list({unknown}));
    clsDistribution third;
    third.PerformDistribution(packageDir, u"Pkg"_s, NestedList());
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(seams.box->shown.empty());
    EXPECT_TRUE(seams.dialogs->ran.isEmpty());
}

// One reason for the whole run to stop. Apart from the missing archive, the bad value lies in the
// recipient's own entry.
struct StopCase {
    const char* name;
    bool writeArchive;
    Recipient recipient;
    QString description; // the error report's description line starts so

    // Prints the case by name in failure output; as a friend it is found through the argument's
    // type.
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class DistributionStopTest : public DistributionTest, public ::testing::WithParamInterface<StopCase> { };

TEST_P(DistributionStopTest, ReportsTheErrorStoresAFailureAndServesNoLaterRecipient)
{
    const StopCase& c = GetParam();
    if (c.writeArchive)
        writeArchive(u"Pkg"_s, 2 * 1024 * 1024);
    const QString later = dir.mkdir(u"later"_s);

    clsDistribution distribution;
    // The second recipient is a plain writable folder that would succeed alone, so finding it
    // empty shows that the run ended at the first one.
    distribution.PerformDistribution(packageDir, u"Pkg"_s, list({c.recipient, folder(u"Later"_s, later)}));

    EXPECT_EQ(status(), 1);
    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    const QStringList lines = seams.box->shown[0].text.split(u"\r\n"_s);
    // Guards the indexing below. The report has four lines; the second, lines[1], is left
    // unchecked.
    ASSERT_EQ(lines.size(), 4) << seams.box->shown[0].text.toStdString();
    EXPECT_EQ(lines[0], u"An error occurred in the COM add-in named 'VexaExport'."_s);
    EXPECT_TRUE(lines[2].startsWith(c.description)) << lines[2].toStdString();
    EXPECT_EQ(lines[3], u"Occurred in: clsExport:PerformDistribution"_s);
    EXPECT_EQ(seams.box->shown[0].title, u"Error!"_s);
    EXPECT_TRUE(filesIn(later).isEmpty());
    EXPECT_TRUE(seams.dialogs->ran.isEmpty());
}

namespace {

Recipient withNotify(Recipient r, const QString& notify)
{
    r.notify = notify;
    return r;
}

// A location the wizard could not classify: no delivery, but its NOTIFY is read.
Recipient unclassified()
{
    Recipient r;
    r.to = u"Unclassified"_s;
    r.location = u"somewhere"_s;
    return r;
}

// Only the address text is filled in. The markup keeps its default, an empty LOCATION element
// without url, user or password, and the run stops with a type mismatch.
Recipient handTypedFtp()
{
    Recipient r;
    r.to = u"Typed"_s;
    r.location = u"ftp://127.0.0.1/in/"_s;
    r.method = u"UploadToFtpMethod"_s;
    return r;
}

} // namespace

// ArchiveMissing also names a folder that does not exist, yet the report must speak of the missing
// file. "five" and "yes" stand where a number is expected. The case names become test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, DistributionStopTest,
    ::testing::Values(
        StopCase{"ArchiveMissing", false, folder(u"A"_s, u"/nonexistent"_s), u"File not found: "_s},
        StopCase{"SizeNotANumber", true, mail(u"M"_s, u"m@example.com"_s, u"five"_s), u"Type mismatch"_s},
        StopCase{"NotifyNotANumber", true, withNotify(unclassified(), u"yes"_s), u"Type mismatch"_s},
        StopCase{"FtpLocationTypedByHand", true, handTypedFtp(), u"Type mismatch"_s}),
    [](const auto& param) { return std::string(param.param.name); });

// The same stops under the German resource file: the description is the German one.
struct GermanStopCase {
    const char* name;
    bool writeArchive;
    Recipient recipient;
    QString german; // the description starts with this; %1 the package folder
    QString english; // a piece of the English text that must not be there

    friend void PrintTo(const GermanStopCase& c, std::ostream* os) { *os << c.name; }
};

class GermanDistributionStopTest : public DistributionTest,
                                   public ::testing::WithParamInterface<GermanStopCase> {
protected:
    void SetUp() override
    {
        test::loadSourceTexts(u"de"_s);
        ASSERT_EQ(resText(u"BTN_CLOSE"_s), u"Schließen"_s);
    }
    void TearDown() override { resetProcessState(); }
};

TEST_P(GermanDistributionStopTest, TheReportedErrorIsGerman)
{
    const GermanStopCase& c = GetParam();
    if (c.writeArchive)
        writeArchive(u"Pkg"_s, 64 * 1024);
    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Pkg"_s, list({c.recipient}));

    ASSERT_EQ(seams.box->shown.size(), 1u) << messages().join(u"\n---\n"_s).toStdString();
    const QStringList lines = seams.box->shown[0].text.split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), 4) << seams.box->shown[0].text.toStdString();
    const QString german = c.german.contains(u"%1"_s) ? c.german.arg(packageDir) : c.german;
    EXPECT_TRUE(lines[2].startsWith(german))
        << lines[2].toStdString() << "\nexpected: " << german.toStdString();
    EXPECT_FALSE(lines[2].contains(c.english)) << lines[2].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, GermanDistributionStopTest,
    ::testing::Values(GermanStopCase{"ArchiveMissing", false, folder(u"A"_s, u"/nonexistent"_s),
                          u"Datei nicht gefunden: %1Pkg.zip"_s, u"File not found"_s},
        GermanStopCase{"SizeNotANumber", true, mail(u"M"_s, u"m@example.com"_s, u"five"_s),
            u"Typen unverträglich: \"five\" ist als Größengrenze keine Zahl."_s, u"Type mismatch"_s},
        GermanStopCase{"NotifyNotANumber", true, withNotify(unclassified(), u"yes"_s),
            u"Typen unverträglich: \"yes\" ist als Benachrichtigungskennzeichen keine Zahl."_s,
            u"Type mismatch"_s}),
    [](const auto& param) { return std::string(param.param.name); });

// Part files of interrupted copies of the same archive name go with the next delivery
// there, once nobody writes them any more; nothing else in the folder is touched.
TEST_F(DistributionTest, ADeliveryRemovesOnlyItsOwnStalePartFilesInThatFolder)
{
    writeArchive(u"Pkg"_s, 64 * 1024);
    const QString target = dir.mkdir(u"partner"_s);
    const QString elsewhere = dir.mkdir(u"elsewhere"_s);
    // Two endings count as part files, .vexa-part and .part, each after a dot, the archive name
    // and a middle piece.
    const QStringList stale = {u".Pkg.zip.k3x9a1.vexa-part"_s, u".Pkg.zip.1a2b3c.part"_s};
    // Each name misses one condition: the first is too recent, the second belongs to another
    // archive, the third has a further ending, the fourth lacks the leading dot and middle piece,
    // and the last is unrelated.
    const QStringList kept = {u".Pkg.zip.fresh1.vexa-part"_s, u".Other.zip.k3x9a1.vexa-part"_s,
        u".Pkg.zip.k3x9a1.vexa-part.keep"_s, u"Pkg.zip.part"_s, u"notes.txt"_s};
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& name : stale + kept) {
        dir.write(u"partner/"_s + name, "left over");
        // The fresh file keeps the time of its writing just now; the others are set back by an
        // hour, which must count as stale.
        if (name != u".Pkg.zip.fresh1.vexa-part"_s) {
            QFile f(target + u"/"_s + name);
            // setFileTime needs an open file, and ReadWrite opens it without emptying it.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    // Same name and age as a file that is removed from the target, but in a folder this run does
    // not deliver to.
    dir.write(u"elsewhere/.Pkg.zip.k3x9a1.vexa-part"_s, "left over");
    QFile f(elsewhere + u"/.Pkg.zip.k3x9a1.vexa-part"_s);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    f.close();

    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Pkg"_s, list({folder(u"Partner"_s, target)}));

    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    QStringList expected = kept;
    expected << u"Pkg.zip"_s;
    // The list comparison depends on order, so the added name has to be sorted in.
    expected.sort();
    EXPECT_EQ(filesIn(target), expected);
    EXPECT_TRUE(readAll(target + u"/Pkg.zip"_s) == archiveBytes);
    EXPECT_EQ(filesIn(elsewhere), QStringList{u".Pkg.zip.k3x9a1.vexa-part"_s});
}

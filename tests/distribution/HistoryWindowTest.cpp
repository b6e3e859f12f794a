// The history window driven as a user does: the runs of a real record, the filters, and
// Deliver again through the dispatcher with a corrected folder.
#include "DistributionFixture.h"

#include "distribution/DeliveryRecord.h"
#include "distribution/RunRecorder.h"
#include "distribution/ui/HistoryModel.h"
#include "distribution/ui/frmHistory.h"
#include "foundation/ResourceInstall.h"
#include "foundation/modResources.h"
#include "support/HistoryRecord.h"

#include <QAccessible>
#include <QCalendarWidget>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSet>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

using namespace vexa;
using namespace vexa::test;

namespace {

// Gives each test a record that already holds one fully delivered run. runWithATypo() adds a newer
// run with one failure, so the window then lists two runs with the new one at row 0. Tests call it
// before they build frmHistory, so that the window finds both runs when it opens.
class HistoryWindowTest : public DistributionTest {
protected:
    HistoryWindowTest()
    {
        // Ends in a slash because file names are appended to it directly.
        exportDir = dir.mkdir(u"Export"_s) + u"/"_s;
        good = dir.mkdir(u"good share"_s);
        corrected = dir.mkdir(u"corrected share"_s);
        // An earlier run, all delivered.
        DeliveryRecord record(exportDir);
        // The record object is local to the constructor, so it is gone before a test or a window
        // opens the same folder.
        const qint64 id = record.beginRun(u"Other Package"_s, u"Setup"_s, u"COLLECTION"_s, u"demo"_s, {}, 1);
        RecordedDelivery d;
        d.position = 1;
        d.kind = u"folder"_s;
        d.name = u"Old share"_s;
        d.target = u"/old"_s;
        d.result = recordResult::Delivered;
        record.addDelivery(id, d);
        record.endRun(id, true);
    }

    // A run as the package build makes it: one folder served, one typed wrong.
    qint64 runWithATypo()
    {
        // Has to come first: the recorder is given the size and the SHA-256 of the file on disk.
        writeArchive(u"Pkg"_s, 200000);
        RunRecorder recorder(exportDir);
        recorder.begin(u"Pkg"_s, u"Setup"_s, u"SELECTED"_s, std::nullopt, u"demo"_s, 2);
        const QString archive = packageDir + u"Pkg.zip"_s;
        recorder.archiveBuilt(archive, {QFileInfo(archive).size(), DeliveryRecord::fileSha256(archive), {}});
        {
            // The inner block destroys the distribution before finish() completes the run, so no
            // delivery can be reported to the recorder after that.
            clsDistribution distribution;
            // The recorder must be watching before the distribution starts, or the deliveries
            // would not reach the record.
            recorder.watch(distribution);
            // The second folder is never created, so its copy fails. This shows one message and
            // leaves the archive kept in the outbox, which the tests for Deliver again and Discard
            // need.
            distribution.PerformDistribution(packageDir, u"Pkg"_s,
                list({folder(u"Good"_s, good), folder(u"Typo"_s, dir.file(u"no such share"_s))}));
        }
        recorder.finish();
        return recorder.runId();
    }

    // Lists only the rows the model has loaded so far, which for a long record is less than the
    // whole.
    static QStringList topLevel(const frmHistory& w)
    {
        QStringList names;
        for (int i = 0; i < w.model()->rowCount(); ++i)
            names << w.model()->index(i, 0).data().toString();
        return names;
    }

    // A negative child reads the run's own row, otherwise that delivery below it. Columns are 0
    // name, 1 target, 2 result, 3 time and 4 details, so cell(w, 0, 1, 2) is the result of the
    // newest run's second delivery.
    static QString cell(const frmHistory& w, int run, int child, int column)
    {
        const QModelIndex top = w.model()->index(run, 0);
        return (child < 0 ? top.siblingAtColumn(column) : w.model()->index(child, column, top))
            .data()
            .toString();
    }

    QString exportDir;
    QString good;
    QString corrected;
};

} // namespace

TEST_F(HistoryWindowTest, ShowsTheRunsNewestFirstAndFiltersThem)
{
    const qint64 id = runWithATypo();
    ASSERT_NE(id, 0);
    frmHistory w(exportDir);
    EXPECT_EQ(topLevel(w), (QStringList{u"Pkg"_s, u"Other Package"_s}));
    // A plain QModelIndex is good only until the model changes, so it is used only before the
    // filters are touched.
    const QModelIndex pkg = w.model()->index(0, 0);
    ASSERT_EQ(w.model()->rowCount(pkg), 2);
    EXPECT_EQ(cell(w, 0, 0, 0), u"Good"_s);
    EXPECT_EQ(cell(w, 0, 0, 2), u"delivered"_s);
    EXPECT_EQ(cell(w, 0, 1, 0), u"Typo"_s);
    EXPECT_EQ(cell(w, 0, 1, 2), u"failed"_s);
    // The reason is the message the user was shown, on one line.
    EXPECT_TRUE(cell(w, 0, 1, 4).startsWith(u"The package could not be delivered to Typo"_s))
        << cell(w, 0, 1, 4).toStdString();
    EXPECT_TRUE(w.tvwRuns->isExpanded(pkg));

    // Deliver again only for a run with a kept archive and a recipient not served.
    EXPECT_EQ(w.selectedRun(), id);
    EXPECT_TRUE(w.cmdDeliverAgain->isEnabled());
    EXPECT_TRUE(w.cmdDiscard->isEnabled());
    // Row 1 is the run the constructor recorded, which has nothing undelivered, so both buttons
    // must turn off with the selection.
    w.tvwRuns->setCurrentIndex(w.model()->index(1, 0));
    EXPECT_FALSE(w.cmdDeliverAgain->isEnabled());
    EXPECT_FALSE(w.cmdDiscard->isEnabled());

    // Typed in capitals to show that the filter ignores case.
    QTest::keyClicks(w.txtPackage, u"OTHER"_s);
    EXPECT_EQ(topLevel(w), QStringList{u"Other Package"_s});
    // Each filter is cleared before the next is set, so every expectation rests on one filter
    // alone.
    w.txtPackage->clear();
    // A run stays listed when one of its recipients matches, here the second of two.
    QTest::keyClicks(w.txtRecipient, u"typo"_s);
    EXPECT_EQ(topLevel(w), QStringList{u"Pkg"_s});
    w.txtRecipient->clear();
    // Both runs were recorded today, so a lower limit of tomorrow leaves none.
    w.dtpFrom->setDate(QDate::currentDate().addDays(1));
    EXPECT_EQ(topLevel(w), QStringList());
    // An invalid date means no limit. The upper limit set next includes its own day, so today's
    // runs stay in the list.
    w.dtpFrom->setDate(QDate());
    w.dtpUntil->setDate(QDate::currentDate());
    EXPECT_EQ(topLevel(w).size(), 2);
}

TEST_F(HistoryWindowTest, DeliverAgainServesTheCorrectedFolderAndAddsTheAttemptToTheRun)
{
    const qint64 id = runWithATypo();
    // Only the failed copy has shown a message so far; the last message checked further down
    // therefore comes from the second delivery.
    ASSERT_EQ(messages().size(), 1u);
    frmHistory w(exportDir);
    ASSERT_EQ(w.selectedRun(), id);

    bool shown = false;
    // Queued before the click, because the dialog opens and closes within it. An ASSERT in here
    // leaves only the lambda, and the shown flag proves that the handler ran at all.
    seams.dialogs->queue([&](QDialog& d) {
        shown = true;
        auto* grid = d.findChild<QTableWidget*>(u"FlexAgain"_s);
        ASSERT_NE(grid, nullptr);
        // Only the recipient not served is offered, with what was typed.
        ASSERT_EQ(grid->rowCount(), 1);
        EXPECT_EQ(grid->item(0, 0)->text(), u"Typo"_s);
        EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(grid->item(0, 1)->text(), dir.file(u"no such share"_s));
        // Column 1 holds the target as the user typed it; the correction is made there just as a
        // user would.
        grid->item(0, 1)->setText(corrected);
        QTest::mouseClick(d.findChild<QPushButton*>(u"cmdOK"_s), Qt::LeftButton);
    });
    QTest::mouseClick(w.cmdDeliverAgain, Qt::LeftButton);
    ASSERT_TRUE(shown);

    EXPECT_TRUE(test::readAll(corrected + u"/Pkg.zip"_s) == archiveBytes);
    // Read through a new DeliveryRecord, so the checks see what was stored, not what the window
    // holds in memory.
    const RecordedRun run = *DeliveryRecord(exportDir, true).run(id);
    EXPECT_EQ(run.result, recordResult::Delivered);
    // The two first attempts stay in the record and the new one is added behind them.
    ASSERT_EQ(run.deliveries.size(), 3u);
    // The repeated delivery keeps the recipient's position from the first run and gets the next
    // attempt number. The entry before it still holds the failed first attempt for the same
    // position.
    EXPECT_EQ(run.deliveries[2].position, 2);
    EXPECT_EQ(run.deliveries[2].attempt, 2);
    EXPECT_EQ(run.deliveries[2].target, corrected);
    EXPECT_EQ(run.deliveries[2].result, recordResult::Delivered);
    // With every recipient served the archive is no longer needed, so both the record's reference
    // and the folder on disk are gone.
    EXPECT_TRUE(run.outbox.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(exportDir + u"outbox/%1"_s.arg(id)));
    // Told that it was delivered again, not that a package was created.
    EXPECT_EQ(messages().back(), resText(u"MSG_RECORD_DELIVERED_AGAIN"_s));

    // The window shows the new attempt and has nothing left to deliver.
    EXPECT_EQ(w.model()->rowCount(w.model()->index(0, 0)), 3);
    // The child of -1 reads the run's own result: it is now delivered, although the failed first
    // attempt is still listed below it.
    EXPECT_EQ(cell(w, 0, -1, 2), u"delivered"_s);
    EXPECT_FALSE(w.cmdDeliverAgain->isEnabled());
}

TEST_F(HistoryWindowTest, DiscardRemovesTheKeptArchiveOnlyWhenTheUserSaysYes)
{
    const qint64 id = runWithATypo();
    // The outbox has a folder for each run id: a run with id 2 keeps its archive as
    // outbox/2/Pkg.zip.
    const QString kept = exportDir + u"outbox/%1/Pkg.zip"_s.arg(id);
    ASSERT_TRUE(QFileInfo(kept).isFile());
    frmHistory w(exportDir);

    // The question is asked during the click, so the answer must be waiting beforehand.
    seams.box->queueAnswer(MsgAnswer::No);
    QTest::mouseClick(w.cmdDiscard, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(kept).isFile());
    EXPECT_TRUE(w.cmdDiscard->isEnabled());

    seams.box->queueAnswer(MsgAnswer::Yes);
    QTest::mouseClick(w.cmdDiscard, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(kept));
    // The file and the record's reference to it have to go together, or the window would offer an
    // archive that no longer exists.
    EXPECT_TRUE(DeliveryRecord(exportDir, true).run(id)->outbox.isEmpty());
    EXPECT_FALSE(w.cmdDiscard->isEnabled());
    // The recipient is still not served, but without the archive there is nothing to send again.
    EXPECT_FALSE(w.cmdDeliverAgain->isEnabled());
}

TEST_F(HistoryWindowTest, ARecordThatCannotBeReadIsToldAndLeftAsItIs)
{
    const QString path = exportDir + DeliveryRecord::fileName();
    // SQLite keeps recent changes in these side files; they are removed so that nothing of the
    // constructor's run is left beside the overwritten database.
    QFile::remove(path + u"-wal"_s);
    QFile::remove(path + u"-shm"_s);
    // 4096 equal bytes carry no SQLite header, so the file cannot be opened as a database. The
    // returned path is compared to make sure the real record was replaced.
    const QString written = dir.write(u"Export/"_s + DeliveryRecord::fileName(), QByteArray(4096, 'z'));
    ASSERT_EQ(written, path);
    // Gives the message a known start and a place for the details. It must be set before the
    // window is built, as the constructor already reports the fault.
    processState().resourceTexts.setText(u"MSG_RECORD_UNREADABLE"_s, u"Unreadable record: %1"_s);
    frmHistory w(exportDir);
    EXPECT_EQ(w.model()->rowCount(), 0);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages()[0].startsWith(u"Unreadable record: "_s)) << messages()[0].toStdString();
    EXPECT_TRUE(messages()[0].contains(path)) << messages()[0].toStdString();
    // The unreadable file must be neither repaired nor replaced by a new, empty record.
    EXPECT_TRUE(test::readAll(path) == QByteArray(4096, 'z'));
}

TEST_F(HistoryWindowTest, TheListFetchesPagesAsItIsScrolled)
{
    // A folder of its own, so the run recorded by the constructor does not count among the 10000.
    const QString big = dir.mkdir(u"Big"_s) + u"/"_s;
    ASSERT_EQ(writeHistoryRecord(big, 10000).size(), 10000u);
    frmHistory w(big);
    w.resize(900, 600);
    // How many rows are fetched depends on what the view can show, so the window must really be on
    // screen and laid out before rows are counted.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    // Shown with what the screen holds, not with the record.
    EXPECT_GE(w.model()->rowCount(), HistoryModel::kPageSize);
    EXPECT_LE(w.model()->rowCount(), 2 * HistoryModel::kPageSize);
    // While the top is in view, nothing more is wanted.
    EXPECT_FALSE(w.model()->canFetchMore({}));

    // The limit of 500 only ends the loop if the model stops fetching; the row count after it then
    // fails the test.
    for (int scroll = 0; scroll < 500 && w.model()->rowCount() < 10000; ++scroll) {
        const int before = w.model()->rowCount();
        w.tvwRuns->scrollToBottom();
        QCoreApplication::processEvents();
        // One page a scroll to the end, never the rest at once.
        ASSERT_LE(w.model()->rowCount(), before + 2 * HistoryModel::kPageSize);
    }
    ASSERT_EQ(w.model()->rowCount(), 10000);
    // One more scroll at the end must neither add rows nor fetch a page twice.
    w.tvwRuns->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.model()->rowCount(), 10000);
    EXPECT_FALSE(w.model()->canFetchMore({}));
    // Newest first, row 0 has id 10000 and row 9999 has id 1. Checking every row finds a run that
    // was skipped or repeated where two pages meet.
    for (int row = 0; row < 10000; ++row)
        ASSERT_EQ(w.model()->index(row, 0).data(HistoryModel::RunIdRole).toLongLong(), 10000 - row) << row;
}

namespace {

// The width the view itself finds a column's shown rows need.
struct ColumnHint : QTreeView {
    // sizeHintForColumn is protected in QTreeView, but a derived class may name it through itself.
    // The pointer obtained is one to a QTreeView member, so it can be called on any tree view
    // without a cast and without creating a ColumnHint.
    static int of(const QTreeView& view, int column)
    {
        return (view.*(&ColumnHint::sizeHintForColumn))(column);
    }
};

} // namespace

TEST_F(HistoryWindowTest, ColumnsFitWhatTheyShowAfterEveryExpansionAndTheDetailsTakeTheRest)
{
    runWithATypo();
    frmHistory w(exportDir);
    w.resize(1200, 600);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QModelIndex pkg = w.model()->index(0, 0);
    // Repeats the same measurements after each change of the tree; the label tells in a failure
    // which state was measured.
    const auto fitted = [&](const char* when) {
        // Lets a pending layout finish first, or the widths from before the change would be
        // measured.
        QCoreApplication::processEvents();
        SCOPED_TRACE(when);
        const QHeaderView* header = w.tvwRuns->header();
        // Result and time whole; names and targets whole unless they would take more than
        // 30 % of the room left each; the details the rest.
        EXPECT_GE(header->sectionSize(2), ColumnHint::of(*w.tvwRuns, 2));
        EXPECT_GE(header->sectionSize(3), ColumnHint::of(*w.tvwRuns, 3));
        // The room left is the visible width without the two columns that are always shown whole.
        const int room = w.tvwRuns->viewport()->width() - header->sectionSize(2) - header->sectionSize(3);
        // With 800 pixels of room, for example, names and targets each get what they need or at
        // least 240, and the details keep at least 320: 30, 30 and 40 percent use up the room
        // exactly.
        for (int c = 0; c < 2; ++c)
            EXPECT_GE(header->sectionSize(c), std::min(ColumnHint::of(*w.tvwRuns, c), room * 30 / 100)) << c;
        EXPECT_GE(header->sectionSize(4), room * 40 / 100);
        // The columns must fill the view exactly, with no gap at the right and nothing to scroll
        // sideways.
        int total = 0;
        for (int c = 0; c < HistoryModel::kColumns; ++c)
            total += header->sectionSize(c);
        EXPECT_EQ(total, w.tvwRuns->viewport()->width());
    };
    ASSERT_TRUE(w.tvwRuns->isExpanded(pkg));
    fitted("shown");
    // Collapsing hides the deliveries and with them their long names and targets, so the widths
    // needed change. The index stays valid, because the model itself is untouched.
    w.tvwRuns->collapse(pkg);
    fitted("collapsed");
    w.tvwRuns->expand(pkg);
    fitted("expanded again");
}

TEST_F(HistoryWindowTest, TheWholeReasonAndTargetAreInTheTooltipAndUnderTheListAndResultsHaveIcons)
{
    runWithATypo();
    frmHistory w(exportDir);
    const QModelIndex pkg = w.model()->index(0, 0);
    // The second delivery of the newest run is the one that failed.
    const QModelIndex typo = w.model()->index(1, 0, pkg);
    const RecordedDelivery* failed = w.model()->deliveryAt(typo);
    ASSERT_NE(failed, nullptr);
    ASSERT_FALSE(failed->reason.isEmpty());
    // The cell shows the reason on one line; the tooltip must hold it unshortened, with its line
    // breaks.
    EXPECT_EQ(typo.siblingAtColumn(4).data(Qt::ToolTipRole).toString(), failed->reason);
    EXPECT_EQ(typo.siblingAtColumn(1).data(Qt::ToolTipRole).toString(), dir.file(u"no such share"_s));

    w.tvwRuns->setCurrentIndex(typo);
    const QString details = w.txtDetails->toPlainText();
    // Qt's text field returns plain line feeds, while the messages use carriage return and line
    // feed, so the reason is converted before it is searched for.
    const auto lines = [](QString t) { return t.replace(u"\r\n"_s, u"\n"_s); };
    EXPECT_TRUE(details.contains(lines(failed->reason))) << details.toStdString();
    EXPECT_TRUE(details.contains(dir.file(u"no such share"_s))) << details.toStdString();

    const QIcon delivered = w.model()->index(0, 2, pkg).data(Qt::DecorationRole).value<QIcon>();
    const QIcon fault = typo.siblingAtColumn(2).data(Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(delivered.isNull());
    EXPECT_FALSE(fault.isNull());
    // The cache key identifies an icon's content, so different keys mean that success and failure
    // do not share one picture.
    EXPECT_NE(delivered.cacheKey(), fault.cacheKey());
}

// The window in each language as a keyboard and a screen reader meet it.
class HistoryKeyboardTest : public HistoryWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The path must be set before LoadResources() reads it, and both texts and locale before a
    // test builds its window. The locale decides how typed dates are read.
    void SetUp() override
    {
        processState().resourceFilePath
            = modResources::installedResourceFile(QString::fromLatin1(GetParam()));
        ASSERT_FALSE(processState().resourceFilePath.isEmpty());
        modResources::LoadResources();
        QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Turns a caption such as "&Package:" into "Package", the name a screen reader should speak.
    // The text is a copy, so the label itself keeps its marks.
    static QString visible(QString text) { return text.remove(u'&').remove(u':').trimmed(); }
    // Gives the letter after the &, in lower case so that P and p count as the same key:
    // "Pa&ckage" gives c. Without an &, or with one at the very end, the result is a null
    // character.
    static QChar mnemonic(const QString& text)
    {
        const qsizetype at = text.indexOf(u'&');
        return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
    }
};

TEST_P(HistoryKeyboardTest, EveryControlHasItsLetterAndItsLabelsName)
{
    runWithATypo();
    frmHistory w(exportDir);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Shared by labels and buttons, because all of them compete for the same Alt keys in one
    // window.
    QSet<QChar> letters;
    for (const QLabel* label : {w.lblPackage, w.lblRecipient, w.lblFrom, w.lblUntil, w.lblDetails}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // A label's letter moves the focus to its buddy, so without one the letter would do
        // nothing.
        ASSERT_NE(label->buddy(), nullptr);
        EXPECT_EQ(label->buddy()->accessibleName(), visible(label->text()));
        const QChar letter = mnemonic(label->text());
        EXPECT_FALSE(letter.isNull());
        EXPECT_FALSE(letters.contains(letter)) << QString(letter).toStdString();
        letters.insert(letter);
    }
    for (const QPushButton* button : {w.cmdDeliverAgain, w.cmdDiscard, w.cmdClose}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->accessibleName(), visible(button->text()));
        const QChar letter = mnemonic(button->text());
        EXPECT_FALSE(letter.isNull());
        EXPECT_FALSE(letters.contains(letter)) << QString(letter).toStdString();
        letters.insert(letter);
    }
}

TEST_P(HistoryKeyboardTest, ATypedDateIsKeptOnTabAndAltDownOpensTheCalendar)
{
    runWithATypo();
    frmHistory w(exportDir);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(w.model()->rowCount(), 2);

    const QDate tomorrow = QDate::currentDate().addDays(1);
    w.dtpFrom->setFocus();
    // Typed in the short date format of the language under test, since SetUp made that the default
    // locale.
    QTest::keyClicks(w.dtpFrom, QLocale().toString(tomorrow, QLocale::ShortFormat));
    QTest::keyClick(w.dtpFrom, Qt::Key_Tab);
    // Leaving the field is what takes over the typed date. The empty list then shows that the
    // filter was applied without a further key.
    EXPECT_EQ(w.dtpFrom->date(), tomorrow);
    EXPECT_NE(QApplication::focusWidget(), w.dtpFrom);
    EXPECT_EQ(w.model()->rowCount(), 0);

    // The form of the command line too, and a blank field is no limit again.
    w.dtpUntil->setFocus();
    // The ISO form, yyyy-MM-dd, has to be understood in every language.
    QTest::keyClicks(w.dtpUntil, QDate::currentDate().toString(Qt::ISODate));
    QTest::keyClick(w.dtpUntil, Qt::Key_Tab);
    EXPECT_EQ(w.dtpUntil->date(), QDate::currentDate());
    w.dtpFrom->setFocus();
    w.dtpFrom->selectAll();
    QTest::keyClick(w.dtpFrom, Qt::Key_Delete);
    QTest::keyClick(w.dtpFrom, Qt::Key_Tab);
    EXPECT_FALSE(w.dtpFrom->date().isValid());
    EXPECT_EQ(w.model()->rowCount(), 2);

    // No date: kept as typed, the filter as it was.
    w.dtpFrom->setFocus();
    // Fits neither the locale's format nor ISO. The text stays for the user to correct, while the
    // invalid date leaves the list unfiltered.
    QTest::keyClicks(w.dtpFrom, u"31.02.x"_s);
    QTest::keyClick(w.dtpFrom, Qt::Key_Tab);
    EXPECT_EQ(w.dtpFrom->text(), u"31.02.x"_s);
    EXPECT_FALSE(w.dtpFrom->date().isValid());
    EXPECT_EQ(w.model()->rowCount(), 2);

    w.dtpUntil->setFocus();
    QTest::keyClick(w.dtpUntil, Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(w.dtpUntil->calendarWidget()->isVisible());
    EXPECT_EQ(w.dtpUntil->calendarWidget()->selectedDate(), QDate::currentDate());
    // Keys go to the widget inside the calendar that holds the focus. Left moves one day back and
    // Return takes that day and closes the calendar, so the field ends on yesterday.
    QTest::keyClick(w.dtpUntil->calendarWidget()->focusWidget(), Qt::Key_Left);
    QTest::keyClick(w.dtpUntil->calendarWidget()->focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(w.dtpUntil->calendarWidget()->isVisible());
    EXPECT_EQ(w.dtpUntil->date(), QDate::currentDate().addDays(-1));
}

TEST_P(HistoryKeyboardTest, TheFtpPasswordIsARealFieldReachedByTabAndNamedByItsLabel)
{
    // The dialog is built from a run put together in memory; neither a record nor a delivery is
    // needed.
    RecordedRun run;
    run.package = u"Pkg"_s;
    run.recipients = 2;
    RecordedDelivery folderAttempt;
    folderAttempt.position = 1;
    folderAttempt.kind = u"folder"_s;
    folderAttempt.name = u"Typo"_s;
    folderAttempt.result = recordResult::Failed;
    // The stored entry is what the dialog makes the recipient from, so both attempts need one of
    // their own.
    folderAttempt.entry = DeliveryRecord::entryToJson(entry(folder(u"Typo"_s, dir.file(u"nowhere"_s))));
    // Copied to take over the failed result; position, kind, name and entry are then replaced.
    RecordedDelivery ftpAttempt = folderAttempt;
    ftpAttempt.position = 2;
    ftpAttempt.kind = u"ftp"_s;
    ftpAttempt.name = u"Supplier FTP"_s;
    ftpAttempt.entry = DeliveryRecord::entryToJson(
        entry(ftp(u"Supplier FTP"_s, u"ftp://127.0.0.1:2121/drop"_s, u"partner"_s, u"old secret"_s)));
    run.deliveries = {folderAttempt, ftpAttempt};

    frmDeliverAgain d(run);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Beside the list, not inside it, and where a screen reader finds it by its label.
    for (const QObject* up = d.txtPassword; up; up = up->parent())
        EXPECT_NE(up, d.FlexAgain);
    EXPECT_EQ(d.lblPassword->buddy(), d.txtPassword);
    // Asks Qt's accessibility layer what a screen reader would be told: the role of an editable
    // text and the label's caption as its name.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(d.txtPassword);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), visible(d.lblPassword->text()));
    // The FTP recipient's row is current; Tab leaves the list for the field.
    EXPECT_EQ(d.FlexAgain->currentRow(), 1);
    d.FlexAgain->setFocus();
    QTest::keyClick(d.FlexAgain, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d.txtPassword);
    // The text expected below is the new password alone, so typing must not append to the old one.
    QTest::keyClicks(d.txtPassword, u"new <secret>"_s);
    // The folder's row has no password to type.
    d.FlexAgain->setCurrentCell(0, 0);
    EXPECT_FALSE(d.txtPassword->isEnabled());
    // Going to the folder's row and back must not lose what was typed for the FTP recipient.
    d.FlexAgain->setCurrentCell(1, 0);
    EXPECT_EQ(d.txtPassword->text(), u"new <secret>"_s);

    const auto chosen = d.recipients();
    ASSERT_EQ(chosen.size(), 2u);
    // Each chosen recipient is paired with its position in the run, so that a new attempt can be
    // recorded under the same position.
    EXPECT_EQ(chosen[1].first, 2);
    // The password is stored encoded for XML, so it is decoded before the comparison; < and >
    // would otherwise not match.
    EXPECT_EQ(modGlobal::DecodeXmlText(chosen[1].second.list(8).text(3)), u"new <secret>"_s);
}

// Each value serves both as the name of the resource file's language and as the locale, so every
// keyboard test runs once in each language.
INSTANTIATE_TEST_SUITE_P(Languages, HistoryKeyboardTest, ::testing::Values("en", "de"),
    [](const auto& p) { return std::string(p.param); });

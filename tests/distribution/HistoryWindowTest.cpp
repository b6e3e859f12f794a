// The history window driven as a user does: the runs of a real record, the filters, and
// Deliver again through the dispatcher with a corrected folder.
#include "DistributionFixture.h"

#include "distribution/DeliveryRecord.h"
#include "distribution/ui/RunRecorder.h"
#include "distribution/ui/frmHistory.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

using namespace vexa;
using namespace vexa::test;

namespace {

class HistoryWindowTest : public DistributionTest {
protected:
    HistoryWindowTest()
    {
        exportDir = dir.mkdir(u"Export"_s) + u"/"_s;
        good = dir.mkdir(u"good share"_s);
        corrected = dir.mkdir(u"corrected share"_s);
        // An earlier run, all delivered.
        DeliveryRecord record(exportDir);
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
        writeArchive(u"Pkg"_s, 200000);
        RunRecorder recorder(exportDir);
        recorder.begin(u"Pkg"_s, u"Setup"_s, u"SELECTED"_s, std::nullopt, u"demo"_s, 2);
        const QString archive = packageDir + u"Pkg.zip"_s;
        recorder.archiveBuilt(archive, {QFileInfo(archive).size(), DeliveryRecord::fileSha256(archive), {}});
        {
            clsDistribution distribution;
            recorder.watch(distribution);
            distribution.PerformDistribution(packageDir, u"Pkg"_s,
                list({folder(u"Good"_s, good), folder(u"Typo"_s, dir.file(u"no such share"_s))}));
        }
        recorder.finish();
        return recorder.runId();
    }

    static QStringList topLevel(const frmHistory& w)
    {
        QStringList names;
        for (int i = 0; i < w.tvwRuns->topLevelItemCount(); ++i)
            names << w.tvwRuns->topLevelItem(i)->text(0);
        return names;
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
    const QTreeWidgetItem* pkg = w.tvwRuns->topLevelItem(0);
    ASSERT_EQ(pkg->childCount(), 2);
    EXPECT_EQ(pkg->child(0)->text(0), u"Good"_s);
    EXPECT_EQ(pkg->child(0)->text(2), u"delivered"_s);
    EXPECT_EQ(pkg->child(1)->text(0), u"Typo"_s);
    EXPECT_EQ(pkg->child(1)->text(2), u"failed"_s);
    // The reason is the message the user was shown, on one line.
    EXPECT_TRUE(pkg->child(1)->text(4).startsWith(u"The package could not be delivered to Typo"_s))
        << pkg->child(1)->text(4).toStdString();
    EXPECT_TRUE(pkg->isExpanded());

    // Deliver again only for a run with a kept archive and a recipient not served.
    EXPECT_EQ(w.selectedRun(), id);
    EXPECT_TRUE(w.cmdDeliverAgain->isEnabled());
    EXPECT_TRUE(w.cmdDiscard->isEnabled());
    w.tvwRuns->setCurrentItem(w.tvwRuns->topLevelItem(1));
    EXPECT_FALSE(w.cmdDeliverAgain->isEnabled());
    EXPECT_FALSE(w.cmdDiscard->isEnabled());

    QTest::keyClicks(w.txtPackage, u"OTHER"_s);
    EXPECT_EQ(topLevel(w), QStringList{u"Other Package"_s});
    w.txtPackage->clear();
    QTest::keyClicks(w.txtRecipient, u"typo"_s);
    EXPECT_EQ(topLevel(w), QStringList{u"Pkg"_s});
    w.txtRecipient->clear();
    w.dtpFrom->setDate(QDate::currentDate().addDays(1));
    EXPECT_EQ(topLevel(w), QStringList());
    w.dtpFrom->setDate(w.dtpFrom->minimumDate());
    w.dtpUntil->setDate(QDate::currentDate());
    EXPECT_EQ(topLevel(w).size(), 2);
}

TEST_F(HistoryWindowTest, DeliverAgainServesTheCorrectedFolderAndAddsTheAttemptToTheRun)
{
    const qint64 id = runWithATypo();
    ASSERT_EQ(messages().size(), 1u);
    frmHistory w(exportDir);
    ASSERT_EQ(w.selectedRun(), id);

    bool shown = false;
    seams.dialogs->queue([&](QDialog& d) {
        shown = true;
        auto* grid = d.findChild<QTableWidget*>(u"FlexAgain"_s);
        ASSERT_NE(grid, nullptr);
        // Only the recipient not served is offered, with what was typed.
        ASSERT_EQ(grid->rowCount(), 1);
        EXPECT_EQ(grid->item(0, 0)->text(), u"Typo"_s);
        EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(grid->item(0, 1)->text(), dir.file(u"no such share"_s));
        grid->item(0, 1)->setText(corrected);
        QTest::mouseClick(d.findChild<QPushButton*>(u"cmdOK"_s), Qt::LeftButton);
    });
    QTest::mouseClick(w.cmdDeliverAgain, Qt::LeftButton);
    ASSERT_TRUE(shown);

    EXPECT_TRUE(test::readAll(corrected + u"/Pkg.zip"_s) == archiveBytes);
    const RecordedRun run = *DeliveryRecord(exportDir, true).run(id);
    EXPECT_EQ(run.result, recordResult::Delivered);
    ASSERT_EQ(run.deliveries.size(), 3u);
    EXPECT_EQ(run.deliveries[2].position, 2);
    EXPECT_EQ(run.deliveries[2].attempt, 2);
    EXPECT_EQ(run.deliveries[2].target, corrected);
    EXPECT_EQ(run.deliveries[2].result, recordResult::Delivered);
    EXPECT_TRUE(run.outbox.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(exportDir + u"outbox/%1"_s.arg(id)));
    // The same completion message as a first delivery.
    EXPECT_EQ(messages().back(), resText(u"MSG_EXPORT_COMPLETED"_s));

    // The window shows the new attempt and has nothing left to deliver.
    EXPECT_EQ(w.tvwRuns->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(w.tvwRuns->topLevelItem(0)->text(2), u"delivered"_s);
    EXPECT_FALSE(w.cmdDeliverAgain->isEnabled());
}

TEST_F(HistoryWindowTest, DiscardRemovesTheKeptArchiveOnlyWhenTheUserSaysYes)
{
    const qint64 id = runWithATypo();
    const QString kept = exportDir + u"outbox/%1/Pkg.zip"_s.arg(id);
    ASSERT_TRUE(QFileInfo(kept).isFile());
    frmHistory w(exportDir);

    seams.box->queueAnswer(MsgAnswer::No);
    QTest::mouseClick(w.cmdDiscard, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(kept).isFile());
    EXPECT_TRUE(w.cmdDiscard->isEnabled());

    seams.box->queueAnswer(MsgAnswer::Yes);
    QTest::mouseClick(w.cmdDiscard, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_TRUE(DeliveryRecord(exportDir, true).run(id)->outbox.isEmpty());
    EXPECT_FALSE(w.cmdDiscard->isEnabled());
    EXPECT_FALSE(w.cmdDeliverAgain->isEnabled());
}

TEST_F(HistoryWindowTest, ARecordThatCannotBeReadIsToldAndLeftAsItIs)
{
    const QString path = exportDir + DeliveryRecord::fileName();
    QFile::remove(path + u"-wal"_s);
    QFile::remove(path + u"-shm"_s);
    const QString written = dir.write(u"Export/"_s + DeliveryRecord::fileName(), QByteArray(4096, 'z'));
    ASSERT_EQ(written, path);
    processState().resourceTexts.setText(u"MSG_RECORD_UNREADABLE"_s, u"Unreadable record: %1"_s);
    frmHistory w(exportDir);
    EXPECT_EQ(w.tvwRuns->topLevelItemCount(), 0);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages()[0].startsWith(u"Unreadable record: "_s)) << messages()[0].toStdString();
    EXPECT_TRUE(messages()[0].contains(path)) << messages()[0].toStdString();
    EXPECT_TRUE(test::readAll(path) == QByteArray(4096, 'z'));
}

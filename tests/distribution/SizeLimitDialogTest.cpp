#include "DistributionFixture.h"
#include "foundation/ui/DialogTexts.h"

#include "distribution/ui/frmDistribution.h"

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace vexa;
using namespace vexa::test;

namespace {

// One row of the format table: the size, the locale it is written in and the text expected.
struct SizeCase {
    double megabytes;
    const char* locale;
    QString shown;
};

// Draws the icon at 16 by 16 and reads a pixel at its middle, away from borders. The item must
// have an icon, otherwise there is no pixel to read.
QColor pictureColour(const QTableWidgetItem* item)
{
    return item->icon().pixmap(16, 16).toImage().pixelColor(8, 8);
}

// A missing label gives a readable text, so the comparison fails with a clear message where a null
// pointer would crash the test.
QString labelText(QDialog& dialog, const char* name)
{
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : u"(missing)"_s;
}

// ASSERT macros need a function that returns nothing. On a missing button this helper returns
// early, but its caller carries on.
void click(QDialog& dialog, const char* name)
{
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

TEST(SizeLimitDialogTest, SizeIsShownWithTwoDecimalsAtMostAndTheLocalesSeparator)
{
    // Sizes are rounded to two decimals, then zeros at the end and a zero before the separator are
    // dropped, while the separator stays. So 5.0 gives "5.", 0.5 gives ".5", and 0.004 rounds to
    // nothing and leaves just the separator. 1999.996 rounds up to "2000.", without a thousands
    // separator.
    const SizeCase cases[] = {
        {12.3456, "en_US", u"12.35"_s},
        {12.3456, "de_DE", u"12,35"_s},
        {5.0, "en_US", u"5."_s},
        {0.5, "en_US", u".5"_s},
        {0.004, "en_US", u"."_s},
        {10.1, "en_US", u"10.1"_s},
        {1999.996, "en_US", u"2000."_s},
        {200.0, "de_DE", u"200,"_s},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(frmDistribution::formatSize(c.megabytes, QLocale(QString::fromLatin1(c.locale))), c.shown)
            << c.megabytes << " " << c.locale;
}

TEST_F(DistributionTest, RecipientsOverTheirLimitAreListedInOneDialogBeforeTheFirstTransfer)
{
    // 12.3456 MB: over a limit of 5 and of 10.5, and shown as 12.35.
    writeArchive(u"Pkg"_s, static_cast<qint64>(12.3456 * 1048576));
    const QString last = dir.mkdir(u"last"_s);
    bool lastServedBeforeTheDialog = true;
    seams.dialogs->queue([&](QDialog& dialog) {
        lastServedBeforeTheDialog = QFileInfo::exists(last + u"/Pkg.zip"_s);
        EXPECT_EQ(dialog.windowTitle(), u"Parcel Export - Done"_s);
        EXPECT_EQ(labelText(dialog, "lblMessage1"), u"These recipients got no mail."_s);
        EXPECT_EQ(labelText(dialog, "lblMessage2"), u"The package is over their limit."_s);
        EXPECT_EQ(labelText(dialog, "lblMessage3"), u"12.35 MB is the package."_s);
        EXPECT_EQ(labelText(dialog, "lblSaveTo"), u"Save a copy elsewhere?"_s);
        EXPECT_EQ(ui::withoutMnemonic(dialog.findChild<QPushButton*>(u"cmdYes"_s)->text()), u"Yes, save"_s);
        EXPECT_EQ(ui::withoutMnemonic(dialog.findChild<QPushButton*>(u"cmdNo"_s)->text()), u"No, thanks"_s);

        const auto* grid = dialog.findChild<QTableWidget*>(u"VSFlexGrid"_s);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), u"Who"_s);
        EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), u"Limit (MB)"_s);
        ASSERT_EQ(grid->rowCount(), 2);
        EXPECT_EQ(grid->item(0, 0)->text(), u"Mario & Figli"_s);
        EXPECT_EQ(grid->item(0, 1)->text(), u"5"_s);
        EXPECT_EQ(pictureColour(grid->item(0, 0)), QColor(Qt::blue));
        EXPECT_EQ(grid->item(1, 0)->text(), u"Supplies <North>"_s);
        EXPECT_EQ(grid->item(1, 1)->text(), u"10.5"_s);
        EXPECT_EQ(pictureColour(grid->item(1, 0)), QColor(Qt::green));
        click(dialog, "cmdNo");
        EXPECT_FALSE(dialog.isVisible());
    });

    clsDistribution distribution;
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({mail(u"Mario & Figli"_s, u"mario@example.com"_s, u"5"_s, u"customer"_s),
            mail(u"Supplies <North>"_s, u"north@example.com"_s, u"10.5"_s, u"SUPPLIER"_s),
            folder(u"Last"_s, last)}));

    EXPECT_EQ(seams.dialogs->ran, QStringList{u"frmDistribution"_s});
    EXPECT_TRUE(seams.dialogs->unexpected.isEmpty());
    // Asked before any transfer, so no delivery waits for the answer.
    EXPECT_FALSE(lastServedBeforeTheDialog);
    EXPECT_TRUE(QFileInfo::exists(last + u"/Pkg.zip"_s));
    EXPECT_EQ(status(), 2);
    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    EXPECT_TRUE(seams.files->requests.empty());
}

TEST_F(DistributionTest, ATypeWithoutAPictureIsListedWithoutOneAndTheRunGoesOn)
{
    writeArchive(u"Pkg"_s, 2 * 1048576);
    const QString last = dir.mkdir(u"last"_s);
    bool listed = false;
    seams.dialogs->queue([&](QDialog& dialog) {
        const auto* grid = dialog.findChild<QTableWidget*>(u"VSFlexGrid"_s);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->rowCount(), 1);
        EXPECT_EQ(grid->item(0, 0)->text(), u"Rolltec Vendor"_s);
        EXPECT_TRUE(grid->item(0, 0)->icon().isNull());
        // Set after the assertions, which leave the handler when they fail, so it is true only if
        // the row was found as expected.
        listed = true;
        click(dialog, "cmdNo");
    });

    clsDistribution distribution;
    // VENDORS is a type without a picture. The row has to appear without an icon and must not stop
    // the folder recipient that follows.
    distribution.PerformDistribution(packageDir, u"Pkg"_s,
        list({mail(u"Rolltec Vendor"_s, u"sales@rolltec.example"_s, u"1"_s, u"VENDORS"_s),
            folder(u"Last"_s, last)}));

    EXPECT_TRUE(listed);
    EXPECT_TRUE(QFileInfo::exists(last + u"/Pkg.zip"_s));
    EXPECT_EQ(status(), 2);
    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
}

TEST_F(DistributionTest, YesSavesACopyWhereTheUserSaysAndStaysOpenWhenThatFails)
{
    writeArchive(u"Pkg"_s, 6 * 1024 * 1024);
    const QString saved = dir.mkdir(u"saved"_s) + u"/Pkg for Mario.zip"_s;
    // The parent is a regular file, so writing below it fails.
    const QString unwritable = dir.write(u"a-file"_s, "x") + u"/Pkg.zip"_s;
    // The three answers are used up in order, one for each click on cmdYes: an empty name stands
    // for a cancelled file dialog, then the unwritable path, then a good one.
    seams.files->saveAnswers = {QString(), unwritable, saved};
    seams.dialogs->queue([&](QDialog& dialog) {
        click(dialog, "cmdYes"); // cancelled in the file dialog
        EXPECT_TRUE(dialog.isVisible());
        click(dialog, "cmdYes"); // a place that cannot be written
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(QFileInfo::exists(unwritable));
        click(dialog, "cmdYes");
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    });

    clsDistribution distribution;
    distribution.PerformDistribution(
        packageDir, u"Pkg"_s, list({mail(u"Mario"_s, u"mario@example.com"_s, u"5"_s)}));

    EXPECT_EQ(seams.dialogs->ran, QStringList{u"frmDistribution"_s});
    ASSERT_EQ(seams.files->requests.size(), 3u);
    // The suggestion is the archive's own name in the home directory each time; a failed attempt
    // does not change it.
    for (const FileDialogRequest& request : seams.files->requests) {
        EXPECT_EQ(request.directory, QDir::homePath() + u"/Pkg.zip"_s);
        EXPECT_EQ(request.filter, u"Zip (*.zip)"_s);
    }
    EXPECT_TRUE(readAll(saved) == archiveBytes);
    // Neither the cancelled nor the failed save brought up a message box; the dialog simply stayed
    // open for another try.
    EXPECT_TRUE(seams.box->shown.empty()) << messages().join(u"\n---\n"_s).toStdString();
    // A saved copy does not change the status, since the recipient still got no mail.
    EXPECT_EQ(status(), 2);
}

// The road of one export, from the host's call to the last delivery, with every part real.
//
// The host: a thread of its own with its own connection to a private session bus (a real
// dbus-daemon) calls CreateExport on /IclsExport and ShowExportBySelected on the object it
// got back, blocking as a host does, and releases the object once the wizard is open.
// The program: this test process owns org.vexa.VexaExport through the program's own
// ExportServer on another connection, so the wizard lives here, on the main thread, where
// Qt Test can drive it. Each call crosses the daemon from one connection to the other,
// so the object really belongs to the client that created it, and the main thread answers
// while the host waits, exactly as in the executable. (A host in another process could not
// leave the wizard to Qt Test, and the executable itself is started by the bus in
// AutomationServerTest.)
//
// The user: the real wizard, driven with Qt Test from step 1 to Finish. Modal dialogs are
// filled through the dialog seam as a user fills them, the host's query dialog (not modal)
// and the message boxes through their own windows and seam. Five recipients, one of each
// kind: a folder typed by hand, the FTP drop box of the location list, an e-mail to a
// partner found in the host's query dialog with a copy from the address book, the shared
// folder of the location list with a notification, and Trellis members after a login.
// Two attachments, a file type added in step 3, and the spreadsheet of the setup.
//
// The peers: the reference server in-process (export service, file transfer, Trellis),
// pyftpdlib and aiosmtpd, all on loopback. Then every delivery is compared byte for byte,
// the archive's entries against what the server exported and the user attached, the mails
// as they arrived, the publication as the server recorded it, the completion message, the
// recent recipients file, and the package folder, which must be gone.
#include "components/host/ui/QueryDialog.h"
#include "foundation/ProcessState.h"
#include "session/ProcessLifetime.h"
#include "session/ui/ExportServer.h"
#include "session/ui/clsExport.h"
#include "support/DbusFixture.h"
#include "system/HostClient.h"
#include "system/Surroundings.h"
#include "wizard/frmExport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <pugixml.hpp>
#include <zip.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace Qt::StringLiterals;

static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vexa {
namespace {

using test::FakeMessageBox;
using test::Surroundings;

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

template <class W> W* control(QWidget& window, const char* name)
{
    W* widget = window.findChild<W*>(QString::fromLatin1(name));
    if (!widget)
        ADD_FAILURE() << "no control " << name << " in " << window.objectName().toStdString();
    return widget;
}

void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
}

void press(QWidget& window, const char* name)
{
    click(control<QAbstractButton>(window, name));
}

// Makes the window the active one, so that focus and keys reach it as they reach the
// window a user works in.
void activate(QWidget& window)
{
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(QApplication::activeWindow(), &window);
}

// Replaces a box's text by typing, as a user does.
void typeInto(QWidget* box, const QString& text)
{
    ASSERT_NE(box, nullptr);
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

void clickCell(QTableWidget* grid, int row, int column)
{
    ASSERT_NE(grid, nullptr);
    const QModelIndex index = grid->model()->index(row, column);
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
}

void doubleClickCell(QTableWidget* grid, int row, int column)
{
    ASSERT_NE(grid, nullptr);
    const QPoint at = grid->visualRect(grid->model()->index(row, column)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
}

// The row of a grid whose cell in that column reads the text, blanks around it ignored.
int rowOf(const QTableWidget* grid, int column, const QString& text)
{
    for (int r = 0; grid && r < grid->rowCount(); ++r)
        if (grid->item(r, column) && grid->item(r, column)->text().trimmed() == text)
            return r;
    return -1;
}

// Chooses an entry of a drop-down list with the mouse.
void chooseFromList(QComboBox* list, int index)
{
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QModelIndex item = view->model()->index(index, 0);
    view->scrollTo(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
    ASSERT_EQ(list->currentIndex(), index);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << path.toStdString();
    return file.readAll();
}

// Every entry of a ZIP archive by name, as libzip reads it.
std::map<QString, QByteArray> zipEntries(const QString& path)
{
    std::map<QString, QByteArray> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        ADD_FAILURE() << "libzip cannot open " << path.toStdString() << " (error " << error << ")";
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            ADD_FAILURE() << "entry " << i << " has no header";
            continue;
        }
        QByteArray data(static_cast<qsizetype>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        const zip_int64_t read = file ? zip_fread(file, data.data(), stat.size) : -1;
        if (file)
            zip_fclose(file);
        if (read != static_cast<zip_int64_t>(stat.size))
            ADD_FAILURE() << "entry " << stat.name << " cannot be read whole";
        entries[QString::fromUtf8(stat.name)] = data;
    }
    zip_close(archive);
    return entries;
}

QStringList names(const pugi::xml_node& publication, const char* child)
{
    QStringList found;
    for (const pugi::xml_node& node : publication.children(child))
        found << QString::fromUtf8(node.attribute("name").value());
    return found;
}

const QString kPackage = u"Drive Release C"_s;
const QString kManufacturer = u"F-22080"_s;
const QString kManufacturerAddress = u"l.brenner@brenner-antriebe.example"_s;
const QString kCopyAddress = u"henrik.dahl@nordicbelt.example"_s;

class RoadTest : public ::testing::Test {
protected:
    explicit RoadTest(bool withSftp = false)
        : peers(withSftp)
        , serverBus(bus.connect(u"vexaexport"_s))
        , server(std::make_unique<ExportServer>(serverBus))
        , host(bus.address())
    {
    }

    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(peers.ready(why)) << why.toStdString();
        QString error;
        ASSERT_TRUE(server->start(error)) << error.toStdString();
    }

    frmExport& w() { return *wizard; }
    test::FakeDialogRunner& dialogs() { return *peers.session.seams.dialogs; }
    FakeMessageBox& boxes() { return *peers.session.seams.box; }
    QString shownBoxes()
    {
        QStringList texts;
        for (const FakeMessageBox::Shown& shown : boxes().shown)
            texts << shown.title + u": "_s + shown.text;
        return texts.join(u"\n---\n"_s);
    }

    // The host creates the export and shows it; once the call is back, it lets the
    // object go, and only the wizard keeps the program.
    void hostOpensTheWizard();
    // Step 1, one recipient after the other.
    void addTypedFolder();
    void addFtpDropBox();
    void addMailToTheManufacturer();
    void addSharedFolderWithNotification();
    void addTrellisMembers();
    // Steps 2 and 3, and Finish.
    void namePackageAndAttach();
    void addStepModelAndFinish();

    void checkDeliveries();
    void checkArchive();
    void checkMails();
    void checkPublication();
    void checkWhatIsLeft();

    // In the location browser, takes the entry of the location list at that row.
    void takeFromLocationList(int row);

    Surroundings peers;
    test::DbusFixture bus;
    QDBusConnection serverBus;
    std::unique_ptr<ExportServer> server;
    test::HostClient host;
    frmExport* wizard = nullptr;
    QString attachmentA;
    QString attachmentB;
    QByteArray archive; // as the typed folder received it
};

void RoadTest::hostOpensTheWizard()
{
    host.start();
    ASSERT_TRUE(waitUntil([&] { return host.shown(); })) << "ShowExportBySelected did not return";
    ASSERT_TRUE(host.error().isEmpty()) << host.error().toStdString();
    // The call has returned, and the wizard is open and not modal towards the host.
    const QList<frmExport*> open = test::SessionFixture::wizards();
    ASSERT_EQ(open.size(), 1);
    wizard = open.front();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_FALSE(wizard->isModal());
    EXPECT_EQ(wizard->windowTitle(), u"Export ASM-1000 - Conveyor Drive Assembly (Step 1 of 3)  - 3/2/26"_s);
    EXPECT_TRUE(boxes().shown.empty()) << shownBoxes().toStdString();

    host.release();
    ASSERT_TRUE(waitUntil([&] { return host.finished(); }));
    ASSERT_TRUE(host.error().isEmpty()) << host.error().toStdString();
    EXPECT_EQ(server->objectCount(), 0);
    EXPECT_EQ(ProcessLifetime::instance().holds(), 1);

    ASSERT_NO_FATAL_FAILURE(activate(*wizard));
}

void RoadTest::addTypedFolder()
{
    typeInto(w().txtLocation, peers.typedFolder());
    click(w().cmdAdd);
    ASSERT_EQ(w().FlexRecipients->model()->rowCount(), 1);
}

void RoadTest::takeFromLocationList(int row)
{
    dialogs().queue([](QDialog& browser) {
        press(browser, "optUrl");
        press(browser, "cmdLocation");
        press(browser, "cmdOK");
    });
    dialogs().queue([row, count = peers.locationCount()](QDialog& list) {
        auto* grid = control<QTableWidget>(list, "FlexLocation");
        ASSERT_EQ(grid->rowCount(), count);
        doubleClickCell(grid, row, 0);
    });
    click(w().cmdLocation);
}

void RoadTest::addFtpDropBox()
{
    takeFromLocationList(1);
    EXPECT_EQ(w().txtLocation->text(), peers.ftpUrl());
    click(w().cmdAdd);
    ASSERT_EQ(w().FlexRecipients->model()->rowCount(), 2);
}

void RoadTest::addMailToTheManufacturer()
{
    click(w().optMethod[1]);
    ASSERT_TRUE(w().optMethod[1]->isChecked()) << shownBoxes().toStdString();

    // "..." beside the recipient list: the host's query dialog, which stays open without
    // a modal loop until the user confirms a partner.
    click(w().cmdRecipients);
    host::frmQuery* query = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<host::frmQuery*>(window); found && found->isVisible())
            query = found;
    ASSERT_NE(query, nullptr);
    auto* tabs = control<QTabBar>(*query, "tabCategories");
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == u"Manufacturers"_s)
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    auto* results = control<QTableWidget>(*query, "grdResults");
    const int row = rowOf(results, 0, kManufacturer);
    ASSERT_GE(row, 0);
    clickCell(results, row, 0);
    press(*query, "cmdOk");
    ASSERT_TRUE(waitUntil([&] { return w().txtLocation->text() == kManufacturerAddress; }))
        << w().txtLocation->text().toStdString();
    EXPECT_EQ(w().cboTo->currentText(), kManufacturer);

    // "..." beside the address: the address book, for a copy.
    dialogs().queue([](QDialog& book) {
        EXPECT_EQ(book.windowTitle(), u"Select Names"_s);
        EXPECT_EQ(control<QListWidget>(book, "lstTo")->count(), 1);
        typeInto(control<QLineEdit>(book, "txtSearch"), u"Dahl"_s);
        auto* contacts = control<QTreeWidget>(book, "lstContacts");
        ASSERT_EQ(contacts->topLevelItemCount(), 1);
        contacts->topLevelItem(0)->setSelected(true);
        press(book, "cmdCc");
        press(book, "cmdOk");
    });
    click(w().cmdLocation);
    EXPECT_EQ(w().txtLocation->text(), kManufacturerAddress + u' ' + kCopyAddress + u' ');

    // The message keeps its default texts: the limit is 10 MB, which the package stays
    // well within.
    dialogs().queue([](QDialog& message) {
        EXPECT_EQ(control<QLineEdit>(message, "txtSize")->text(), u"10"_s);
        EXPECT_EQ(control<QLineEdit>(message, "txtSubject")->text(), u"Export package [PACKAGE]"_s);
        press(message, "cmdOk");
    });
    click(w().cmdMessage);
    click(w().cmdAdd);
    ASSERT_EQ(w().FlexRecipients->model()->rowCount(), 3);
    EXPECT_TRUE(w().optMethod[0]->isChecked());
}

void RoadTest::addSharedFolderWithNotification()
{
    // The manufacturer, now a recent recipient, is told where the package lies.
    ASSERT_EQ(w().cboTo->itemText(1), kManufacturer);
    chooseFromList(w().cboTo, 1);
    takeFromLocationList(0);
    EXPECT_EQ(w().txtLocation->text(), peers.sharedFolder());
    click(w().chkNotification);
    EXPECT_FALSE(w().cmdAdd->isEnabled()); // until the notification is written
    dialogs().queue([&](QDialog& notification) {
        EXPECT_EQ(control<QLineEdit>(notification, "txtSendTo")->text(), kManufacturerAddress);
        EXPECT_EQ(control<QLineEdit>(notification, "txtLink")->text(), peers.sharedFolder());
        typeInto(control<QLineEdit>(notification, "txtSubject"), u"[PACKAGE] is on the engineering share"_s);
        press(notification, "cmdOk");
    });
    click(w().cmdMessage);
    click(w().cmdAdd);
    ASSERT_EQ(w().FlexRecipients->model()->rowCount(), 4);
    EXPECT_EQ(w().FlexRecipients->model()->index(3, 2).data().toString(), resText(u"YES"_s));
}

void RoadTest::addTrellisMembers()
{
    dialogs().queue([&](QDialog& login) {
        ASSERT_NO_FATAL_FAILURE(activate(login));
        typeInto(control<QLineEdit>(login, "txtMemberName"), QString::fromUtf8(test::kSenderMember));
        auto* password = control<QLineEdit>(login, "txtPassword");
        typeInto(password, peers.trellisPassword());
        // Leaving the password for the project list logs in and lists the projects.
        QTest::keyClick(password, Qt::Key_Tab);
        auto* projects = control<QComboBox>(login, "cboProject");
        ASSERT_TRUE(projects->hasFocus());
        ASSERT_EQ(projects->count(), 1) << shownBoxes().toStdString();
        EXPECT_EQ(projects->currentText(), u"Conveyor Drive Retrofit"_s);
        press(login, "lblOk");
    });
    click(w().optMethod[2]);
    ASSERT_TRUE(w().optMethod[2]->isChecked()) << shownBoxes().toStdString();

    dialogs().queue([](QDialog& members) {
        auto* grid = control<QTableWidget>(members, "GridList");
        const int to = rowOf(grid, 3, QString::fromUtf8(test::kToMember));
        const int cc = rowOf(grid, 3, QString::fromUtf8(test::kCcMember));
        ASSERT_GE(to, 0);
        ASSERT_GE(cc, 0);
        clickCell(grid, to, 1);
        clickCell(grid, cc, 2);
        press(members, "cmdOk");
    });
    click(w().cmdLocation);
    EXPECT_EQ(w().cboToTRELNET->currentText(), QString::fromUtf8(test::kToMember));
    EXPECT_EQ(w().txtLocation->text(), QString::fromUtf8(test::kCcMember));
    click(w().cmdAdd);
    ASSERT_EQ(w().FlexRecipients->model()->rowCount(), 5);
}

void RoadTest::namePackageAndAttach()
{
    click(w().cmdNext);
    ASSERT_FALSE(w().fraStep2->isHidden());
    EXPECT_TRUE(w().chkFormat[1]->isChecked()) << "the setup asks for the spreadsheet";
    typeInto(w().txtPackageName, kPackage);
    attachmentA = peers.userFile(u"assembly notes.txt"_s, "Fit the bracket before the motor.\n");
    attachmentB = peers.userFile(u"torque-table.csv"_s, "bolt;Nm\nM8;25\nM10;49\n");
    peers.session.seams.files->openAnswers.push_back({attachmentA, attachmentB});
    click(w().cmdAddAttach);
    ASSERT_EQ(w().FlexAttach->rowCount(), 2);
}

void RoadTest::addStepModelAndFinish()
{
    click(w().cmdNext);
    ASSERT_FALSE(w().fraStep3->isHidden()) << shownBoxes().toStdString();
    const int stp = rowOf(w().FlexFileTypes, 0, u"*.stp"_s);
    ASSERT_GE(stp, 0);
    ASSERT_EQ(w().FlexFileTypes->item(stp, 0)->checkState(), Qt::Unchecked);
    clickCell(w().FlexFileTypes, stp, 0);
    ASSERT_EQ(w().FlexFileTypes->item(stp, 0)->checkState(), Qt::Checked);

    QPointer<frmExport> open(wizard);
    click(w().cmdFinish);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull()) << "the wizard is still open";
    wizard = nullptr;
}

void RoadTest::checkDeliveries()
{
    archive = fileBytes(peers.typedFolder() + kPackage + u".zip"_s);
    ASSERT_TRUE(archive.startsWith("PK\x03\x04"));
    const std::pair<const char*, QString> others[] = {
        {"the FTP drop box", peers.ftpFolder() + kPackage + u".zip"_s},
        {"the shared folder", peers.sharedFolder() + kPackage + u".zip"_s},
        {"the Trellis export folder",
            peers.session.server->transferPath(
                QString::fromUtf8(test::kSenderExportFolder) + kPackage + u".zip"_s)},
    };
    for (const auto& [where, path] : others)
        EXPECT_TRUE(fileBytes(path) == archive) << where << " did not get the archive";
    // Nothing else landed beside them, no part file left behind.
    for (const QString& folder : {peers.typedFolder(), peers.ftpFolder(), peers.sharedFolder()})
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{kPackage + u".zip"_s})
            << folder.toStdString();
}

void RoadTest::checkArchive()
{
    // The export the server made for the package: its one folder below exports/.
    const QDir exports(peers.session.server->transferPath(u"exports"_s));
    const QStringList folders = exports.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1) << folders.join(u", "_s).toStdString();
    const QDir exported(exports.filePath(folders.front()));

    const QString archivePath = peers.typedFolder() + kPackage + u".zip"_s;
    const std::map<QString, QByteArray> entries = zipEntries(archivePath);
    QStringList entryNames;
    for (const auto& [name, data] : entries)
        entryNames << name;

    // The export XML and the files of the chosen types (the drawing of the setup and the
    // model added in step 3, not the notes), the two attachments and the spreadsheet.
    const QByteArray exportXml = fileBytes(exported.filePath(u"Export.xml"_s));
    ASSERT_TRUE(entries.count(u"Export.xml"_s)) << entryNames.join(u", "_s).toStdString();
    EXPECT_TRUE(entries.at(u"Export.xml"_s) == exportXml);
    EXPECT_TRUE(exportXml.contains("ASM-1000")) << exportXml.toStdString();
    const QStringList datasets = QDir(exported.filePath(u"datasets"_s)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(datasets, (QStringList{u"drive_ga.pdf"_s, u"drive_ga.stp"_s}));
    for (const QString& name : datasets) {
        ASSERT_TRUE(entries.count(name)) << name.toStdString();
        EXPECT_TRUE(entries.at(name) == fileBytes(exported.filePath(u"datasets/"_s + name)))
            << name.toStdString();
    }
    for (const QString& path : {attachmentA, attachmentB}) {
        const QString name = QFileInfo(path).fileName();
        ASSERT_TRUE(entries.count(name)) << name.toStdString();
        EXPECT_TRUE(entries.at(name) == fileBytes(path)) << name.toStdString();
        // The server got them too, beside its export.
        EXPECT_TRUE(fileBytes(exported.filePath(u"Attachments/"_s + name)) == fileBytes(path))
            << name.toStdString();
    }
    QStringList spreadsheets;
    for (const QString& name : entryNames)
        if (name.endsWith(u".xls"_s, Qt::CaseInsensitive) || name.endsWith(u".xlsx"_s, Qt::CaseInsensitive))
            spreadsheets << name;
    ASSERT_EQ(spreadsheets.size(), 1) << entryNames.join(u", "_s).toStdString();
    EXPECT_TRUE(entries.at(spreadsheets.front()).startsWith("PK\x03\x04")) << "not a workbook";
    EXPECT_EQ(entries.size(), 6u) << entryNames.join(u", "_s).toStdString();
}

void RoadTest::checkMails()
{
    const std::vector<test::ReceivedMail> mails = peers.smtp.mails();
    ASSERT_EQ(mails.size(), 2u);
    const QString sender = QString::fromUtf8(test::kSenderName);
    const QString senderAddress = QString::fromUtf8(test::kSenderAddress);

    // The recipients are served side by side: the package mail is the one with the
    // attachment, whichever arrived first.
    const bool packageFirst = !mails[0].attachments.empty();
    const test::ReceivedMail& package = mails[packageFirst ? 0 : 1];
    EXPECT_TRUE(package.defects.isEmpty()) << package.defects.join(u", "_s).toStdString();
    EXPECT_EQ(package.envelopeFrom, senderAddress);
    EXPECT_EQ(package.envelopeRecipients, (QStringList{kManufacturerAddress, kCopyAddress}));
    EXPECT_TRUE(package.header(u"From"_s).contains(senderAddress)) << package.header(u"From"_s).toStdString();
    EXPECT_TRUE(package.header(u"To"_s).contains(kManufacturerAddress))
        << package.header(u"To"_s).toStdString();
    EXPECT_TRUE(package.header(u"Cc"_s).contains(kCopyAddress)) << package.header(u"Cc"_s).toStdString();
    EXPECT_EQ(package.header(u"Subject"_s), u"Export package "_s + kPackage);
    EXPECT_EQ(package.body,
        u"Dear "_s + kManufacturer + u"\r\nPlease find the export package attached to this e-mail.\r\n"_s
            + u"Best regards,\r\n"_s + sender + u"."_s);
    ASSERT_EQ(package.attachments.size(), 1u);
    EXPECT_EQ(package.attachments[0].fileName, kPackage + u".zip"_s);
    EXPECT_TRUE(package.attachments[0].data == archive) << "the attached archive differs";

    const test::ReceivedMail& notification = mails[packageFirst ? 1 : 0];
    EXPECT_TRUE(notification.defects.isEmpty()) << notification.defects.join(u", "_s).toStdString();
    EXPECT_EQ(notification.envelopeRecipients, QStringList{kManufacturerAddress});
    EXPECT_TRUE(notification.header(u"To"_s).contains(kManufacturerAddress));
    EXPECT_FALSE(notification.hasHeader(u"Cc"_s));
    EXPECT_EQ(notification.header(u"Subject"_s), kPackage + u" is on the engineering share"_s);
    EXPECT_EQ(notification.body,
        u"Dear "_s + kManufacturer + u"\r\nThe export package has been placed at <file:"_s
            + peers.sharedFolder() + u"> for you to collect.\r\nBest regards,\r\n"_s + sender + u".\r\n"_s);
    EXPECT_TRUE(notification.attachments.empty());
}

void RoadTest::checkPublication()
{
    const QDir folder(peers.session.server->dataPath(u"trellis/publications"_s));
    const QStringList files = folder.entryList({u"*.xml"_s}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    pugi::xml_document record;
    ASSERT_TRUE(record.load_file(QFile::encodeName(folder.filePath(files.front())).constData()));
    const pugi::xml_node publication = record.child("Publication");
    EXPECT_STREQ(publication.attribute("sender").value(), test::kSenderMember);
    EXPECT_STREQ(publication.attribute("projectId").value(), "P-CONV");
    EXPECT_EQ(QString::fromUtf8(publication.attribute("fileURL").value()),
        QString::fromUtf8(test::kSenderExportFolder) + kPackage + u".zip"_s);
    EXPECT_EQ(names(publication, "RecipientTo"), QStringList{QString::fromUtf8(test::kToMember)});
    EXPECT_EQ(names(publication, "RecipientCC"), QStringList{QString::fromUtf8(test::kCcMember)});
}

void RoadTest::checkWhatIsLeft()
{
    const QString exportDir = peers.session.exportDir();
    // The run's own working folder is gone, and no other was left.
    EXPECT_EQ(
        QDir(exportDir + u"temp"_s).entryList({u"ExportedPackage*"_s}, QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList());
    EXPECT_EQ(QString::fromUtf8(fileBytes(exportDir + u"Recipients.xml"_s)),
        u"<RECIPIENTS>"
        "<RECIPIENT><ID>Recipient</ID><TYPE>Not_defined</TYPE><EMAIL_ADDRESS></EMAIL_ADDRESS></RECIPIENT>"
        "<RECIPIENT><ID>F-22080</ID><TYPE>MANUFACTURERS</TYPE>"
        "<EMAIL_ADDRESS>l.brenner@brenner-antriebe.example</EMAIL_ADDRESS></RECIPIENT>"
        "</RECIPIENTS>"_s);
    // Nothing holds the program any more: the executable would end now.
    EXPECT_EQ(ProcessLifetime::instance().holds(), 0);
    EXPECT_EQ(peers.session.unusedCalls, 1);
}

TEST_F(RoadTest, OneExportReachesAFolderAnFtpServerAMailboxASharedFolderWithNoticeAndTrellis)
{
    ASSERT_NO_FATAL_FAILURE(hostOpensTheWizard());
    ASSERT_NO_FATAL_FAILURE(addTypedFolder());
    ASSERT_NO_FATAL_FAILURE(addFtpDropBox());
    ASSERT_NO_FATAL_FAILURE(addMailToTheManufacturer());
    ASSERT_NO_FATAL_FAILURE(addSharedFolderWithNotification());
    ASSERT_NO_FATAL_FAILURE(addTrellisMembers());
    EXPECT_TRUE(boxes().shown.empty()) << shownBoxes().toStdString();

    ASSERT_NO_FATAL_FAILURE(namePackageAndAttach());
    ASSERT_NO_FATAL_FAILURE(addStepModelAndFinish());

    // One box: the completion message.
    ASSERT_EQ(boxes().shown.size(), 1u) << shownBoxes().toStdString();
    EXPECT_EQ(boxes().shown[0].text, resText(u"MSG_EXPORT_COMPLETED"_s));
    EXPECT_EQ(boxes().shown[0].title, resText(u"MSG_EXPORT_TITLE"_s));
    EXPECT_EQ(boxes().shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(processState().intDistributionStatus, 0);
    EXPECT_TRUE(dialogs().unexpected.isEmpty()) << dialogs().unexpected.join(u", "_s).toStdString();
    EXPECT_EQ(dialogs().ran,
        (QStringList{u"frmBrowse"_s, u"frmLocation"_s, u"frmSelectNames"_s, u"frmMessageDlg"_s,
            u"frmBrowse"_s, u"frmLocation"_s, u"frmNotificationDlg"_s, u"frmTrellisLogin"_s,
            u"frmTrellisMembersList"_s}));

    ASSERT_NO_FATAL_FAILURE(checkDeliveries());
    checkArchive();
    checkMails();
    checkPublication();
    checkWhatIsLeft();
}

// The host opens the wizard on the root objects and lets its object go at once, as the
// demo's host does. The window's close button then asks the close question, however the
// release and the close cross, and the answer decides.
TEST_F(RoadTest, TheCloseButtonAsksTheCloseQuestionAfterTheRootsAndTheRelease)
{
    host.start(u"ShowExportByRoots"_s);
    ASSERT_TRUE(waitUntil([&] { return host.shown(); })) << "ShowExportByRoots did not return";
    ASSERT_TRUE(host.error().isEmpty()) << host.error().toStdString();
    ASSERT_EQ(test::SessionFixture::wizards().size(), 1);
    const QPointer<frmExport> window = test::SessionFixture::wizards().front();
    ASSERT_TRUE(window->isVisible());
    ASSERT_TRUE(boxes().shown.empty()) << shownBoxes().toStdString();
    ASSERT_NE(window->windowHandle(), nullptr);

    host.release();
    // The window manager's close request, while the release may still be on its way.
    boxes().queueAnswer(MsgAnswer::No);
    window->windowHandle()->close();
    ASSERT_TRUE(waitUntil([&] { return !boxes().shown.empty(); }, 5000)) << "no close question";
    EXPECT_EQ(boxes().shown[0].text, resText(u"MSG_CANCEL_WIZARD"_s));
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());

    ASSERT_TRUE(waitUntil([&] { return host.finished(); }));
    EXPECT_TRUE(host.error().isEmpty()) << host.error().toStdString();
    boxes().queueAnswer(MsgAnswer::Yes);
    window->windowHandle()->close();
    ASSERT_TRUE(waitUntil([&] { return boxes().shown.size() == 2; }, 5000)) << "no second close question";
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 5000)) << "the wizard stayed";
    EXPECT_EQ(ProcessLifetime::instance().holds(), 0);
}

// The other crossing: the release is served while the close question is open, as the box's
// own event loop runs the bus. The question keeps the wizard and the program, and once it
// is answered No the next close asks again.
TEST_F(RoadTest, AReleaseServedWhileTheCloseQuestionIsOpenLeavesTheWizardToTheAnswer)
{
    host.start(u"ShowExportByRoots"_s);
    ASSERT_TRUE(waitUntil([&] { return host.shown(); })) << "ShowExportByRoots did not return";
    ASSERT_TRUE(host.error().isEmpty()) << host.error().toStdString();
    ASSERT_EQ(test::SessionFixture::wizards().size(), 1);
    const QPointer<frmExport> window = test::SessionFixture::wizards().front();
    ASSERT_NE(window->windowHandle(), nullptr);

    bool released = false;
    int holdsMeanwhile = -1;
    int unusedMeanwhile = -1;
    boxes().onShow = [&](const FakeMessageBox::Shown&) {
        if (released)
            return;
        // The real box is modal over the wizard while it waits for the answer.
        QDialog modal(window);
        modal.setModal(true);
        modal.show();
        host.release();
        released = waitUntil([&] { return host.finished(); }, 5000);
        holdsMeanwhile = ProcessLifetime::instance().holds();
        unusedMeanwhile = peers.session.unusedCalls;
    };
    boxes().queueAnswer(MsgAnswer::No);
    window->windowHandle()->close();
    ASSERT_TRUE(waitUntil([&] { return !boxes().shown.empty(); }, 5000)) << "no close question";
    EXPECT_EQ(boxes().shown[0].text, resText(u"MSG_CANCEL_WIZARD"_s));
    ASSERT_TRUE(released) << "the release was not served while the question was open";
    EXPECT_TRUE(host.error().isEmpty()) << host.error().toStdString();
    EXPECT_EQ(server->objectCount(), 0);
    // Only the wizard holds the program then, and nothing ended it under the question.
    EXPECT_EQ(holdsMeanwhile, 1);
    EXPECT_EQ(unusedMeanwhile, 0);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());

    boxes().queueAnswer(MsgAnswer::Yes);
    window->windowHandle()->close();
    ASSERT_TRUE(waitUntil([&] { return boxes().shown.size() == 2; }, 5000)) << "no second close question";
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 5000)) << "the wizard stayed";
    EXPECT_EQ(ProcessLifetime::instance().holds(), 0);
    EXPECT_EQ(peers.session.unusedCalls, 1);
}

// The same road to a folder typed by hand and the SFTP drop box of the location list, on a
// real sshd whose host key the user's known_hosts holds.
class SftpRoadTest : public RoadTest {
protected:
    SftpRoadTest()
        : RoadTest(true)
    {
    }

    void SetUp() override
    {
        if (!peers.sftp->running())
            GTEST_SKIP() << "SFTP server fixture not started: " << peers.sftp->error().toStdString();
        RoadTest::SetUp();
    }
};

TEST_F(SftpRoadTest, TheSftpDropBoxOfTheLocationListGetsTheWholeArchive)
{
    ASSERT_NO_FATAL_FAILURE(hostOpensTheWizard());
    ASSERT_NO_FATAL_FAILURE(addTypedFolder());
    takeFromLocationList(2);
    EXPECT_EQ(w().txtLocation->text(), peers.sftpUrl());
    click(w().cmdAdd);
    ASSERT_EQ(w().FlexRecipients->model()->rowCount(), 2) << shownBoxes().toStdString();
    ASSERT_NO_FATAL_FAILURE(namePackageAndAttach());
    ASSERT_NO_FATAL_FAILURE(addStepModelAndFinish());

    ASSERT_EQ(boxes().shown.size(), 1u) << shownBoxes().toStdString();
    EXPECT_EQ(boxes().shown[0].text, resText(u"MSG_EXPORT_COMPLETED"_s));
    EXPECT_EQ(processState().intDistributionStatus, 0);
    EXPECT_EQ(dialogs().ran, (QStringList{u"frmBrowse"_s, u"frmLocation"_s}));

    archive = fileBytes(peers.typedFolder() + kPackage + u".zip"_s);
    ASSERT_TRUE(archive.startsWith("PK\x03\x04"));
    EXPECT_TRUE(fileBytes(peers.sftpFolder() + kPackage + u".zip"_s) == archive)
        << "the SFTP drop box did not get the archive";
    EXPECT_EQ(
        QDir(peers.sftpFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{kPackage + u".zip"_s});
    checkArchive();
}

TEST_F(SftpRoadTest, AChangedHostKeyStopsTheUploadAndTheUserIsToldWhichKeyTheServerShowed)
{
    // Since the key was recorded, the server got a new one (or another machine answers).
    peers.session.dir.write(u"ssh/known_hosts"_s, (peers.sftp->strangerKnownHostsLine() + u'\n').toUtf8());
    ASSERT_NO_FATAL_FAILURE(hostOpensTheWizard());
    ASSERT_NO_FATAL_FAILURE(addTypedFolder());
    takeFromLocationList(2);
    click(w().cmdAdd);
    ASSERT_EQ(w().FlexRecipients->model()->rowCount(), 2) << shownBoxes().toStdString();
    ASSERT_NO_FATAL_FAILURE(namePackageAndAttach());
    // Told before the build, the user goes on without the SFTP drop box.
    boxes().queueAnswer(MsgAnswer::Yes);
    ASSERT_NO_FATAL_FAILURE(addStepModelAndFinish());

    ASSERT_FALSE(boxes().shown.empty());
    const auto& question = boxes().shown.front();
    EXPECT_EQ(question.buttons, MsgButtons::YesNo);
    EXPECT_TRUE(question.text.contains(
        u"The host key of the SFTP server 127.0.0.1:%1 has changed"_s.arg(peers.sftp->port())))
        << question.text.toStdString();
    EXPECT_TRUE(question.text.contains(peers.sftp->fingerprint())) << question.text.toStdString();
    EXPECT_TRUE(QDir(peers.sftpFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(fileBytes(peers.typedFolder() + kPackage + u".zip"_s).startsWith("PK\x03\x04"));
}

} // namespace
} // namespace vexa

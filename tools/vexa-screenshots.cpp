// vexa-screenshots: walks the wizard of the demo through its three steps and every dialog,
// as a user would, and saves a picture of each window as it appears, so that the look of
// the program can be reviewed. Run by tools/screenshots, which prepares the demo's peers
// and profile and starts this program under Xvfb.
//
//   vexa-screenshots OUTPUT_FOLDER ATTACHMENT ATTACHMENT
//
// The environment is the demo wizard's; VEXA_SCREENSHOTS_TRELLIS_MEMBER and
// VEXA_SCREENSHOTS_TRELLIS_PASSWORD name the Trellis login. Each picture carries a strip
// with the window's title above what the window draws itself (Xvfb has no window manager
// to draw one). Modal dialogs come through a dialog runner of this program's own, which
// takes their picture, fills them and presses their buttons; message boxes through a
// message box of its own, which draws the Qt box, takes its picture and answers it.
#include "components/Registrations.h"
#include "components/Registry.h"
#include "distribution/ui/frmHistory.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/clsXml.h"
#include "foundation/modEnvironment.h"
#include "foundation/ui/DialogTexts.h"
#include "session/ui/clsExport.h"
#include "wizard/frmExport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

#include <deque>
#include <functional>
#include <map>

using namespace Qt::StringLiterals;
using namespace vexa;

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

int g_problems = 0;

void problem(const QString& text)
{
    ++g_problems;
    out() << "screenshots: " << text << Qt::endl;
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

// Saves numbered pictures into one folder.
class Camera {
public:
    explicit Camera(QString folder)
        : m_folder(std::move(folder))
    {
    }

    void shoot(QWidget* window, const QString& name)
    {
        if (!window) {
            problem(u"no window for the picture "_s + name);
            return;
        }
        if (!window->isVisible())
            window->show();
        if (!QTest::qWaitForWindowExposed(window))
            problem(name + u": the window was never exposed"_s);
        settle();
        const QPixmap content = window->grab();
        const QString title = window->windowTitle();
        // At a scale factor above 1 the grab holds more pixels than the window has logical
        // ones: the picture keeps every one of them, and the title strip scales with it.
        const qreal ratio = content.devicePixelRatio();
        const QSize logical = (QSizeF(content.size()) / ratio).toSize();

        // Pop-ups have no title bar; every other window gets one as wide as its title.
        const bool popup = window->windowType() == Qt::Popup;
        const int strip = popup ? 0 : 26;
        QFont font = QApplication::font();
        font.setBold(true);
        const int titleWidth = QFontMetrics(font).horizontalAdvance(title) + 40;
        QPixmap picture(
            QSize(qMax(logical.width(), popup ? 0 : titleWidth), logical.height() + strip) * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(QColor(0x80, 0x80, 0x80));
        if (!popup) {
            QPainter painter(&picture);
            const int width = qRound(picture.width() / ratio);
            painter.fillRect(0, 0, width, strip, QColor(0x2b, 0x4a, 0x7a));
            int left = 6;
            if (!window->windowIcon().isNull()) {
                painter.drawPixmap(QRect(left, 5, 16, 16), window->windowIcon().pixmap(QSize(16, 16), ratio));
                left += 22;
            }
            painter.setFont(font);
            painter.setPen(title.isEmpty() ? QColor(0xff, 0x80, 0x80) : QColor(Qt::white));
            painter.drawText(QRect(left, 0, width - left - 6, strip), Qt::AlignVCenter | Qt::AlignLeft,
                title.isEmpty() ? u"(the window has no title)"_s : title);
        }
        QPainter(&picture).drawPixmap(0, strip, content);
        const QString file = u"%1/%2-%3.png"_s.arg(m_folder).arg(++m_count, 2, 10, QChar(u'0')).arg(name);
        if (!picture.save(file))
            problem(u"cannot write "_s + file);
        else
            out() << file << "  " << logical.width() << "x" << logical.height() << " (x" << ratio << ")  \""
                  << title << "\"" << Qt::endl;
    }

private:
    QString m_folder;
    int m_count = 0;
};

Camera* g_camera = nullptr;

template <class W> W* find(QWidget* window, const char* name)
{
    W* widget = window ? window->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    if (!widget)
        problem(
            u"no control %1 in %2"_s.arg(QString::fromLatin1(name), window ? window->objectName() : u"?"_s));
    return widget;
}

void click(QAbstractButton* button)
{
    if (!button)
        return;
    if (!button->isEnabled()) {
        problem(button->objectName() + u" is disabled"_s);
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

void press(QWidget* window, const char* name)
{
    click(find<QAbstractButton>(window, name));
}

void typeInto(QWidget* box, const QString& text)
{
    if (!box)
        return;
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// The window the keys and focus changes go to. Without a window manager the X server may
// not hand its focus over at once; the application's own notion is what the widgets follow.
void activate(QWidget* window)
{
    window->activateWindow();
    // A focus change the X server reports late may take it away again: insist a while.
    for (int attempt = 0; attempt < 50 && QApplication::activeWindow() != window; ++attempt) {
        QApplication::setActiveWindow(window);
        QTest::qWait(10);
    }
    if (QApplication::activeWindow() != window)
        problem(window->objectName() + u" does not become the active window"_s);
}

QPoint cellCenter(QTableView* grid, int row, int column)
{
    const QModelIndex index = grid->model()->index(row, column);
    grid->scrollTo(index);
    return grid->visualRect(index).center();
}

void clickCell(QTableView* grid, int row, int column, Qt::MouseButton button = Qt::LeftButton)
{
    if (!grid || row < 0 || row >= grid->model()->rowCount()) {
        problem(u"no row %1 to click"_s.arg(row));
        return;
    }
    const QPoint at = cellCenter(grid, row, column);
    QTest::mouseMove(grid->viewport(), at);
    QTest::mouseClick(grid->viewport(), button, {}, at);
}

void doubleClickCell(QTableView* grid, int row, int column)
{
    clickCell(grid, row, column);
    if (grid && row >= 0 && row < grid->model()->rowCount())
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCenter(grid, row, column));
}

int rowContaining(QTableWidget* grid, int column, const QString& text)
{
    for (int r = 0; grid && r < grid->rowCount(); ++r)
        if (grid->item(r, column) && grid->item(r, column)->text().contains(text, Qt::CaseInsensitive))
            return r;
    problem(u"no row holding \"%1\""_s.arg(text));
    return -1;
}

QWidget* topLevel(const QString& objectName)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == objectName && window->isVisible())
            return window;
    return nullptr;
}

// Runs each dialog without a nested loop: shows it, takes its picture, lets the next step
// queued for its name fill it and press its buttons, and closes it when still open.
class ShootingRunner final : public IDialogRunner {
public:
    using Step = std::function<void(QDialog&)>;

    int run(QDialog& dialog) override
    {
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        activate(&dialog);
        g_camera->shoot(&dialog, dialog.objectName());
        auto& queued = steps[dialog.objectName()];
        if (queued.empty()) {
            problem(u"nothing planned for the dialog "_s + dialog.objectName());
        } else {
            Step step = std::move(queued.front());
            queued.pop_front();
            step(dialog);
        }
        if (dialog.isVisible())
            dialog.done(dialog.result());
        return dialog.result();
    }

    void plan(const QString& name, Step step) { steps[name].push_back(std::move(step)); }

    std::map<QString, std::deque<Step>> steps;
};

// Draws every box as the program's own Qt box does, takes its picture and answers it: the
// next planned answer, else OK or, for a question, No.
class ShootingMessageBox final : public IMessageBox {
public:
    MsgAnswer show(const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons) override
    {
        QMessageBox box(QApplication::activeWindow());
        box.setObjectName(u"MessageBox"_s);
        box.setWindowTitle(title);
        box.setText(text);
        static const std::map<MsgIcon, QMessageBox::Icon> icons{{MsgIcon::None, QMessageBox::NoIcon},
            {MsgIcon::Critical, QMessageBox::Critical}, {MsgIcon::Question, QMessageBox::Question},
            {MsgIcon::Exclamation, QMessageBox::Warning}, {MsgIcon::Information, QMessageBox::Information}};
        box.setIcon(icons.at(icon));
        static const std::map<MsgButtons, QMessageBox::StandardButtons> sets{
            {MsgButtons::Ok, QMessageBox::Ok}, {MsgButtons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel},
            {MsgButtons::YesNo, QMessageBox::Yes | QMessageBox::No},
            {MsgButtons::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
            {MsgButtons::RetryCancel, QMessageBox::Retry | QMessageBox::Cancel}};
        box.setStandardButtons(sets.at(buttons));
        ui::applyStandardButtonTexts(box);
        ui::assignMnemonics(&box);
        out() << "message box: " << title << ": " << text << Qt::endl;
        g_camera->shoot(&box, u"message"_s);
        box.close();
        if (!answers.empty()) {
            const MsgAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel ? MsgAnswer::No
                                                                                  : MsgAnswer::Ok;
    }

    std::deque<MsgAnswer> answers;
};

class ListedFiles final : public IFileDialogs {
public:
    QStringList openFiles(const FileDialogRequest&) override { return files; }
    QString saveFile(const FileDialogRequest&) override { return {}; }
    QStringList files;
};

class NoDesktop final : public IDesktop {
public:
    bool openUrl(const QUrl& url) override
    {
        out() << "would open " << url.toString() << Qt::endl;
        return true;
    }
};

// In the location browser: the URL option, the location list, and its entry at that row.
void planLocationFromList(ShootingRunner& runner, const QString& entry)
{
    runner.plan(u"frmBrowse"_s, [](QDialog& browser) {
        press(&browser, "optUrl");
        press(&browser, "cmdLocation");
        g_camera->shoot(&browser, u"frmBrowse-chosen"_s);
        press(&browser, "cmdOK");
    });
    runner.plan(u"frmLocation"_s, [entry](QDialog& list) {
        auto* grid = find<QTableWidget>(&list, "FlexLocation");
        doubleClickCell(grid, rowContaining(grid, 0, entry), 0);
    });
}

void walk(frmExport& w, ShootingRunner& runner, ShootingMessageBox& boxes, const QStringList& attachments,
    ListedFiles& files)
{
    activate(&w);
    g_camera->shoot(&w, u"step1"_s);

    // A folder and an FTP drop box from the location list.
    planLocationFromList(runner, u"FTP"_s);
    click(w.cmdLocation);
    click(w.cmdAdd);

    // The shared folder with a notification.
    planLocationFromList(runner, u"share"_s);
    click(w.cmdLocation);
    click(w.chkNotification);
    runner.plan(u"frmNotificationDlg"_s, [](QDialog& notification) {
        typeInto(find<QLineEdit>(&notification, "txtSendTo"), u"l.brenner@brenner-antriebe.example"_s);
        g_camera->shoot(&notification, u"frmNotificationDlg-filled"_s);
        press(&notification, "cmdOk");
    });
    click(w.cmdMessage);
    click(w.cmdAdd);

    // E-mail: a partner from the host's query dialog, a copy from the address book, and a
    // size limit of 0 MB, so that the size-limit dialog appears at the end.
    click(w.optMethod[1]);
    click(w.cmdRecipients);
    settle();
    if (QWidget* query = topLevel(u"frmQuery"_s)) {
        activate(query);
        g_camera->shoot(query, u"frmQuery"_s);
        if (auto* tabs = find<QTabBar>(query, "tabCategories"))
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i).startsWith(u"Manufacturer"_s))
                    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        auto* results = find<QTableWidget>(query, "grdResults");
        clickCell(results, rowContaining(results, 1, u"Brenner"_s), 0);
        press(query, "cmdOk");
        settle();
    } else {
        problem(u"the host's query dialog did not open"_s);
    }
    activate(&w);
    runner.plan(u"frmSelectNames"_s, [](QDialog& book) {
        typeInto(find<QLineEdit>(&book, "txtSearch"), u"Dahl"_s);
        if (auto* contacts = find<QTreeWidget>(&book, "lstContacts");
            contacts && contacts->topLevelItemCount() > 0)
            contacts->topLevelItem(0)->setSelected(true);
        press(&book, "cmdCc");
        g_camera->shoot(&book, u"frmSelectNames-chosen"_s);
        press(&book, "cmdOk");
    });
    click(w.cmdLocation);
    runner.plan(u"frmMessageDlg"_s, [](QDialog& message) {
        typeInto(find<QLineEdit>(&message, "txtSize"), u"0"_s);
        press(&message, "cmdOk");
    });
    click(w.cmdMessage);
    click(w.cmdAdd);

    // The grid's menu on the e-mail recipient, and its recipient list.
    activate(&w);
    clickCell(w.FlexRecipients, 2, 1, Qt::RightButton);
    settle();
    if (w.mnuGridOptions && w.mnuGridOptions->isVisible()) {
        g_camera->shoot(w.mnuGridOptions, u"mnuGridOptions"_s);
        w.mnuGridOptions->hide();
        runner.plan(u"frmRecipientList"_s, [](QDialog& list) { press(&list, "cmdClose"); });
        w.mnuRecipientList1->trigger();
    } else {
        problem(u"the recipients grid shows no menu"_s);
    }

    // Trellis: preferences from the login, the login, then the members.
    const QString member = qEnvironmentVariable("VEXA_SCREENSHOTS_TRELLIS_MEMBER");
    const QString password = qEnvironmentVariable("VEXA_SCREENSHOTS_TRELLIS_PASSWORD");
    runner.plan(u"frmTrellisPrefs"_s, [](QDialog& prefs) { press(&prefs, "cmdCancel"); });
    runner.plan(u"frmTrellisLogin"_s, [&](QDialog& login) {
        press(&login, "lblPreferences");
        activate(&login);
        typeInto(find<QLineEdit>(&login, "txtMemberName"), member);
        auto* secret = find<QLineEdit>(&login, "txtPassword");
        typeInto(secret, password);
        if (secret)
            QTest::keyClick(secret, Qt::Key_Tab);
        settle();
        g_camera->shoot(&login, u"frmTrellisLogin-projects"_s);
        press(&login, "lblOk");
    });
    click(w.optMethod[2]);
    runner.plan(u"frmTrellisMembersList"_s, [](QDialog& members) {
        auto* grid = find<QTableWidget>(&members, "GridList");
        // Another member than the first as To, one more as CC.
        if (grid && grid->rowCount() > 2) {
            clickCell(grid, 1, 1);
            clickCell(grid, 2, 2);
        }
        g_camera->shoot(&members, u"frmTrellisMembersList-chosen"_s);
        press(&members, "cmdOk");
    });
    click(w.cmdLocation);
    click(w.cmdAdd);
    activate(&w);
    g_camera->shoot(&w, u"step1-recipients"_s);

    // Step 2: the package name and two attachments.
    click(w.cmdNext);
    typeInto(w.txtPackageName, u"Conveyor Drive C"_s);
    files.files = attachments;
    click(w.cmdAddAttach);
    g_camera->shoot(&w, u"step2"_s);

    // Step 3 and the link criteria.
    click(w.cmdNext);
    g_camera->shoot(&w, u"step3"_s);
    runner.plan(u"frmLinkCriteria"_s, [](QDialog& criteria) { press(&criteria, "cmdCancel"); });
    click(w.cmdAdvanced);

    // The close question, answered No.
    boxes.answers.push_back(MsgAnswer::No);
    click(w.cmdCancel);

    // Finish with one more recipient, a folder that is gone: the check before the build
    // names it, and the user goes back.
    {
        clsXml xml;
        xml.InitAddressList();
        const NestedList before = w.m_objExport->colRecipients();
        NestedList recipients = before;
        recipients.append(xml.XmlToCollection(
            xml.BuildRecipientXml(u"Archive"_s, u"/srv/archive/gone"_s, u"0"_s, u"SaveMethod"_s, xml.strXml,
                u"<LOCATION></LOCATION>"_s, u"USERS"_s, {}, {}, {}, {}, {}, {}, {}, {})));
        w.m_objExport->setColRecipients(recipients);
        boxes.answers.push_back(MsgAnswer::No);
        click(w.cmdFinish);
        w.m_objExport->setColRecipients(before);
    }

    // Finish: the e-mail recipient's limit brings up the size-limit dialog.
    runner.plan(u"frmDistribution"_s, [](QDialog& limit) {
        // The build's progress window is still up while the size-limit dialog asks.
        if (QWidget* progress = topLevel(u"frmBuildProgress"_s))
            g_camera->shoot(progress, u"frmBuildProgress"_s);
        else
            problem(u"no progress window during the build"_s);
        press(&limit, "cmdNo");
    });
    QPointer<frmExport> open(&w);
    click(w.cmdFinish);
    settle();
    if (open)
        problem(u"the wizard is still open after Finish"_s);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::installQtTranslations();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: vexa-screenshots OUTPUT_FOLDER [ATTACHMENT...]\n";
        return 2;
    }
    const QString folder = QDir(arguments.at(1)).absolutePath();
    if (!QDir().mkpath(folder)) {
        QTextStream(stderr) << "vexa-screenshots: cannot make " << folder << "\n";
        return 1;
    }
    Camera camera(folder);
    g_camera = &camera;

    registerCoreComponents();
    registerUiComponents();
    auto runner = std::make_unique<ShootingRunner>();
    auto boxes = std::make_unique<ShootingMessageBox>();
    auto files = std::make_unique<ListedFiles>();
    ShootingRunner& runnerRef = *runner;
    ShootingMessageBox& boxesRef = *boxes;
    ListedFiles& filesRef = *files;
    setDialogRunner(std::move(runner));
    setMessageBox(std::move(boxes));
    setFileDialogs(std::move(files));
    setDesktop(std::make_unique<NoDesktop>());

    std::shared_ptr<clsExport> session = clsExport::create();
    session->ShowExport(clsExport::kModeSelected);
    QPointer<frmExport> wizard = session->window();
    session.reset();
    if (!wizard) {
        problem(u"the wizard did not open"_s);
        return 1;
    }
    walk(*wizard, runnerRef, boxesRef, arguments.mid(2), filesRef);
    if (wizard) {
        wizard->m_bFinished = true;
        wizard->close();
    }
    settle();
    // The delivery history with the run just made, and Deliver again for its held-back mail.
    runnerRef.plan(u"frmHistory"_s, [&runnerRef](QDialog& history) {
        g_camera->shoot(&history, u"frmHistory"_s);
        runnerRef.plan(u"frmDeliverAgain"_s, [](QDialog& again) {
            g_camera->shoot(&again, u"frmDeliverAgain"_s);
            press(&again, "cmdCancel");
        });
        press(&history, "cmdDeliverAgain");
        press(&history, "cmdClose");
    });
    showHistory(modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s));
    settle();
    for (const auto& [name, steps] : runnerRef.steps)
        if (!steps.empty())
            problem(u"the dialog %1 never appeared"_s.arg(name));
    out() << (g_problems == 0 ? "screenshots: done" : "screenshots: done with problems") << Qt::endl;
    return g_problems == 0 ? 0 : 1;
}

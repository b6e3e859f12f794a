// The wizard frame: load and unload, the button row and the close question.
#include "wizard/frmExport.h"

#include "components/HostComponents.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"
#include "foundation/modWinHelp32.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "session/ui/clsExport.h"
#include "wizard/Resources.h"
#include "wizard/StepMarker.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// The hourglass for the lifetime of the object, or until restore().
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so this push needs exactly one matching pop.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { restore(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    void restore()
    {
        // After an early restore() the destructor must not pop again, or it would take away a
        // cursor set by other code.
        if (m_active)
            QApplication::restoreOverrideCursor();
        m_active = false;
    }

private:
    bool m_active = true;
};

QString title()
{
    return resText(u"MSG_EXPORT_TITLE"_s);
}

} // namespace

frmExport::frmExport(QWidget* parent)
    : QWidget(parent)
    , ImageList1(std::make_shared<ImageList>())
{
    // Must run before the window icon is loaded from the resources below.
    wizard::initIconResources();
    setObjectName(u"frmExport"_s);
    // An accepted close deletes the window, so it has to be created with new and not be used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // CustomizeWindowHint drops the default title bar buttons; only those named here appear, so
    // there is no minimize or maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(u":/icons/vexaexport.svg"_s));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_dpi = screen->logicalDotsPerInch();

    // These create the controls, so they must run before the connections and event filters below
    // use them.
    buildFrame();
    buildStep1();
    buildStep2();
    buildStep3();

    connect(cmdNext, &QPushButton::clicked, this, &frmExport::cmdNext_Click);
    connect(cmdBack, &QPushButton::clicked, this, &frmExport::cmdBack_Click);
    connect(cmdFinish, &QPushButton::clicked, this, &frmExport::cmdFinish_Click);
    // Cancel takes the same way as the close button, through the question in closeEvent.
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdHelp, &QToolButton::clicked, this, &frmExport::cmdHelp_Click);
    connect(txtPackageName, &QLineEdit::textChanged, this, &frmExport::txtPackageName_Change);
    connect(cmdAddAttach, &QPushButton::clicked, this, &frmExport::cmdAddAttach_Click);
    connect(cmdRemoveAttach, &QPushButton::clicked, this, &frmExport::cmdRemoveAttach_Click);
    connect(
        FlexAttach->verticalScrollBar(), &QScrollBar::sliderMoved, this, &frmExport::FlexAttach_ScrollTip);
    connect(
        FlexFileTypes, &QTableWidget::cellClicked, this, [this](int row, int) { FlexFileTypes_Click(row); });
    connect(cmdAdvanced, &QPushButton::clicked, this, &frmExport::cmdAdvanced_Click);
    // A table's mouse events arrive at its viewport, not at the table itself, while key events
    // arrive at the table. That is why the two grids are watched at different objects.
    FlexAttach->viewport()->installEventFilter(this);
    FlexFileTypes->installEventFilter(this);
    for (QFrame* frame : {fraStep1, fraStep2, fraStep3})
        frame->installEventFilter(this);
    connectRecipientsStep();
}

// Covers a window destroyed without being closed; after a normal close Unload returns at once.
frmExport::~frmExport()
{
    Unload();
    delete m_recipientsHook;
}

void frmExport::Load()
{
    modGlobal::ApplyFonts(this);
    InitRecipientsStep();
    InitPackageStep();
    InitFileTypesStep();
    assignMnemonics();
    // Button sizes depend on the font and the captions, so they are fitted after both are settled.
    fitButtonSizes();
    // Shared through the process state while this window is loaded; Unload withdraws it.
    processState().recipientTypeImages = ImageList1;
}

void frmExport::assignMnemonics()
{
    // Earlier controls choose first: Add and Remove before the notification's controls.
    const QList<QWidget*> step1{lblSetup, lblMethod, optMethod[0], optMethod[1], optMethod[2], lblTo,
        lblLocation, cmdAdd, cmdRemove, chkNotification, cmdMessage, lblList, cmdHistory};
    // The format boxes that are never offered come last.
    QList<QWidget*> step2{lblPackageName, chkFormat[1], cmdAddAttach, cmdRemoveAttach, lblAttach};
    // chkFormat[1] is already in the list above and must not be entered twice.
    for (QCheckBox* box : chkFormat)
        if (box != chkFormat[1])
            step2 << box;
    // The four frame buttons stay visible on all steps, so their letters are kept apart from those
    // of each step. Two steps may use the same letter because only one shows at a time.
    ui::assignMnemonics({cmdCancel, cmdBack, cmdNext, cmdFinish}, {step1, step2, {cmdAdvanced}});
}

QWidget* frmExport::firstFieldOf(const QWidget* step) const
{
    if (step == fraStep2)
        return txtPackageName;
    if (step == fraStep3)
        return FlexFileTypes;
    // A disabled combo box cannot take the focus, so the first method option stands in for it.
    return cboSetup->isEnabled() ? static_cast<QWidget*>(cboSetup) : optMethod[0];
}

void frmExport::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // As the close button: the close question decides.
        close();
        return;
    }
    // Enter on the number pad carries KeypadModifier, which is masked out so that both keys act
    // alike. Ctrl+Enter, for example, does not match and goes to the base class.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A button with the focus is pressed; anywhere else Enter goes on: Next, or
        // Finish on the last step.
        // (Options and check boxes are not pressed: Enter on them goes on.)
        QWidget* focus = focusWidget();
        if (qobject_cast<QPushButton*>(focus) || qobject_cast<QToolButton*>(focus)) {
            static_cast<QAbstractButton*>(focus)->click();
            return;
        }
        // Before the export object exists, or after Unload has released it, the choice falls to
        // Next.
        QPushButton* onward = m_objExport && m_objExport->step() == 3 ? cmdFinish : cmdNext;
        // With the button disabled the key is still consumed and nothing happens.
        if (onward->isEnabled())
            onward->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Reached from closeEvent and from the destructor; the flag, set before any work, lets the body
// run once.
void frmExport::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    // The recent recipients must be saved while the export object still exists.
    if (m_objExport)
        m_objExport->SaveRecentRecips();
    m_objExport.reset();
    // A wizard window loaded later may have put its own list there, which must stay.
    if (processState().recipientTypeImages == ImageList1)
        processState().recipientTypeImages.reset();
    m_objBomCriteria.reset();
}

void frmExport::closeEvent(QCloseEvent* event)
{
    // cmdFinish_Click sets m_bFinished after a successful export, so only an unfinished wizard
    // asks.
    if (!m_bFinished) {
        const MsgAnswer answer = showMessage(resText(u"MSG_CANCEL_WIZARD"_s), resText(u"LBL_PACKAGE_NAME"_s),
            MsgIcon::Exclamation, MsgButtons::YesNo);
        QApplication::restoreOverrideCursor();
        if (answer != MsgAnswer::Yes) {
            // Nothing has been released at this point, so the wizard goes on as before.
            event->ignore();
            return;
        }
    }
    event->accept();
    Unload();
}

void frmExport::cmdNext_Click()
{
    reportErrors(u"frmExport:cmdNext_Click"_s, [&] {
        cmdNext->setEnabled(false);
        // Step 2 is tested before step 1 on purpose. In the other order, a click on step 1 would
        // move to step 2 and then run the step 2 block as well, validating a name the user has had
        // no chance to enter.
        if (m_objExport->step() == 2) {
            if (ValidatePackageName())
                m_objExport->GotoNextStep();
            else
                cmdNext->setEnabled(true);
        }
        if (m_objExport->step() == 1) {
            m_objExport->GetSetupData(cboSetup->currentText());
            cmdNext->setEnabled(true);
            m_objExport->GotoNextStep();
            txtPackageName->setFocus();
        }
    });
}

void frmExport::cmdBack_Click()
{
    reportErrors(u"frmExport:cmdBack_Click"_s, [&] {
        cmdBack->setEnabled(false);
        m_objExport->GotoPreviouseStep();
        // The step is read after the move: going from 3 to 2 enables Back again, from 2 to 1
        // leaves it off.
        if (m_objExport->step() > 1)
            cmdBack->setEnabled(true);
    });
}

// step must be 1 to 3, as it indexes the arrays; from is only compared. With step 3 and from 2,
// the third frame shows, marker 3 turns white, marker 2 grey, marker 1 stays as it is, and Next is
// disabled.
void frmExport::showStep(int step, int from, const QString& caption)
{
    static const QColor current(255, 255, 255);
    static const QColor other(128, 128, 128);
    QFrame* frames[] = {fraStep1, fraStep2, fraStep3};
    StepMarker* markers[] = {shpExportTo, shpOutputData, shpLinksFiles};
    // Showing the frame triggers eventFilter, which moves the focus to its first field before the
    // old frame is hidden.
    frames[step - 1]->show();
    for (int i = 1; i <= 3; ++i) {
        if (i != step)
            frames[i - 1]->hide();
        if (i == step || i == from)
            markers[i - 1]->setFillColor(i == step ? current : other);
    }
    cmdBack->setEnabled(step > 1);
    if (step == 3)
        cmdNext->setEnabled(false);
    else if (from == 3)
        cmdNext->setEnabled(true);
    // A null caption keeps the present title; an empty but non-null one would clear it.
    if (!caption.isNull())
        setWindowTitle(caption);
}

// Runs on Next from step 2 and again on Finish, so a package name taken in between is still
// caught.
bool frmExport::ValidatePackageName()
{
    WaitCursor wait;
    const QString name = txtPackageName->text();
    if (!modGlobal::IsValidFileName(name)) {
        // The hourglass goes before the message box opens, so the box is not shown under a wait
        // cursor.
        wait.restore();
        showMessage(resText(u"MSG_INVALID_PACKAGE_NAME"_s), title(), MsgIcon::Information);
        return false;
    }
    const bool exists = m_objExport->PackageExist(name);
    wait.restore();
    if (!exists)
        return true;
    showMessage(resText(u"MSG_PACKAGE_EXISTS"_s), title(), MsgIcon::Information);
    // On step 3 the name field is on a hidden frame and could not take the focus.
    if (m_objExport->step() == 2)
        txtPackageName->setFocus();
    return false;
}

void frmExport::cmdFinish_Click()
{
    reportErrors(u"frmExport:cmdFinish_Click"_s, [&] {
        if (!ValidatePackageName())
            return;
        WaitCursor wait;
        // Without the criteria component the export follows every link, as an empty
        // criteria text says.
        QString requestXml;
        if (m_objBomCriteria) {
            // Criteria not yet initialized are set up for the current object type before their
            // text is read.
            if (!m_bCriteriaInitialized)
                m_objBomCriteria->InitControl(u"VEXA_EXPORT_LINKS"_s, m_objExport->strObjectType());
            requestXml = m_objBomCriteria->requestXml();
        }
        // Three outcomes: ResultBack returns to the wizard without a message, "OK" closes it, and
        // any other text shows the error and leaves the window open for another try.
        const QString result = m_objExport->PerformExport(
            txtPackageName->text(), cboSetup->currentText(), chkFormat, requestXml, *FlexFileTypes);
        wait.restore();
        if (result == clsExport::ResultBack)
            return;
        if (result != u"OK"_s) {
            showMessage(resText(u"MSG_EXPORT_NOT_COMPLETED"_s), title(), MsgIcon::Critical);
            return;
        }
        // Must be set before close(), or closeEvent would ask whether to cancel a finished export.
        // The close also runs Unload, so m_objExport is gone afterwards.
        m_bFinished = true;
        close();
    });
}

void frmExport::cmdHelp_Click()
{
    modWinHelp32::ShowHelp(QString(), QString());
}

bool frmExport::eventFilter(QObject* watched, QEvent* event)
{
    // A step that comes up puts the keyboard into its first field.
    if (event->type() == QEvent::Show
        && (watched == fraStep1 || watched == fraStep2 || watched == fraStep3)) {
        firstFieldOf(static_cast<QWidget*>(watched))->setFocus(Qt::OtherFocusReason);
    }
    if (watched == FlexAttach->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        // Only positions over a cell are kept; over the empty part of the grid the last one stays.
        if (FlexAttach->itemAt(pos)) {
            m_sngMouseX = toTwips(pos.x());
            m_sngMouseY = toTwips(pos.y());
        }
    }
    // The keyboard ticks a file type as a click does.
    if (watched == FlexFileTypes && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // With no current row the key is passed on instead of being consumed.
        if (key == Qt::Key_Space && FlexFileTypes->currentRow() >= 0) {
            FlexFileTypes_Click(FlexFileTypes->currentRow());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vexa

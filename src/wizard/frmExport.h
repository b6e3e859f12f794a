#pragma once

#include "foundation/ImageList.h"
#include "foundation/Types.h"
#include "session/ProcessLifetime.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QTableView;
class QTableWidget;
class QToolButton;

namespace vexa {

class clsExport;
class StepMarker;
namespace velmbomcriteria {
class clsBomCriteria;
}

// The export wizard: three steps in one place, a progress panel that marks the current
// one, and the button row Help, Cancel, Back, Next, Finish. The session creates it,
// hands itself over (m_objExport), loads, captions and shows it, and switches its steps;
// the window owns its texts, its buttons, the package-name gate in front of Next (on step
// 2) and Finish, and the close question. The keyboard: each step starts in its first field,
// Enter goes on (Next, Finish on the last step; a focused button is pressed), Escape asks
// the close question, and captions carry Alt+letter mnemonics.
//
// Controls are public so that the session can write into them, as it does on every step
// change. Every control's objectName is its name here; array members are named "name(i)".
// The step set-up lives in frmExport_Step1.cpp, frmExport_Step2.cpp, frmExport_Step3.cpp.
class frmExport : public QWidget {
    Q_OBJECT
public:
    explicit frmExport(QWidget* parent = nullptr);
    ~frmExport() override;

    // The load: fonts, the three step set-ups, then RecipientTypeImages. Needs m_objExport.
    void Load();

    // Form state --------------------------------------------------------------------
    std::shared_ptr<clsExport> m_objExport;
    // Index (from 1) of the recent-recipient entry step 1 works with.
    qint16 m_intSelectedItem = 1;
    bool m_bFinished = false;
    // Last mouse position over the recipients or attachments grid, in twips.
    float m_sngMouseX = 0;
    float m_sngMouseY = 0;
    // The setup last applied by the setup list; empty at first.
    QString m_strLastSetup;
    // The Trellis members last confirmed; absent until then.
    Table m_varSelectedMembers;
    // The link-criteria component of step 3 and its flags.
    std::unique_ptr<velmbomcriteria::clsBomCriteria> m_objBomCriteria;
    bool m_bCriteriaInitialized = false;
    bool m_bFileTypesFirstClick = true;
    // The recipient-type icons, published as RecipientTypeImages while loaded.
    std::shared_ptr<ImageList> ImageList1;

    // Frame --------------------------------------------------------------------------
    QGroupBox* fraProgress;
    QLabel* lblStart;
    StepMarker* shpExportTo;
    QLabel* lblExportTo;
    StepMarker* shpOutputData;
    QLabel* lblOutputData;
    StepMarker* shpLinksFiles;
    QLabel* lblLinksFiles;
    QFrame* Line3;
    QLabel* lblFinish;
    QFrame* fraStep1;
    QFrame* fraStep2;
    QFrame* fraStep3;
    QToolButton* cmdHelp;
    QPushButton* cmdCancel;
    QPushButton* cmdBack;
    QPushButton* cmdNext;
    QPushButton* cmdFinish;

    // Step 1: setup and recipients ------------------------------------------------------
    QLabel* lblSetup;
    QComboBox* cboSetup;
    QGroupBox* fraRecipient;
    QLabel* lblMethod;
    std::array<QRadioButton*, 3> optMethod;
    QLabel* lblTo;
    QComboBox* cboTo;
    QComboBox* cboToTRELNET;
    QPushButton* cmdRecipients;
    QLabel* lblLocation;
    QLineEdit* txtLocation;
    QPushButton* cmdLocation;
    QCheckBox* chkNotification;
    QPushButton* cmdMessage;
    QPushButton* cmdAdd;
    QPushButton* cmdRemove;
    // Opens the delivery history.
    QPushButton* cmdHistory;
    QLabel* lblList;
    // A view of the session's recipients (clsExport::recipients()).
    QTableView* FlexRecipients;
    // The recipients grid's pop-up menu and its two items.
    QMenu* mnuGridOptions = nullptr;
    QAction* mnuRecipientList1 = nullptr;
    QAction* mnuMessage = nullptr;

    // Step 2: package name, formats, attachments --------------------------------------------
    QLabel* lblPackageName;
    QLineEdit* txtPackageName;
    QLabel* lblFormats;
    QList<QCheckBox*> chkFormat;
    QLabel* lblAttach;
    QTableWidget* FlexAttach;
    QPushButton* cmdAddAttach;
    QPushButton* cmdRemoveAttach;
    QFrame* Line1;
    QFrame* Line2;

    // Step 3: file types -----------------------------------------------------------------
    QGroupBox* fraFileTypes;
    QTableWidget* FlexFileTypes;
    QPushButton* cmdAdvanced;

    // Shows step n (1 to 3), coming from step `from`, with its caption (a null text keeps
    // the caption): the frame, the markers, Back and Next.
    void showStep(int step, int from, const QString& caption);
    // What the session tells the recipients step. A recent recipient entered by the query
    // dialog goes second into the To list and is chosen; an address is shown in the
    // location field while the e-mail method is chosen.
    void showRecentRecipientAdded(const QString& name, const QString& typeKey);
    void chooseRecentRecipient(int index);
    int chosenRecentRecipient() const;
    void showMailAddress(const QString& address);
    // The confirmed Trellis members: To in its list, the CC members in the location field.
    void showTrellisMembers(const QString& to, const QStringList& cc);
    // A new notification was cancelled: its check box is cleared.
    void showNotificationCanceled();

    // The package-name gate of Next (step 2) and Finish.
    bool ValidatePackageName();

    // Step set-up, also run again by step 1 when the setup changes (InitFileTypesStep).
    void InitRecipientsStep();
    void InitPackageStep();
    void InitFileTypesStep();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFrame();
    void buildStep1();
    void buildStep2();
    void buildStep3();
    // Pixels for a length in twips at the screen's logical resolution.
    int twips(int value) const;
    float toTwips(int pixels) const;
    // After the captions: the buttons as wide as their texts need, at least the original.
    void fitButtonSizes();
    // Alt+letter mnemonics from the captions; run again when a caption changes.
    void assignMnemonics();
    // The control the keyboard starts in on a step (fraStep1, fraStep2 or fraStep3).
    QWidget* firstFieldOf(const QWidget* step) const;

    void cmdNext_Click();
    void cmdBack_Click();
    void cmdFinish_Click();
    void cmdHelp_Click();
    void txtPackageName_Change();
    void cmdAddAttach_Click();
    void cmdRemoveAttach_Click();
    void FlexAttach_ScrollTip(int value);
    void FlexFileTypes_Click(int row);
    void cmdAdvanced_Click();

    // Step 1 (frmExport_Step1.cpp) and its grid (frmExport_Grid.cpp).
    void connectRecipientsStep();
    void connectRecipientsGrid();
    bool recipientsStepEvent(QObject* watched, QEvent* event);
    // 0 location, 1 e-mail, 2 Trellis.
    int methodIndex() const;
    // Chooses the method; its click handling runs when it was not chosen yet, or always
    // when forced.
    void chooseMethod(int index, bool force = false);
    void optMethod_Click(int index);
    void RemoveTrellisRecipientTypes();
    void ClearTrellisLogin();
    void SelectTrellisMembers(bool show);
    void cboSetup_LostFocus();
    void cboTo_Click(int index);
    void SelectItemByFirstLetter(QChar letter);
    void cmdRecipients_Click();
    void cboToTRELNET_Change();
    void txtLocation_Change();
    void cmdLocation_Click();
    bool chkNotification_GotFocus();
    void chkNotification_Click();
    void cmdMessage_Click();
    void cmdAdd_Click();
    void cmdHistory_Click();
    void cmdRemove_Click();
    void FlexRecipients_Click();
    // The recipients grid's name column as wide as its names need, within bounds; the
    // location column takes the rest.
    void fitRecipientColumns();
    // cmdAdd as the texts of the method's boxes and a pending notification allow.
    void updateAddButton();
    // The type key of the recent recipient the step adds (the chosen entry of cboTo, else
    // entry m_intSelectedItem).
    QString selectedTypeKey() const;
    void FlexRecipients_MouseMove(const QPoint& viewportPos);
    void FlexRecipients_MouseUp(Qt::MouseButton button, const QPoint& viewportPos);
    // The grid menu of the recipient in `row`, at `viewportPos`; none when the recipient
    // has nothing to show.
    void showGridMenu(int row, const QPoint& viewportPos);
    void mnuRecipientList_Click();
    void mnuMessage_Click();

    bool IsExcelInstalled();
    void Unload();

    // True while a newly checked notification has not been written: Add waits for it.
    bool m_bNotificationPending = false;

    ProcessHold m_hold;
    // The event filter of step 1's controls, ended with this object: the controls go after
    // it and still send events on their way.
    QObject* m_recipientsHook = nullptr;
    double m_dpi = 96;
    bool m_unloaded = false;
};

} // namespace vexa

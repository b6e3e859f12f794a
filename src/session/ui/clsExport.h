#pragma once

#include "foundation/Types.h"
#include "session/PackageBuild.h"
#include "session/RecipientModel.h"
#include "session/RegionalFormatter.h"
#include "session/TabRecords.h"
#include "trellis/TrellisLogin.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QTableWidget;

namespace pugi {
class xml_node;
}

namespace vexa {

class clsBrowse;
class clsXml;
class frmExport;
namespace velmQuery {
class IQueryManager;
}
namespace zididara2 {
class IConnect;
}

// The application's wait pointer for as long as the object lives.
class WaitPointer {
public:
    WaitPointer();
    ~WaitPointer();
    WaitPointer(const WaitPointer&) = delete;
    WaitPointer& operator=(const WaitPointer&) = delete;
};

// The export session: one per export, created by IclsExport or the command-line start,
// kept alive by the wizard window while it is loaded. It reads and checks the host
// workspace, runs the start-up of the wizard, switches its steps and answers everything
// the wizard asks that needs the workspace, the server or files.
//
// The operations are spread over files by concern: clsExport_Startup.cpp (creation, end,
// ShowExport, caption), clsExport_State.cpp (workspace, properties), clsExport_Steps.cpp,
// clsExport_Build.cpp (package build), clsExport_Recipients.cpp, clsExport_Regional.cpp,
// clsExport_Query.cpp (recipient look-up in the host's query dialog).
class clsExport : public std::enable_shared_from_this<clsExport> {
public:
    static const QString kSubscriberKey; // "PS"
    static const QString kModeSelected; // "SELECTED"
    static const QString kModeCollection; // "COLLECTION"

    // Creation: creates the host connection and subscribes to it under "PS". A refusal
    // ends the whole process at once (see setSubscriptionRefusedHandler). Raises when the
    // connection component cannot be created.
    static std::shared_ptr<clsExport> create();
    // Session end: leaves the host connection, releases the shared mail object and
    // everything the session holds.
    ~clsExport();
    clsExport(const clsExport&) = delete;
    clsExport& operator=(const clsExport&) = delete;

    // What a refused subscription does; by default the process ends at once with exit
    // code 1, no message and no clean-up. A replacement (tests) that returns makes the
    // creation raise instead. An empty function restores the default.
    static void setSubscriptionRefusedHandler(std::function<void()> handler);

    // Start-up ------------------------------------------------------------------------
    // Loads the texts, checks the workspace, creates, loads and shows the wizard; every
    // step reports its own failure and the next one runs. Returns once the window shows.
    void ShowExport(const QString& mode);
    // Reads and checks the active workspace; false after the user has been told why.
    bool InitExport(const QString& mode);
    // Fills the tab record of the workspace's object type from its visible tabs.
    void GetWorkSpaceInfo();

    // Steps: the session keeps the current one, the window shows it -----------------------
    void GotoNextStep();
    void GotoPreviouseStep();
    // 1 to 3.
    int step() const { return m_intStep; }
    // The window caption for step n in the format of the mode word; a null text for other
    // modes, which leave the caption as it is.
    QString CaptionFor(int step) const;

    // Package build -------------------------------------------------------------------
    bool PackageExist(const QString& packageName);
    // "OK" when the package was built and delivered, "Error" (or empty text after an
    // unexpected failure) otherwise. A failed build keeps the session as it was, so the
    // wizard can run it again. While it runs, the wizard is disabled and a progress window
    // names the current step.
    QString PerformExport(const QString& packageName, const QString& setupName,
        const QList<QCheckBox*>& chkFormat, const QString& requestXml, QTableWidget& FlexFileTypes);
    // The same for choices already read into a request.
    //
    // Every recipient is tried first (checkRecipients); when some would not be served the
    // user is told which and why, and either goes on without them (they stay in the
    // session's list and are recorded as not served, for Deliver again) or goes back, when
    // the result is ResultBack and nothing is built.
    QString PerformExport(const BuildRequest& request);
    static inline const QString ResultBack = QStringLiteral("Back");
    // The workspace as the build reads it.
    WorkspaceState workspaceState() const;
    void AddAttachment(const QString& path);
    // position counts from 0 (the attachment grid's row).
    void RemoveAttachment(int position);

    // Regional formatting (clsExport_Regional.cpp) ----------------------------------------
    // Writes target: the export XML of source with every date and number attribute, as the
    // host's UI definitions type them, in the user's regional form. Nothing is written when
    // the source does not load.
    void SetRegionalFormat(const QString& source, const QString& target)
    {
        m_regional.SetRegionalFormat(source, target);
    }
    // Formats the attributes of one element and of every element below it. A failing
    // element is reported and skipped together with what lies below it.
    void SetRegionalAttr(pugi::xml_node node);

    // Setups and recent recipients ------------------------------------------------------
    // Fills the combo with the server's setup names and selects the first.
    void GetSetups(QComboBox& cboSetup);
    void GetSetupData(const QString& setupName);
    // The eight recipient-type keys in icon order.
    NestedList GetRecipientTypes();
    // Loads Recipients.xml of the export directory into colBPData and returns it; one
    // not-defined entry when the file is missing, unreadable or empty.
    NestedList GetRecentRecips();
    void SaveRecentRecips();

    // Recipient look-up in the host's query dialog ----------------------------------------
    // Opens the host's query dialog on the five partner categories and returns at once; the
    // wait pointer stays until the dialog reports back.
    void ShowQueryDlg();
    // Handler of DialogCompleted: enters the chosen partner (for a group, its members'
    // addresses) into the recent recipients and cboTo, and under the e-mail method its
    // address into txtLocation. Every statement is tried on its own; a failing one is
    // skipped silently.
    void QueryManager_DialogCompleted(const QString& SelectedResults);
    // Handler of QueryAction: 3 (the dialog closed) restores the pointer.
    void QueryManager_QueryAction(int QueryAction);
    // Position (from 1) of the first entry whose item 1 is the key and item 2 the category,
    // both compared exactly; 0 when none.
    static int FindRecentRecipient(const NestedList& recent, const QString& key, const QString& category);
    // The host's query manager while a look-up runs.
    velmQuery::IQueryManager* queryManager() const { return QueryManager.get(); }

    // Recipients (step 1) ---------------------------------------------------------------
    // True when the location last taken in the location browser is of FTP type.
    bool IsFtpLocation();
    // The delivery method of a recipient the user adds with method 0 (location), 1 (e-mail)
    // or 2 (Trellis) and the typed location, which a share path may get its closing
    // separator in; a null text after the user has been told why it cannot be added (a
    // folder that does not exist, an FTP address typed instead of chosen, a bad address).
    QString DeliveryMethodFor(int method, QString& location);
    // True when the location last taken in the location browser is an S3 location and the
    // text is still its address.
    bool IsS3Location(const QString& text);
    // Runs the location browser, opened at the typed folder where it is one, and returns the
    // path of its last OK (empty before one).
    QString GetLocation(const QString& typed = QString());
    // Runs the mail address book on the recipient's address list with the typed addresses
    // and returns the chosen addresses, each followed by a blank; the typed text itself
    // when the book could not be used.
    QString GetAddressList(const QString& current);
    // strMsgMsg becomes the default package-mail body.
    void PrepareMessageText();
    // Appends the recipient prepared in step 1 (folder, FTP, e-mail or unclassified) to
    // colRecipients; raises nothing, failures are reported and nothing is appended then.
    void AddRecipient(const QString& name, const QString& location, qint16 notify, const QString& method,
        const QString& typeKey);
    void AddTrellisRecipient(const QString& to, const QString& cc, const QString& location,
        const QString& method, const QString& typeKey, const QString& serverName, const QString& port,
        const QString& senderName, const QString& senderPassword, const QString& projectId,
        const QString& fileUrl);
    // position counts from 1, like the grid's recipient rows.
    void RemoveRecipient(int position);
    // The package mail of the recipient being prepared (fromGrid false) or, read-only, the
    // texts the grid menu loaded (fromGrid true).
    void ShowMessageDlg(const QString& address, bool fromGrid);
    // The notification of the recipient being prepared; recentPosition (from 1) names the
    // recent recipient whose address a new notification starts with (none when outside the
    // list). Cancelling unchecks the wizard's chkNotification.
    void ShowNotificationDlg(const QString& link, int recentPosition, bool fromGrid = false);
    // The address-book recipients of recipient `position`, when it has any.
    void ShowRecipientList(int top, int left, int position);
    // The confirmed Trellis members: the To member into cboToTRELNET, the CC members,
    // separated by ",", into txtLocation.
    void ApplyTrellisMembers(const Table& members);

    // The default texts of the package mail and the notification. Subjects, sizes and
    // bodies are plain text except the notification body, which comes XML-escaped.
    static QString DefaultMessageBody();
    static QString DefaultNotificationBody(const QString& link);
    static QString DefaultSubject();
    static QString DefaultSize();

    // The automation properties ----------------------------------------------------------
    QString m_strNotiEmailAddress;
    QString m_strNotiSubject;
    QString m_strNotiLink;
    QString m_strNotiMessage;
    QString m_strMsgEmailAddress;
    QString m_strMsgSubject;
    QString m_strMsgSize;
    QString m_strMsgMessage;
    QString strMsgMsg;
    QString strNotiMsg;

    NestedList& colBPData() { return m_colBPData; }
    const NestedList& colRecipients() const { return m_recipients->entries(); }
    void setColRecipients(const NestedList& recipients) { m_recipients->reset(recipients); }
    // The recipients as the wizard's grid shows them.
    RecipientModel& recipients() { return *m_recipients; }
    // The Trellis log-in of this export's Trellis recipients; empty until one succeeds.
    TrellisLogin& trellisLogin() { return m_trellisLogin; }
    // The members of the logged-in project, asked of the Trellis server; absent when it
    // gave none.
    Table GetTrellisMembers();
    KeyedList& colSetupData() { return m_colSetupData; }
    QString strObjectType() const { return m_strObjectType; }
    QString strSpaceType() const { return m_strSpaceType; }
    ITEM_TABS_WorkSpace ITEM_TABSWorkSpace() const { return m_udtItemTabs; }
    DOC_TABS_WorkSpace DOC_TABSWorkSpace() const { return m_udtDocTabs; }
    FOLDER_TABS_WorkSpace FOLDER_TABSWorkSpace() const { return m_udtFolderTabs; }

    // Read by the wizard and the other parts of the program ------------------------------
    const QString& strMode() const { return m_strMode; }
    const QString& strEffectiveDate() const { return m_strEffectiveDate; }
    const QString& strEffectiveDateText() const { return m_strEffectiveDateText; }
    const Table& arrObjects() const { return m_arrObjects; }
    const Table& arrConnectionDetails() const { return m_arrConnectionDetails; }
    const QStringList& colAttachments() const { return m_colAttachments; }
    bool bResetTexts() const { return m_bResetTexts; }
    // The location browser and the address list of the recipient being prepared.
    clsBrowse& objBrowse();
    clsXml& objAddressList();
    // The wizard window while it exists.
    frmExport* window() const;

private:
    clsExport();
    void subscribe();

    // Package build (clsExport_Build.cpp) -----------------------------------------------
    void GetExportInfo(KeyedList& formats, KeyedList& fileTypes, const QList<QCheckBox*>& chkFormat,
        QTableWidget& FlexFileTypes, Table& objects);
    // The window caption for step n (1 to 3) in the format of the mode word; other modes
    // leave the caption as it is.
    void SetCaption(int step);
    frmExport& requireWindow() const;
    // A new QueryManager whose events come to this session.
    void NewQueryManager();

    clsXml& recipientList();
    // Where the dialogs of step 1 open: the wizard's position plus cmdMessage's position in
    // it plus (100, 50), in twips.
    void dialogPosition(int& top, int& left) const;
    // Parses a recipient fragment and appends it; a fragment that does not parse raises.
    void appendRecipient(const QString& fragment);

    bool m_bResetTexts = true;
    ITEM_TABS_WorkSpace m_udtItemTabs;
    DOC_TABS_WorkSpace m_udtDocTabs;
    FOLDER_TABS_WorkSpace m_udtFolderTabs;
    std::unique_ptr<RecipientModel> m_recipients;
    int m_intStep = 1;
    TrellisLogin m_trellisLogin;
    std::shared_ptr<clsBrowse> m_objBrowse;
    NestedList m_colBPData;
    KeyedList m_colSetupData;
    std::unique_ptr<clsXml> m_objAddressList;
    std::unique_ptr<clsXml> m_objRecipientList;
    QStringList m_colAttachments;
    Table m_arrConnectionDetails;
    std::unique_ptr<zididara2::IConnect> m_objConnect;
    QString m_strMode;
    QString m_strSpaceType;
    QString m_strObjectType;
    QString m_strEffectiveDate;
    QString m_strEffectiveDateText;
    Table m_arrObjects;
    TextListValue m_arrVisibleTabs;
    std::unique_ptr<velmQuery::IQueryManager> QueryManager;
    // Held from ShowQueryDlg until the dialog reports back; released with the session.
    std::optional<WaitPointer> m_queryWaitPointer;

    QPointer<frmExport> m_frmExport;

    RegionalFormatter m_regional;
    // Package names (trimmed) whose export this session requested without finishing the
    // build: the server has recorded them, but Finish may try them again.
    QSet<QString> m_unfinishedPackages;
};

} // namespace vexa

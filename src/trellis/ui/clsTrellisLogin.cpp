/*
 * Runs the login dialog for the Trellis service. Entering the project list logs in with the chosen
 * server, name and password and fills the list; OK then sends a members request for the selected
 * project and, if it succeeds, copies the entries to the owning clsTrellisLogin. The dialog's
 * connection and project tables match their combo boxes row by row, so table and list must change
 * together. m_bBusy is shared by the handlers because SendRequest processes window events, which
 * could otherwise start a second action inside the first.
 */
#include "trellis/ui/clsTrellisLogin.h"

#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "trellis/clsCommToTrellisNet.h"
#include "trellis/ui/TrellisUi.h"
#include "trellis/ui/clsTrellisPrefs.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

// Only the paths are set up here. The pictures become readable once the dialog's first ImageButton
// has registered the resources, which is before anything is painted.
const QString backgroundPicture = u":/trellis/login_background.svg"_s;
const QString buttonPicture = u":/trellis/login_button.svg"_s;

// The text is shown as it stands, so that a reason sent by the service can be passed in; the title
// is a resource key looked up here.
void showError(const QString& text, const QString& titleKey)
{
    showMessage(text, resText(titleKey), MsgIcon::Critical);
}

void showConnectFailed()
{
    showError(resText(u"MSG_TRL_CONNECT_FAILED"_s), u"MSG_TRL_TITLE_CONNECT_FAILED"_s);
}

} // namespace

// The dialog keeps a pointer to the owner and writes the result through it, so the owner must
// outlive the dialog. Form_Load comes last because it works on the finished widgets and layout.
frmTrellisLogin::frmTrellisLogin(clsTrellisLogin& owner, QWidget* parent)
    : QDialog(parent)
    , m_owner(&owner)
    , lblDetails(new QLabel(this))
    , lblConnection(new QLabel(this))
    , cboConnection(new QComboBox(this))
    , lblMemberName(new QLabel(this))
    , txtMemberName(new QLineEdit(this))
    , lblPassword(new QLabel(this))
    , txtPassword(new QLineEdit(this))
    , lblProject(new QLabel(this))
    , cboProject(new QComboBox(this))
    , lblPreferences(new trellisui::ImageButton(u"lblPreferences"_s, buttonPicture, this))
    , lblOk(new trellisui::ImageButton(u"lblOk"_s, buttonPicture, this))
    , lblCancel(new trellisui::ImageButton(u"lblCancel"_s, buttonPicture, this))
{
    setObjectName(u"frmTrellisLogin"_s);
    lblDetails->setObjectName(u"lblDetails"_s);
    lblConnection->setObjectName(u"lblConnection"_s);
    cboConnection->setObjectName(u"cboConnection"_s);
    lblMemberName->setObjectName(u"lblMemberName"_s);
    txtMemberName->setObjectName(u"txtMemberName"_s);
    lblPassword->setObjectName(u"lblPassword"_s);
    txtPassword->setObjectName(u"txtPassword"_s);
    lblProject->setObjectName(u"lblProject"_s);
    cboProject->setObjectName(u"cboProject"_s);

    cboConnection->setEditable(false);
    cboProject->setEditable(false);
    // A long project or server name widens the window rather than being cut.
    cboConnection->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cboProject->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    txtPassword->setEchoMode(QLineEdit::Password);
    // The style property takes a character code; 42 is the asterisk.
    txtPassword->setStyleSheet(u"lineedit-password-character: 42;"_s);

    // The labels are drawn in white straight onto the background picture.
    for (QLabel* label : {lblDetails, lblConnection, lblMemberName, lblPassword, lblProject}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
        label->setAutoFillBackground(false);
    }
    // A buddy gets the focus when its label's mnemonic is pressed. For the project list that
    // counts as entering it, and so starts a login.
    lblConnection->setBuddy(cboConnection);
    lblMemberName->setBuddy(txtMemberName);
    lblPassword->setBuddy(txtPassword);
    lblProject->setBuddy(cboProject);

    auto* fields = new QGridLayout;
    fields->addWidget(lblConnection, 0, 0);
    fields->addWidget(cboConnection, 0, 1);
    fields->addWidget(lblMemberName, 1, 0);
    fields->addWidget(txtMemberName, 1, 1);
    fields->addWidget(lblPassword, 2, 0);
    fields->addWidget(txtPassword, 2, 1);
    fields->addWidget(lblProject, 3, 0);
    fields->addWidget(cboProject, 3, 1);
    fields->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblPreferences);
    buttons->addStretch();
    buttons->addWidget(lblOk);
    buttons->addStretch();
    buttons->addWidget(lblCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(trellisui::twipsX(this, 300), trellisui::twipsY(this, 300),
        trellisui::twipsX(this, 300), trellisui::twipsY(this, 200));
    layout->addWidget(lblDetails);
    layout->addSpacing(trellisui::twipsY(this, 150));
    layout->addLayout(fields);
    layout->addStretch();
    layout->addLayout(buttons);

    // The project list follows the password directly, so tabbing on from the password logs in and
    // fills the list before OK is reached. Preferences comes last although it stands leftmost.
    setTabOrder(cboConnection, txtMemberName);
    setTabOrder(txtMemberName, txtPassword);
    setTabOrder(txtPassword, cboProject);
    setTabOrder(cboProject, lblOk);
    setTabOrder(lblOk, lblCancel);
    setTabOrder(lblCancel, lblPreferences);

    // The filter sees the list's focus events without a combo box subclass; eventFilter turns them
    // into logins.
    cboProject->installEventFilter(this);
    connect(lblOk, &QAbstractButton::clicked, this, [this] { lblOk_Click(); });
    connect(lblPreferences, &QAbstractButton::clicked, this, [this] { lblPreferences_Click(); });
    connect(lblCancel, &QAbstractButton::clicked, this, &QDialog::reject);

    Form_Load();
}

// Applies fonts, texts and connections in a fixed order. The heading is made bold after
// ApplyFonts, so that it starts from the font set there, and the window is placed last because its
// minimum size depends on the texts and the longest server name.
void frmTrellisLogin::Form_Load()
{
    modGlobal::ApplyFonts(this);
    QFont heading = lblDetails->font();
    heading.setBold(true);
    lblDetails->setFont(heading);
    setWindowTitle(resText(u"FRM_TRELLIS_LOGIN"_s));
    lblDetails->setText(resText(u"LBL_TRL_LOGIN"_s));
    lblConnection->setText(resText(u"LBL_TRL_CONNECTION"_s));
    lblMemberName->setText(resText(u"LBL_TRL_MEMBER_NAME"_s));
    lblPassword->setText(resText(u"LBL_TRL_PASSWORD"_s));
    lblProject->setText(resText(u"LBL_TRL_PROJECT"_s));
    lblPreferences->setText(resText(u"BTN_TRL_PREFERENCES"_s));
    lblOk->setText(resText(u"BTN_OK"_s));
    lblCancel->setText(resText(u"BTN_CANCEL"_s));
    // The accessible names are copied before assignMnemonics runs, so they hold the resource texts
    // as loaded.
    cboConnection->setAccessibleName(lblConnection->text());
    txtMemberName->setAccessibleName(lblMemberName->text());
    txtPassword->setAccessibleName(lblPassword->text());
    cboProject->setAccessibleName(lblProject->text());
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(lblPreferences),
             static_cast<QAbstractButton*>(lblOk), static_cast<QAbstractButton*>(lblCancel)})
        b->setAccessibleName(b->text());

    // If reading throws, the assignment does not happen and the table keeps its previous value,
    // here an absent one, which leaves the list empty.
    attempt([&] { m_varConnections = m_owner->GetConnections(); });
    trellisui::FillComboFromPairs(cboConnection, m_varConnections);
    ui::assignMnemonics(this);
    txtMemberName->clear();
    txtPassword->clear();
    trellisui::placeCentred(this, 4900, 4000);
}

// Logs in whenever the user enters the project list, by Tab, click or mnemonic. Each entry asks
// the service again, and a successful answer refills the list with the first project selected. The
// event is still passed on, so the list takes the focus normally.
bool frmTrellisLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cboProject && event->type() == QEvent::FocusIn && !m_bBusy) {
        // The focus comes back to the list when a message box or the list's own pop-up
        // closes, or when the window is activated again: none of these is the user
        // entering the list.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Login();
    }
    return QDialog::eventFilter(watched, event);
}

void frmTrellisLogin::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The picture is rendered again only when the size in device pixels differs from the cached
    // one: a window of 300 by 200 at ratio 2 needs 600 by 400. A picture that could not be
    // rendered has size zero and is tried again at the next paint.
    if (m_background.size() != size() * devicePixelRatio())
        m_background = QIcon(backgroundPicture).pixmap(size(), devicePixelRatio());
    if (!m_background.isNull()) {
        painter.drawPixmap(rect(), m_background);
    } else {
        // A dark gradient stands in for the picture, so the white labels stay readable.
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, QColor(0x12, 0x3a, 0x5c));
        fill.setColorAt(1, QColor(0x2a, 0x6f, 0x97));
        painter.fillRect(rect(), fill);
    }
    QDialog::paintEvent(event);
}

// Turns the list index into a row of m_varConnections. Both outputs are reset first, so no
// selection gives an empty name and port 0. A port text of "8080" gives 8080, while "70000" or
// "abc" gives 0, for which nothing is sent and the user sees the connection failure message.
void frmTrellisLogin::selectedConnection(QString& serverName, quint16& port) const
{
    serverName.clear();
    port = 0;
    const int index = cboConnection->currentIndex();
    if (!m_varConnections || index < 0 || index >= m_varConnections->rows())
        return;
    serverName = m_varConnections->cell(index, 0);
    port = clsTrellisConnectXml::ParsePort(m_varConnections->cell(index, 1)).value_or(0);
}

// Fills the project list from a login request. A missing server or member name is reported without
// sending anything; an empty password is sent as it is.
void frmTrellisLogin::Login()
{
    m_bBusy = true;
    try {
        if (cboConnection->currentText().isEmpty()) {
            showConnectFailed();
        } else if (txtMemberName->text().isEmpty()) {
            showError(resText(u"MSG_TRL_VALID_USER_NAME"_s), u"MSG_TRL_TITLE_LOGIN_FAILED"_s);
        } else {
            clsCommToTrellisNet trellis;
            const QString request = trellis.BuildLoginRequest(txtMemberName->text(), txtPassword->text());
            QString serverName;
            quint16 port = 0;
            selectedConnection(serverName, port);
            QString errorText;
            const QString response
                = trellis.SendRequest(serverName, port, clsCommToTrellisNet::ServicePath, request, errorText);
            // The empty answer is tested first because SendRequest sets errorText only when an
            // answer came. The projects of an earlier login stay in the list in this case.
            if (response.isEmpty()) {
                showConnectFailed();
            } else if (!errorText.isEmpty()) {
                // The service's own reason is shown. Table and list are then emptied together, so
                // that no project from an earlier login can be confirmed.
                showError(errorText, u"MSG_TRL_TITLE_LOGIN_FAILED"_s);
                m_varProjects.reset();
                cboProject->clear();
            } else {
                Table projects;
                QString exportPath;
                // The result needs no test: an answer without an ExportResponse gives an absent
                // table and an empty path, so the list ends up empty and OK asks for a project.
                trellis.ParseLoginResponse(response, projects, exportPath);
                m_varProjects = projects;
                // The export path comes only with the login answer, so it is kept here until OK
                // copies it to the owner.
                m_strExportPath = exportPath;
                trellisui::FillComboFromPairs(cboProject, m_varProjects);
            }
        }
    } catch (...) {
        // Nothing here is expected to fail; the dialog stays usable whatever happens.
    }
    // Placed after the catch so that an exception also clears the flag; left set, it would block
    // later logins and both the OK and Preferences buttons.
    m_bBusy = false;
}

// Checks the entries against the service before accepting them. The members request serves as the
// test: only its success matters here, and the member list in the answer is not read.
void frmTrellisLogin::lblOk_Click()
{
    if (m_bBusy)
        return;
    m_bBusy = true;
    bool confirmed = false;
    try {
        if (cboConnection->currentText().isEmpty()) {
            showConnectFailed();
        } else if (txtMemberName->text().isEmpty()) {
            showError(resText(u"MSG_TRL_LOGIN_FAILED"_s), u"MSG_TRL_TITLE_LOGIN_FAILED"_s);
        } else if (cboProject->currentText().isEmpty()) {
            showError(resText(u"MSG_TRL_VALID_PROJECT_FIELD"_s), u"MSG_TRL_TITLE_INVALID_PROJECT"_s);
        } else {
            // The list shows project names, while the service is asked by the identifier in column
            // 1 of the same row. It stays empty if the table has no such row.
            QString projectId;
            const int index = cboProject->currentIndex();
            if (m_varProjects && index >= 0 && index < m_varProjects->rows())
                projectId = m_varProjects->cell(index, 1);
            clsCommToTrellisNet trellis;
            const QString request
                = trellis.BuildMembersRequest(txtMemberName->text(), txtPassword->text(), projectId);
            QString serverName;
            quint16 port = 0;
            selectedConnection(serverName, port);
            QString errorText;
            const QString response
                = trellis.SendRequest(serverName, port, clsCommToTrellisNet::ServicePath, request, errorText);
            if (response.isEmpty()) {
                showConnectFailed();
            } else if (!errorText.isEmpty()) {
                // Unlike Login, this shows a fixed text and not the service's reason. Emptying the
                // list means that the user has to enter it again, and so log in, before OK can
                // succeed.
                showError(resText(u"MSG_TRL_LOGIN_FAILED"_s), u"MSG_TRL_TITLE_LOGIN_FAILED"_s);
                m_varProjects.reset();
                cboProject->clear();
            } else {
                // The details are stored before the flag is set, so a set flag comes with a full
                // set of values. Cancel and failed attempts leave both untouched.
                m_owner->m_details = {
                    txtMemberName->text(), txtPassword->text(), projectId, serverName, port, m_strExportPath};
                m_owner->bActionConfirmed = true;
                confirmed = true;
            }
        }
    } catch (...) {
    }
    m_bBusy = false;
    // The dialog closes only after the flag is cleared and outside the try block, so whatever runs
    // on closing finds the dialog idle.
    if (confirmed)
        accept();
}

void frmTrellisLogin::lblPreferences_Click()
{
    if (m_bBusy)
        return;
    // An empty folder text means that the owner was built without one, and the preferences then
    // choose their own default. Otherwise they get the owner's folder, so both work on the same
    // file.
    reportErrors(u"clsTrellisLogin:ShowPrefs"_s, [this] {
        auto prefs = m_owner->m_strExportDir.isEmpty()
            ? std::make_unique<clsTrellisPrefs>()
            : std::make_unique<clsTrellisPrefs>(m_owner->m_strExportDir);
        prefs->ShowPrefs(this);
    });
    // The preferences dialog receives only the folder, not the owner's loaded list, so the file
    // must be read again before GetConnections can return what was saved. Refilling the list
    // selects the first server.
    attempt([this] { m_owner->ReloadConnections(); });
    attempt([this] { m_varConnections = m_owner->GetConnections(); });
    trellisui::FillComboFromPairs(cboConnection, m_varConnections);
}

clsTrellisLogin::clsTrellisLogin() = default;

// The folder text has to end in "/", because the file name is appended directly: "exports/" gives
// "exports/TrellisConnections.xml".
clsTrellisLogin::clsTrellisLogin(const QString& exportDir)
    : m_strExportDir(exportDir)
    , m_objConnectXml(exportDir)
{
}

// The form lives only for this call, which is why it leaves its result in the owner and not in its
// own fields.
void clsTrellisLogin::ShowLogin(QWidget* parent)
{
    frmTrellisLogin form(*this, parent);
    form.setWindowModality(Qt::ApplicationModal);
    dialogRunner().run(form);
}

// Copies what the last confirmed login stored and overwrites every argument, even if no login was
// confirmed; bActionConfirmed tells whether one was.
void clsTrellisLogin::GetLoginDetails(QString& memberName, QString& password, QString& projectId,
    QString& serverName, quint16& port, QString& exportPath) const
{
    memberName = m_details.memberName;
    password = m_details.password;
    projectId = m_details.projectId;
    serverName = m_details.serverName;
    port = m_details.port;
    exportPath = m_details.exportPath;
}

} // namespace vexa

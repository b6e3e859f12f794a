// Setups, setup data, recipient types, the recent-recipient list, and the recipients of
// step 1 with the dialogs that edit them.
#include "session/ui/clsExport.h"

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "dialogs/clsBrowse.h"
#include "dialogs/clsMessageDlg.h"
#include "dialogs/clsNotificationDlg.h"
#include "dialogs/clsRecipientList.h"
#include "distribution/S3Recipient.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/clsXml.h"
#include "foundation/modEnvironment.h"
#include "foundation/modGlobal.h"
#include "mail/clsMAPI.h"
#include "session/RecipientTexts.h"
#include "trellis/clsCommToTrellisNet.h"
#include "wizard/frmExport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace vexa {

using modGlobal::DecodeXmlText;
using modGlobal::EncodeXmlText;

namespace {

const QString kCrLf = u"\r\n"_s;
const QString kEmptyLocation = u"<LOCATION></LOCATION>"_s;
const QString kNotDefinedType = u"Not_defined"_s;

QString recentRecipientsFile()
{
    return modEnvironment::GetEnvironmentDir(u"VEXA_EXPORT_DIR"_s) + u"Recipients.xml"_s;
}

// The not-defined entry shows the label's text and carries the icon key of the not-defined
// type, so that its picture is found wherever the type key is looked up.
NestedList notDefinedEntry()
{
    NestedList entry;
    entry.append(resText(u"LBL_NOT_DEFIEND"_s));
    entry.append(kNotDefinedType);
    entry.append(QString());
    return entry;
}

// Files written before the not-defined entry had its own key carry the label's text as
// its type.
void upgradeNotDefinedTypes(NestedList& entries)
{
    const QString label = resText(u"LBL_NOT_DEFIEND"_s);
    if (label.isEmpty())
        return;
    for (int i = 1; i <= entries.count(); ++i) {
        NestedList& entry = entries.list(i);
        if (entry.count() >= 2 && entry.text(2) == label) {
            entry.remove(2);
            entry.insert(2, kNotDefinedType);
        }
    }
}

int toTwips(int pixels, int dpi)
{
    return qRound(pixels * 1440.0 / (dpi > 0 ? dpi : 96));
}

} // namespace

QString clsExport::DefaultMessageBody()
{
    return recipientTexts::DefaultMessageBody();
}

QString clsExport::DefaultNotificationBody(const QString& link)
{
    return recipientTexts::DefaultNotificationBody(link);
}

QString clsExport::DefaultSubject()
{
    return recipientTexts::DefaultSubject();
}

QString clsExport::DefaultSize()
{
    return recipientTexts::DefaultSize();
}

clsBrowse& clsExport::objBrowse()
{
    if (!m_objBrowse)
        m_objBrowse = std::make_shared<clsBrowse>();
    return *m_objBrowse;
}

clsXml& clsExport::objAddressList()
{
    if (!m_objAddressList)
        m_objAddressList = std::make_unique<clsXml>();
    return *m_objAddressList;
}

clsXml& clsExport::recipientList()
{
    if (!m_objRecipientList)
        m_objRecipientList = std::make_unique<clsXml>();
    return *m_objRecipientList;
}

void clsExport::dialogPosition(int& top, int& left) const
{
    const frmExport& w = requireWindow();
    const QPoint button = w.cmdMessage->mapTo(&w, QPoint(0, 0));
    left = toTwips(w.x(), w.logicalDpiX()) + toTwips(button.x(), w.logicalDpiX()) + 100;
    top = toTwips(w.y(), w.logicalDpiY()) + toTwips(button.y(), w.logicalDpiY()) + 50;
}

void clsExport::appendRecipient(const QString& fragment)
{
    NestedList entry = recipientList().XmlToCollection(fragment);
    // An entry that lost its fields would only fail at delivery; refuse it here, while the
    // user can still see and mend what was entered.
    if (entry.isEmpty())
        throw VexaError(kVexaErrorNumber,
            resTextOr(u"MSG_ERR_RECIPIENT_NOT_XML"_s,
                u"The recipient could not be recorded: its description is not valid XML."_s));
    m_recipients->append(std::move(entry));
}

void clsExport::GetSetups(QComboBox& cboSetup)
{
    reportErrors(u"clsExport:GetSetups"_s, [&] {
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        const QStringList setups = main->IGetSetups();
        cboSetup.clear();
        cboSetup.addItems(setups);
        if (cboSetup.count() > 0)
            cboSetup.setCurrentIndex(0);
    });
}

void clsExport::GetSetupData(const QString& setupName)
{
    reportErrors(u"clsExport:GetSetupData"_s, [&] {
        const auto main = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
        QString name = setupName;
        m_colSetupData = main->IGetSetupData(name);
        if (m_colSetupData.isEmpty())
            showMessage(
                resText(u"MSG_NO_SERVER_RESPONCE"_s), resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Critical);
    });
}

NestedList clsExport::GetRecipientTypes()
{
    NestedList types;
    reportErrors(u"clsExport:GetRecipientTypes"_s, [&] {
        for (const QString& key : {u"USERS"_s, u"GROUPS"_s, u"SUPPLIER"_s, u"MANUFACTURERS"_s, u"CUSTOMER"_s,
                 u"SUB_CONTRACTOR"_s, u"TRELLIS"_s, kNotDefinedType})
            types.append(key);
    });
    return types;
}

NestedList clsExport::GetRecentRecips()
{
    reportErrors(u"clsExport:GetRecentRecips"_s, [&] {
        clsXml xml;
        if (xml.LoadFile(recentRecipientsFile())) {
            m_colBPData = clsXml::DecodeRecentRecipients(xml.XmlToCollection(xml.xmlText()));
            upgradeNotDefinedTypes(m_colBPData);
        } else {
            m_colBPData.append(notDefinedEntry());
        }
        if (m_colBPData.isEmpty())
            m_colBPData.append(notDefinedEntry());
    });
    return m_colBPData;
}

void clsExport::SaveRecentRecips()
{
    reportErrors(u"clsExport:SaveRecentRecips"_s,
        [&] { clsXml().SaveRecentRecipients(m_colBPData, recentRecipientsFile()); });
}

bool clsExport::IsFtpLocation()
{
    bool ftp = false;
    reportErrors(u"clsExport:IsFtpLocation"_s, [&] {
        // The location element's type attribute decides, wherever it stands among the
        // attributes the server wrote.
        clsXml markup;
        if (!markup.LoadText(objBrowse().strXmlLocatoin))
            return;
        const pugi::xml_node location = markup.objXml().document_element();
        if (QString::fromUtf8(location.name()).compare(u"location"_s, Qt::CaseInsensitive) != 0)
            return;
        for (const pugi::xml_attribute& attribute : location.attributes()) {
            if (QString::fromUtf8(attribute.name()).compare(u"type"_s, Qt::CaseInsensitive) != 0)
                continue;
            const QString type = QString::fromUtf8(attribute.value());
            ftp = type.startsWith(u"ftp"_s, Qt::CaseInsensitive)
                || type.startsWith(u"tftp"_s, Qt::CaseInsensitive)
                || type.startsWith(u"sftp"_s, Qt::CaseInsensitive);
            break;
        }
    });
    return ftp;
}

bool clsExport::IsS3Location(const QString& text)
{
    bool s3 = false;
    reportErrors(u"clsExport:IsS3Location"_s, [&] {
        const QString& markup = objBrowse().strXmlLocatoin;
        if (!s3recipient::isS3Location(markup))
            return;
        clsXml location;
        location.LoadText(markup);
        const QString url = QString::fromUtf8(location.objXml().document_element().child_value("url"));
        s3 = !url.trimmed().isEmpty() && url.trimmed() == text.trimmed();
    });
    return s3;
}

QString clsExport::GetLocation(const QString& typed)
{
    QString location;
    reportErrors(u"clsExport:GetLocation"_s, [&] {
        int top = 0;
        int left = 0;
        dialogPosition(top, left);
        clsBrowse& browse = objBrowse();
        browse.ShowDialog(top, left, window(), typed);
        location = browse.strDirPath;
    });
    return location;
}

QString clsExport::GetAddressList(const QString& current)
{
    QString addresses = current;
    reportErrors(u"clsExport:GetAddressList"_s, [&] {
        clsXml& list = objAddressList();
        // Without a usable mail profile the book leaves the list as it was; so does the
        // box, and the typed addresses stay.
        if (!sharedMapi().ShowAddressBook(list, current))
            return;
        clsXml parser;
        const NestedList entries = parser.XmlToCollection(list.strXml);
        addresses.clear();
        for (int i = 1; i <= entries.count(); ++i)
            addresses += DecodeXmlText(entries.list(i).text(3)) + u' ';
    });
    return addresses;
}

void clsExport::PrepareMessageText()
{
    strMsgMsg = DefaultMessageBody();
}

void clsExport::AddRecipient(const QString& name, const QString& location, qint16 notify,
    const QString& method, const QString& typeKey)
{
    reportErrors(u"clsExport:AddRecipient"_s, [&] {
        if (method == u"SendToEmailMethod"_s) {
            // The mail goes to the addresses that were checked and are added, also when
            // they were edited after the message was written.
            m_strMsgEmailAddress = location;
            // The message fields travel in markup form; the defaults are plain text.
            if (m_bResetTexts) {
                m_strMsgMessage = EncodeXmlText(strMsgMsg);
                m_strMsgSubject = EncodeXmlText(DefaultSubject());
                m_strMsgSize = EncodeXmlText(DefaultSize());
            }
        }
        // A notification written before the location was changed points at the location
        // that is added.
        const QString link = EncodeXmlText(location);
        if (notify != 0 && !m_strNotiLink.isEmpty() && m_strNotiLink != link) {
            m_strNotiMessage.replace(m_strNotiLink, link);
            m_strNotiLink = link;
        }

        clsXml& addressList = objAddressList();
        if (addressList.strXml.isEmpty())
            addressList.InitAddressList();
        clsBrowse& browse = objBrowse();
        if (browse.strXmlLocatoin.isEmpty())
            browse.strXmlLocatoin = kEmptyLocation;
        QString locationMarkup = browse.strXmlLocatoin;
        if (method == s3recipient::UploadToS3Method) {
            QString problem;
            locationMarkup = s3recipient::entryMarkup(locationMarkup, problem);
            if (locationMarkup.isEmpty()) {
                showMessage(resText(u"MSG_S3_LOCATION_UNUSABLE"_s).arg(problem),
                    resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Information);
                return;
            }
        }

        appendRecipient(recipientList().BuildRecipientXml(name, location, QString::number(notify), method,
            addressList.strXml, locationMarkup, typeKey, m_strNotiEmailAddress, m_strNotiSubject,
            m_strNotiLink, m_strNotiMessage, m_strMsgEmailAddress, m_strMsgSubject, m_strMsgSize,
            m_strMsgMessage));

        browse.ResetLocation();
        m_bResetTexts = true;
        addressList.strXml.clear();
        for (QString* text : {&m_strNotiEmailAddress, &m_strNotiSubject, &m_strNotiLink, &m_strNotiMessage,
                 &m_strMsgEmailAddress, &m_strMsgSubject, &m_strMsgSize, &m_strMsgMessage})
            text->clear();
    });
}

void clsExport::AddTrellisRecipient(const QString& to, const QString& cc, const QString& location,
    const QString& method, const QString& typeKey, const QString& serverName, const QString& port,
    const QString& senderName, const QString& senderPassword, const QString& projectId,
    const QString& fileUrl)
{
    reportErrors(u"clsExport:AddRecipient"_s, [&] {
        appendRecipient(recipientList().BuildTrellisRecipientXml(to, cc, location, method, typeKey,
            serverName, port, senderName, senderPassword, projectId, fileUrl));
        objBrowse().ResetLocation();
    });
}

void clsExport::RemoveRecipient(int position)
{
    reportErrors(u"clsExport:RemoveRecipient"_s, [&] {
        m_recipients->remove(position - 1);
        m_bResetTexts = true;
    });
}

void clsExport::ShowMessageDlg(const QString& address, bool fromGrid)
{
    reportErrors(u"clsExport:ShowMessageDlg"_s, [&] {
        if (!fromGrid) {
            m_strMsgEmailAddress = address;
            if (m_bResetTexts) {
                m_strMsgMessage = EncodeXmlText(strMsgMsg);
                m_strMsgSubject = EncodeXmlText(DefaultSubject());
                m_strMsgSize = EncodeXmlText(DefaultSize());
                m_bResetTexts = false;
            }
        }
        int top = 0;
        int left = 0;
        dialogPosition(top, left);
        clsMessageDlg dialog;
        dialog.ShowDialog(top, left, m_strMsgEmailAddress, m_strMsgSubject, m_strMsgSize, m_strMsgMessage,
            fromGrid, window());
    });
}

void clsExport::ShowNotificationDlg(const QString& link, int recentPosition, bool fromGrid)
{
    reportErrors(u"clsExport:ShowNotificationDlg"_s, [&] {
        strNotiMsg = DefaultNotificationBody(link);
        if (!fromGrid) {
            // The stored link and the body are in markup form; so must the new link be, or
            // a link with "&" would always look changed and put a bare "&" into the body.
            const QString escapedLink = EncodeXmlText(link);
            if (m_strNotiLink != escapedLink) {
                if (!m_strNotiLink.isEmpty())
                    m_strNotiMessage.replace(m_strNotiLink, escapedLink);
                m_strNotiLink = escapedLink;
            }
            if (m_bResetTexts) {
                if (recentPosition >= 1 && recentPosition <= m_colBPData.count())
                    m_strNotiEmailAddress = m_colBPData.list(recentPosition).text(3);
                m_strNotiMessage = strNotiMsg;
                m_strNotiSubject = EncodeXmlText(DefaultSubject());
                m_bResetTexts = false;
            }
        }
        int top = 0;
        int left = 0;
        dialogPosition(top, left);
        bool canceled = false;
        clsNotificationDlg dialog;
        dialog.ShowDialog(top, left, m_strNotiEmailAddress, m_strNotiSubject, m_strNotiLink, m_strNotiMessage,
            objAddressList(), canceled, fromGrid, window());
        if (canceled)
            requireWindow().showNotificationCanceled();
    });
}

void clsExport::ShowRecipientList(int top, int left, int position)
{
    reportErrors(u"clsExport:ShowRecipientList"_s, [&] {
        const NestedList& entry = colRecipients().list(position);
        if (!entry.isList(5))
            return;
        clsRecipientList viewer;
        viewer.ShowDialog(top, left, position, entry.list(5), window());
    });
}

void clsExport::ApplyTrellisMembers(const Table& members)
{
    reportErrors(u"clsExport:ApplyTrellisMembers"_s, [&] {
        QString to;
        QStringList cc;
        if (members) {
            for (int row = 0; row < members->rows(); ++row) {
                if (members->cell(row, 1) == u"Yes"_s)
                    to = members->cell(row, 3).trimmed();
                if (members->cell(row, 2) == u"Yes"_s)
                    cc << members->cell(row, 3).trimmed();
            }
        }
        requireWindow().showTrellisMembers(to, cc);
    });
}

Table clsExport::GetTrellisMembers()
{
    clsCommToTrellisNet trellis;
    const TrellisLogin& t = m_trellisLogin;
    const QString request = trellis.BuildMembersRequest(t.memberName, t.password, t.projectId);
    QString error;
    const QString answer
        = trellis.SendRequest(t.serverName, t.port, clsCommToTrellisNet::ServicePath, request, error);
    Table members;
    trellis.ParseMembersResponse(answer, members);
    return members;
}

QString clsExport::DeliveryMethodFor(int method, QString& location)
{
    QString methodName;
    attempt([&] {
        const QString title = resText(u"MSG_EXPORT_TITLE"_s);
        if (method == 1) {
            if (modGlobal::IsValidEmailList(location))
                methodName = u"SendToEmailMethod"_s;
        } else if (method == 0 && IsS3Location(location)) {
            methodName = s3recipient::UploadToS3Method;
        } else if (method == 0) {
            const QString lower = location.toLower();
            if (!lower.contains(u"ftp"_s) && !lower.contains(u"www"_s)) {
                if (location.startsWith(u"\\\\"_s) && !location.endsWith(u'\\'))
                    location += u'\\';
                if (location.startsWith(u"//"_s) && !location.endsWith(u'/'))
                    location += u'/';
                if (!QFileInfo(location).isDir()) {
                    showMessage(resText(u"MSG_DIR_NOT_EXISTS"_s), title, MsgIcon::Information);
                    return;
                }
                methodName = u"SaveMethod"_s;
            } else if (QFileInfo(location).isDir()) {
                // An existing folder is a folder, whatever letters its name holds.
                methodName = u"SaveMethod"_s;
            } else if (lower.startsWith(u"ftp"_s) || lower.startsWith(u"sftp"_s)) {
                if (!IsFtpLocation()) {
                    showMessage(resText(u"MSG_ENTER_FTP_LOCATION_FROM_DLG"_s), title, MsgIcon::Information);
                    return;
                }
                methodName = u"UploadToFtpMethod"_s;
            } else {
                // Neither a folder nor an FTP address: the entry goes in without a method, as
                // it always did, and the distribution passes it by.
                methodName = u""_s;
            }
        } else {
            methodName = u"PostMethod"_s;
        }
    });
    return methodName;
}

} // namespace vexa

#pragma once

#include "foundation/Types.h"

#include <QString>

#include <pugixml.hpp>

#include <memory>

namespace vexa {

// The XML helper of the program: the resource-file getters and the recipient documents
// (address lists, recipient fragments, the recent-recipients file).
//
// Recipient entry layout (XmlToCollection of BuildRecipientXml's fragment):
//   1 TO, 2 LOCATION, 3 NOTIFY, 4 METHOD, 5 address list (list of (kind, name, address)
//   or empty text), 6 MESSAGE (EMAIL_ADDRESS, SUBJECT, SIZE, SPLIT, MESSAGE),
//   7 NOTIFICATION (EMAIL_ADDRESS, SUBJECT, LINK, MESSAGE), 8 location element (for FTP:
//   URL, user, password first), 9 BP_TYPE.
// Trellis entry: 1 TO, 2 CC, 3 LOCATION, 4 METHOD, 5 BP_TYPE, 6 TRELLIS (SERVER_NAME,
//   PORT_NUM, SENDER_NAME, SENDER_PASSWORD, PROJECT_ID, FILE_URL).
// Plain-text values are escaped where they go into a fragment, and every item comes back
// from XmlToCollection in markup form: a reader that uses an item as plain text (a path,
// URL, user name, password, display name, address, request value) decodes it with
// modGlobal::DecodeXmlText first.
class clsXml {
public:
    clsXml();
    ~clsXml();

    // Resource side -------------------------------------------------------------------
    bool LoadFile(const QString& path);
    bool LoadText(const QString& text);
    // Text of the first node matching the query; raises error 91 when nothing matches.
    QString GetNodeText(const QString& query);
    QString GetLanguage();
    QString GetLabel(const QString& key);
    QString GetButton(const QString& key);
    QString GetGridText(const QString& key);
    QString GetProgressBarText(const QString& key);
    QString GetMessage(const QString& key);
    QString GetFrameText(const QString& key);
    QString GetDialogText(const QString& key);
    QString GetMenuText(const QString& key);
    QString GetCheckBoxText(const QString& key);
    QString GetFont(const QString& key);
    QString GetMiscText(const QString& key);
    QString GetTrellisText(const QString& key);

    // Recipient documents --------------------------------------------------------------
    // The address-list text being built.
    QString strXml;
    // The document that the last load or parse filled.
    pugi::xml_document& objXml();

    void InitAddressList();
    void AddAddress(const QString& kind, const QString& name, const QString& address);
    void CloseAddressList();

    QString BuildRecipientXml(const QString& to, const QString& location, const QString& notify,
        const QString& method, const QString& addressList, const QString& locationMarkup,
        const QString& bpType, const QString& notiEmailAddress, const QString& notiSubject,
        const QString& notiLink, const QString& notiMessage, const QString& msgEmailAddress,
        const QString& msgSubject, const QString& msgSize, const QString& msgMessage);
    QString BuildTrellisRecipientXml(const QString& to, const QString& cc, const QString& location,
        const QString& method, const QString& bpType, const QString& serverName, const QString& port,
        const QString& senderName, const QString& senderPassword, const QString& projectId,
        const QString& fileUrl);

    // An empty list when the text does not parse.
    NestedList XmlToCollection(const QString& text);
    // Writes at most the first four entries (plain texts, escaped once here), replacing the
    // file atomically. Raises when the file cannot be written; the old file stays whole.
    void SaveRecentRecipients(const NestedList& entries, const QString& path);
    QString GetLocationXml(const QString& text, int position);
    QString JoinAttributeValues(const QString& path);

private:
    // Text of the first element named key (blanks around it ignored) that the query selects
    // with the variable $key bound to that name.
    QString sectionText(const char* query, const QString& key);

    std::unique_ptr<pugi::xml_document> m_doc;
};

} // namespace vexa

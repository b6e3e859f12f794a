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
//   7 NOTIFICATION (EMAIL_ADDRESS, SUBJECT, LINK, MESSAGE), 8 location element (empty text
//   for "<LOCATION></LOCATION>"; for FTP: URL, user, password first), 9 BP_TYPE.
// Trellis entry: 1 TO, 2 CC, 3 LOCATION, 4 METHOD, 5 BP_TYPE, 6 TRELLIS (SERVER_NAME,
//   PORT_NUM, SENDER_NAME, SENDER_PASSWORD, PROJECT_ID, FILE_URL).
// The builders escape the values callers hand over as plain text: name, location, notify,
// method, type key, the two EMAIL_ADDRESS texts, the address book's kind, name and address,
// and every Trellis field. They insert as they are the values already in markup form: the
// subjects, sizes, links and bodies (escaped by the message and notification dialogs, so a
// caller passing a plain default text escapes it first), the address-list text and the
// location markup.
// Every item comes back from XmlToCollection in markup form (& < > as entities): a reader
// that uses an item as plain text (a path, URL, user name, password, display name, address,
// request value) decodes it with modGlobal::DecodeXmlText first.
// The recent-recipient list is the exception: in memory it holds plain texts, which
// SaveRecentRecipients escapes once and DecodeRecentRecipients decodes once when read.
class clsXml {
public:
    clsXml();
    ~clsXml();

    // Resource side -------------------------------------------------------------------
    // False, with an empty document, for a text or file that does not parse, is larger
    // than the limit for files read whole or is nested deeper than the depth limit
    // (foundation/XmlLimits.h).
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

    // Parses the text into objXml (whitespace-only text dropped, line breaks kept as they
    // are) and returns one item per child of the top-level element; an empty list when the
    // text does not parse.
    NestedList XmlToCollection(const QString& text);
    // The markup of objXml, without declaration or whitespace between elements.
    QString xmlText();

    // Writes at most the first four entries (each a list of at least three plain texts:
    // display name, type key, address), escaped once, replacing the file atomically (a
    // read-only old file included). Raises when the file cannot be written; the old file
    // then stays whole. An entry that is not a list of three texts raises error 13 or 9 and
    // nothing is written.
    void SaveRecentRecipients(const NestedList& entries, const QString& path);
    // The recent-recipient entries of XmlToCollection's result for a recent-recipients file,
    // as plain texts: three texts per RECIPIENT (missing or structured fields give the empty
    // text), each decoded once.
    static NestedList DecodeRecentRecipients(const NestedList& collection);

    // The markup of the position-th (from 1) element matching "//xml/location"; the empty
    // text when the text does not parse or has fewer such elements.
    QString GetLocationXml(const QString& text, int position);
    // For each child of objXml's root element: the first attribute's value of the first
    // node that path (element names separated by "/", matched exactly) selects below it,
    // followed by a blank. "Email Not Retrieved" when any child has no such node or
    // attribute, or there is no document.
    QString JoinAttributeValues(const QString& path);

private:
    // Text of the first element named key (blanks around it ignored) that the query selects
    // with the variable $key bound to that name.
    QString sectionText(const char* query, const QString& key);
    // Parses into objXml; a text that does not parse leaves it empty.
    bool parseText(const QString& text, unsigned int options);

    std::unique_ptr<pugi::xml_document> m_doc;
};

} // namespace vexa

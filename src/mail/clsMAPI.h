#pragma once

#include "foundation/Types.h"
#include "mail/MailResult.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vexa {

class clsXml;

namespace mail {
class AddressBook;
class MailSession;
struct MailAttachment;
} // namespace mail

// A recipient of the mail session: display name, type (1 To, 2 Cc, 3 Bcc) and address with
// the "SMTP:" prefix; the address is empty while the recipient is not resolved.
struct MapiRecipient {
    QString Name;
    int Type = 1;
    QString Address;

    bool operator==(const MapiRecipient&) const = default;
};

// The question behind ShowAddressBook: the user picks the recipients from the book, the
// offered ones first. The wizard installs "Select Names"; without one (no display) the
// offered recipients stay as they are.
class IAddressBookDialog {
public:
    virtual ~IAddressBookDialog() = default;
    // The chosen recipients, or nothing when the user cancelled.
    virtual std::optional<std::vector<MapiRecipient>> choose(
        const mail::AddressBook& book, const std::vector<MapiRecipient>& offered)
        = 0;
};
void setAddressBookDialog(std::unique_ptr<IAddressBookDialog> dialog);

// The program's mail session: the address book ("Select Names") and the package and
// notification mails of the distribution, on the user's mail profile. One object is
// shared by the process (processState().sharedMapi, see sharedMapi()); releasing it logs
// the session off.
//
// Recipient records are recipient entries (XmlToCollection of a recipient fragment):
// 1 TO, 5 the address list (a list of (kind, name, address) entries, or a text when it
// has none), 6 MESSAGE (1 EMAIL_ADDRESS, 2 SUBJECT, 5 MESSAGE), 7 NOTIFICATION
// (1 EMAIL_ADDRESS, 2 SUBJECT, 4 MESSAGE). Their items are in markup form and are decoded
// here before use.
class clsMAPI {
public:
    clsMAPI();
    ~clsMAPI();
    clsMAPI(const clsMAPI&) = delete;
    clsMAPI& operator=(const clsMAPI&) = delete;

    // Offers the address list's recipients and the typed addresses in "Select Names" and
    // replaces the list's strXml by the chosen recipients ("To ", "Cc ", "Bcc "). True
    // when a recipient collection came back (also when the dialog was cancelled: the
    // offered recipients then stay); false when the session could not log on, and the
    // list is then left as it was.
    bool ShowAddressBook(clsXml& addressList, const QString& typed);

    // The notification mail of a record (group 7), and the package mail (group 6) with the
    // archive attached as package name + ".zip". Accepted only when the SMTP server took
    // the mail; otherwise the reason says why (log-on failed, no recipient, a recipient
    // that does not resolve, the server refused, the connection failed).
    MailResult SendNotification(const NestedList& record, const QString& packageName);
    MailResult SendPackageMail(const NestedList& record, const QString& zipPath, const QString& packageName);
    // The package mail's addresses and subject (group 6) with the given plain body in place
    // of the record's and nothing attached: the mail that carries a download link.
    MailResult SendLinkMail(const NestedList& record, const QString& packageName, const QString& body);
    // The package mail of a record tried at the server without sending it (see
    // mail::checkSmtp): log-on, addresses, the server's SIZE against an archive of
    // archiveBytes (-1 when not known).
    MailResult CheckPackageMail(const NestedList& record, qint64 archiveBytes, int timeoutSeconds);

    // Logs on once: with the default profile, then with DefaultMailProfile by name. When
    // both fail and DefaultMailProfile is empty, shows MSG_EMAIL_NOT_DEFINED.
    void LogonSession();
    bool loggedOn() const { return m_bLoggedOn; }

    // True when the trimmed address (element 3, decoded) of an entry equals the address
    // without one trailing blank, trimmed; case-sensitive.
    static bool IsInAddressList(const NestedList& entries, const QString& address);
    // How the recipient of a record is named in a greeting or a message: its TO, or when it
    // has none the addresses it was typed as (the address list's, else the typed ones of
    // the group: 6 MESSAGE, 7 NOTIFICATION), separated by ", ".
    static QString RecipientName(const NestedList& record, int group);
    // The blank-separated entries of the text, as typed (an entry may start with a blank
    // when blanks are doubled); a single blank is no entry.
    static QStringList SplitAddresses(const QString& text);

private:
    struct CheckOnly {
        qint64 archiveBytes;
        int timeoutSeconds;
    };
    MailResult sendRecord(const NestedList& record, int group, int subjectItem, int messageItem,
        const QString& packageName, const std::optional<mail::MailAttachment>& attachment,
        const std::optional<QString>& plainBody = std::nullopt, const CheckOnly* check = nullptr);
    mail::MailSession& session();

    std::unique_ptr<mail::MailSession> m_objSession;
    bool m_bLoggedOn = false;
};

// The process-wide mail session, created when there is none.
clsMAPI& sharedMapi();

} // namespace vexa

/*
 * Turns nested lists of addresses and texts into mails for a mail session, and lets the user
 * choose recipients in an address book dialog. The send and check methods differ in the items they
 * read and in what they pass along; sendRecord does the work for them all. It logs on, collects
 * and resolves the recipients, and then either has the mail checked or fills in the texts and
 * sends it. The session is created on demand and kept, so later calls find it logged on. Sending
 * and choosing report a failure in their return value.
 */
#include "mail/clsMAPI.h"

#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "mail/MailSession.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

namespace vexa {

using namespace Qt::StringLiterals;
using modGlobal::DecodeXmlText;

namespace {

// Holds the dialog given to setAddressBookDialog and is null until then. The reference returned
// lets that function replace it.
std::unique_ptr<IAddressBookDialog>& addressBookDialog()
{
    static std::unique_ptr<IAddressBookDialog> dialog;
    return dialog;
}

class BusyCursor {
public:
    // The cast comes first: without an application object it gives null, and instance()->thread()
    // is not reached. Cursors belong to the GUI thread, so on another thread the object does
    // nothing.
    BusyCursor()
        : m_active(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
            && QThread::currentThread() == QCoreApplication::instance()->thread())
    {
        if (m_active)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (m_active)
            QGuiApplication::restoreOverrideCursor();
    }
    // A copy would restore the cursor a second time.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool m_active;
};

// "To" and "Cc" (blanks around them ignored); anything else is Bcc.
int recipientType(const QString& kind)
{
    const QString k = kind.trimmed();
    return k == u"To"_s ? 1 : k == u"Cc"_s ? 2 : 3;
}

// recipientType trims the blank at the end, so a kind written here reads back as the same number.
QString kindText(int type)
{
    return type == 1 ? u"To "_s : type == 2 ? u"Cc "_s : u"Bcc "_s;
}

// Every occurrence, case-sensitive; an empty placeholder (resources not loaded) replaces
// nothing.
void replacePlaceholder(QString& text, const QString& key, const QString& value)
{
    const QString placeholder = resText(key);
    if (!placeholder.isEmpty())
        text.replace(placeholder, value);
}

QString unresolvable(const QString& text, mail::ResolveStatus status)
{
    return status == mail::ResolveStatus::Ambiguous
        ? resTextOr(u"MSG_MAIL_NAME_AMBIGUOUS"_s,
            u"\"%1\" is the name of more than one address in the address book"_s)
              .arg(text)
        : resTextOr(
            u"MSG_MAIL_NAME_UNKNOWN"_s, u"\"%1\" is neither in the address book nor a valid e-mail address"_s)
              .arg(text);
}

} // namespace

clsMAPI::clsMAPI() = default;

clsMAPI::~clsMAPI()
{
    attempt([&] {
        if (m_objSession)
            m_objSession->Logoff();
    });
    m_bLoggedOn = false;
}

mail::MailSession& clsMAPI::session()
{
    if (!m_objSession)
        m_objSession = std::make_unique<mail::MailSession>();
    return *m_objSession;
}

// Tries to log on without a profile name first, then with the one named in processState. Nothing
// is returned, so callers have to look at m_bLoggedOn. A failure is not remembered, and the next
// call tries again. The message appears when no profile is named.
void clsMAPI::LogonSession()
{
    BusyCursor busy;
    if (m_bLoggedOn)
        return;
    if (session().Logon() == mail::LogonStatus::LoggedOn) {
        m_bLoggedOn = true;
        return;
    }
    const QString named = processState().defaultMailProfile;
    if (!named.isEmpty()) {
        m_bLoggedOn = session().Logon(named) == mail::LogonStatus::LoggedOn;
        return;
    }
    showMessage(resText(u"MSG_EMAIL_NOT_DEFINED"_s), resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Information);
}

// Splits at blanks; the blank added to the end closes the last entry. The search begins one past
// start, so an entry has at least one character and may begin with a blank: "a", two blanks and
// "b" give "a" and " b". Callers trim where that matters.
QStringList clsMAPI::SplitAddresses(const QString& text)
{
    QStringList out;
    const QString t = text + u' ';
    if (modGlobal::TrimBlanks(t).isEmpty())
        return out;
    qsizetype start = 0;
    while (true) {
        const qsizetype blank = t.indexOf(u' ', start + 1);
        if (blank < 0)
            break;
        const QString entry = t.mid(start, blank - start);
        if (entry != u" "_s)
            out << entry;
        start = blank + 1;
    }
    return out;
}

// Finds the name for the greeting in three steps: item 1 of the record, the picked entries in item
// 5, then the addresses typed in the group. The first step that yields something wins, and several
// addresses are joined with commas. Items count from 1. The result is empty when no step finds
// anything.
QString clsMAPI::RecipientName(const NestedList& record, int group)
{
    const QString to = record.count() >= 1 && !record.isList(1)
        ? modGlobal::TrimBlanks(DecodeXmlText(record.text(1)))
        : QString();
    if (!to.isEmpty())
        return to;
    QStringList addresses;
    if (record.count() >= 5 && record.isList(5)) {
        const NestedList& entries = record.list(5);
        for (int i = 1; i <= entries.count(); ++i) {
            if (!entries.isList(i) || entries.list(i).count() < 3 || entries.list(i).isList(3))
                continue;
            const NestedList& e = entries.list(i);
            QString shown = modGlobal::TrimBlanks(DecodeXmlText(e.text(3)));
            if (shown.isEmpty() && !e.isList(2))
                shown = modGlobal::TrimBlanks(DecodeXmlText(e.text(2)));
            if (!shown.isEmpty())
                addresses << shown;
        }
    }
    if (addresses.isEmpty() && record.count() >= group && record.isList(group)
        && record.list(group).count() >= 1 && !record.list(group).isList(1)) {
        for (const QString& a : SplitAddresses(DecodeXmlText(record.list(group).text(1))))
            if (!modGlobal::TrimBlanks(a).isEmpty())
                addresses << modGlobal::TrimBlanks(a);
    }
    return addresses.join(u", "_s);
}

// Compares the trimmed address with item 3 of each entry; upper and lower case count as different.
// Entries that are too short or of another shape are passed over.
bool clsMAPI::IsInAddressList(const NestedList& entries, const QString& address)
{
    QString wanted = address;
    if (wanted.endsWith(u' '))
        wanted.chop(1);
    wanted = modGlobal::TrimBlanks(wanted);
    for (int i = 1; i <= entries.count(); ++i) {
        if (!entries.isList(i) || entries.list(i).count() < 3 || entries.list(i).isList(3))
            continue;
        if (modGlobal::TrimBlanks(DecodeXmlText(entries.list(i).text(3))) == wanted)
            return true;
    }
    return false;
}

// Offers the recipients picked so far together with the typed ones, and writes the choice back to
// addressList. strXml is replaced in one step at the end, so a missing session or an exception
// leaves the old list in place and returns false.
bool clsMAPI::ShowAddressBook(clsXml& addressList, const QString& typed)
{
    try {
        LogonSession();
        // Without a session there is nothing to choose from; what the user picked before
        // stays in the list.
        if (!m_bLoggedOn)
            return false;
        const mail::AddressBook book = session().addressBook();

        std::vector<MapiRecipient> offered;
        const NestedList entries = addressList.XmlToCollection(addressList.strXml);
        for (int i = 1; i <= entries.count(); ++i) {
            if (!entries.isList(i) || entries.list(i).count() < 3)
                continue;
            const NestedList& e = entries.list(i);
            offered.push_back({DecodeXmlText(e.text(2)), recipientType(DecodeXmlText(e.text(1))),
                u"SMTP:"_s + DecodeXmlText(e.text(3))});
        }
        for (const QString& a : SplitAddresses(typed)) {
            if (!IsInAddressList(entries, a))
                offered.push_back({a, 1, QString()});
        }
        // Typed entries come without an address and are looked up here; picked ones already start
        // with "SMTP:". What the book cannot resolve stays as typed.
        for (MapiRecipient& r : offered) {
            if (!r.Address.isEmpty())
                continue;
            const mail::Resolution res = book.resolve(r.Name);
            if (res.status == mail::ResolveStatus::Resolved)
                r = {res.mailbox.name, r.Type, u"SMTP:"_s + res.mailbox.address};
        }

        // Stays in force when no dialog is set or the dialog returns nothing; the offered entries
        // are then written back.
        std::vector<MapiRecipient> chosen = offered;
        if (addressBookDialog()) {
            if (auto picked = addressBookDialog()->choose(book, offered))
                chosen = std::move(*picked);
        }

        clsXml result;
        for (const MapiRecipient& r : chosen) {
            // An entry still unresolved (the dialog was cancelled) keeps what was typed, so
            // the user finds it again instead of losing it.
            const QString address = r.Address.startsWith(u"SMTP:"_s) ? r.Address.mid(5) : r.Name;
            result.AddAddress(kindText(r.Type), r.Name, address);
        }
        result.CloseAddressList();
        addressList.strXml = result.strXml;
        return true;
    } catch (...) {
        return false;
    }
}

MailResult clsMAPI::SendNotification(const NestedList& record, const QString& packageName)
{
    return sendRecord(record, 7, 2, 4, packageName, std::nullopt);
}

MailResult clsMAPI::SendPackageMail(
    const NestedList& record, const QString& zipPath, const QString& packageName)
{
    return sendRecord(record, 6, 2, 5, packageName, mail::MailAttachment{zipPath, packageName + u".zip"_s});
}

// The body comes ready-made and is not decoded, but its placeholders are still filled in.
MailResult clsMAPI::SendLinkMail(const NestedList& record, const QString& packageName, const QString& body)
{
    return sendRecord(record, 6, 2, 5, packageName, std::nullopt, body);
}

// Needs neither package name nor texts, since sendRecord returns the outcome of the check before
// it builds subject and body.
MailResult clsMAPI::CheckPackageMail(const NestedList& record, qint64 archiveBytes, int timeoutSeconds)
{
    const CheckOnly check{archiveBytes, timeoutSeconds};
    return sendRecord(record, 6, 2, 5, QString(), std::nullopt, std::nullopt, &check);
}

// group is the item of record that holds the texts: its item 1 has the typed addresses, and
// subjectItem and messageItem count within it too. With check set, nothing is sent. Exceptions end
// here and become a result that is not accepted.
MailResult clsMAPI::sendRecord(const NestedList& record, int group, int subjectItem, int messageItem,
    const QString& packageName, const std::optional<mail::MailAttachment>& attachment,
    const std::optional<QString>& plainBody, const CheckOnly* check)
{
    try {
        LogonSession();
        if (!m_bLoggedOn) {
            const QString why = m_objSession ? m_objSession->logonProblem() : QString();
            return {false,
                resTextOr(u"MSG_MAIL_PROFILE_UNUSABLE"_s,
                    u"The mail was not sent because no mail profile could be used: %1."_s)
                    .arg(why)};
        }
        const mail::AddressBook book = session().addressBook();
        const NestedList& texts = record.list(group);

        mail::MailMessage message;
        QStringList unresolved;
        const auto add = [&](int type, const mail::MailAddress& mailbox) {
            auto& list = type == 1 ? message.to : type == 2 ? message.cc : message.bcc;
            list.push_back(mailbox);
        };

        const bool hasList = record.isList(5);
        if (hasList) {
            const NestedList& entries = record.list(5);
            for (int i = 1; i <= entries.count(); ++i) {
                if (!entries.isList(i) || entries.list(i).count() < 3)
                    continue;
                const NestedList& e = entries.list(i);
                const QString name = modGlobal::TrimBlanks(DecodeXmlText(e.text(2)));
                const QString address = modGlobal::TrimBlanks(DecodeXmlText(e.text(3)));
                const int type = recipientType(DecodeXmlText(e.text(1)));
                // The address the user picked wins over a name that the book may give
                // another address for (one contact, several addresses).
                if (mail::isWellFormedAddress(address)) {
                    add(type, {name, address});
                    continue;
                }
                const mail::Resolution r = book.resolve(name);
                if (r.status == mail::ResolveStatus::Resolved)
                    add(type, r.mailbox);
                else
                    unresolved << unresolvable(name.isEmpty() ? address : name, r.status);
            }
        }
        // Typed addresses carry no kind and go to To. One that is also in the picked list is
        // skipped, so it keeps the kind chosen there and is not added twice.
        for (const QString& a : SplitAddresses(DecodeXmlText(texts.text(1)))) {
            if (hasList && IsInAddressList(record.list(5), a))
                continue;
            const mail::Resolution r = book.resolve(a);
            if (r.status == mail::ResolveStatus::Resolved)
                add(1, r.mailbox);
            else
                unresolved << unresolvable(modGlobal::TrimBlanks(a), r.status);
        }

        if (message.to.empty() && message.cc.empty() && message.bcc.empty() && unresolved.isEmpty())
            return {false,
                resTextOr(
                    u"MSG_MAIL_NOT_SENT_NO_RECIPIENT"_s, u"The mail was not sent: it has no recipient."_s)};
        // One name that cannot be resolved stops the whole mail. The text lists all such names, so
        // the user can correct them in one go.
        if (!unresolved.isEmpty())
            return {false,
                resTextOr(u"MSG_MAIL_NOT_SENT_BECAUSE"_s, u"The mail was not sent: %1."_s)
                    .arg(unresolved.join(u"; "_s))};
        if (check)
            return session().check(std::move(message), check->archiveBytes, check->timeoutSeconds);

        // Decoded first, so that a name put in by a placeholder is not decoded a second time.
        QString body = plainBody ? *plainBody : DecodeXmlText(texts.text(messageItem));
        // A recipient typed as a bare address is greeted by that address.
        replacePlaceholder(body, u"DLG_BP_NAME"_s, RecipientName(record, group));
        replacePlaceholder(body, u"DLG_USER_NAME"_s, session().userName());
        QString subject = DecodeXmlText(texts.text(subjectItem));
        replacePlaceholder(subject, u"DLG_PACKAGE_NAME"_s, packageName);

        message.subject = subject;
        message.body = body;
        message.attachment = attachment;
        return session().send(std::move(message));
    } catch (const VexaError& e) {
        return {false, resTextOr(u"MSG_MAIL_NOT_SENT"_s, u"The mail was not sent: %1"_s).arg(e.description)};
    } catch (...) {
        return {false,
            resTextOr(u"MSG_MAIL_NOT_SENT"_s, u"The mail was not sent: %1"_s)
                .arg(toVexaError(std::current_exception()).description)};
    }
}

// Takes ownership and destroys the dialog set before; null goes back to having none.
void setAddressBookDialog(std::unique_ptr<IAddressBookDialog> dialog)
{
    addressBookDialog() = std::move(dialog);
}

// Creates the object on first use and keeps it in processState, so callers share one session and
// its log-on.
clsMAPI& sharedMapi()
{
    std::shared_ptr<clsMAPI>& shared = processState().sharedMapi;
    if (!shared)
        shared = std::make_shared<clsMAPI>();
    return *shared;
}

} // namespace vexa

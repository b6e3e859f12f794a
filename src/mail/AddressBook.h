#pragma once

#include "mail/MailAddress.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vexa::mail {

enum class ResolveStatus { Resolved, Ambiguous, Unknown };

struct Resolution {
    ResolveStatus status = ResolveStatus::Unknown;
    MailAddress mailbox;
};

// The contacts of a profile: one entry (display name, address) per e-mail address of
// every card of a vCard file, in the file's order.
class AddressBook {
public:
    AddressBook() = default;
    explicit AddressBook(std::vector<MailAddress> entries);

    // vCard 2.1, 3.0 and 4.0: folded lines, FN, N, EMAIL (several per card), backslash
    // escapes, quoted-printable values with their CHARSET. Cards without an address give
    // no entry.
    static AddressBook fromVCard(const QByteArray& data);
    // A missing or unreadable file is an empty address book.
    static AddressBook load(const QString& path);

    const std::vector<MailAddress>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }

    // The entries whose name or address contains the text, ignoring case; all for a blank
    // text.
    std::vector<MailAddress> search(const QString& text) const;

    // What a typed or offered recipient stands for: an address of the book (ignoring case),
    // a display name of the book naming exactly one address (several give Ambiguous),
    // "Name <address>", or a well-formed address that is not in the book.
    Resolution resolve(const QString& text) const;

private:
    std::vector<MailAddress> m_entries;
};

} // namespace vexa::mail

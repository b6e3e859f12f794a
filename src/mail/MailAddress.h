#pragma once

#include <QString>

namespace vexa::mail {

// A mailbox: display name and address (the name may be empty).
struct MailAddress {
    QString name;
    QString address;

    bool operator==(const MailAddress&) const = default;
};

// True for a plain addr-spec the program can hand to an SMTP server: ASCII, one "@", a
// dot-atom local part and a domain of at least two labels. Display names, quoted local
// parts and address literals are refused, and so is anything holding blanks, line breaks
// or the characters that separate addresses in a header.
bool isWellFormedAddress(const QString& address);

// "Name <address>" in the address-book notation; the address alone when the name is empty
// or the same as the address.
QString displayText(const MailAddress& mailbox);

// Parses "Name <address>" (also "<address>"); nullopt-like result with an empty address
// when the text does not have that form or its address is not well formed.
MailAddress parseDisplayText(const QString& text);

} // namespace vexa::mail

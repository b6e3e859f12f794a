#pragma once

#include <QString>
#include <QStringList>

namespace vexa {

// Whether the SMTP server accepted a mail after DATA and, when it did not, why (a sentence
// the user can read: log-on failed, no recipient resolved, server refused, connection
// failed). A mail the server took for some addresses and refused for others is accepted,
// with refused naming each refused address and the server's reply ("a@b (550 ...)") and
// reason a sentence saying so.
struct MailResult {
    MailResult() = default;
    MailResult(bool accepted_, QString reason_, QStringList refused_ = {}, QStringList refusedAddresses_ = {})
        : accepted(accepted_)
        , reason(std::move(reason_))
        , refused(std::move(refused_))
        , refusedAddresses(std::move(refusedAddresses_))
    {
    }

    bool accepted = false;
    QString reason;
    QStringList refused;
    // The bare refused addresses, for messages that name whom a mail missed.
    QStringList refusedAddresses;
};

} // namespace vexa

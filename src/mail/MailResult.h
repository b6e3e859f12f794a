#pragma once

#include <QString>

namespace vexa {

// Whether the SMTP server accepted a mail and, when it did not, why (a sentence the user
// can read: log-on failed, no recipient resolved, server refused, connection failed).
struct MailResult {
    bool accepted = false;
    QString reason;
};

} // namespace vexa

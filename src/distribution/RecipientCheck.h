#pragma once

#include "foundation/Types.h"

#include <QString>

#include <functional>
#include <vector>

namespace vexa {

// A recipient that would not be served, and why.
struct RecipientProblem {
    int position = 0; // in the recipients' list, from 1
    QString name; // as messages name the recipient
    QString kind; // "folder", "ftp", "sftp", "mail", "trellis"
    QString reason;
};

struct RecipientCheckOptions {
    // The archive's expected size; -1 when it is not known, and then neither the free space
    // nor a mail server's SIZE nor the recipient's own size limit is looked at.
    qint64 estimatedArchiveBytes = -1;
    // How long each recipient may take; one that has not answered by then fails.
    int timeoutSeconds = 10;
    // Called about every 50 ms while the recipients are tried, on the calling thread.
    std::function<void()> keepAlive;
};

// Tries every recipient without sending the package, all at once: a folder must exist, be
// writable and have room for the archive; an FTP or SFTP server must take the log-in (and,
// for SFTP, show a known host key) and open the target folder; a mail server must greet,
// take the mail's size, the sender and every address, and the archive must be within the
// recipient's size limit; a Trellis server must take the sender's log-in. Nothing is left
// behind. The problems come in the recipients' order; none when every one would be served.
// Entries of a kind that is not tried are not reported.
std::vector<RecipientProblem> checkRecipients(
    const NestedList& recipients, const RecipientCheckOptions& options = {});

} // namespace vexa

/*
 * Holds the one set of transfer limits the process shares and words the stall message from
 * whichever limits it is given.
 */
#include "components/transfer/TransferLimits.h"

#include "foundation/ProcessState.h"

namespace vexa::transfer {

using namespace Qt::StringLiterals;

Limits& limits()
{
    static Limits current;
    return current;
}

QString stallPhrase(const Limits& limits)
{
    // Whole multiples of 1024 are shown in KiB: 2048 gives "2 KiB", 1536 gives "1536 bytes".
    const QString rate = limits.lowSpeedBytes % 1024 == 0
        ? u"%1 KiB"_s.arg(limits.lowSpeedBytes / 1024)
        : resTextOr(u"MSG_TRANSFER_BYTES"_s, u"%1 bytes"_s).arg(limits.lowSpeedBytes);
    return resTextOr(u"MSG_TRANSFER_STALL"_s, u"moved fewer than %1 a second for %2 seconds"_s)
        .arg(rate)
        .arg(limits.lowSpeedSeconds);
}

} // namespace vexa::transfer

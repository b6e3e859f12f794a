/*
 * Holds the process-wide transfer limits and words the stall message from whatever limits it is
 * given. limits() returns a reference to one shared object, so a change made through it is seen by
 * later readers.
 */
#include "components/transfer/TransferLimits.h"

#include <QCoreApplication>

namespace vexa::transfer {

using namespace Qt::StringLiterals;

Limits& limits()
{
    static Limits current;
    return current;
}

QString stallPhrase(const Limits& limits)
{
    // Whole multiples of 1024 read as KiB: 1024 gives "1 KiB", while 1500 gives "1500 bytes".
    const QString rate = limits.lowSpeedBytes % 1024 == 0 ? u"%1 KiB"_s.arg(limits.lowSpeedBytes / 1024)
                                                          : u"%1 bytes"_s.arg(limits.lowSpeedBytes);
    return QCoreApplication::translate("vexa::transfer", "moved fewer than %1 a second for %2 seconds")
        .arg(rate)
        .arg(limits.lowSpeedSeconds);
}

} // namespace vexa::transfer

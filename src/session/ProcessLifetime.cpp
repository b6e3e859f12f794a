/*
 * Counts holds and runs the handler whenever a release or check finds none.
 */
#include "session/ProcessLifetime.h"

namespace vexa {

ProcessLifetime& ProcessLifetime::instance()
{
    static ProcessLifetime lifetime;
    return lifetime;
}

void ProcessLifetime::acquire()
{
    ++m_holds;
}

void ProcessLifetime::release()
{
    // A surplus release leaves the count at zero.
    if (m_holds > 0)
        --m_holds;
    quitIfUnused();
}

void ProcessLifetime::quitIfUnused()
{
    if (m_holds == 0 && m_unused)
        m_unused();
}

} // namespace vexa

/*
 * Keeps one failure count per name and one per address behind a single mutex, and turns each into
 * a time before which no try is allowed. The caller asks waitSeconds() before checking a password
 * and reports the outcome with failed() or succeeded(). Lapsed counts are dropped only when
 * waitSeconds() runs.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace vexa::server {

void LoginThrottle::setPolicy(const Policy& policy)
{
    std::lock_guard lock(m_mutex);
    m_policy = policy;
}

int LoginThrottle::waitSeconds(const std::string& name, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    forgetOld(now);
    Clock::time_point until = now;
    for (const auto* table : {&m_names, &m_addresses}) {
        const auto it = table->find(table == &m_names ? name : address);
        if (it != table->end())
            until = std::max(until, it->second.until);
    }
    if (until <= now)
        return 0;
    // Rounded up, since 0 means free to try: 200 ms left count as 1 second.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(until - now).count());
}

void LoginThrottle::count(Count& c, Clock::time_point now)
{
    ++c.failures;
    c.last = now;
    // With the default policy the fifth failure gives over = 0 and a wait of 30 seconds, the sixth
    // 60, the ninth 480; the tenth would reach 960 and is held at 900.
    const int over = c.failures - m_policy.freeFailures;
    if (over < 0)
        return;
    auto wait = m_policy.firstWait;
    for (int i = 0; i < over && wait < m_policy.longestWait; ++i)
        wait *= 2;
    c.until = now + std::min(wait, m_policy.longestWait);
}

void LoginThrottle::failed(const std::string& name, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    count(m_names[name], now);
    count(m_addresses[address], now);
}

void LoginThrottle::succeeded(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_names.erase(name);
}

// Counts lapse once their wait is over and the longest wait has passed since the last
// failure, so the tables stay small.
void LoginThrottle::forgetOld(Clock::time_point now)
{
    for (auto* table : {&m_names, &m_addresses})
        std::erase_if(*table, [&](const auto& entry) {
            return entry.second.until <= now && now - entry.second.last > m_policy.longestWait;
        });
}

} // namespace vexa::server

#pragma once

// Back-off for password log-ins: after a few failures in a row, a member name, and apart
// from it a client address, must wait before the next try; while it waits, a try is
// refused without checking (or hashing) the password. The wait doubles with each further
// failure up to a ceiling; a success clears the name's count, and an address's count
// lapses a while after its last failure.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace vexa::server {

class LoginThrottle {
public:
    struct Policy {
        int freeFailures = 5;
        std::chrono::seconds firstWait{30};
        std::chrono::seconds longestWait{900};
    };

    void setPolicy(const Policy& policy);

    // Whole seconds the name or the address must still wait; 0 when it may try.
    int waitSeconds(const std::string& name, const std::string& address);
    void failed(const std::string& name, const std::string& address);
    void succeeded(const std::string& name);

private:
    using Clock = std::chrono::steady_clock;
    struct Count {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point until;
    };
    void count(Count& c, Clock::time_point now);
    void forgetOld(Clock::time_point now);

    std::mutex m_mutex;
    Policy m_policy;
    std::map<std::string, Count> m_names;
    std::map<std::string, Count> m_addresses;
};

} // namespace vexa::server

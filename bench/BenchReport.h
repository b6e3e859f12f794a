// What every benchmark prints beside its figures: the machine's cores and load, and the
// median and range of the ratios of alternated pairs.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace bench {

// The cores this process may run on, and all the machine has.
inline std::string cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return std::to_string(usable) + " of " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// The 1-minute load average, as /proc/loadavg gives it; -1 when unreadable.
inline double load()
{
    double one = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = -1;
        std::fclose(f);
    }
    return one;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Ours over theirs for each pair, whose order alternated: the median says what is typical,
// min and max how far the shared machine let the pairs stray.
struct Ratios {
    std::vector<double> ratios;
    std::vector<double> loads;

    void add(double ours, double theirs, double loadSeen)
    {
        ratios.push_back(theirs > 0 ? ours / theirs : 0);
        loads.push_back(loadSeen);
    }
    double med() const { return median(ratios); }
    double min() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
    double max() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }
    std::string summary() const
    {
        char text[256];
        std::snprintf(text, sizeof text, "median %.3f, min %.3f, max %.3f over %zu pairs (load %.1f to %.1f)",
            med(), min(), max(), ratios.size(),
            loads.empty() ? 0.0 : *std::min_element(loads.begin(), loads.end()),
            loads.empty() ? 0.0 : *std::max_element(loads.begin(), loads.end()));
        return text;
    }
};

} // namespace bench

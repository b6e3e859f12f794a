#pragma once

// How many CPUs this process may really use: the CPUs its affinity mask allows
// (taskset, cpusets), further bounded by a cgroup v2 CPU quota (cpu.max) where one is
// set. std::thread::hardware_concurrency() counts the machine's CPUs, which starts
// 15 workers under `taskset -c 0` and a host's worth in a container with a quota.

#include <QString>

namespace vexa {

// At least 1.
int usableCpus();

// The parts, for tests: the affinity count (0 when unknown), and the quota of a cpu.max
// text ("max 100000" or "200000 100000") rounded up to whole CPUs (0 when unlimited or
// unreadable).
int affinityCpus();
int cpuMaxQuota(const QString& cpuMaxText);

} // namespace vexa

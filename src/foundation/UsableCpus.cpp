/*
 * Works out a CPU count by taking the size of the affinity mask and lowering it to the tightest
 * cgroup v2 quota. In both parts 0 means no answer: usableCpus then falls back to the hardware
 * count for the first and applies no bound for the second. Nothing is cached, so each call asks
 * the kernel again.
 */
#include "foundation/UsableCpus.h"

#include <QFile>
#include <QStringList>

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vexa {

int affinityCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 is the calling thread. The call fails when the kernel's mask does not fit in
    // cpu_set_t.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

int cpuMaxQuota(const QString& cpuMaxText)
{
    const QStringList parts = cpuMaxText.simplified().split(u' ');
    if (parts.size() != 2 || parts[0] == u"max")
        return 0;
    bool quotaOk = false;
    bool periodOk = false;
    const qint64 quota = parts[0].toLongLong(&quotaOk);
    const qint64 period = parts[1].toLongLong(&periodOk);
    if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
        return 0;
    // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2, and 50000 over 100000 gives 1.
    return static_cast<int>(std::max<qint64>(1, (quota + period - 1) / period));
}

namespace {

// The quota of the cgroup this process is in, and of each parent up to the root: the
// tightest one bounds it.
int cgroupQuota()
{
    QFile self(QStringLiteral("/proc/self/cgroup"));
    if (!self.open(QIODevice::ReadOnly))
        return 0;
    QString path;
    for (const QByteArray& line : self.readAll().split('\n')) {
        if (line.startsWith("0::")) {
            path = QString::fromUtf8(line.mid(3));
            break;
        }
    }
    if (path.isEmpty())
        return 0;
    int tightest = 0;
    while (true) {
        QFile cpuMax(QStringLiteral("/sys/fs/cgroup") + (path == u"/" ? QString() : path)
            + QStringLiteral("/cpu.max"));
        if (cpuMax.open(QIODevice::ReadOnly)) {
            const int quota = cpuMaxQuota(QString::fromUtf8(cpuMax.read(128)));
            if (quota > 0 && (tightest == 0 || quota < tightest))
                tightest = quota;
        }
        if (path == u"/" || path.isEmpty())
            break;
        const qsizetype slash = path.lastIndexOf(u'/');
        // From /a/b the walk goes to /a and then to /, whose own pass ends the loop.
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return tightest;
}

} // namespace

int usableCpus()
{
    int cpus = affinityCpus();
    if (cpus <= 0)
        cpus = static_cast<int>(std::thread::hardware_concurrency());
    const int quota = cgroupQuota();
    if (quota > 0)
        cpus = std::min(cpus, quota);
    return std::max(1, cpus);
}

} // namespace vexa

/*
 * Checks how many CPUs the program may use, from a quota text and from the thread's affinity mask.
 */
#include "foundation/UsableCpus.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

using namespace vexa;

namespace {

struct QuotaCase {
    const char* name;
    const char* text;
    int cpus;
};

class CpuMaxTest : public ::testing::TestWithParam<QuotaCase> { };

TEST_P(CpuMaxTest, QuotaIsRoundedUpToWholeCpus)
{
    EXPECT_EQ(cpuMaxQuota(QString::fromLatin1(GetParam().text)), GetParam().cpus);
}

// The text is quota and period: 150001 / 100000 is just over 1.5 and gives 2. 0 means no usable
// limit.
INSTANTIATE_TEST_SUITE_P(Texts, CpuMaxTest,
    ::testing::Values(QuotaCase{"Unlimited", "max 100000\n", 0}, QuotaCase{"TwoCpus", "200000 100000\n", 2},
        QuotaCase{"HalfCpuIsOne", "50000 100000", 1}, QuotaCase{"OneAndABitIsTwo", "150001 100000", 2},
        QuotaCase{"Garbage", "lots", 0}, QuotaCase{"ZeroPeriod", "100000 0", 0}, QuotaCase{"Empty", "", 0}),
    [](const ::testing::TestParamInfo<QuotaCase>& row) { return std::string(row.param.name); });

TEST(UsableCpusTest, AThreadPinnedToOneCpuSeesOne)
{
    // Stays -1 if pinning fails, which the ASSERT after the join reports.
    int seen = -1;
    int usable = -1;
    // Pinning applies to the calling thread, so a separate one keeps the test runner's own mask
    // unchanged.
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0)
            return;
        seen = affinityCpus();
        usable = usableCpus();
    });
    pinned.join();
    ASSERT_NE(seen, -1) << "could not pin a thread to CPU 0";
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(usable, 1);
}

} // namespace

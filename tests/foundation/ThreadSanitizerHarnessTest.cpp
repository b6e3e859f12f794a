// The test executables' main() lets ThreadSanitizer see the children QProcess starts. Were
// it missing, the tool would ignore every later lock of the thread that started one, and
// the turns below, taken under a mutex, would be reported as a race (which ends the test
// under tools/sanitize tsan).
#include "support/ForkForThreadSanitizer.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

TEST(ThreadSanitizerHarnessTest, LocksTakenAfterAChildProcessStillOrderTheThreads)
{
#if !defined(VEXA_THREAD_SANITIZER)
    GTEST_SKIP() << "only a ThreadSanitizer build can tell";
#endif
    QProcess child;
    child.start(u"/bin/true"_s, {});
    ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
    ASSERT_EQ(child.exitCode(), 0);

    constexpr int kTurns = 20;
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;
    // The threads take turns strictly, so each one's write follows the other's.
    const auto play = [&](int parity) {
        for (int i = 0; i < kTurns / 2; ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return turn % 2 == parity; });
            ++turn;
            changed.notify_all();
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_EQ(turn, kTurns);
}

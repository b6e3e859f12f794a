// Messages shown while deliveries run side by side: held ones from every thread, collected
// ones per thread.
#include "foundation/Seams.h"
#include "support/FakeSeams.h"

#include <gtest/gtest.h>

#include <QSet>

#include <thread>
#include <vector>

using namespace vexa;
using namespace Qt::StringLiterals;

TEST(MessageSeamsTest, ACollectorKeepsItsThreadsMessagesAndDeclinesItsQuestions)
{
    test::SeamFixture seams;
    std::vector<MessageCollector::Message> collected;
    // Both start at the answer the collector must not give, so a value the worker left unchanged
    // fails the checks below.
    MsgAnswer yesNo = MsgAnswer::Yes;
    MsgAnswer retry = MsgAnswer::Retry;
    std::thread worker([&] {
        // Installed inside the worker, so it takes over this thread's messages only; the main
        // thread shows its own while the worker may still be running.
        MessageCollector collector;
        showMessage(u"first"_s, u"T"_s, MsgIcon::Critical);
        yesNo = showMessage(u"go on?"_s, u"T"_s, MsgIcon::Question, MsgButtons::YesNo);
        retry = showMessage(u"again?"_s, u"T"_s, MsgIcon::Question, MsgButtons::RetryCancel);
        collected = collector.take();
        showMessage(u"after take"_s, u"T"_s, MsgIcon::Information);
    });
    showMessage(u"main thread"_s, u"T"_s, MsgIcon::Information);
    // The join comes before the checks because the worker writes collected, yesNo and retry
    // without a lock.
    worker.join();

    ASSERT_EQ(collected.size(), 3u);
    EXPECT_EQ(collected[0].text, u"first"_s);
    EXPECT_EQ(collected[0].icon, MsgIcon::Critical);
    EXPECT_EQ(collected[1].text, u"go on?"_s);
    EXPECT_EQ(collected[2].text, u"again?"_s);
    EXPECT_EQ(yesNo, MsgAnswer::No);
    EXPECT_EQ(retry, MsgAnswer::Cancel);
    // Only the main thread's message reached the box; the one after take() stayed with
    // the collector that ended with its thread.
    ASSERT_EQ(seams.box->shown.size(), 1u);
    EXPECT_EQ(seams.box->shown[0].text, u"main thread"_s);
}

TEST(MessageSeamsTest, MessagesOfManyThreadsAreAllHeldAndShownOnceWhenReleased)
{
    test::SeamFixture seams;
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    {
        MessageHold hold;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i)
                    showMessage(u"%1-%2"_s.arg(t).arg(i), u"T"_s, MsgIcon::Information);
            });
        // All threads end while the hold is still in scope, so no message is shown after its
        // release.
        for (std::thread& t : threads)
            t.join();
        EXPECT_TRUE(seams.box->shown.empty());
    }
    ASSERT_EQ(seams.box->shown.size(), size_t(kThreads * kEach));
    // The count of 8 * 500 = 4000 would also pass with one text lost and another shown twice; 4000
    // distinct texts from "0-0" to "7-499" rule that out.
    QSet<QString> texts;
    for (const auto& shown : seams.box->shown)
        texts.insert(shown.text);
    EXPECT_EQ(texts.size(), kThreads * kEach);
}

// The prompt that shows every box on its owner's thread: boxes asked for on other threads are
// shown there in order while the asking thread waits, and abandoning it frees every waiter.
#include "link/prompt_handoff.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using linktest::WaitFor;

TEST(PromptHandOff, BoxFromAnotherThreadIsShownOnTheOwnersThreadAndItsAnswerReturned)
{
    std::vector<std::string> shown;
    std::vector<bool> onOwner;
    CPromptHandOff prompt([&](const PromptBox& box) {
        shown.push_back(box.caption + ": " + box.text);
        onOwner.push_back(QThread::currentThread() == qApp->thread());
        return box.buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
    });

    std::atomic<int> answers{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        if (prompt.Ask("Restart?", "Q", PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes)
            ++answers;
        if (prompt.Ask("Done", "I", PromptIcon::Information, PromptButtons::Ok) == PromptAnswer::Ok)
            ++answers;
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(answers.load(), 2);
    EXPECT_EQ(shown, (std::vector<std::string>{"Q: Restart?", "I: Done"}));
    EXPECT_EQ(onOwner, (std::vector<bool>{true, true}));

    // On the owner's thread the box is shown directly.
    EXPECT_EQ(prompt.Ask("Here", "O", PromptIcon::None, PromptButtons::Ok), PromptAnswer::Ok);
    EXPECT_EQ(shown.back(), "O: Here");
}

TEST(PromptHandOff, BoxesOfSeveralThreadsAreAllAnswered)
{
    std::atomic<int> shownCount{0};
    CPromptHandOff prompt([&](const PromptBox&) {
        ++shownCount;
        return PromptAnswer::Ok;
    });
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                prompt.Ask("x", "y", PromptIcon::None, PromptButtons::Ok);
            ++finished;
        });
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 4; }, 20000));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shownCount.load(), 100);
    EXPECT_EQ(prompt.PendingCount(), 0u);
}

TEST(PromptHandOff, AbandonAnswersWaitingAndLaterQuestionsWithTheRefusingButton)
{
    CPromptHandOff prompt([](const PromptBox&) { return PromptAnswer::Yes; });
    std::atomic<int> answer{-1};
    std::thread worker(
        [&] { answer = static_cast<int>(prompt.Ask("Restart?", "Q", PromptIcon::Question, PromptButtons::YesNo)); });
    // The owner never turns its event loop: the box stays queued until abandoned.
    while (prompt.PendingCount() == 0)
        std::this_thread::yield();
    prompt.Abandon();
    worker.join();
    EXPECT_EQ(answer.load(), static_cast<int>(PromptAnswer::No));

    std::thread later(
        [&] { answer = static_cast<int>(prompt.Ask("Go on?", "Q", PromptIcon::Question, PromptButtons::OkCancel)); });
    later.join();
    EXPECT_EQ(answer.load(), static_cast<int>(PromptAnswer::Cancel));
    // The queued wake finds nothing left to show.
    linktest::Spin(20);
}

TEST(PromptHandOff, AbandonFreesAThreadWhoseBoxIsOnScreen)
{
    std::atomic<bool> showing{false};
    std::atomic<bool> released{false};
    CPromptHandOff* self = nullptr;
    CPromptHandOff prompt([&](const PromptBox&) {
        showing = true;
        // The box stays "on screen" (a nested loop) until the waiting thread has been freed.
        self->Abandon();
        EXPECT_TRUE(WaitFor([&] { return released.load(); }, 10000));
        return PromptAnswer::Yes;
    });
    self = &prompt;
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer = static_cast<int>(prompt.Ask("Restart?", "Q", PromptIcon::Question, PromptButtons::YesNo));
        released = true;
    });
    ASSERT_TRUE(WaitFor([&] { return released.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(showing.load());
    EXPECT_EQ(answer.load(), static_cast<int>(PromptAnswer::No));
}

} // namespace

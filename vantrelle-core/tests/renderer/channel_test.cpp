// The one-message channel between a preparation worker and the event-loop thread.
#include "vantrelle-core/src/renderer/svg/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vantrelle_core::renderer::svg {
namespace {

// send consumes the sender, so once its message is taken the channel reads as closed; try_receive
// answers with one of three alternatives.
TEST(Channel, AMessageThenClosed)
{
    auto [sender, receiver] = make_channel<std::string>();
    EXPECT_TRUE(std::holds_alternative<NothingYet>(receiver.try_receive()));
    std::move(sender).send("drawn");
    auto first = receiver.try_receive();
    ASSERT_TRUE(std::holds_alternative<std::string>(first));
    EXPECT_EQ(std::get<std::string>(first), "drawn");
    EXPECT_TRUE(std::holds_alternative<ClosedWithoutMessage>(receiver.try_receive()));
}

// A sender destroyed unsent closes the channel, so the receiver learns no message will come.
TEST(Channel, ASenderDroppedWithoutSendingCloses)
{
    auto [sender, receiver] = make_channel<std::string>();
    {
        auto gone = std::move(sender);
    }
    EXPECT_TRUE(std::holds_alternative<ClosedWithoutMessage>(receiver.try_receive()));
}

TEST(Channel, NothingYetWhileTheWorkerRuns)
{
    auto [sender, receiver] = make_channel<int>();
    // The latch keeps the worker from sending until the first poll is done, so that poll is sure
    // to see NothingYet; the join makes the message sure to be there for the second.
    std::latch polled(1);
    std::thread worker([sender = std::move(sender), &polled]() mutable {
        polled.wait();
        std::move(sender).send(7);
    });
    EXPECT_TRUE(std::holds_alternative<NothingYet>(receiver.try_receive()));
    polled.count_down();
    worker.join();
    auto got = receiver.try_receive();
    ASSERT_TRUE(std::holds_alternative<int>(got));
    EXPECT_EQ(std::get<int>(got), 7);
}

// A worker waits for what the event-loop thread hands it, or for the sender to go.
TEST(Channel, ReceiveWaitsForTheMessageOrTheClose)
{
    for (bool const sends : { true, false }) {
        auto [sender, receiver] = make_channel<int>();
        // got starts at -1 so a receive that never returned would fail the comparison; the flag
        // shows only that the worker started, and receive may find the message or the close
        // already there.
        std::optional<int> got = -1;
        std::atomic<bool> waiting = false;
        std::thread worker([&, receiver = std::move(receiver)]() mutable {
            waiting = true;
            got = receiver.receive();
        });
        while (!waiting)
            std::this_thread::yield();
        if (sends) {
            std::move(sender).send(7);
        } else {
            auto gone = std::move(sender);
        }
        worker.join();
        EXPECT_EQ(got, sends ? std::optional<int>(7) : std::nullopt);
    }
}

// Counts how many of its kind are alive.
struct Counted {
    explicit Counted(std::shared_ptr<std::atomic<int>> alive)
        : alive(std::move(alive))
    {
        ++*this->alive;
    }
    // A move counts as a new object, since the one moved from is still destroyed later.
    Counted(Counted&& other) noexcept
        : alive(other.alive)
    {
        ++*alive;
    }
    ~Counted() { --*alive; }
    std::shared_ptr<std::atomic<int>> alive;
};

TEST(Channel, ASecondJobReplacesTheFirstWhoseLateMessageIsThrownAway)
{
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto [first_sender, first] = make_channel<Counted>();
    std::optional<Receiver<Counted>> job(std::move(first));
    auto [second_sender, second] = make_channel<Counted>();
    // Assigning the second receiver destroys the first.
    job = std::move(second);

    // The first worker finishes late: its message goes nowhere and is dropped at once.
    std::move(first_sender).send(Counted(alive));
    EXPECT_EQ(*alive, 0);
    EXPECT_TRUE(std::holds_alternative<NothingYet>(job->try_receive()));

    std::move(second_sender).send(Counted(alive));
    // The second job's message waits in its channel, so one object is alive.
    EXPECT_EQ(*alive, 1);
    // The received value is a temporary, destroyed at the end of the statement, so the count
    // returns to 0.
    EXPECT_TRUE(std::holds_alternative<Counted>(job->try_receive()));
    EXPECT_EQ(*alive, 0);
}

TEST(Channel, AMessageLeftUnreadGoesWithTheReceiver)
{
    auto alive = std::make_shared<std::atomic<int>>(0);
    {
        auto [sender, receiver] = make_channel<Counted>();
        // The message sits in the channel unread; leaving the scope destroys the receiver and with
        // it the message.
        std::move(sender).send(Counted(alive));
        EXPECT_EQ(*alive, 1);
    }
    EXPECT_EQ(*alive, 0);
}

}
}

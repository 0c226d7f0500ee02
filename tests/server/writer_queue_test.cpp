// The line of writers on one catalogue file: turns in the order asked, a
// waiter whose deadline passes leaves the line, and the connections of one
// process take their write transactions in that order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/catalogue/catalogue.h"
#include "server/catalogue/writer_queue.h"

namespace {

using Clock = WriterQueue::Clock;
using namespace std::chrono_literals;

// Waits until count callers are in line (the holder included).
void awaitLine(WriterQueue& queue, std::size_t count) {
    // The 10 s limit turns a line that never fills into a failed assertion instead of a test that
    // hangs.
    const auto deadline = Clock::now() + 10s;
    while (queue.inLine() < count && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // A fatal failure here ends only this helper, so the calling test goes on to release the
    // holder and join its threads.
    ASSERT_EQ(queue.inLine(), count);
}

TEST(WriterQueueTest, TurnsGoInTheOrderAsked) {
    WriterQueue queue;
    ASSERT_TRUE(queue.enter(Clock::now()));
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> writers;
    for (int i = 0; i < 5; ++i) {
        writers.emplace_back([&, i] {
            ASSERT_TRUE(queue.enter(Clock::now() + 30s));
            {
                // The number is stored before leave(), while the writer still has its turn, so the
                // vector records the turns themselves and not the moments the threads finish.
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
            queue.leave();
        });
        // The holder and writers 0 to i make i + 2 callers, so 2 for the first writer. Starting
        // the next thread only then fixes the order of asking, which the order of thread creation
        // alone would not.
        awaitLine(queue, static_cast<std::size_t>(i) + 2);
    }
    queue.leave();
    for (auto& w : writers) w.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.inLine(), 0u);
}

TEST(WriterQueueTest, AWaiterWhoseDeadlinePassesLeavesTheLine) {
    WriterQueue queue;
    ASSERT_TRUE(queue.enter(Clock::now()));
    // The test itself still holds the turn, so this second call can only wait out its 20 ms.
    EXPECT_FALSE(queue.enter(Clock::now() + 20ms));
    EXPECT_EQ(queue.inLine(), 1u);
    queue.leave();
    EXPECT_TRUE(queue.enter(Clock::now())) << "nobody is left in line before the next caller";
    queue.leave();
}

TEST(WriterQueueTest, ConnectionsOfOneCatalogueTakeTheirWritesInTheOrderAsked) {
    char pattern[] = "/tmp/nimbo-writers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern, path = dir + "/catalogue.db";
    {
        Db first(path, true);
        first.exec("CREATE TABLE turns(writer INTEGER)");
        Transaction holder(first);
        std::shared_ptr<WriterQueue> queue = WriterQueue::of(path);
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([&, i] {
                Db db(path);
                Transaction tx(db);
                db.prepare("INSERT INTO turns(writer) VALUES(?)").bindAll(i).run();
                tx.commit();
            });
            // Each writer blocks while holder has the turn, and is seen in line before the next
            // one starts, so the expected order is 0, 1, 2, 3.
            awaitLine(*queue, static_cast<std::size_t>(i) + 2);
        }
        holder.commit();
        for (auto& w : writers) w.join();
        std::vector<std::int64_t> order;
        auto s = first.prepare("SELECT writer FROM turns ORDER BY rowid");
        while (s.step()) order.push_back(s.int64(0));
        EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 2, 3}));
        EXPECT_EQ(queue->inLine(), 0u);
    }
    std::filesystem::remove_all(dir);
}

TEST(WriterQueueTest, AFailedNestedBeginKeepsTheOuterTransactionsTurn) {
    char pattern[] = "/tmp/nimbo-writers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern, path = dir + "/catalogue.db";
    {
        Db db(path, true);
        std::shared_ptr<WriterQueue> queue = WriterQueue::of(path);
        Transaction outer(db);
        // The inner constructor throws, so no destructor runs for it. The failed attempt must not
        // take the outer transaction out of the line, hence still 1 below.
        EXPECT_THROW(Transaction inner(db), CatalogueError);
        EXPECT_EQ(queue->inLine(), 1u);
        outer.commit();
        EXPECT_EQ(queue->inLine(), 0u);
        { Transaction rolledBack(db); }
        // The block above ends without a commit, and that way out must give up the turn too.
        EXPECT_EQ(queue->inLine(), 0u);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// Two servers of one catalogue changing the same names at once: of two
// removals or two renames onto one name one wins and the other fails
// plainly; puts into a tree that is renamed or removed meanwhile are each
// found once where the tree went, or fail, and leave no row behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/opr_types.h"
#include "grid_client.h"
#include "server/catalogue/catalogue.h"

namespace {

// The round number is part of the names used, so a round never meets what an earlier one left.
constexpr int kRounds = 12;

// A refused connection and a failed login both give an empty Conn, so callers have one thing to
// check. The port decides which server is spoken to.
Conn connectTo(const TestGrid& grid, int port) {
    RErrMsg err{};
    Conn conn(openConnection(grid.host.c_str(), port, "alice", grid.zone.c_str(), 0, &err));
    if (conn && loginWithPassword(conn.get(), "alice-pw") < 0) conn.reset();
    return conn;
}

int putSmall(ClientConn* conn, const std::string& path, const std::string& data) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.createMode = 0640;
    return putIncluded(conn, inp, data);
}

// Without forceFlag the object would move to the trash and keep its catalogue row, and a count of
// rows by name would still find it.
int removeObject(ClientConn* conn, const std::string& path) {
    DataObjInp in{};
    std::snprintf(in.objPath, sizeof in.objPath, "%s", path.c_str());
    addKeyVal(&in.condInput, "forceFlag", "");
    int status = apiDataObjUnlink(conn, &in);
    clearKeyVal(&in.condInput);
    return status;
}

// Runs both at once, as near the same moment as two threads start.
std::pair<int, int> together(const std::function<int()>& one, const std::function<int()>& other) {
    std::atomic<int> ready{0};
    // Plain ints are enough: each is written by one thread and read after that thread has been
    // joined.
    int a = 0, b = 0;
    // The threads hold references to the caller's functions and to a and b. These stay valid
    // because both threads are joined before the function returns.
    auto start = [&](const std::function<int()>& work, int& status) {
        return std::thread([&] {
            // Each thread reports itself and then spins until the other has done so too, so the
            // cost of starting a thread does not give the first one a lead.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            status = work();
        });
    };
    std::thread first = start(one, a), second = start(other, b);
    first.join();
    second.join();
    return {a, b};
}

// Both connections belong to alice but go to different servers over one catalogue, so a race
// between one_ and two_ is a race between servers. The connections are made anew for each test
// while the grid and its contents last for the suite, so the tests use name prefixes of their own.
// The counting helpers read the catalogue directly, past both servers.
class NameRacesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release();
        secondPort_ = grid_->startServer();
    }
    static void TearDownTestSuite() {
        delete grid_;
        grid_ = nullptr;
    }
    void SetUp() override {
        one_ = connectTo(*grid_, grid_->port);
        two_ = connectTo(*grid_, secondPort_);
        ASSERT_TRUE(one_ && two_);
    }

    // Gives the first column of the first row, or -1 when there is no row, which cannot be
    // mistaken for a count of zero.
    std::int64_t count(const std::string& sql) {
        Db db(grid_->catalogue);
        auto s = db.prepare(sql);
        return s.step() ? s.int64(0) : -1;
    }
    // Counts in the whole catalogue, whatever the collection, so an object that ended up in the
    // wrong place is counted too. The pattern goes into the SQL unescaped and must not hold a
    // quote.
    std::int64_t objectsNamed(const std::string& pattern) {
        return count("SELECT COUNT(*) FROM data_objects WHERE data_name LIKE '" + pattern + "'");
    }
    // Finds data objects whose coll_id belongs to no collection: what a put would leave if its
    // collection vanished before its row was written.
    std::int64_t rowsWithoutCollection() {
        return count(
            "SELECT COUNT(*) FROM data_objects d WHERE NOT EXISTS "
            "(SELECT 1 FROM collections c WHERE c.coll_id = d.coll_id)");
    }

    // Puts name-0, name-1, ... into coll through the first server until
    // told to stop (at most 400); taken lists those that took, once joined.
    struct Putter {
        std::atomic<bool> stop{false};
        std::atomic<int> took{0};
        // Not protected by a lock: the putting thread appends to it, so read it after finish().
        std::vector<int> taken;
        std::thread thread;
        // Until a few took (false when none came in 20 s).
        bool underWay() {
            // The steady clock keeps the time limit right even if the system time is changed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (took.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            return took.load() >= 3;
        }
        // A put already begun still completes, because stop is looked at between puts. This must
        // run before the Putter goes out of scope, since destroying a thread that was not joined
        // ends the program.
        void finish() {
            stop = true;
            thread.join();
        }
    };
    // The thread keeps a reference to p, so p must outlive it, but has its own copies of the
    // strings. It uses one_ until finish() returns; meanwhile the test works through two_.
    void startPutter(Putter& p, const std::string& coll, const std::string& name) {
        p.thread = std::thread([this, &p, coll, name] {
            for (int i = 0; !p.stop.load() && i < 400; ++i)
                if (putSmall(one_.get(), coll + "/" + name + "-" + std::to_string(i), "bytes " + std::to_string(i)) ==
                    0) {
                    // A refused put is passed over and the loop goes on, so the numbers can have
                    // gaps, such as 0, 1, 4.
                    p.taken.push_back(i);
                    ++p.took;
                }
        });
    }

    static TestGrid* grid_;
    static int secondPort_;
    Conn one_, two_;
};

TestGrid* NameRacesTest::grid_ = nullptr;
int NameRacesTest::secondPort_ = 0;

TEST_F(NameRacesTest, OfTwoRemovalsOfOneObjectOneWinsAndTheOtherFindsItGone) {
    const std::string home = grid_->home("alice");
    for (int round = 0; round < kRounds; ++round) {
        const std::string path = home + "/twice-removed-" + std::to_string(round);
        ASSERT_EQ(putSmall(one_.get(), path, "x"), 0);
        auto [a, b] =
            together([&] { return removeObject(one_.get(), path); }, [&] { return removeObject(two_.get(), path); });
        // Error codes are negative, so the smaller status is the loser's and the larger one the
        // winner's, whichever thread that was.
        EXPECT_EQ(std::min(a, b), USER_FILE_DOES_NOT_EXIST) << "round " << round;
        EXPECT_EQ(std::max(a, b), 0) << "round " << round;
    }
    EXPECT_EQ(objectsNamed("twice-removed-%"), 0);
}

TEST_F(NameRacesTest, OfTwoRenamesOntoOneNameOneWinsAndTheOtherIsRefused) {
    const std::string home = grid_->home("alice");
    for (int round = 0; round < kRounds; ++round) {
        const std::string n = std::to_string(round), dest = home + "/onto-" + n;
        ASSERT_EQ(putSmall(one_.get(), home + "/from-a-" + n, "a"), 0);
        ASSERT_EQ(putSmall(one_.get(), home + "/from-b-" + n, "b"), 0);
        auto [a, b] = together([&] { return renamePath(one_.get(), home + "/from-a-" + n, dest, RENAME_DATA_OBJ); },
                               [&] { return renamePath(two_.get(), home + "/from-b-" + n, dest, RENAME_DATA_OBJ); });
        EXPECT_EQ(std::max(a, b), 0) << "round " << round;
        EXPECT_EQ(std::min(a, b), CAT_NAME_EXISTS_AS_DATAOBJ) << "round " << round;
        std::string data;
        ASSERT_EQ(getIncluded(one_.get(), dest, data), 0);
        // The content tells which object got the name: "a" if the first rename returned 0,
        // otherwise "b".
        EXPECT_EQ(data, a == 0 ? "a" : "b") << "the winner's object has the name";
        EXPECT_NE(statPath(one_.get(), home + (a == 0 ? "/from-b-" : "/from-a-") + n), USER_FILE_DOES_NOT_EXIST)
            << "the loser's object stays where it was";
    }
    // One row for each of the 12 rounds; a name given to two objects would raise the count.
    EXPECT_EQ(objectsNamed("onto-%"), kRounds);
}

TEST_F(NameRacesTest, OfTwoAdministratorsTakingOneNameOneWinsAndTheOtherIsRefused) {
    // A user and a group share their names, and so do resources and
    // resource groups.
    const struct {
        // Two command lines that claim one name. In the last pair the vaults differ, so the name
        // is the one thing they clash over.
        std::vector<std::string> one, other;
    } pairs[] = {
        {{"mkuser", "twin-u"}, {"mkuser", "twin-u"}},
        {{"mkuser", "twin-g"}, {"mkgroup", "twin-g"}},
        {{"mkresc", "twin-r", "--vault", grid_->root + "/twin-r"}, {"mkrescgroup", "twin-r", "demoResc"}},
        {{"mkresc", "twin-s", "--vault", grid_->root + "/twin-s1"},
         {"mkresc", "twin-s", "--vault", grid_->root + "/twin-s2"}},
    };
    for (const auto& p : pairs) {
        std::string outOne, outOther;
        // Each command writes to a string of its own, so the two threads share no output.
        auto [a, b] = together([&] { return grid_->admin(p.one, "pw\n", &outOne); },
                               [&] { return grid_->admin(p.other, "pw\n", &outOther); });
        // Exactly one status must be zero. Which command wins is left open.
        EXPECT_TRUE((a == 0) != (b == 0)) << p.one[0] << " " << p.one[1] << ": " << outOne << " / " << outOther;
        EXPECT_NE((a == 0 ? outOther : outOne).find("exists"), std::string::npos) << outOne << " / " << outOther;
    }
}

TEST_F(NameRacesTest, PutsIntoATreeRenamedMeanwhileAreEachFoundOnceWhereItWent) {
    const std::string home = grid_->home("alice");
    ASSERT_EQ(makeCollection(one_.get(), home + "/moving"), 0);
    ASSERT_EQ(makeCollection(one_.get(), home + "/moving/sub"), 0);
    Putter puts;
    startPutter(puts, home + "/moving/sub", "racing");
    // The rename waits until three puts have succeeded, so it meets a tree in use. This is EXPECT,
    // not ASSERT, because returning here would destroy the Putter with its thread still running.
    EXPECT_TRUE(puts.underWay());
    EXPECT_EQ(renamePath(two_.get(), home + "/moving", home + "/moved", RENAME_COLL), 0);
    puts.finish();
    const std::vector<int>& taken = puts.taken;

    EXPECT_NE(statPath(one_.get(), home + "/moving"), 0) << "no put made the old tree again";
    // The count covers the whole catalogue, so a put that reported failure but left a row shows up
    // here, as does one stored twice.
    EXPECT_EQ(objectsNamed("racing-%"), static_cast<std::int64_t>(taken.size())) << "each put that took, once";
    for (int i : taken) {
        std::string data;
        // Looked up under the new path, although the putter kept naming the old one throughout.
        // Each object must hold the bytes of its own number.
        EXPECT_EQ(getIncluded(one_.get(), home + "/moved/sub/racing-" + std::to_string(i), data), 0) << i;
        EXPECT_EQ(data, "bytes " + std::to_string(i));
    }
    EXPECT_EQ(rowsWithoutCollection(), 0);
}

TEST_F(NameRacesTest, PutsIntoATreeRemovedMeanwhileLeaveNoRowBehind) {
    const std::string home = grid_->home("alice");
    for (int round = 0; round < 3; ++round) {
        const std::string top = home + "/doomed-" + std::to_string(round);
        ASSERT_EQ(makeCollection(one_.get(), top), 0);
        ASSERT_EQ(makeCollection(one_.get(), top + "/sub"), 0);
        Putter puts;
        startPutter(puts, top + "/sub", "below-" + std::to_string(round));
        EXPECT_TRUE(puts.underWay());
        // Either result is allowed: the removal wins and the tree is gone, or new puts keep it
        // from becoming empty and it is refused.
        const int removal = removeCollection(two_.get(), top, true, true);
        puts.finish();
        const std::vector<int>& taken = puts.taken;

        if (removal == 0) {
            // Checked after the putter has stopped, so a late put that made the collection again
            // would be noticed.
            EXPECT_NE(statPath(one_.get(), top), 0) << "round " << round;
        } else {
            // Filled while it was being removed: what was put stays whole.
            EXPECT_EQ(removal, CAT_COLLECTION_NOT_EMPTY) << "round " << round;
            for (int i : taken) {
                const std::string path = top + "/sub/below-" + std::to_string(round) + "-" + std::to_string(i);
                std::string data;
                // A refused removal may already have taken some of the objects, so a missing one
                // is accepted; one that is still listed must also be readable.
                if (statPath(one_.get(), path) == 0) {
                    EXPECT_EQ(getIncluded(one_.get(), path, data), 0) << path;
                }
            }
        }
        EXPECT_EQ(rowsWithoutCollection(), 0) << "round " << round;
    }
}

}  // namespace

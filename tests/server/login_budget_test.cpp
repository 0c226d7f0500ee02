// The per-account budget of password checks, on a catalogue of its own:
// one check at a time, waits that double up to the longest, and a fresh
// start after a success or a quiet spell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/access/login_budget.h"
#include "server/catalogue/catalogue.h"
#include "server/catalogue/schema.h"

namespace {

class LoginBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbo-login-budget-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        db_ = std::make_unique<Db>(dir_ + "/catalogue.db", true);
        createLoginBudgetTable(*db_);
    }
    void TearDown() override {
        db_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::unique_ptr<Db> db_;
};

TEST_F(LoginBudgetTest, OneCheckAtATimeAndEachFailureDelaysTheNext) {
    Db& db = *db_;
    std::int64_t now = 1'000'000;
    const std::int64_t waits[] = {500, 1000, 2000, 4000, 4000};
    int n = 0;
    for (std::int64_t wait : waits) {
        ASSERT_EQ(takeLoginTurn(db, "alice#z", now), 0) << n;
        // While the check runs, no other connection's check may start.
        EXPECT_EQ(takeLoginTurn(db, "alice#z", now), now + kLongestWaitMs) << n;
        const LoginFailure failure = recordLoginFailure(db, "alice#z", now);
        EXPECT_EQ(failure.inARow, ++n);
        EXPECT_EQ(failure.waitMs, wait) << n;
        EXPECT_EQ(takeLoginTurn(db, "alice#z", now + wait - 1), now + wait) << n;
        now += wait;
    }
    // Other accounts are not slowed.
    EXPECT_EQ(takeLoginTurn(db, "bob#z", now), 0);
}

TEST_F(LoginBudgetTest, ASuccessOrAQuietSpellStartsAfresh) {
    Db& db = *db_;
    std::int64_t now = 1'000'000;
    for (int i = 0; i < 3; ++i, now += kLongestWaitMs) {
        ASSERT_EQ(takeLoginTurn(db, "alice#z", now), 0);
        recordLoginFailure(db, "alice#z", now);
    }
    ASSERT_EQ(takeLoginTurn(db, "alice#z", now), 0);
    recordLoginSuccess(db, "alice#z");
    EXPECT_EQ(takeLoginTurn(db, "alice#z", now), 0);  // no hold is left either
    EXPECT_EQ(recordLoginFailure(db, "alice#z", now).inARow, 1);

    for (int i = 0; i < 3; ++i) {
        now += kLongestWaitMs;
        ASSERT_EQ(takeLoginTurn(db, "alice#z", now), 0);
        recordLoginFailure(db, "alice#z", now);
    }
    now += kForgetAfterMs;
    ASSERT_EQ(takeLoginTurn(db, "alice#z", now), 0);
    EXPECT_EQ(recordLoginFailure(db, "alice#z", now).waitMs, kFirstWaitMs);
}

}  // namespace

// The explorer after its server restarts: reads connect again and go on,
// changes connect again and say what may have happened, and an unreachable
// server is reported without retrying for ever.
#include <QTest>

#include "browse_fixture.h"
#include "journey_driver.h"

namespace {

class ReconnectTest : public BrowseFixture {
protected:
    // The server stops and starts again; the second connection follows.
    void restartServer() {
        grid_->stop();
        grid_->restart();
        closeConnection(helper);
        helper = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
        ASSERT_NE(helper, nullptr);
    }
    void pressF5() {
        tree()->setFocus(Qt::OtherFocusReason);
        journey::keyInWindow(tree(), Qt::Key_F5);
    }
};

TEST_F(ReconnectTest, AReadAfterARestartConnectsAgainAndShowsTheListing) {
    openWork();
    ClientConn* before = doc()->conn;
    restartServer();
    put(work, "after.txt", "new");

    journey::FrameWatch watch(session->frame);
    pressF5();
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
    EXPECT_EQ(rowNames(), std::vector<std::string>{"after.txt"});
    EXPECT_TRUE(watch.saw(QStringLiteral("reconnecting\u2026")));
    EXPECT_NE(doc()->conn, before);

    // And the connection stays usable for the next command.
    mkcoll(work + "/sub");
    pressF5();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"sub", "after.txt"}));
}

TEST_F(ReconnectTest, AChangeAfterARestartIsNotRepeatedAndSaysWhatMayHaveHappened) {
    openWork();
    restartServer();
    asked().answerText("made");
    ASSERT_TRUE(run(tree(), cmd::NewCollection));
    ASSERT_EQ(asked().messages().size(), 1);
    EXPECT_TRUE(asked().messages().front().contains("The connection to the server was lost, and a new one is open."))
        << asked().messages().front().toStdString();
    EXPECT_TRUE(asked().messages().front().contains("may or may not have been done"));
    EXPECT_TRUE(collNames(work).empty()) << "the change was not made a second time";

    asked().clear();
    asked().answerText("made");
    ASSERT_TRUE(run(tree(), cmd::NewCollection));
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
    EXPECT_EQ(collNames(work), std::vector<std::string>{"made"});
}

TEST_F(ReconnectTest, AServerThatStaysDownIsReportedOnceAndTriedAgainByTheNextCommand) {
    openWork();
    grid_->stop();
    pressF5();
    ASSERT_EQ(asked().messages().size(), 1);
    EXPECT_TRUE(asked().messages().front().contains("cannot be made again now"))
        << asked().messages().front().toStdString();

    grid_->restart();
    closeConnection(helper);
    helper = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
    asked().clear();
    pressF5();
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
}

}  // namespace

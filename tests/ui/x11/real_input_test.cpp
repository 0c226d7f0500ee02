// Journeys through real X input: log in, browse, F5, an upload stopped by a
// click on Cancel, a drag from the list onto the tree, and F5 after the
// server restarted. Skipped, saying why, where the machine has no Xvfb,
// xdotool or window manager.
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <fstream>

#include "browse_fixture.h"
#include "dialogs/login.h"
#include "platform/profile.h"
#include "platform/server_call.h"
#include "x11/real_input.h"

namespace {

using namespace realinput;

// The window has to be active before a test begins, because xdotool's keys go to whichever window
// has the focus. The skip comes before the base SetUp, so that no session is started where input
// cannot be sent.
class RealInput : public BrowseFixture {
protected:
    void SetUp() override {
        if (!realInputUnavailable().empty()) GTEST_SKIP() << realInputUnavailable();
        BrowseFixture::SetUp();
        ASSERT_TRUE(showActive(session->frame));
    }
    // Only the direct parent is expanded, so the nodes above it must be open already. The click
    // arrives through the X server, hence the wait until the document has moved to the path.
    void clickNode(const std::string& path) {
        QTreeWidgetItem* item = node(path);
        ASSERT_NE(item, nullptr) << path;
        if (item->parent()) item->parent()->setExpanded(true);
        ASSERT_TRUE(clickAt(tree()->viewport(), centreOf(item)));
        ASSERT_TRUE(uitest::waitFor([&] { return doc()->currentCollection == path; }, 5000)) << path;
    }
};

TEST_F(RealInput, LogsInWithTheRememberedProfileByTypingThePassword) {
    loginHistory::remember({"alice",
                            QString::fromStdString(grid_->host),
                            QString::fromStdString(grid_->zone),
                            QString::number(grid_->port),
                            {}});
    CLogin login;
    // open() returns at once, unlike exec(), so the test can go on to type into the dialog.
    login.open();
    ASSERT_TRUE(showActive(&login));
    // Nothing is clicked first: with the profile filled in, the focus must already be in the
    // password field.
    ASSERT_TRUE(typeText(QString::fromStdString(uitest::ALICE_PW)));
    ASSERT_TRUE(pressKeys("Return"));
    ASSERT_TRUE(uitest::waitFor([&] { return login.result() == QDialog::Accepted; }, 10000));
    ASSERT_NE(login.connection, nullptr);
    EXPECT_EQ(login.connection->authenticated, 1);
    // The dialog hands its connection over, and the test has to close it.
    closeConnection(login.connection);
    QSettings().clear();
}

TEST_F(RealInput, BrowsesWithClicksAndRefreshesWithF5) {
    mkcoll(work + "/inner");
    put(work + "/inner", "first.txt", "1");
    clickNode(home());
    // Reads home again, so that the work collection has a node to click.
    ASSERT_TRUE(pressKeys("F5"));
    ASSERT_TRUE(uitest::waitFor([&] { return node(work) != nullptr; }, 5000));
    clickNode(work);
    node(work)->setExpanded(true);
    clickNode(work + "/inner");
    EXPECT_EQ(rowNames(), std::vector<std::string>{"first.txt"});

    put(work + "/inner", "second.txt", "2");
    ASSERT_TRUE(pressKeys("F5"));
    // The key press returns before the list is sure to be filled, so the row count is awaited
    // before the names are compared.
    EXPECT_TRUE(uitest::waitFor([&] { return rowNames().size() == 2; }, 5000));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"first.txt", "second.txt"}));
    EXPECT_TRUE(node(work)->isExpanded()) << "F5 keeps the tree open";
}

TEST_F(RealInput, AClickOnCancelStopsAnUpload) {
    // 64 MiB, so that the upload is still under way when the click on Cancel arrives.
    const std::string big = localFile("big.bin", std::string(64u << 20, 'b'));
    clickNode(home());
    ASSERT_TRUE(pressKeys("F5"));
    ASSERT_TRUE(uitest::waitFor([&] { return node(work) != nullptr; }, 5000));
    clickNode(work);
    // Queued before Ctrl+U, which asks for the files.
    asked().answerFiles({QString::fromStdString(big)});
    bool clicked = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QPushButton* cancel = session->frame->cancelButton();
        if (clicked || !cancel->isVisible() || !cancel->isEnabled()) return;
        // Set before the click, because clickAt turns the event loop and the timer can fire again
        // inside it; the flag then stops a second click.
        clicked = true;
        clickAt(cancel);
    });
    watcher.start(20);
    ASSERT_TRUE(pressKeys("ctrl+u"));
    // No call is running before the upload starts either, so the wait also needs the click to have
    // happened.
    ASSERT_TRUE(uitest::waitFor([&] { return !ServerCall::running() && clicked; }, 30000));
    watcher.stop();
    EXPECT_EQ(session->frame->statusText(), "Upload cancelled; nothing was changed on the server.");
    EXPECT_TRUE(dataNames(work).empty());
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
}

TEST_F(RealInput, DragsARowOntoATreeNodeAndMovesIt) {
    mkcoll(work + "/into");
    put(work, "moved.txt", "m");
    clickNode(home());
    ASSERT_TRUE(pressKeys("F5"));
    ASSERT_TRUE(uitest::waitFor([&] { return node(work) != nullptr; }, 5000));
    clickNode(work);
    // The target node must be visible, as the drag ends at its centre on the screen.
    node(work)->setExpanded(true);
    const int row = rowOf("moved.txt");
    ASSERT_GE(row, 0);
    ASSERT_TRUE(clickAt(list()->viewport(), rowCentre(row)));
    // The move asks for confirmation during the drop, so the answer has to be ready before the
    // drag.
    asked().answerYes();
    ASSERT_TRUE(drag(list()->viewport(), rowCentre(row), tree()->viewport(), centreOf(node(work + "/into")), false));
    // The drop is handled after the button is released, so the server is polled until the object
    // has arrived.
    ASSERT_TRUE(uitest::waitFor([&] { return dataNames(work + "/into").size() == 1; }, 10000));
    EXPECT_TRUE(dataNames(work).empty());
    EXPECT_EQ(rowNames(), std::vector<std::string>{"into"});
}

TEST_F(RealInput, F5AfterTheServerRestartedConnectsAgain) {
    clickNode(home());
    ASSERT_TRUE(pressKeys("F5"));
    ASSERT_TRUE(uitest::waitFor([&] { return node(work) != nullptr; }, 5000));
    clickNode(work);
    grid_->stop();
    grid_->restart();
    // The restart cut the test's own connection as well. Only helper is replaced here; the window
    // is left with its old connection and has to connect again by itself on F5.
    closeConnection(helper);
    helper = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
    ASSERT_NE(helper, nullptr);
    put(work, "after.txt", "a");
    // The click puts the focus in the tree, so that F5 refreshes this node.
    ASSERT_TRUE(clickAt(tree()->viewport(), centreOf(node(work))));
    ASSERT_TRUE(pressKeys("F5"));
    EXPECT_TRUE(uitest::waitFor([&] { return rowNames() == std::vector<std::string>{"after.txt"}; }, 10000));
    // Connecting again must go unnoticed: a message would mean that the user was shown the broken
    // connection.
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
}

}  // namespace

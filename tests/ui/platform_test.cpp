/*
 * Checks command routing and the worker-thread call wrapper against real Qt widgets. The routing
 * tests put two line edits in a window, give each a recording handler, add handlers for document,
 * frame and application, then move the focus and look at which handler a command reached. Focus
 * changes are followed by processEvents before the router is asked. The ServerCall tests pass
 * lambdas to ServerCall::run and check the thread used, the result, and how the window behaves
 * while the caller waits.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/commands.h"
#include "platform/server_call.h"

namespace {

// A handler that handles a fixed set of ids, each enabled or not, and
// records what it ran.
struct FakeHandler : CommandHandler {
    // A missing id means "not handled", so routing goes on to the next handler. An id mapped to
    // false means "handled but disabled", which ends the search.
    std::map<int, bool> handles;
    std::vector<int> ran;
    bool updateCommand(int id, bool& enabled) override {
        auto it = handles.find(id);
        if (it == handles.end()) return false;
        enabled = it->second;
        return true;
    }
    bool runCommand(int id) override {
        // The id is recorded without a look at handles, so a command that reaches the wrong
        // handler still shows up in ran.
        ran.push_back(id);
        return true;
    }
};

struct RouterFixture : ::testing::Test {
    QWidget window;
    QLineEdit* left = new QLineEdit(&window);
    QLineEdit* right = new QLineEdit(&window);
    FakeHandler leftHandler, rightHandler, doc, frame, app;
    // Declared last and so destroyed first, while the handlers and views registered with it still
    // exist.
    CommandRouter router;

    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(left);
        layout->addWidget(right);
        router.addView(left, &leftHandler);
        router.addView(right, &rightHandler);
        router.setDocument(&doc);
        router.setFrame(&frame);
        router.setApplication(&app);
        window.show();
        // Qt gives keyboard focus only to a widget in the active window, so without this the
        // setFocus calls in the tests would have no immediate effect.
        QApplication::setActiveWindow(&window);
    }
};

TEST_F(RouterFixture, FocusedViewFirstThenDocumentFrameApplication) {
    leftHandler.handles = {{cmd::Delete, true}};
    rightHandler.handles = {{cmd::Delete, true}, {cmd::Rename, false}};
    doc.handles = {{cmd::Rename, true}, {cmd::Search, true}};
    frame.handles = {{cmd::Search, true}, {cmd::ResourceInfo, true}};
    app.handles = {{cmd::About, true}};

    right->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(router.route(cmd::Delete));
    EXPECT_EQ(rightHandler.ran, std::vector<int>{cmd::Delete});
    EXPECT_TRUE(leftHandler.ran.empty());

    // The view handles Rename but disables it: the command stops there.
    EXPECT_FALSE(router.isEnabled(cmd::Rename));
    EXPECT_FALSE(router.route(cmd::Rename));
    EXPECT_TRUE(doc.ran.empty());

    // Document and frame both handle Search. The document must win, and the exact check of
    // frame.ran below shows that the frame did not run it as well.
    EXPECT_TRUE(router.route(cmd::Search));
    EXPECT_EQ(doc.ran, std::vector<int>{cmd::Search});
    EXPECT_TRUE(router.route(cmd::ResourceInfo));
    EXPECT_EQ(frame.ran, std::vector<int>{cmd::ResourceInfo});
    EXPECT_TRUE(router.route(cmd::About));
    EXPECT_EQ(app.ran, std::vector<int>{cmd::About});

    // Nobody handles Query: disabled.
    EXPECT_FALSE(router.action(cmd::Query)->isEnabled());

    left->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(router.isEnabled(cmd::Rename));  // the left view does not handle it; the document does
    router.action(cmd::Delete)->trigger();
    EXPECT_EQ(leftHandler.ran, std::vector<int>{cmd::Delete});
}

TEST_F(RouterFixture, LastFocusedViewKeepsCommandsWhenFocusLeavesTheViews) {
    rightHandler.handles = {{cmd::Copy, true}};
    right->setFocus();
    QApplication::processEvents();
    // This button is never passed to addView, so giving it the focus must leave the active view as
    // it was.
    auto* elsewhere = new QPushButton(&window);
    window.layout()->addWidget(elsewhere);
    elsewhere->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(router.activeView(), &rightHandler);
    EXPECT_TRUE(router.route(cmd::Copy));
}

TEST_F(RouterFixture, ActionsCarryTheCommandTextsAndTrackEnabling) {
    QAction* copy = router.action(cmd::Copy);
    EXPECT_EQ(copy->text(), "&Copy\tCtrl+C");
    EXPECT_EQ(copy->statusTip(), "Copy the selection.");
    EXPECT_TRUE(copy->shortcuts().contains(QKeySequence("Ctrl+C")));
    EXPECT_TRUE(copy->shortcuts().contains(QKeySequence("Ctrl+Insert")));
    EXPECT_EQ(router.action(cmd::NewCollection)->toolTip(), "Create Collection");

    left->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(copy->isEnabled());
    // Changing the map tells nobody. The action turns enabled only once updateAll has asked the
    // handlers again.
    leftHandler.handles[cmd::Copy] = true;
    router.updateAll();
    EXPECT_TRUE(copy->isEnabled());
}

TEST_F(RouterFixture, ContextActionsRouteFromTheirView) {
    leftHandler.handles = {{cmd::Refresh, true}};
    rightHandler.handles = {{cmd::Refresh, true}};
    right->setFocus();
    QApplication::processEvents();
    QMenu menu;
    // Both views handle Refresh and the right one has the focus, so only the handler passed here
    // can send the command to the left.
    QAction* act = router.contextAction(&menu, cmd::Refresh, "Refresh", &leftHandler);
    act->trigger();
    EXPECT_EQ(leftHandler.ran, std::vector<int>{cmd::Refresh});
    EXPECT_TRUE(rightHandler.ran.empty());
}

// Counts paints of a widget.
class PaintCounter : public QWidget {
public:
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

TEST(ServerCall, RunsOnTheWorkerAndReturnsItsResult) {
    const auto uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    int result = ServerCall::run([&] {
        ranOn = std::this_thread::get_id();
        EXPECT_TRUE(ServerCall::onWorker());
        // The inner call yields 41 and the outer adds 1. If the inner call were queued behind the
        // one that makes it, neither could finish.
        return ServerCall::run([] { return 41; }) + 1;  // nested calls run inline
    });
    EXPECT_EQ(result, 42);
    EXPECT_NE(ranOn, uiThread);
    EXPECT_FALSE(ServerCall::running());
}

TEST(ServerCall, WindowKeepsPaintingAndInputIsBlockedDuringALongCall) {
    PaintCounter window;
    window.resize(200, 100);
    auto* button = new QPushButton("press", &window);
    auto* live = new QPushButton("cancel", &window);
    live->move(0, 50);
    ServerCall::allowDuringCall(live);
    int pressed = 0, cancelled = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
    QObject::connect(live, &QPushButton::clicked, [&] { ++cancelled; });
    window.show();
    QApplication::processEvents();

    QTimer repaint;
    // The timer belongs to the UI thread, so it ticks during the call only if ServerCall::run
    // keeps processing events while it waits.
    QObject::connect(&repaint, &QTimer::timeout, [&] {
        window.update();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(live, Qt::LeftButton);
    });
    // A 20 ms tick fits about 20 times into the 400 ms sleep. The checks ask for only 5 paints and
    // 1 click, which leaves room for a slow machine.
    repaint.start(20);
    const int before = window.paints;
    bool sawCursor = false;
    ServerCall::run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Set after the sleep, so true means that run returned only once the lambda had finished.
        sawCursor = true;
    });
    repaint.stop();
    EXPECT_TRUE(sawCursor);
    EXPECT_GE(window.paints - before, 5);
    EXPECT_EQ(pressed, 0);
    EXPECT_GE(cancelled, 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

}  // namespace

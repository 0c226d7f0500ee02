// Any server call that runs longer than a moment offers Cancel: a click on
// it (through the window) or Escape stops the call, the status bar says so,
// and the next command connects again.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QPushButton>
#include <QTimer>

#include "browse_fixture.h"
#include "journey_driver.h"

namespace {

// Whether every thread of the process is stopped ('T' in its stat line).
bool allThreadsStopped(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) return false;
        if (line[close + 2] != 'T' && line[close + 2] != 't') return false;
    }
    return !error;
}

class CancelCallTest : public BrowseFixture {
protected:
    // The server stops answering (its process is stopped) while keeping
    // the connection open.
    // The signal takes effect some time after kill() returns, and a thread
    // still running could answer meanwhile: wait until every thread is
    // stopped.
    void freezeServer() {
        ASSERT_EQ(::kill(grid_->pid(), SIGSTOP), 0);
        for (int tries = 0; tries < 500 && !allThreadsStopped(grid_->pid()); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(allThreadsStopped(grid_->pid()));
    }
    void thawServer() { ASSERT_EQ(::kill(grid_->pid(), SIGCONT), 0); }
    void TearDown() override {
        ::kill(grid_->pid(), SIGCONT);
        BrowseFixture::TearDown();
    }
};

// Presses Cancel, once it is shown where a person would aim, with a click
// on the window or with Escape.
void pressCancelWhenShown(CMainFrame* frame, bool escape, bool& pressed, QTimer& timer) {
    QObject::connect(&timer, &QTimer::timeout, [frame, escape, &pressed] {
        QPushButton* cancel = frame->cancelButton();
        if (pressed || !cancel->isVisible() || !cancel->isEnabled()) return;
        if (frame->childAt(cancel->mapTo(frame, cancel->rect().center())) != cancel) return;
        pressed = true;
        if (escape)
            journey::keyInWindow(frame, Qt::Key_Escape);
        else
            journey::clickInWindow(cancel);
    });
    timer.start(20);
}

TEST_F(CancelCallTest, ASlowReadOffersCancelAndAClickStopsIt) {
    put(work, "f.txt", "f");
    openWork();
    freezeServer();
    bool pressed = false;
    QTimer timer;
    pressCancelWhenShown(session->frame, false, pressed, timer);
    ASSERT_TRUE(run(tree(), cmd::Refresh));
    timer.stop();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
    EXPECT_EQ(session->frame->statusText(), "Cancelled; nothing more was asked of the server.");
    EXPECT_FALSE(session->frame->cancelButton()->isVisible());
    EXPECT_EQ(rowNames(), std::vector<std::string>{"f.txt"}) << "the list stays";

    thawServer();
    put(work, "g.txt", "g");
    ASSERT_TRUE(run(tree(), cmd::Refresh));
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"f.txt", "g.txt"}));
}

TEST_F(CancelCallTest, EscapeStopsASlowChange) {
    openWork();
    freezeServer();
    bool pressed = false;
    QTimer timer;
    pressCancelWhenShown(session->frame, true, pressed, timer);
    asked().answerText("slow");
    ASSERT_TRUE(run(tree(), cmd::NewCollection));
    timer.stop();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
    EXPECT_EQ(session->frame->statusText(), "Cancelled; nothing more was asked of the server.");
    thawServer();
}

}  // namespace

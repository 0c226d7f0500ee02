#include "platform/server_call.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/call_watch.h"

namespace {

// One thread that runs jobs in order, for the life of the process.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Tests the queue and not stopping_, so jobs still waiting at shutdown are run
                // before the thread ends.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs outside the lock, so other threads can post while a job is busy.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Declared last because members are built in order: the thread enters loop() at once and needs
    // the mutex, the condition and the queue to exist.
    std::thread thread_;
};

Worker& worker() {
    static Worker w;
    return w;
}

int g_depth = 0;
const char* const kLiveProperty = "nimboLiveDuringCall";

QPointer<QAbstractButton> g_escapeButton;
std::function<void()> g_canceller;
// A call that takes longer than this is offered a Cancel.
constexpr int kMomentMs = 700;

// Looks up the parent chain, so marking a container also frees the widgets inside it.
bool isLive(QObject* receiver) {
    for (QObject* o = receiver; o; o = o->parent())
        if (o->property(kLiveProperty).toBool()) return true;
    return false;
}

QWidget* widgetOfWindow(const QWindow* window) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) return top;
    return nullptr;
}

// Input from the platform reaches the window first, which hands it on to the
// widget under the pointer or with the focus: that widget decides.
QObject* finalReceiver(QObject* receiver, QEvent* event) {
    auto* window = qobject_cast<QWindow*>(receiver);
    if (!window) return receiver;
    QWidget* top = widgetOfWindow(window);
    if (!top) return receiver;
    if (auto* mouse = dynamic_cast<QMouseEvent*>(event)) {
        QWidget* hit = top->childAt(mouse->position().toPoint());
        return hit ? hit : top;
    }
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == top ? focus : top;
}

// Escape during a call presses the button named for it, when it can be
// pressed.
bool pressEscapeButton(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    QAbstractButton* button = g_escapeButton;
    if (button && button->isVisible() && button->isEnabled()) button->click();
    return true;
}

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease: return true;
        default: return false;
    }
}

// Swallows user input to every window while installed.
class InputBlocker : public QObject {
public:
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!isUserInput(event->type())) return false;
        if (pressEscapeButton(event)) {
            event->accept();
            return true;
        }
        if (isLive(finalReceiver(receiver, event))) return false;
        event->ignore();
        return true;
    }
};

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

bool ServerCall::running() { return g_depth > 0; }

bool ServerCall::onWorker() { return worker().isCurrent(); }

void ServerCall::allowDuringCall(QWidget* widget) { widget->setProperty(kLiveProperty, true); }

void ServerCall::setCanceller(std::function<void()> canceller) { g_canceller = std::move(canceller); }

void ServerCall::cancel() {
    if (g_canceller && running()) g_canceller();
}

void ServerCall::pressOnEscape(QAbstractButton* button) {
    allowDuringCall(button);
    g_escapeButton = button;
}

void ServerCall::runJob(const std::function<void()>& job) {
    if (worker().isCurrent() || !qApp) {
        job();
        return;
    }
    // Completion is recorded on the user-interface thread, so the loop below
    // never misses it and the worker never touches a finished loop.
    struct Completion {
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    WaitCursor cursor;
    InputBlocker blocker;
    QEventLoop loop;
    auto completion = std::make_shared<Completion>();
    completion->loop = &loop;
    ++g_depth;
    worker().post([&job, completion] {
        job();
        QMetaObject::invokeMethod(
            qApp,
            [completion] {
                completion->done = true;
                if (completion->loop) completion->loop->quit();
            },
            Qt::QueuedConnection);
    });
    bool longCall = false;
    QTimer moment;
    moment.setSingleShot(true);
    QObject::connect(&moment, &QTimer::timeout, [&longCall] {
        longCall = true;
        Q_EMIT CallWatch::instance().longCallStarted();
    });
    moment.start(kMomentMs);
    while (!completion->done) loop.exec();
    completion->loop = nullptr;
    --g_depth;
    if (longCall) Q_EMIT CallWatch::instance().longCallEnded();
}

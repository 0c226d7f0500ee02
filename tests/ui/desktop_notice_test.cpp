// The notification at the end of a batch of transfers: through the desktop's
// notification service on the session bus, else the window's own status bar.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <string>

#include "platform/desktop_notice.h"
#include "support/process_lifetime.h"
#include "support/ui_session.h"

namespace {

// A private session bus of this test process.
class PrivateBus {
public:
    // Starts the daemon as a child and reads its address from a pipe. The address stays empty if
    // the pipe, the fork or the exec fails or ten seconds pass, so a user of the class checks it
    // first.
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) return;
        // Taken before the fork, since getpid() in the child would give the child's own id.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            endWithParent(parent);
            // Descriptor 3 is where --print-address=3 makes the daemon write.
            dup2(out[1], 3);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3", nullptr);
            _exit(127);
        }
        // With the parent's copy closed, a child that exits early ends the pipe: poll() returns at
        // once and read() gives 0, instead of the full wait.
        close(out[1]);
        pollfd ready{out[0], POLLIN, 0};
        char line[512] = {};
        if (pid_ > 0 && poll(&ready, 1, 10000) == 1) {
            const ssize_t got = read(out[0], line, sizeof line - 1);
            if (got > 0) address = std::string(line, static_cast<size_t>(got));
            while (!address.empty() && address.back() == '\n') address.pop_back();
        }
        close(out[0]);
    }
    ~PrivateBus() {
        // Without a child there is nothing to end, and kill() with -1 would signal every process
        // it is allowed to.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string address;

private:
    pid_t pid_ = -1;
};

// The desktop's notification service, as the bus offers it.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList shown;

public Q_SLOTS:
    // The parameter types form the D-Bus signature callers use, so they must stay even where
    // unused. The returned id counts from 1.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int) {
        shown << summary + ": " + body;
        return static_cast<uint>(shown.size());
    }
};

class DesktopNotice : public uitest::GridSuite {};

TEST_F(DesktopNotice, TheServiceOfTheSessionBusShowsTheEndOfABatch) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
    // Set before the session exists, so that the explorer finds this bus when it looks for the
    // session bus. The fake service uses a named connection of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address));
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "service");
    ASSERT_TRUE(service.isConnected());
    FakeNotifications fake;
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(service.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));

    uitest::UiSession session(*grid_, "alice", uitest::ALICE_PW, uitest::Transfers::Background);
    const QString before = session.frame->statusText();
    Q_EMIT session.doc->transfers.batchFinished(1, 3, 0, 0);
    // The call crosses the bus, so the event loop has to run before it arrives.
    ASSERT_TRUE(uitest::waitFor([&] { return !fake.shown.isEmpty(); }));
    EXPECT_EQ(fake.shown, QStringList{"Nimbo Explorer: Transfers finished: 3 done."});
    EXPECT_EQ(session.frame->statusText(), before) << "told once, on the desktop";
    QDBusConnection::disconnectFromBus("service");
}

TEST_F(DesktopNotice, WithoutADesktopServiceTheStatusBarTellsIt) {
    uitest::UiSession session(*grid_, "alice", uitest::ALICE_PW, uitest::Transfers::Background);
    const struct {
        int done, failed, cancelled;
        const char* said;
    } cases[] = {
        {2, 1, 0, "Transfers finished: 2 done, 1 failed (see the Transfers pane)."},
        {1, 0, 2, "Transfers finished: 1 done, 2 cancelled."},
        {0, 1, 1, "Transfers finished: 0 done, 1 failed, 1 cancelled (see the Transfers pane)."},
    };
    // The done count is told even when it is 0, while zero failures or cancellations are left out.
    // Only a failure adds the hint at the pane.
    for (const auto& c : cases) {
        Q_EMIT session.doc->transfers.batchFinished(1, c.done, c.failed, c.cancelled);
        EXPECT_TRUE(uitest::waitFor([&] { return session.frame->statusText() == c.said; })) << c.said;
    }
}

}  // namespace

#include "desktop_notice_test.moc"

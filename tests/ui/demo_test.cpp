// The explorer that `make demo` opens runs with the user's own umask: the
// demo keeps its grid private, not the user's downloads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

namespace {

// The "Umask:" line of a process; -1 when it cannot be read.
int umaskOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpression line(QStringLiteral("Umask:\\s*([0-7]+)"));
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toInt(nullptr, 8) : -1;
}

TEST(Demo, TheExplorerItOpensKeepsTheUsersUmask) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    env.insert("XDG_CONFIG_HOME", data.filePath("config"));
    env.insert("NIMBO_DEMO_PORT", "0");
    // The explorer needs no display of its own here.
    env.insert("DISPLAY", ":nimbo-demo-test");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    demo.setProcessEnvironment(env);
    const mode_t before = ::umask(022);
    demo.start("bash", {QStringLiteral(NIMBO_SOURCE_DIR "/scripts/demo.sh"), QStringLiteral(NIMBO_BINARY_DIR)});
    ::umask(before);
    ASSERT_TRUE(demo.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(demo.readAllStandardOutput());
    // What the demo started ends with the test, whatever it finds.
    struct Stopper {
        std::vector<pid_t> pids;
        ~Stopper() {
            for (pid_t p : pids) ::kill(p, SIGTERM);
        }
    } stopper;
    for (const char* started : {"nimbo-explorer \\(pid (\\d+)\\)", "Stop the server:\\s+kill (\\d+)"}) {
        const QRegularExpressionMatch m = QRegularExpression(started).match(out);
        if (m.hasMatch()) stopper.pids.push_back(static_cast<pid_t>(m.captured(1).toLongLong()));
    }
    const QRegularExpressionMatch explorer = QRegularExpression("nimbo-explorer \\(pid (\\d+)\\)").match(out);
    ASSERT_TRUE(explorer.hasMatch()) << out.toStdString() << demo.readAllStandardError().toStdString();
    EXPECT_EQ(umaskOf(explorer.captured(1).toLongLong()), 022);
}

}  // namespace

/*
 * Turns each gesture into one xdotool command line and runs it while Qt's event loop keeps
 * turning. Widget points are mapped to screen coordinates first, as xdotool knows nothing of
 * widgets, so a widget must be shown and in place before it is clicked or dragged from.
 */
#include "x11/real_input.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace realinput {

namespace {

QStringList pointAt(QWidget* widget, QPoint pos) {
    // A null QPoint is (0, 0), so asking for the top left corner gives the centre too.
    if (pos.isNull()) pos = widget->rect().center();
    const QPoint global = widget->mapToGlobal(pos);
    return {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())};
}

}  // namespace

bool xdo(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000)) return false;
    QElapsedTimer timer;
    timer.start();
    // A blocking wait would stop the window from handling the very input being sent, so short
    // turns of the loop alternate with short waits.
    while (process.state() != QProcess::NotRunning) {
        if (timer.elapsed() > 20000) {
            process.kill();
            process.waitForFinished(1000);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForFinished(5);
    }
    // Let the explorer take what the X server delivered.
    QTest::qWait(50);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool clickAt(QWidget* widget, QPoint pos) {
    return xdo(pointAt(widget, pos) << "click"
                                    << "1");
}

bool pressKeys(const QString& keys) { return xdo({"key", "--clearmodifiers", keys}); }

bool typeText(const QString& text) { return xdo({"type", "--delay", "10", text}); }

bool drag(QWidget* from, QPoint fromPos, QWidget* to, QPoint toPos, bool copy) {
    QStringList args = pointAt(from, fromPos);
    if (copy)
        args << "keydown"
             << "ctrl";
    args << "mousedown"
         << "1";
    const QPoint start = from->mapToGlobal(fromPos);
    const QPoint end = to->mapToGlobal(toPos);
    // Steps past the drag distance first, then on to the target.
    for (int i = 1; i <= 10; ++i) {
        // Multiplied before dividing: from x 100 to 300 the steps are 120, 140 and so on, and the
        // tenth lands exactly on the target.
        const QPoint p = start + (end - start) * i / 10;
        args << "sleep"
             << "0.05"
             << "mousemove"
             << "--sync" << QString::number(p.x()) << QString::number(p.y());
    }
    args << "sleep"
         << "0.2"
         << "mouseup"
         << "1";
    // Ctrl is let go only after the button, so the drop still sees it held.
    if (copy)
        args << "keyup"
             << "ctrl";
    return xdo(args);
}

bool showActive(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window, 10000)) return false;
    return QTest::qWaitForWindowActive(window, 10000);
}

}  // namespace realinput

#pragma once
// Input as a person gives it: xdotool sends it to the X server, which hands
// it to the window manager and then to the explorer's window, so every event
// takes the platform's whole path before it reaches a widget.

#include <QPoint>
#include <QStringList>

#include <string>

class QWidget;

// Empty when the journeys can run here; otherwise why they cannot.
const std::string& realInputUnavailable();

namespace realinput {

// Runs xdotool with args while the event loop keeps turning (the explorer
// answers the input meanwhile); false when it failed or took longer than
// 20 seconds.
bool xdo(const QStringList& args);
// The pointer moves to the widget's point (its centre by default) and the
// left button clicks there.
bool clickAt(QWidget* widget, QPoint pos = {});
// Keys as xdotool names them: "F5", "ctrl+u", "Escape".
bool pressKeys(const QString& keys);
bool typeText(const QString& text);
// A drag with the left button from one widget point to another, in steps,
// with Ctrl held when copy.
bool drag(QWidget* from, QPoint fromPos, QWidget* to, QPoint toPos, bool copy);
// Shows the window and waits until it is placed and active.
bool showActive(QWidget* window);

}  // namespace realinput

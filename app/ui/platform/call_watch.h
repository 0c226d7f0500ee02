#pragma once

#include <QObject>

// Tells the window when a server call has run longer than a moment, so that
// it can offer Cancel, and when that call ends.
class CallWatch : public QObject {
    Q_OBJECT
public:
    static CallWatch& instance();

Q_SIGNALS:
    void longCallStarted();
    void longCallEnded();
};

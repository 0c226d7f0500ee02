#pragma once

#include <QTemporaryDir>

// Settings of this test process only: Qt's test mode shares one settings
// folder between all test processes, and ctest runs them in parallel, so
// each process gets a folder of its own, empty at start. Made after the
// application object.
class PrivateSettings {
public:
    PrivateSettings();

private:
    QTemporaryDir dir_;
};

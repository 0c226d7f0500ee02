#pragma once

#include <sys/types.h>

#include <string>

// A private X display for one test process: Xvfb on a display number it
// picks itself, and a small window manager on it. Both end with the test
// process, however it ends.
class XDisplay {
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Starts the server and the window manager; false, with why() saying
    // what is missing, when this machine cannot.
    bool start();
    // ":N" once started.
    const std::string& name() const { return name_; }
    const std::string& why() const { return why_; }

private:
    std::string name_;
    std::string why_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
};

// The path of a program on PATH, or "" when there is none.
std::string findProgram(const std::string& name);

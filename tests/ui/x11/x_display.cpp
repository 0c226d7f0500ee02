/*
 * Builds a private X display from two child processes, an Xvfb server and a window manager
 * connected to it. Starting looks up the needed programs first, so a missing one is reported
 * before anything is forked. Xvfb then sends its display number back through a pipe, and that
 * number becomes the name handed to the manager. The destructor ends both children.
 */
#include "x11/x_display.h"
#include "core/gcc12_restrict.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Small window managers, any one will do.
const char* const kManagers[] = {"matchbox-window-manager", "openbox", "fluxbox", "icewm", "twm"};

// Runs argv in a child that dies with this process; keepFd stays open in it.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    // The parent's other descriptors are dropped here, including the read end of the pipe; keepFd
    // survives so Xvfb can write its number.
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd) ::close(fd);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null-terminated array.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

void stop(pid_t& pid) {
    // A pid of -1 means never started or a failed fork; passing it to kill would signal every
    // process this user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Makes a second call harmless, as when the destructor follows a failed start.
    pid = -1;
}

// The display number Xvfb writes to fd once it accepts connections; -1 when
// nothing comes within the deadline.
int readDisplayNumber(int fd, int timeoutMs) {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos) {
        // The timeout covers each wait, not the whole line.
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
        char buf[32];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero means the write end closed, so Xvfb exited without finishing its line. This relies
        // on start() closing its own copy first.
        if (n <= 0) return -1;
        // The number may come in pieces: "1" then "2\n" gives 12.
        text.append(buf, static_cast<size_t>(n));
    }
    return std::atoi(text.c_str());
}

}  // namespace

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
bool XDisplay::start() {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
        why_ = "no Xvfb on PATH (install xvfb)";
        return false;
    }
    if (findProgram("xdotool").empty()) {
        why_ = "no xdotool on PATH (install xdotool)";
        return false;
    }
    std::string manager;
    // The first manager found in list order wins.
    for (const char* m : kManagers)
        if (manager.empty()) manager = findProgram(m);
    if (manager.empty()) {
        why_ = "no window manager on PATH (install matchbox-window-manager)";
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        why_ = "no pipe for Xvfb";
        return false;
    }
    server_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, "",
                    fds[1]);
    ::close(fds[1]);
    const int number = readDisplayNumber(fds[0], 10000);
    ::close(fds[0]);
    if (number < 0) {
        why_ = "Xvfb did not start";
        stop(server_);
        return false;
    }
    name_ = ":" + std::to_string(number);
    manager_ = spawn({manager}, name_);
    return true;
}
NIMBO_GCC12_FALSE_RESTRICT_END

XDisplay::~XDisplay() {
    // The manager goes first because it is a client of the server.
    stop(manager_);
    stop(server_);
}

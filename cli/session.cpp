/*
 * Opens the server connection a command runs on and turns the paths a user types into full server
 * paths. Opening fills blank options from the environment, finds a password, connects, logs in,
 * and then records user, zone and home as the connection reports them. Relative paths are built on
 * that home, so they need a successful open first. The password prompt talks to the terminal
 * directly and shares the saved terminal settings with a signal handler through two file-level
 * variables.
 */
#include "session.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "core/env.h"
#include "core/error_codes.h"
#include "core/gcc12_restrict.h"
#include "core/log.h"
#include "core/login.h"
#include "core/zone_hosts.h"
#include "report.h"
#include "services/plain_words.h"

namespace {

constexpr int DEFAULT_PORT = 1247;

std::string orDefault(const std::string& given, const char* fromEnv) { return given.empty() ? fromEnv : given; }

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
std::string connectError(const ConnectionOptions& options, const RErrMsg& err) {
    // A failure that left err.status at 0 is shown as USER_SOCK_CONNECT_ERR, so the text does not
    // carry a status of 0.
    const int status = err.status != 0 ? err.status : USER_SOCK_CONNECT_ERR;
    const bool several = options.host.find(',') != std::string::npos;  // a list names its own ports
    // Host "h1" with port 1247 reads "h1:1247", while "h1,h2" is shown as it was given.
    std::string text =
        errorText("Connection error for " + options.host + (several ? "" : ":" + std::to_string(options.port)), status);
    // The library's own message is added just for a status that plainWords has no text for.
    if (!plainWords(status).empty()) return text;
    std::string detail = err.msg;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (!detail.empty()) text += "\n" + detail;
    return text;
}
NIMBO_GCC12_FALSE_RESTRICT_END

// The library's own log lines of a failed connection ("... is probably
// down") would only repeat, less exactly, what connectError says. The host
// may list several servers of the zone: the first that answers is taken.
ClientConn* openQuietly(const ConnectionOptions& options, RErrMsg* err) {
    // The level is read first so that it can be put back whether or not a connection was made.
    const int verbosity = getLogVerbosity();
    setLogVerbosity(LOG_SYS_FATAL);
    ClientConn* conn =
        openZoneConnection(options.host.c_str(), options.port, options.user.c_str(), options.zone.c_str(), 0, err);
    setLogVerbosity(verbosity);
    return conn;
}

// The terminal whose echo a prompt turned off, restored when an interrupt
// ends the program during the prompt.
int quietTerminal = -1;
termios echoingSettings{};

void restoreEchoAndDie(int signalNumber) {
    tcsetattr(quietTerminal, TCSAFLUSH, &echoingSettings);
    // The default action must be back before raise, or the signal would enter this handler again
    // instead of ending the program. Dying by the signal itself also lets the parent process see
    // the true cause.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

// Opens /dev/tty rather than standard input, so the prompt works while the standard streams are
// redirected. Without such a terminal, password is left untouched.
bool readTerminalPassword(const std::string& prompt, std::string& password) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios saved{};
    const bool isTerminal = tcgetattr(fd, &saved) == 0;
    using Handler = void (*)(int);
    Handler oldInt = SIG_DFL, oldTerm = SIG_DFL, oldQuit = SIG_DFL;
    if (isTerminal) {
        // Both variables are set before the handlers go in, since a signal may arrive right after
        // that and the handler reads them.
        quietTerminal = fd;
        echoingSettings = saved;
        // The handlers are in place before echo goes off, so an interrupt during typing still gets
        // echo back.
        oldInt = signal(SIGINT, restoreEchoAndDie);
        oldTerm = signal(SIGTERM, restoreEchoAndDie);
        oldQuit = signal(SIGQUIT, restoreEchoAndDie);
        termios quiet = saved;
        // The typed newline is normally not echoed either, which is why one is written after the
        // input has been read.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string line;
    char ch = 0;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    if (isTerminal) {
        // Echo comes back before the previous handlers do, so a signal in between still finds a
        // usable terminal.
        tcsetattr(fd, TCSAFLUSH, &saved);
        signal(SIGINT, oldInt);
        signal(SIGTERM, oldTerm);
        signal(SIGQUIT, oldQuit);
        quietTerminal = -1;
    }
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = line;
    return isTerminal && !line.empty();
}

Session::~Session() {
    // The pointer handed over in open is withdrawn before the connection it refers to is closed.
    setExplainingConnection(nullptr);
    closeConnection(conn_);
}

// Tries NIMBO_PASSWORD, then the stored password, then the prompt. A variable that is set but
// empty counts as not set.
bool Session::readPassword() {
    if (const char* fromEnv = std::getenv("NIMBO_PASSWORD"); fromEnv != nullptr && fromEnv[0] != '\0') {
        password_ = fromEnv;
        return true;
    }
    char stored[MAX_PASSWORD_LEN + 1] = "";
    int status = readStoredPassword(stored);
    if (status >= 0) {
        password_ = stored;
        std::memset(stored, 0, sizeof stored);
        return true;
    }
    // A password file that is absent, or no home directory to look in, leads on to the prompt.
    // Another failure stops here, so a broken stored password is reported instead of being passed
    // over.
    if (status != UNABLE_TO_STAT_FILE && status != ENVIRONMENT_VAR_HOME_NOT_DEFINED) {
        reportError("nimbo stored password error", status);
        return false;
    }
    if (readTerminalPassword(std::string(PASSWORD_PROMPT) + " ", password_)) return true;
    reportError("nimbo login error (no password: set NIMBO_PASSWORD or type it on a terminal)", NO_PASSWORD_ENTERED);
    return false;
}

int Session::open(const ConnectionOptions& given) {
    koltEnv env;
    getKoltEnv(&env);
    ConnectionOptions options = given;
    options.host = orDefault(given.host, env.nimboHost);
    options.user = orDefault(given.user, env.nimboUserName);
    options.zone = orDefault(given.zone, env.nimboZone);
    // Port 0 means not given. With 0 here and 0 in the environment the result is 1247; an
    // environment port counts when it is above 0.
    if (options.port == 0) options.port = env.nimboPort > 0 ? env.nimboPort : DEFAULT_PORT;
    // Checked before readPassword, so nobody types a password for a connection that cannot be
    // tried.
    if (options.host.empty() || options.user.empty() || options.zone.empty()) {
        return usageError(
            "host, user and zone are needed: give --host, --user and --zone or set them in the environment");
    }
    defaultResource_ = env.nimboDefResource;
    if (!readPassword()) return EXIT_FAILED;

    RErrMsg err{};
    conn_ = openQuietly(options, &err);
    if (conn_ == nullptr) {
        std::cerr << connectError(options, err) << '\n';
        return EXIT_FAILED;
    }
    setExplainingConnection(conn_);
    int status = loginWithPassword(conn_, password_.c_str());
    // After a refused login conn_ stays set, and the destructor closes it.
    if (status < 0) {
        return reportError("nimbo login error", status);
    }
    user_ = conn_->clientUser.userName;
    zone_ = conn_->clientUser.koltZone;
    home_ = "/" + zone_ + "/home/" + user_;
    return EXIT_OK;
}

// "." and ".." steps are resolved here, as a shell user expects; the server
// takes only plain paths.
std::string Session::absolute(const std::string& path) const {
    const std::string full = path.empty() ? home_ : path[0] == '/' ? path : home_ + "/" + path;
    std::vector<std::string> parts;
    size_t start = 0;
    // With home "/z/home/al", the path "../x//./y/" becomes "/z/home/al/../x//./y/". The ".."
    // removes "al", empty and "." steps are dropped, and the result is "/z/home/x/y".
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            // At the root ".." has nothing to remove and is ignored, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) normal += "/" + part;
    return normal.empty() ? "/" : normal;
}

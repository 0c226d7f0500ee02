#pragma once

// Runs the built nimbo client as a user would: its own session (no
// controlling terminal), a private HOME, the given environment variables,
// standard input empty, and standard output and error kept apart. With
// stderrTerminal the client's standard error is a pseudo-terminal, which is
// also its controlling terminal: each prompt ending in ": " there is answered
// with the next line of `typed`. With stdoutTerminal standard output goes to
// that terminal too, and its text is the result's `out` as well.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace clitest {

struct Result {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string nimboBinary() { return std::string(NIMBO_BINARY_DIR) + "/cli/nimbo"; }

class Runner {
public:
    Runner() {
        char tmpl[] = "/tmp/nimbo-cli-XXXXXX";
        home = mkdtemp(tmpl);
    }
    ~Runner() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    Result run(const std::vector<std::string>& args, bool stderrTerminal = false) const {
        const std::string outPath = home + "/.stdout", errPath = home + "/.stderr";
        int master = -1, slave = -1;
        stderrTerminal = stderrTerminal || stdoutTerminal;
        if (stderrTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
        pid_t pid = fork();
        if (pid == 0) child(args, outPath, errPath, slave);
        if (slave >= 0) close(slave);
        std::string terminalText;
        if (master >= 0) terminalText = converse(master);
        int status = 0;
        waitpid(pid, &status, 0);
        Result result;
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = stdoutTerminal ? terminalText : slurp(outPath);
        result.err = stderrTerminal ? terminalText : slurp(errPath);
        return result;
    }

    std::string home;
    std::map<std::string, std::string> env;
    std::vector<std::string> typed;
    bool stdoutTerminal = false;

private:
    [[noreturn]] void child(const std::vector<std::string>& args, const std::string& outPath,
                            const std::string& errPath, int terminal) const {
        setsid();
        if (terminal >= 0) ioctl(terminal, TIOCSCTTY, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = stdoutTerminal ? terminal : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = terminal >= 0 ? terminal : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> envText = {"HOME=" + home, "PATH=/usr/bin:/bin"};
        for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
        std::vector<char*> envp, argv;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = nimboBinary();
        argv.push_back(binary.data());
        std::vector<std::string> argsCopy = args;
        for (auto& a : argsCopy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    // Everything written to the terminal until the client closes it, typing
    // the next line of `typed` after each prompt.
    std::string converse(int master) const {
        std::string text;
        size_t nextLine = 0;
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(n));
            const bool prompted = text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0;
            if (prompted && nextLine < typed.size()) {
                const std::string line = typed[nextLine++] + "\n";
                (void)!write(master, line.data(), line.size());
            }
        }
        close(master);
        return text;
    }
};

}  // namespace clitest

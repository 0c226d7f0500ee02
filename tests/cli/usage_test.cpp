/*
 * Runs the nimbo program and checks its exit statuses: 0 for success and help, 2 for a wrong
 * command line, 1 for a failure while connecting or running. Where a server is needed, a FakePeer
 * plays a script of expected requests and replies and records what it received. The script is laid
 * down before start(), and join() comes before the records are read. The last test gives the
 * program a real pseudo-terminal, because the password prompt depends on terminal settings.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>

#include "core/records.h"
#include "nimbo_runner.h"
#include "support/fake_peer.h"

namespace {

using clitest::Runner;

TEST(CliUsage, HelpExitsZero) {
    Runner runner;
    // Help is asked for at three depths, the program, a command and a sub-command, with no
    // connection settings given.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"ls", "--help"}, {"meta", "add", "--help"}}) {
        auto r = runner.run(args);
        EXPECT_EQ(r.exitStatus, 0) << args.back();
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    }
}

TEST(CliUsage, UsageErrorsExitTwoWithoutConnecting) {
    FakePeer peer;  // would notice any connection
    peer.start();
    Runner runner;
    const std::string port = std::to_string(peer.port());
    // Each entry has a fault that can be found without a server, such as a blank attribute, a rule
    // with three or five parts instead of four, five search conditions, or a port above 65535.
    // Entries are appended to a complete set of connection options.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"ls", "--bogus"},
        {"--password", "secret", "ls"},
        {"meta", "ls", "/z/home/a/x"},
        {"meta", "ls", "-d", "-c", "/z/home/a/x"},
        {"meta", "add", "-d", "/z/home/a/x", "attr"},
        {"meta", "add", "-d", "/z/home/a/x", " ", "1"},
        {"meta", "add", "-c", "/z/home/a/x", "attr", "  ", "kg"},
        {"acl", "set", "maybe", "bob", "/z/home/a/x"},
        {"repl", "/z/home/a/x"},
        {"search", "name", "--op", "~", "/z", "x"},
        {"search", "meta", "/z", "=", "a", "="},
        {"search", "meta", "/z", "=", "a", "<>", "1"},
        {"search", "meta", "/z", "~", "a", "=", "1"},
        {"search", "meta", "/z", "=", "a", "=", "1", "=", "b", "=", "2", "=",
         "c",      "=",    "3",  "=", "d", "=", "4", "=", "e", "=", "5"},
        {"mv", "/z/only-one"},
        {"put", "/tmp/x"},
        {"rule", "exec"},
        {"rule", "exec", "name|only|two"},
        {"rule", "exec", "a|b|c|d|e"},
        {"trash"},
        {"rule", "rm", "abc"},
        {"rule", "rm", "-1"},
        {"rule", "rm", ""},
        {"ls", "a", "b"},
        {"--port", "70000", "ls"},
    };
    for (const auto& args : cases) {
        // The connection options are valid and the peer is listening, so a status of 2 can't come
        // from a missing setting. In the last case a second --port follows the good one.
        std::vector<std::string> full = {"--host", "127.0.0.1", "--port", port, "--user", "alice", "--zone", "z"};
        full.insert(full.end(), args.begin(), args.end());
        auto r = runner.run(full);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exitStatus, 2) << shown << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    // Checked once after all cases: refusals have to come before the program opens a socket.
    EXPECT_EQ(peer.connections(), 0);
}

TEST(CliUsage, MissingConnectionSettingsAreAUsageError) {
    Runner runner;
    auto r = runner.run({"ls"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("--host"), std::string::npos) << r.err;
}

TEST(CliUsage, RefusedConnectionExitsOneWithTheErrorName) {
    int port = 0;
    {
        // The port is read inside the block, and the peer's end frees it before nimbo tries to
        // connect.
        FakePeer unused;  // a port that is free once the peer is gone
        port = unused.port();
    }
    Runner runner;
    runner.env["NIMBO_PASSWORD"] = "pw";
    auto r =
        runner.run({"--host", "127.0.0.1", "--port", std::to_string(port), "--user", "alice", "--zone", "z", "ls"});
    EXPECT_EQ(r.exitStatus, 1);
    // The test pins the start of the error name and leaves its end open.
    EXPECT_NE(r.err.find("Connection error for 127.0.0.1:" + std::to_string(port) + ": USER_SOCK_"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST(CliUsage, AServerThatHangsUpMidCommandIsSaidSo) {
    FakePeer peer;
    // The record points into this string, so it has to outlive the building of the reply.
    std::string challenge(64, 'c');
    authRequestOut challengeOut{challenge.data()};
    // The first request is answered with the login challenge and the second with status 0, which
    // completes the login. The third is the command itself, and the peer closes the connection
    // instead of answering.
    peer.expectRequest()
        .reply(FakeReply::status(0).record(&challengeOut, "authRequestOut_PI", PROT_NATIVE))
        .expectRequest()
        .reply(FakeReply::status(0))
        .expectRequest()
        .closeClient();
    peer.start();
    Runner runner;
    runner.env["NIMBO_PASSWORD"] = "pw";
    auto r = runner.run({"--host", "127.0.0.1", "--port", std::to_string(peer.port()), "--user", "alice", "--zone", "z",
                         "rule", "rm", "17"});
    peer.join();
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("Delete Rule error: SYS_HEADER_READ_LEN_ERR (the server closed the connection"),
              std::string::npos)
        << r.err;
}

TEST(CliUsage, OneConnectionCarriesTheLoginAndTheCommand) {
    FakePeer peer;
    std::string challenge(64, 'c');
    authRequestOut challengeOut{challenge.data()};
    // The same script as for the hang-up, except that the third request gets a reply.
    peer.expectRequest()
        .reply(FakeReply::status(0).record(&challengeOut, "authRequestOut_PI", PROT_NATIVE))
        .expectRequest()
        .reply(FakeReply::status(0))
        .expectRequest()
        .reply(FakeReply::status(0));
    peer.start();
    Runner runner;
    runner.env["NIMBO_PASSWORD"] = "pw";
    auto r = runner.run({"--host", "127.0.0.1", "--port", std::to_string(peer.port()), "--user", "alice", "--zone", "z",
                         "rule", "rm", "17"});
    peer.join();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(peer.connections(), 1);
    std::vector<int> apis;
    // The record also holds messages that are not API calls, so these are filtered by type;
    // intInfo then carries the API number.
    for (const FakeReceived& received : peer.received())
        if (std::string(received.header.type) == "KOLT_API_REQ") apis.push_back(received.header.intInfo);
    ASSERT_EQ(apis.size(), 3u) << "challenge, response, rule deletion";
    EXPECT_EQ(apis[2], 624);
}

TEST(CliUsage, InterruptedPasswordPromptRestoresEcho) {
    Runner runner;  // for its empty HOME
    int master = -1;
    // The child gets a new pseudo-terminal as its controlling terminal, and the parent keeps the
    // master side to read the prompt and type.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // HOME is the whole environment of the child, so no password can come from NIMBO_PASSWORD
        // and the program has to ask.
        const std::string binary = clitest::nimboBinary(), home = "HOME=" + runner.home;
        char* envp[] = {const_cast<char*>(home.c_str()), nullptr};
        execle(binary.c_str(), "nimbo", "--host", "127.0.0.1", "--user", "a", "--zone", "z", "ls", nullptr, envp);
        // Reached if the program could not be started. _exit leaves without running destructors,
        // so the child does not tidy up objects that belong to the parent.
        _exit(127);
    }
    std::string shown;
    char buf[256];
    ssize_t n;
    // The prompt may arrive in pieces, so they are gathered until it is complete. A read of 0 or
    // less ends the loop if the child dies before prompting.
    while (shown.find("password: ") == std::string::npos && (n = read(master, buf, sizeof buf)) > 0)
        shown.append(buf, static_cast<size_t>(n));
    termios settings{};
    ASSERT_EQ(tcgetattr(master, &settings), 0);
    // Looked at as soon as the prompt is seen, so echo has to be off before the prompt is printed.
    EXPECT_FALSE(settings.c_lflag & ECHO) << shown;
    ASSERT_EQ(write(master, "\x03", 1), 1);  // the terminal's interrupt character
    int status = 0;
    waitpid(pid, &status, 0);
    // The program has to die of the signal itself; restoring echo and then exiting with a normal
    // status would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // The open master still gives access to the terminal's settings after the child has gone.
    ASSERT_EQ(tcgetattr(master, &settings), 0);
    EXPECT_TRUE(settings.c_lflag & ECHO);
    close(master);
}

}  // namespace

// The init, admin and run commands of nimbo-server as processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "grid_client.h"

namespace fs = std::filesystem;

namespace {

// Runs the server program as child processes and judges it by exit status, printed output and the
// files it leaves. The init, settings and log level tests build a root of their own in a temporary
// folder and rewrite its configuration between runs, while the others start a TestGrid and check
// the effect of admin commands, a stop or parallel clients through ordinary logins. Passwords go
// in on standard input, and timeout bounds the runs that might go on serving.
std::string server() { return nimboServerBinary(); }

// A scratch folder that lives as long as the object, so a test that leaves early through an ASSERT
// still cleans up.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/nimbo-cmd-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

// Reads the raw bytes. A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(CommandsTest, InitCreatesRootAndRefusesToOverwrite) {
    TempDir tmp;
    const std::string root = tmp.path + "/root";
    std::string out;
    ASSERT_EQ(runProgram({server(), "init", root, "--zone", "labZone"}, "init-pw-123\n", &out), 0) << out;
    struct stat st {};
    ASSERT_EQ(::stat((root + "/secret.key").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions, which must let
    // nobody but the owner read or write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_directory(root + "/vault"));
    // The password is not kept in the clear anywhere in ROOT.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            EXPECT_EQ(fileBytes(entry.path()).find("init-pw-123"), std::string::npos) << entry.path();
        }
    // Kept so that the refused second init can be shown to have left the configuration byte for
    // byte the same.
    const std::string config = fileBytes(root + "/nimbo-server.conf");
    // A second init refuses and changes nothing.
    EXPECT_NE(runProgram({server(), "init", root}, "other-pw\n", &out), 0);
    EXPECT_EQ(fileBytes(root + "/nimbo-server.conf"), config);
    // A non-empty folder is refused as well, and left as it was.
    const std::string busy = tmp.path + "/busy";
    fs::create_directory(busy);
    std::ofstream(busy + "/keep.txt") << "mine";
    EXPECT_NE(runProgram({server(), "init", busy}, "pw-123\n", &out), 0);
    // Counts the entries of the folder: one means that keep.txt is still there and init added
    // nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(busy), {}), 1);
    // No password, or an empty one: refused, nothing created.
    EXPECT_NE(runProgram({server(), "init", tmp.path + "/nopw"}, "", &out), 0);
    EXPECT_NE(runProgram({server(), "init", tmp.path + "/emptypw"}, "\n", &out), 0);
    EXPECT_FALSE(fs::exists(tmp.path + "/nopw"));
    EXPECT_FALSE(fs::exists(tmp.path + "/emptypw"));
}

TEST(CommandsTest, RunRefusesBadSettings) {
    TempDir tmp;
    const std::string root = tmp.path + "/root";
    std::string out;
    ASSERT_EQ(runProgram({server(), "init", root}, "init-pw-123\n", &out), 0) << out;
    const std::string config = fileBytes(root + "/nimbo-server.conf");
    struct Case {
        std::vector<std::string> args;
        std::string configLine;  // appended to the configuration file
    };
    // A case sets either arguments or a configuration line, so both ways of giving a port are
    // checked. Ports above 65535, negative ones and a number with letters after it must all be
    // refused.
    const std::vector<Case> cases = {
        {{"--port", "70000"}, ""},  {{"--port", "-1"}, ""},
        {{"--port", "twelve"}, ""}, {{"--listen", "not-an-address"}, ""},
        {{}, "port=99999\n"},       {{}, "port=12abc\n"},
    };
    for (const Case& c : cases) {
        // Written from the saved text for each case, so the bad line of one case does not carry
        // over into the next.
        std::ofstream(root + "/nimbo-server.conf", std::ios::trunc) << config << c.configLine;
        // A server that accepted the setting would serve without end, so timeout stops it after 20
        // seconds.
        std::vector<std::string> argv = {"timeout", "20", server(), "run", root};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const int status = runProgram(argv, "", &out);
        const std::string what = c.args.empty() ? c.configLine : c.args[0] + " " + c.args[1];
        EXPECT_NE(status, 0) << what;
        // timeout exits with 124 when it had to stop the command. That is not zero either, so it
        // needs a check of its own to tell a refusal from a server that started.
        EXPECT_NE(status, 124) << what << ": still running";
        EXPECT_EQ(out.find("listening"), std::string::npos) << what;
    }
}

TEST(CommandsTest, AdminCommandsCheckTheirInput) {
    auto grid = TestGrid::start();
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool ok;
    };
    // The rows run in order on one grid and build on each other. dave must exist before passwd and
    // addtogroup name him, repeated names must fail the second time, and mix is tried with a
    // missing member before it is made with the resource fast from an earlier row.
    const std::vector<Case> cases = {
        {{"mkuser", "dave"}, "dave-pw\n", true},
        {{"mkuser", "dave"}, "again\n", false},
        {{"mkuser", "eve", "--type", "root"}, "pw\n", false},
        {{"mkuser", "bad/name"}, "pw\n", false},
        {{"mkuser", "quiet"}, "", false},
        {{"mkuser", "chief", "--type", "koltadmin"}, "chief-pw\n", true},
        {{"passwd", "dave"}, "dave-pw-2\n", true},
        {{"passwd", "nobody"}, "x\n", false},
        {{"mkgroup", "crew"}, "", true},
        {{"mkgroup", "crew"}, "", false},
        {{"addtogroup", "crew", "dave"}, "", true},
        {{"addtogroup", "crew", "nobody"}, "", false},
        {{"addtogroup", "nogroup", "dave"}, "", false},
        {{"mkresc", "fast", "--host", "localhost"}, "", true},
        {{"mkresc", "fast"}, "", false},
        {{"mkresc", "rel", "--vault", "relative/dir"}, "", false},
        {{"mkrescgroup", "mix", "demoResc", "missing"}, "", false},
        {{"mkrescgroup", "mix", "demoResc", "fast"}, "", true},
        {{"mkmount", "/" + grid->zone + "/home/dave/mnt", "/tmp"}, "", true},
        {{"mkmount", "/" + grid->zone + "/home/dave/mnt2", "/no/such/dir"}, "", false},
        {{"mklink", "/" + grid->zone + "/home/dave/lnk", "/" + grid->zone + "/trash"}, "", true},
        {{"mklink", "/" + grid->zone + "/home/dave/loop", "/" + grid->zone + "/home"}, "", false},
        {{"mklink", "/" + grid->zone + "/home/dave/x/y", "/" + grid->zone + "/home"}, "", false},
        {{"frobnicate"}, "", false},
    };
    for (const Case& c : cases) {
        std::string out;
        int status = grid->admin(c.args, c.input, &out);
        EXPECT_EQ(status == 0, c.ok) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << ": " << out;
    }
    // The failed resource group left nothing behind; the good one is complete.
    Conn dave = connectAs(*grid, "dave", "dave-pw-2");
    // This login uses the password set by the passwd row, so it also shows that the change took
    // effect.
    ASSERT_TRUE(dave);
    auto groups = runQuery(dave.get(), {.selects = {801, 302}, .conditions = {{801, "like '%'"}}});
    // A row pairs the group with one member. Had the attempt with the missing resource kept
    // anything, the later mkrescgroup could have failed or the rows would differ.
    EXPECT_EQ(groups.rows, (std::vector<std::vector<std::string>>{{"mix", "demoResc"}, {"mix", "fast"}}));
    KoltObjStat st{};
    // No row creates these collections, so the home and the trash must have come with mkuser, and
    // the home must belong to the new user and not to the administrator.
    EXPECT_EQ(statPath(dave.get(), grid->home("dave"), &st), 0);
    EXPECT_STREQ(st.ownerName, "dave");
    EXPECT_EQ(statPath(dave.get(), grid->trash("dave")), 0);
}

TEST(CommandsTest, TermStopsCleanlyWithClientsConnected) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    Conn idle = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(idle);
    // The idle session is still open here. The stop must end with status 0 without waiting for the
    // client to leave.
    EXPECT_EQ(grid->stop(), 0);
    grid->restart();
    // A new login is needed, since the first connection belonged to the process that has stopped.
    Conn again = connectAs(*grid, "alice", "alice-pw");
    ASSERT_TRUE(again);
    EXPECT_EQ(makeCollection(again.get(), grid->home("alice") + "/after-restart"), 0);
}

TEST(CommandsTest, ManyClientsAtOnce) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    constexpr int kClients = 8, kEach = 25;
    std::vector<std::thread> threads;
    // Each thread writes its own element and the main thread reads them after the joins, so the
    // counts need no lock.
    std::vector<int> failures(kClients, 0);
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t]() {
            Conn c = connectAs(*grid, "alice", "alice-pw");
            if (!c) {
                // A client that cannot log in counts as having failed all its 25 creations.
                failures[t] = kEach;
                return;
            }
            for (int i = 0; i < kEach; ++i)
                if (makeCollection(c.get(), grid->home("alice") + "/t" + std::to_string(t) + "-" + std::to_string(i)) !=
                    0)
                    ++failures[t];
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kClients; ++t) EXPECT_EQ(failures[t], 0) << t;
    Conn c = connectAs(*grid, "alice", "alice-pw");
    auto r = runQuery(c.get(), {.selects = {501}, .conditions = {{502, "='" + grid->home("alice") + "'"}}});
    // The names hold both the thread and the loop number, as in t3-17, so none collide and 8 * 25
    // = 200 collections must be listed.
    EXPECT_EQ(r.rows.size(), static_cast<size_t>(kClients * kEach));
}

TEST(CommandsTest, LogLevelComesFromTheConfigurationOrTheCommandLine) {
    TempDir tmp;
    const std::string root = tmp.path + "/root";
    std::string out;
    ASSERT_EQ(runProgram({server(), "init", root}, "init-pw-123\n", &out), 0) << out;
    const std::string config = fileBytes(root + "/nimbo-server.conf");
    // Serves for a second, then stops on SIGTERM, which it logs at the NOTICE level.
    auto serveBriefly = [&](const std::string& extraConfig, std::vector<std::string> flags) {
        std::ofstream(root + "/nimbo-server.conf", std::ios::trunc) << config << extraConfig;
        // Port 0 lets the system pick a free port, so runs in quick succession cannot clash.
        std::vector<std::string> argv{"/usr/bin/timeout", "1", server(), "run", root, "--port", "0"};
        argv.insert(argv.end(), flags.begin(), flags.end());
        std::string output;
        // The exit status is dropped because timeout reports 124 for a run it had to stop, which
        // is the expected end here.
        runProgram(argv, "", &output);
        return output;
    };
    struct Case {
        std::string config;
        std::vector<std::string> flags;
        bool notices;
    };
    // Without a setting notices stay hidden. The level may be given by name or as the number 5,
    // and the last row shows that the command line wins over the configuration.
    const std::vector<Case> cases = {
        {"", {}, false},
        {"", {"--log-level", "LOG_NOTICE"}, true},
        {"logLevel=5\n", {}, true},
        {"logLevel=LOG_NOTICE\n", {"--log-level", "LOG_ERROR"}, false},
    };
    for (const Case& c : cases) {
        const std::string output = serveBriefly(c.config, c.flags);
        // The listening line must appear at each of these levels, even at LOG_ERROR. It proves
        // that the server came up, so a missing notice is not mistaken for a failed start.
        EXPECT_NE(output.find("nimbo-server listening on"), std::string::npos) << output;
        EXPECT_EQ(output.find("NOTICE: nimbo-server stopped") != std::string::npos, c.notices) << c.config << output;
    }
    // What is no level is refused before anything is served.
    EXPECT_NE(runProgram({"/usr/bin/timeout", "5", server(), "run", root, "--log-level", "loud"}, "", &out), 0);
    EXPECT_NE(out.find("not a log level"), std::string::npos) << out;
    std::ofstream(root + "/nimbo-server.conf", std::ios::trunc) << config << "logLevel=loud\n";
    // Status 1 is the server's own refusal; a server that went on serving would give 124 from
    // timeout.
    EXPECT_EQ(runProgram({"/usr/bin/timeout", "5", server(), "run", root, "--port", "0"}, "", &out), 1);
    EXPECT_NE(out.find("bad logLevel"), std::string::npos) << out;
}

}  // namespace

// nimbo put/get with several jobs against a real server: the trees that
// arrive, failures, verified transfers, and a server killed in the middle of
// a parallel upload.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_runner.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

using clitest::Result;
using clitest::Runner;
namespace fs = std::filesystem;

const std::string PASSWORD = "jobs-cli-pw";

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so it
// is flushed and closed when the statement ends, before a client started next reads the file.
void writeFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Relative path -> bytes of every regular file below top; folders as "dir/".
std::map<std::string, std::string> treeOf(const std::string& top) {
    // A sorted map makes two trees comparable with == whatever order the directory walk has.
    // Folders have entries of their own, so a missing empty folder is noticed as well.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const std::string rel = fs::relative(entry.path(), top).string();
        tree[entry.is_directory() ? rel + "/" : rel] = entry.is_directory() ? "" : clitest::slurp(entry.path());
    }
    return tree;
}

// Sizes around the inline limit's neighbours and small files in nested
// folders, one of them empty.
std::string makeSampleTree(const std::string& top) {
    // The moduli 4, 3 and 5 share no factor, so 60 files give each of the 12 folders exactly one
    // file of each size. File 0 is the empty one in d0/sub0, and file 1 has one byte and lies in
    // d1/sub1; other tests rely on these places.
    const std::vector<size_t> sizes = {0, 1, 4096, 40000, 1 << 20};
    for (int i = 0; i < 60; i++)
        writeFile(top + "/d" + std::to_string(i % 4) + "/sub" + std::to_string(i % 3) + "/f" + std::to_string(i),
                  contentOf(sizes[static_cast<size_t>(i) % sizes.size()], static_cast<unsigned>(i)));
    fs::create_directories(top + "/empty");
    return top;
}

// Relays connections to the server and counts them.
class CountingRelay {
public:
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back. The socket already listens before the thread starts, so a client may connect as soon
    // as the constructor returns.
    CountingRelay(const std::string& host, int port) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(listenFd_, 16), 0);
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        target_.sin_family = AF_INET;
        target_.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &target_.sin_addr);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters: the acceptor is the only thread that adds to relays_, so it must have
    // ended before the vector is walked. Each thread sees stop_ after a poll of at most 50 ms.
    ~CountingRelay() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : relays_) t.join();
        ::close(listenFd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void acceptLoop() {
        while (!stop_) {
            // Waiting with a time limit rather than directly in accept lets the loop look at stop_
            // again; otherwise the join in the destructor could wait forever.
            pollfd watch{listenFd_, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0) continue;
            const int client = ::accept(listenFd_, nullptr, nullptr);
            if (client < 0) continue;
            // Counted on arrival, before the server is reached, so a connection counts even if the
            // one to the server fails.
            ++connections_;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            relays_.emplace_back([this, client, server] { relay(client, server); });
        }
    }
    // Copies both ways until one side closes or the relay stops.
    void relay(int a, int b) {
        char buf[65536];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (!stop_ && ::poll(fds, 2, 50) >= 0) {
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                // After a poll that timed out both revents are 0, so nothing is read and the loop
                // goes round to check stop_.
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                // 1 - i is the opposite end. End of stream, an error or an incomplete write on
                // either side ends the relay, and both sockets are then closed.
                open = n > 0 && ::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) == n;
            }
            if (!open) break;
        }
        ::close(a);
        ::close(b);
    }

    int listenFd_ = -1;
    int port_ = 0;
    sockaddr_in target_{};
    // Shared between the test's thread and the relay's threads, hence atomic. target_ needs no
    // such care because it is set before the acceptor starts and only read afterwards.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::vector<std::thread> relays_;
};

// Every test gets a server and a client home of its own, so files and collections of one test
// cannot affect another.
class ParallelJobs : public ::testing::Test {
protected:
    // The server creates alice with the password that the client finds in its environment, so no
    // prompt has to be answered.
    void SetUp() override {
        grid = TestGrid::start({.users = {{"alice", PASSWORD}}});
        runner.env["NIMBO_PASSWORD"] = PASSWORD;
        home = grid->home("alice");
    }

    // Puts the connection options before the command. Port 0 stands for the server's own port;
    // another value sends the client through a CountingRelay.
    Result nimbo(std::vector<std::string> args, int port = 0) {
        std::vector<std::string> full = {"--host", grid->host, "--port", std::to_string(port ? port : grid->port),
                                         "--user", "alice",    "--zone", grid->zone};
        full.insert(full.end(), args.begin(), args.end());
        return runner.run(full);
    }
    // Reports a failure without ending the test, so the steps after it still run and may fail as a
    // consequence.
    void ok(const std::vector<std::string>& args) {
        Result r = nimbo(args);
        EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
    }
    std::string local(const std::string& name) { return runner.home + "/" + name; }

    std::unique_ptr<TestGrid> grid;
    Runner runner;
    std::string home;
};

TEST_F(ParallelJobs, TreesArriveWholeWithAnyNumberOfJobs) {
    const std::string src = makeSampleTree(local("tree"));
    writeFile(local("single.txt"), "one file among trees");
    const auto expected = treeOf(src);
    for (const std::string jobs : {"1", "2", "4", "9"}) {
        SCOPED_TRACE("-j " + jobs);
        // Each job count has its own collection and local folder: a transfer without -f onto
        // existing files fails.
        const std::string coll = home + "/up" + jobs;
        const std::string into = local("down" + jobs);
        fs::create_directories(into);
        ok({"mkdir", coll});
        ok({"put", "-r", "-j", jobs, src, local("single.txt"), coll});
        ok({"get", "-r", "-j", jobs, coll + "/tree", coll + "/single.txt", into});
        EXPECT_EQ(treeOf(into + "/tree"), expected);
        EXPECT_EQ(clitest::slurp(into + "/single.txt"), "one file among trees");
    }
}

// The jobs connect only when the walk has found more than one file to move:
// one file is moved on the command's own connection.
TEST_F(ParallelJobs, ConnectionsOfJobsOnlyForMoreThanOneFile) {
    writeFile(local("one.txt"), "6 byte");
    // Larger than a batch takes, so that each goes on its own.
    writeFile(local("two/a.txt"), std::string(3 << 20, 'a'));
    writeFile(local("two/b.txt"), std::string(3 << 20, 'b'));
    ok({"mkdir", home + "/coll"});
    // The expected number is the command's own connection plus one for each job: 1 + 4 for the
    // upload and 1 + 3 for the download. All jobs connect even though there are only two files.
    // The order of the cases matters, since the downloads fetch what the uploads stored.
    const struct {
        std::vector<std::string> args;
        int connections;
    } cases[] = {
        {{"put", "-j", "4", local("one.txt"), home + "/coll"}, 1},
        {{"get", "-j", "4", home + "/coll/one.txt", local("down")}, 1},
        {{"put", "-r", "-j", "4", local("two"), home + "/coll"}, 5},
        {{"get", "-r", "-j", "3", home + "/coll/two", local("down")}, 4},
    };
    fs::create_directories(local("down"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // A new relay for each case starts the count at zero. It is read after the client has
        // exited, when no further connection can come.
        CountingRelay relay(grid->host, grid->port);
        Result r = nimbo(c.args, relay.port());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(relay.connections(), c.connections);
    }
    EXPECT_EQ(clitest::slurp(local("down/one.txt")), "6 byte");
    EXPECT_EQ(treeOf(local("down/two")), treeOf(local("two")));
}

TEST_F(ParallelJobs, FailuresAreReportedAsWithOneJob) {
    const std::string src = makeSampleTree(local("tree"));
    ok({"mkdir", home + "/coll"});
    // This upload and the download below fill both sides, so the repeated transfers without -f in
    // the loop meet files that already exist.
    ok({"put", "-r", src, home + "/coll"});
    fs::create_directories(local("down"));
    ok({"get", "-r", home + "/coll/tree", local("down")});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        Result put = nimbo({"put", "-r", "-j", jobs, src, home + "/coll"});
        EXPECT_EQ(put.exitStatus, 1);
        EXPECT_NE(put.err.find("Uploading folder error " + src + ": "), std::string::npos) << put.err;
        EXPECT_NE(put.err.find("ERROR: putDirUtil: put " + src + "/"), std::string::npos) << put.err;

        Result get = nimbo({"get", "-r", "-j", jobs, home + "/coll/tree", local("down")});
        EXPECT_EQ(get.exitStatus, 1);
        // Compared letter by letter with what the client prints, so this text must change together
        // with the client's message.
        const std::string failed = "Downlod Operation error " + home + "/coll/tree: OVERWITE_WITHOUT_FORCE_FLAG";
        EXPECT_NE(get.err.find(failed), std::string::npos) << get.err;
        // The first and the last occurrence are at the same position only if the message appears
        // exactly once.
        EXPECT_EQ(get.err.find(failed), get.err.rfind(failed)) << "said once, however many files failed\n" << get.err;

        // Without -r a collection is refused as wrong usage, whatever the number of jobs.
        Result noRecursion = nimbo({"get", "-j", jobs, home + "/coll/tree", local("down")});
        EXPECT_EQ(noRecursion.exitStatus, 1);
        EXPECT_NE(noRecursion.err.find("USER_INPUT_OPTION_ERR"), std::string::npos) << noRecursion.err;
    }
    // With -f everything is written again.
    ok({"put", "-r", "-f", src, home + "/coll"});
    ok({"get", "-r", "-f", home + "/coll/tree", local("down")});
    EXPECT_EQ(treeOf(local("down/tree")), treeOf(src));
}

TEST_F(ParallelJobs, VerifiedAndChecksummedTransfers) {
    const std::string src = makeSampleTree(local("tree"));
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        const std::string coll = home + "/v" + jobs;
        ok({"mkdir", coll});
        ok({"put", "-r", "-K", "-j", jobs, src, coll});
        // The objects exist from the upload above, so -f is needed to write them again, this time
        // with --checksum.
        ok({"put", "-r", "-f", "--checksum", "-j", jobs, src, coll});
        Result listed = nimbo({"ls", "-l", "--checksum", coll + "/tree/d1/sub1"});
        EXPECT_EQ(listed.exitStatus, 0) << listed.err;
        // f1 is the one-byte file in d1/sub1. The space before and the newline after the hash
        // require it to be the last column of its line.
        EXPECT_NE(listed.out.find(" " + md5Hex(clitest::slurp(src + "/d1/sub1/f1")) + "\n"), std::string::npos)
            << listed.out;
        const std::string into = local("v" + jobs);
        fs::create_directories(into);
        ok({"get", "-r", "--verify", "-j", jobs, coll + "/tree", into});
        EXPECT_EQ(treeOf(into + "/tree"), treeOf(src));
    }
}

// A download asked to be verified against an object without a registered
// checksum (one too large to travel inline, which the server would hash as
// it sends it) arrives, and the user is told that it was not verified.
TEST_F(ParallelJobs, VerifiedGetSaysWhenThereIsNoChecksum) {
    const std::string bytes = contentOf((32 << 20) + 4096, 7);
    writeFile(local("plain.bin"), bytes);
    // Stored without a checksum option, so that the catalogue has none to compare with in the
    // downloads below.
    ok({"put", local("plain.bin"), home});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        const std::string into = local("plain" + jobs);
        fs::create_directories(into);
        Result r = nimbo({"get", "-K", "-j", jobs, home + "/plain.bin", into});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // Comparing inside EXPECT_TRUE keeps a failure from printing more than 32 MiB of content,
        // as EXPECT_EQ would try to do.
        EXPECT_TRUE(clitest::slurp(into + "/plain.bin") == bytes);
        EXPECT_NE(r.err.find("nimbo: " + home + "/plain.bin has no registered checksum, not verified\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(ParallelJobs, CopiesAndReplicasOfTreesWithAnyNumberOfJobs) {
    const std::string vault2 = grid->root + "/vault2";
    fs::create_directories(vault2);
    // Replication needs a second resource as its target. Without it the rest of the test has no
    // meaning, hence ASSERT.
    ASSERT_EQ(grid->admin({"mkresc", "demoResc2", "--vault", vault2}), 0);
    const std::string src = makeSampleTree(local("tree"));
    ok({"mkdir", home + "/src"});
    ok({"put", "-r", src, home + "/src"});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        const std::string into = home + "/copies" + jobs;
        ok({"mkdir", into});
        // Copies a collection and a single object in one command. The object lands beside the
        // tree, so the comparison below covers the tree only.
        ok({"cp", "-j", jobs, home + "/src/tree", home + "/src/tree/d0/sub0/f0", into});
        const std::string down = local("copies" + jobs);
        fs::create_directories(down);
        ok({"get", "-r", into + "/tree", down});
        EXPECT_EQ(treeOf(down + "/tree"), treeOf(src));
        // The copies are already there and no force option is given, so the command must fail.
        Result again = nimbo({"cp", "-j", jobs, home + "/src/tree", into});
        EXPECT_EQ(again.exitStatus, 1);
        EXPECT_NE(again.err.find("Paste nimbo data/collection() error: "), std::string::npos) << again.err;

        ok({"repl", "-j", jobs, "-R", "demoResc2", into + "/tree"});
        ok({"repl", "-j", jobs, "-R", "demoResc2", into + "/tree"});  // copies there already count as done
        Result listed = nimbo({"ls", "-l", into + "/tree/d2/sub2"});
        EXPECT_NE(listed.out.find("demoResc2"), std::string::npos) << listed.out;
    }
    // Several sources need an existing collection as target, and this one was never created.
    Result noTarget = nimbo({"cp", "-j", "4", home + "/src/tree", home + "/src/tree/d0", home + "/missing"});
    EXPECT_EQ(noTarget.exitStatus, 1);
}

// Called while the server is still writing. The error_code forms keep an entry that vanishes from
// throwing; an error ends the walk early with a lower count, and the caller simply counts again.
size_t vaultFiles(const std::string& vault) {
    size_t files = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(vault, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files++;
    return files;
}

// An acknowledged put survives the server's crash; an interrupted one leaves
// nothing: after a restart every object the catalogue lists has exactly the
// bytes of its local file.
TEST_F(ParallelJobs, ServerKilledDuringParallelPutLeavesEveryListedObjectWhole) {
    const std::string src = local("many");
    // 1500 files in 15 folders of 100, with sizes from 100 to 9099 bytes: file 300 has 100 + 11100
    // % 9000 = 2200.
    for (int i = 0; i < 1500; i++)
        writeFile(src + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i),
                  contentOf(static_cast<size_t>(100 + i * 37 % 9000), static_cast<unsigned>(i)));
    ok({"mkdir", home + "/crash"});
    Result during;
    // run() blocks until the client ends, so the upload needs its own thread for the server to be
    // killed meanwhile. The result is written there and may be read only after the join.
    std::thread upload([&] { during = nimbo({"put", "-r", "-j", "4", src, home + "/crash"}); });
    const std::string vault = grid->root + "/vault";
    // Waits until about 300 of the 1500 files are stored, so the kill falls in the middle of the
    // upload. The 2000 rounds of 5 ms bound the wait, so a stalled upload cannot hang the test
    // here.
    for (int i = 0; i < 2000 && vaultFiles(vault) < 300; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    grid->kill9();
    upload.join();
    EXPECT_EQ(during.exitStatus, 1) << during.err;

    grid->restart();
    const std::string into = local("back");
    fs::create_directories(into);
    // The download itself must succeed, so an object that is listed but cannot be read fails the
    // test even before its bytes are compared.
    ok({"get", "-r", "-j", "1", home + "/crash/many", into});
    const auto listed = treeOf(into + "/many");
    size_t files = 0;
    for (const auto& [rel, bytes] : listed) {
        // Keys of folders end in a slash and have no bytes to compare.
        if (rel.back() == '/') continue;
        files++;
        EXPECT_EQ(bytes, clitest::slurp(src + "/" + rel)) << rel;
    }
    // Without this an empty collection would pass, as the loop would have compared nothing.
    EXPECT_GE(files, 1u);
    // The grid takes the rest of the upload.
    ok({"put", "-r", "-f", src, home + "/crash"});
    // Clears the first download, because a get without -f fails on files that exist.
    fs::remove_all(into);
    fs::create_directories(into);
    ok({"get", "-r", home + "/crash/many", into});
    EXPECT_EQ(treeOf(into + "/many"), treeOf(src));
}

}  // namespace

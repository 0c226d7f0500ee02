// The command-line client against a real nimbo-server on loopback, each
// figure beside its baseline measured in the same run:
//
//   put -r / get -r of 10,000 files of 4 KiB (100 to a folder), with the
//   default jobs and with -j 1    rsync -a over ssh on loopback (and, for
//                                 the upload, rsync --fsync and rsync
//                                 followed by sync)
//   plain nimbo ls of collections of 10,000 and 100,000 data objects
//                                 ls of local folders of as many files
//   nimbo ls -l and ls --json of 100,000    ls -l of the local folder
//   put -r / get -r of 1,000, 10,000 and 100,000 files of 4 KiB, each run
//                                 beside rsync -a && sync / rsync -a, with
//                                 the ratio and the time per file
//   put -K / get -K of a 1 GiB file    md5sum of the same file (and the
//                                 plain put of it, which shows what the
//                                 hashing adds)
//
// The ssh baseline uses an sshd of its own on a free loopback port with
// throw-away keys; without sshd or rsync its figures are skipped. Every
// figure has the peak resident memory of the command (its largest process)
// and of the server beside it. Every run
// writes to a new target. Repetitions are interleaved (figures alternate)
// so that the load of the machine falls on all of them alike.
//
//   cli_bench [--files=N] [--objects=N] [--size-mib=N] [benchmark flags]
//
// NIMBO_BENCH_CLI names another nimbo binary (and NIMBO_SERVER_BINARY
// another server), for before/after comparisons.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/listing_seed.h"
#include "support/peak_memory.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";
constexpr int kFileSize = 4096;
constexpr int kFilesPerFolder = 100;
constexpr int kSmallListing = 10000;

// Defaults that parseSizes may overwrite; main reads them while it builds the data, so the flags
// must be parsed before that.
int treeFiles = 10000;
int listingObjects = 100000;
long long bigFileBytes = 1024LL * 1024 * 1024;

// Inside single quotes the shell treats everything literally except the quote itself, so each
// quote closes the string, adds an escaped one and reopens it: it's becomes 'it'\''s'. An empty
// text gives '', which still counts as one argument.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the exit status of the command, or -1 when the shell could not be started or was ended
// by a signal. Callers need only compare with 0.
int shell(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Binding with port 0 lets the kernel choose an unused port, and getsockname reads back which one.
// The socket is closed before returning because sshd has to bind the port itself.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// True once something accepts a TCP connection on the port. No data is sent, so this shows that
// the daemon listens, not that a login works.
bool portAnswers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// An sshd of the benchmark's own on loopback, with throw-away host and
// client keys in dir, accepting only that client key.
class LoopbackSsh {
public:
    explicit LoopbackSsh(const std::string& dir) : dir_(dir) {
        const std::string sshd = "/usr/sbin/sshd";
        if (::access(sshd.c_str(), X_OK) != 0 || shell("command -v rsync >/dev/null") != 0) return;
        fs::create_directories(dir_);
        fs::create_directories("/run/sshd");
        if (shell("ssh-keygen -q -t ed25519 -N '' -f " + shellQuoted(dir_ + "/host_key") +
                  " && ssh-keygen -q -t ed25519 -N '' -f " + shellQuoted(dir_ + "/client_key") + " && cp " +
                  shellQuoted(dir_ + "/client_key.pub") + " " + shellQuoted(dir_ + "/authorized_keys")) != 0)
            return;
        port_ = freePort();
        std::ofstream(dir_ + "/sshd_config") << "ListenAddress 127.0.0.1\nPort " << port_ << "\nHostKey " << dir_
                                             << "/host_key\nAuthorizedKeysFile " << dir_
                                             << "/authorized_keys\nPasswordAuthentication no\nPermitRootLogin yes\n"
                                                "StrictModes no\nUsePAM no\nPidFile none\nLogLevel QUIET\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            ::execl(sshd.c_str(), sshd.c_str(), "-D", "-e", "-f", (dir_ + "/sshd_config").c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !portAnswers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!portAnswers(port_)) stop();
    }
    ~LoopbackSsh() { stop(); }
    bool up() const { return pid_ > 0; }
    // The -e argument of rsync.
    std::string command() const {
        return "ssh -p " + std::to_string(port_) + " -i " + shellQuoted(dir_ + "/client_key") +
               " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR";
    }

private:
    // Can be called twice: the constructor may already have stopped the daemon when the destructor
    // runs. waitpid keeps the child from staying behind as a zombie and returns only when it has
    // ended.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct World {
    std::unique_ptr<TestGrid> grid;
    std::string scratch;
    std::string tree;               // treeFiles local files
    std::string localListing;       // listingObjects local files
    std::string localSmallListing;  // kSmallListing local files
    std::string listing;            // collection of listingObjects data objects
    std::string smallListing;       // collection of kSmallListing data objects
    std::string uploaded;           // the collection holding a first upload of the tree
    std::string bigFile;            // bigFileBytes of random bytes
    std::string nimbo;              // the client binary
    std::unique_ptr<LoopbackSsh> ssh;
    // One counter for all the stems given to fresh(), so a number is not used twice in a process.
    int runs = 0;
};
World* world = nullptr;

// Makes the name only, creating nothing. The first upload in main takes upload-1, and whichever
// target is asked for next ends in -2, whatever its stem.
std::string fresh(const std::string& stem) { return stem + "-" + std::to_string(++world->runs); }

std::string nimboCommand(const std::string& args) {
    return "NIMBO_PASSWORD=" + shellQuoted(kPassword) + " HOME=" + shellQuoted(world->scratch) + " " +
           shellQuoted(world->nimbo) + " --host 127.0.0.1 --port " + std::to_string(world->grid->port) + " --user " +
           kUser + " --zone " + world->grid->zone + " " + args;
}

void makeTree(const std::string& top, int files, int size) {
    std::string block(static_cast<size_t>(size), '\0');
    for (int i = 0; i < files; i++) {
        const std::string dir = top + "/d" + std::to_string(i / kFilesPerFolder);
        fs::create_directories(dir);
        // Stamps one byte in each 512, eight in a 4 KiB file, with a value that depends on i, so
        // neighbouring files differ. The values wrap at 256, so f0 and f256 have the same content.
        for (size_t j = 0; j < block.size(); j += 512) block[j] = static_cast<char>(i + j / 512);
        std::ofstream(dir + "/f" + std::to_string(i), std::ios::binary).write(block.data(), size);
    }
}

// Runs a shell command and waits for it: its exit status, the peak
// resident memory of its largest process in MiB and the CPU time of all of
// its processes in milliseconds.
int shellWithPeak(const std::string& command, double& peakMiB, double& cpuMs) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Times one command per iteration; files > 0 adds a files/s counter.
void timeCommand(benchmark::State& state, const std::string& command, int files) {
    for (auto _ : state) {
        const pid_t server = world->grid->pid();
        resetPeakMemory(server);
        double clientPeak = 0, clientCpu = 0;
        auto t0 = Clock::now();
        int status = shellWithPeak(command, clientPeak, clientCpu);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        state.counters["client_peak_MiB"] = clientPeak;
        state.counters["client_cpu_ms"] = clientCpu;
        state.counters["server_peak_MiB"] = peakMemoryMiB(server);
        if (status != 0) state.SkipWithError(("exit status " + std::to_string(status) + ": " + command).c_str());
    }
    if (files > 0) state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
}

// Runs before the timed loop, so the mkdir is not in the figure. A failure throws, since an upload
// without its collection would measure nothing.
std::string newCollection() {
    const std::string coll = world->grid->home(kUser) + "/" + fresh("upload");
    if (shell(nimboCommand("mkdir " + shellQuoted(coll))) != 0) throw std::runtime_error("mkdir failed: " + coll);
    return coll;
}

void putTree(benchmark::State& state, const std::string& jobs) {
    const std::string coll = newCollection();
    timeCommand(state, nimboCommand("put -r " + jobs + " " + shellQuoted(world->tree) + " " + shellQuoted(coll)),
                treeFiles);
}

void BM_NimboPutTree(benchmark::State& state) { putTree(state, ""); }
void BM_NimboPutTreeOneJob(benchmark::State& state) { putTree(state, "-j 1"); }

// Reads the collection that main filled, so it does not depend on an upload benchmark having run,
// even under a filter.
void BM_NimboGetTree(benchmark::State& state) {
    const std::string into = fresh(world->scratch + "/get");
    fs::create_directories(into);
    timeCommand(state, nimboCommand("get -r " + shellQuoted(world->uploaded) + " " + shellQuoted(into)), treeFiles);
}

// then: a command run after rsync and timed with it ("sync": until the
// copies are durable, as a put is when it returns).
void rsync(benchmark::State& state, const std::string& options, bool upload, const std::string& then = "") {
    if (!world->ssh->up()) {
        state.SkipWithError("no sshd or rsync on this machine");
        for (auto _ : state) {
        }
        return;
    }
    const std::string target = fresh(world->scratch + "/rsync");
    const std::string remote = "127.0.0.1:";
    const std::string command = upload ? "rsync -a " + options + " -e " + shellQuoted(world->ssh->command()) + " " +
                                             shellQuoted(world->tree) + " " + shellQuoted(remote + target)
                                       : "mkdir -p " + shellQuoted(target) + " && rsync -a " + options + " -e " +
                                             shellQuoted(world->ssh->command()) + " " +
                                             shellQuoted(remote + world->tree) + " " + shellQuoted(target);
    timeCommand(state, then.empty() ? command : command + " && " + then, treeFiles);
}

void BM_RsyncPutTree(benchmark::State& state) { rsync(state, "", true); }
void BM_RsyncPutTreeFsync(benchmark::State& state) { rsync(state, "--fsync", true); }
void BM_RsyncPutTreeSync(benchmark::State& state) { rsync(state, "", true, "sync"); }
void BM_RsyncGetTree(benchmark::State& state) { rsync(state, "", false); }

// Trees of the figures set against their peer, made (and uploaded) once
// for each number of files.
struct SizedTree {
    std::string local;
    std::string uploaded;  // the collection holding its upload
};

const SizedTree& sizedTree(int files) {
    static std::map<int, SizedTree> trees;
    auto it = trees.find(files);
    if (it != trees.end()) return it->second;
    SizedTree tree;
    tree.local = world->scratch + "/tree-" + std::to_string(files);
    makeTree(tree.local, files, kFileSize);
    const std::string coll = newCollection();
    if (shell(nimboCommand("put -r " + shellQuoted(tree.local) + " " + shellQuoted(coll))) != 0)
        throw std::runtime_error("the upload of " + tree.local + " failed");
    tree.uploaded = coll + "/tree-" + std::to_string(files);
    return trees.emplace(files, tree).first->second;
}

// Seconds of one command; its server's peak memory into serverPeak.
double timed(const std::string& command, double& serverPeak) {
    const pid_t server = world->grid->pid();
    resetPeakMemory(server);
    double peak = 0, cpu = 0;
    const auto t0 = Clock::now();
    const int status = shellWithPeak(command, peak, cpu);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    serverPeak = std::max(serverPeak, peakMemoryMiB(server));
    if (status != 0) throw std::runtime_error("exit status " + std::to_string(status) + ": " + command);
    return seconds;
}

// Each iteration runs nimbo and its peer one after the other (in turns
// first), each into a new target: the time is nimbo's, "ratio" nimbo's
// over the peer's, "us_per_file" nimbo's time per file.
void againstPeer(benchmark::State& state, const std::function<std::string()>& nimbo,
                 const std::function<std::string()>& peer) {
    const int files = static_cast<int>(state.range(0));
    static int turns = 0;  // over the repetitions too
    double nimboSeconds = 0, peerSeconds = 0, serverPeak = 0, unused = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::string nimboRun = nimbo(), peerRun = peer();
        runs++;
        try {
            double n = 0, p = 0;
            if (turns++ % 2 == 0) {
                n = timed(nimboRun, serverPeak);
                p = timed(peerRun, unused);
            } else {
                p = timed(peerRun, unused);
                n = timed(nimboRun, serverPeak);
            }
            state.SetIterationTime(n);
            nimboSeconds += n;
            peerSeconds += p;
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            break;
        }
    }
    state.counters["peer_ms"] = peerSeconds * 1e3 / std::max(1, runs);
    state.counters["ratio"] = peerSeconds > 0 ? nimboSeconds / peerSeconds : 0;
    state.counters["us_per_file"] = nimboSeconds * 1e6 / std::max(1, runs) / files;
    state.counters["server_peak_MiB"] = serverPeak;
}

// put -r of a tree of N files against rsync -a over ssh followed by sync
// (durable when it returns, as the put is).
void BM_PutTreeAgainstRsyncSync(benchmark::State& state) {
    if (!world->ssh->up()) return state.SkipWithError("no sshd or rsync on this machine");
    const SizedTree& tree = sizedTree(static_cast<int>(state.range(0)));
    againstPeer(
        state, [&] { return nimboCommand("put -r " + shellQuoted(tree.local) + " " + shellQuoted(newCollection())); },
        [&] {
            return "rsync -a -e " + shellQuoted(world->ssh->command()) + " " + shellQuoted(tree.local) + " " +
                   shellQuoted("127.0.0.1:" + fresh(world->scratch + "/rsync")) + " && sync";
        });
}

// get -r of a collection of N objects against rsync -a over ssh.
void BM_GetTreeAgainstRsync(benchmark::State& state) {
    if (!world->ssh->up()) return state.SkipWithError("no sshd or rsync on this machine");
    const SizedTree& tree = sizedTree(static_cast<int>(state.range(0)));
    againstPeer(
        state,
        [&] {
            const std::string into = fresh(world->scratch + "/get");
            fs::create_directories(into);
            return nimboCommand("get -r " + shellQuoted(tree.uploaded) + " " + shellQuoted(into));
        },
        [&] {
            const std::string into = fresh(world->scratch + "/rsync");
            return "mkdir -p " + shellQuoted(into) + " && rsync -a -e " + shellQuoted(world->ssh->command()) + " " +
                   shellQuoted("127.0.0.1:" + tree.local) + " " + shellQuoted(into);
        });
}

// The argument: the number of entries listed.
const std::string& listingOf(const benchmark::State& state) {
    return state.range(0) == kSmallListing ? world->smallListing : world->listing;
}
const std::string& localListingOf(const benchmark::State& state) {
    return state.range(0) == kSmallListing ? world->localSmallListing : world->localListing;
}

void BM_NimboLs(benchmark::State& state) {
    timeCommand(state, nimboCommand("ls " + shellQuoted(listingOf(state)) + " > /dev/null"), 0);
}

void BM_LocalLs(benchmark::State& state) {
    timeCommand(state, "ls " + shellQuoted(localListingOf(state)) + " > /dev/null", 0);
}

void BM_NimboLsLong(benchmark::State& state) {
    timeCommand(state, nimboCommand("ls -l " + shellQuoted(listingOf(state)) + " > /dev/null"), 0);
}

void BM_NimboLsJson(benchmark::State& state) {
    timeCommand(state, nimboCommand("ls --json " + shellQuoted(listingOf(state)) + " > /dev/null"), 0);
}

void BM_LocalLsLong(benchmark::State& state) {
    timeCommand(state, "ls -l " + shellQuoted(localListingOf(state)) + " > /dev/null", 0);
}

void BM_Md5sum(benchmark::State& state) {
    timeCommand(state, "md5sum " + shellQuoted(world->bigFile) + " > /dev/null", 0);
    // Decimal megabytes: 1 GiB is about 1,074 MB, so a run of 2 s shows about 537 MB/s.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bigFileBytes) / 1e6, benchmark::Counter::kIsRate);
}

void putBigFile(benchmark::State& state, const std::string& options) {
    const std::string coll = world->grid->home(kUser);
    // The large puts all write the same object, big.bin in the home collection, hence -f. options
    // is joined directly to the path, so a nonempty one must end in a space, as "-K " does.
    timeCommand(state, nimboCommand("put -f " + options + shellQuoted(world->bigFile) + " " + shellQuoted(coll)), 0);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bigFileBytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_NimboPutLarge(benchmark::State& state) { putBigFile(state, ""); }
void BM_NimboPutVerified(benchmark::State& state) { putBigFile(state, "-K "); }

void BM_NimboGetVerified(benchmark::State& state) {
    const std::string into = fresh(world->scratch + "/verified");
    fs::create_directories(into);
    const std::string object = world->grid->home(kUser) + "/" + fs::path(world->bigFile).filename().string();
    // Uploads the file itself, untimed, so this figure also works when a filter leaves out the put
    // benchmarks. On failure the error makes the timed loop run no pass.
    if (shell(nimboCommand("put -f " + shellQuoted(world->bigFile) + " " + shellQuoted(world->grid->home(kUser)))) != 0)
        state.SkipWithError("the upload of the file to get failed");
    timeCommand(state, nimboCommand("get -K " + shellQuoted(object) + " " + shellQuoted(into)), 0);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bigFileBytes) / 1e6, benchmark::Counter::kIsRate);
    // Removes the download at once, so that repetitions do not pile up copies of the large file.
    fs::remove_all(into);
}

// The files stay empty because a plain ls needs their names, not their content.
void makeLocalListing(const std::string& dir, int files) {
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) {
        int fd = ::open((dir + "/object-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
}

// Takes out the flags of this program and moves the others down in place, keeping argv[0]. From
// cli_bench --files=500 --benchmark_filter=Ls two arguments remain, and argc becomes 2.
void parseSizes(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            treeFiles = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--objects=", 10) == 0)
            listingObjects = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
            bigFileBytes = std::atoll(argv[i] + 11) * 1024 * 1024;
        else
            argv[out++] = argv[i];
    }
    argc = out;
}

}  // namespace

BENCHMARK(BM_RsyncPutTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsyncPutTreeFsync)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsyncPutTreeSync)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboPutTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboPutTreeOneJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsyncGetTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboGetTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutTreeAgainstRsyncSync)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTreeAgainstRsync)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalLs)->Arg(kSmallListing)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboLs)->Arg(kSmallListing)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalLsLong)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboLsLong)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboLsJson)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5sum)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboPutLarge)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboPutVerified)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboGetVerified)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    parseSizes(argc, argv);
    benchmark::Initialize(&argc, argv);
    World w;
    world = &w;
    const char* cli = std::getenv("NIMBO_BENCH_CLI");
    w.nimbo = cli != nullptr ? cli : NIMBO_CLI_BINARY;
    w.grid = TestGrid::start({.users = {{kUser, kPassword}}});
    w.scratch = w.grid->root + "/../cli-bench-files";
    fs::create_directories(w.scratch);
    w.tree = w.scratch + "/tree";
    makeTree(w.tree, treeFiles, kFileSize);
    w.localListing = w.scratch + "/listing";
    makeLocalListing(w.localListing, listingObjects);
    w.localSmallListing = w.scratch + "/small-listing";
    makeLocalListing(w.localSmallListing, kSmallListing);
    w.bigFile = w.scratch + "/big.bin";
    writeRandomFile(w.bigFile, bigFileBytes, 0x2545F4914F6CDD1DULL);
    w.listing = seedListing(*w.grid, kUser, listingObjects).path;
    w.smallListing = seedListing(*w.grid, kUser, kSmallListing, "small-listing").path;
    w.ssh = std::make_unique<LoopbackSsh>(w.scratch + "/ssh");
    const std::string first = newCollection();
    if (shell(nimboCommand("put -r " + shellQuoted(w.tree) + " " + shellQuoted(first))) != 0)
        throw std::runtime_error("the first upload failed");
    w.uploaded = first + "/tree";
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    w.ssh.reset();
    fs::remove_all(w.scratch);
    return 0;
}

// Folder upload and download through the utilities against a real
// nimbo-server on loopback, beside `cp -r` of the same tree in the same run
// and beside a local copy that, like the server, makes every file and its
// folder entry durable before the next file (BM_CopyTreeSynced).
// Counters: files/s and MB/s over wall time; client_cpu_s and server_cpu_s
// show which side the time is spent on.
//
// Every run writes to a new folder or collection, and local trees of many
// files stay until the end: some file systems (ext4 without a journal) skip
// inodes freed in the last minutes when they allocate, so removing them
// between runs would slow the file creations of the next figure. Trees of a
// few large files go at once, to spare the disk.
//
//   utils_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/conn.h"
#include "core/env.h"
#include "core/log.h"
#include "core/login.h"
#include "ops/get_util.h"
#include "ops/paths.h"
#include "ops/put_util.h"
#include "support/server_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";

struct Bench {
    std::unique_ptr<TestGrid> grid;
    std::string scratch;
    ClientConn* conn = nullptr;
    koltEnv env{};
    int runs = 0;                                 // numbers the fresh targets
    std::map<std::string, std::string> uploaded;  // tree name -> collection that holds its first upload

    Bench() {
        setLogVerbosity(LOG_SYS_WARNING);
        grid = TestGrid::start({.users = {{kUser, kPassword}}});
        char tmpl[] = "/tmp/nimbo-utils-bench-XXXXXX";
        scratch = mkdtemp(tmpl);
        RErrMsg err{};
        conn = openConnection(grid->host.c_str(), grid->port, kUser, grid->zone.c_str(), 0, &err);
        if (!conn || loginWithPassword(conn, kPassword) != 0) throw std::runtime_error("login failed");
        snprintf(env.nimboUserName, NAME_LEN, "%s", kUser);
        snprintf(env.nimboZone, NAME_LEN, "%s", grid->zone.c_str());
        snprintf(env.nimboHome, MAX_NAME_LEN, "%s", grid->home(kUser).c_str());
        snprintf(env.nimboDefResource, NAME_LEN, "%s", "demoResc");
    }
    ~Bench() {
        closeConnection(conn);
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

std::string freshName(const std::string& stem) { return stem + "-" + std::to_string(++bench().runs); }

// Removes a local tree written by a run now, or at the end for many files.
void discard(const std::string& path, int files) {
    if (files < 1000) fs::remove_all(path);
}

// files files of size bytes, 100 to a folder.
std::string treeOf(int files, long long size) {
    const std::string name = "tree-" + std::to_string(files) + "x" + std::to_string(size);
    const std::string top = bench().scratch + "/" + name;
    if (fs::exists(top)) return top;
    std::string block(static_cast<size_t>(size), '\0');
    for (int i = 0; i < files; i++) {
        const std::string dir = top + "/d" + std::to_string(i / 100);
        fs::create_directories(dir);
        for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j / 4096);
        std::ofstream(dir + "/f" + std::to_string(i), std::ios::binary).write(block.data(), size);
    }
    return top;
}

double cpuSeconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double clientCpu() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

// CPU seconds of the server process (a child of this process).
double serverCpu() {
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::string pid;
    double total = 0;
    while (children >> pid) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string f;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; i++) {
            if (i == 14) utime = std::stol(f);
            if (i == 15) stime = std::stol(f);
        }
        total += static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    }
    return total;
}

// cpuCounters: client and server CPU seconds (meaningless for cp -r, whose
// work happens in a child process).
template <typename Work>
void measure(benchmark::State& state, int files, long long size, Work work, bool cpuCounters = true) {
    for (auto _ : state) {
        double client0 = clientCpu(), server0 = serverCpu();
        auto start = std::chrono::steady_clock::now();
        int status = work();
        std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(wall.count());
        if (status != 0) state.SkipWithError(("status " + std::to_string(status)).c_str());
        if (cpuCounters) {
            state.counters["client_cpu_s"] = clientCpu() - client0;
            state.counters["server_cpu_s"] = serverCpu() - server0;
        }
    }
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(files) * size / 1e6, benchmark::Counter::kIsRate);
}

void BM_CopyTreeLocally(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const long long size = state.range(1);
    const std::string src = treeOf(files, size);
    const std::string dest = freshName(bench().scratch + "/cp-" + std::to_string(files));
    measure(
        state, files, size, [&] { return std::system(("cp -r '" + src + "' '" + dest + "'").c_str()); }, false);
    discard(dest, files);
}

int fsyncPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int status = ::fsync(fd);
    ::close(fd);
    return status;
}

// One file copied and made durable: its data, then its folder entry.
int copyFileSynced(const std::string& from, const std::string& to, std::vector<char>& buf) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int status = in >= 0 && out >= 0 ? 0 : -1;
    for (ssize_t n; status == 0 && (n = ::read(in, buf.data(), buf.size())) != 0;)
        if (n < 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n) status = -1;
    if (status == 0 && ::fdatasync(out) != 0) status = -1;
    if (in >= 0) ::close(in);
    if (out >= 0 && ::close(out) != 0) status = -1;
    return status == 0 ? fsyncPath(fs::path(to).parent_path()) : status;
}

int copyTreeSynced(const std::string& from, const std::string& to, std::vector<char>& buf) {
    if (::mkdir(to.c_str(), 0700) != 0 || fsyncPath(fs::path(to).parent_path()) != 0) return -1;
    std::vector<fs::directory_entry> entries(fs::directory_iterator(from), fs::directory_iterator{});
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const std::string target = to + "/" + entry.path().filename().string();
        int status = entry.is_directory() ? copyTreeSynced(entry.path(), target, buf)
                                          : copyFileSynced(entry.path(), target, buf);
        if (status != 0) return status;
    }
    return 0;
}

// The local floor of a durable upload: what the server must do per file
// (write, fdatasync, folder fsync) without a socket or a catalogue.
void BM_CopyTreeSynced(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const long long size = state.range(1);
    const std::string src = treeOf(files, size);
    const std::string dest = freshName(bench().scratch + "/synced-" + std::to_string(files));
    std::vector<char> buf(4 * 1024 * 1024);
    measure(
        state, files, size, [&] { return copyTreeSynced(src, dest, buf); }, false);
    discard(dest, files);
}

void BM_UploadTree(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const long long size = state.range(1);
    const std::string src = treeOf(files, size);
    Bench& b = bench();
    const std::string name = fs::path(src).filename();
    const std::string into = b.grid->home(kUser) + "/" + freshName("upload");
    if (mkColl(b.conn, into.c_str()) < 0) state.SkipWithError("cannot create the target collection");
    measure(state, files, size, [&] {
        koltArgs args{};
        args.recurseFlag = 1;
        args.forceFlag = 1;
        koltPathInp paths{};
        koltPath dest{};
        addSrcInPath(&paths, src.c_str());
        snprintf(paths.srcPath[0].outPath, MAX_NAME_LEN, "%s", src.c_str());
        paths.srcPath[0].objType = LOCAL_DIR_T;
        paths.srcPath[0].objState = EXIST_ST;
        snprintf(dest.inPath, MAX_NAME_LEN, ".");
        snprintf(dest.outPath, MAX_NAME_LEN, "%s", into.c_str());
        paths.destPath = &dest;
        int status = putUtil(b.conn, &b.env, &args, &paths);
        paths.destPath = nullptr;
        clearKoltPathInp(&paths);
        clearKoltPath(&dest);
        return status;
    });
    b.uploaded.emplace(name, into + "/" + name);
}

void BM_DownloadTree(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const long long size = state.range(1);
    const std::string name = fs::path(treeOf(files, size)).filename();
    Bench& b = bench();
    const std::string into = freshName(b.scratch + "/get-" + std::to_string(files));
    fs::create_directories(into);
    if (!b.uploaded.count(name)) state.SkipWithError("the tree was not uploaded (run BM_UploadTree first)");
    measure(state, files, size, [&] {
        koltArgs args{};
        args.recurseFlag = 1;
        koltPathInp paths{};
        koltPath dest{};
        const std::string coll = b.uploaded[name];
        addSrcInPath(&paths, coll.c_str());
        snprintf(paths.srcPath[0].outPath, MAX_NAME_LEN, "%s", coll.c_str());
        snprintf(dest.inPath, MAX_NAME_LEN, "%s", into.c_str());
        snprintf(dest.outPath, MAX_NAME_LEN, "%s", into.c_str());
        dest.objType = LOCAL_DIR_T;
        dest.objState = EXIST_ST;
        paths.destPath = &dest;
        int status = getUtil(b.conn, &b.env, &args, &paths);
        paths.destPath = nullptr;
        clearKoltPathInp(&paths);
        clearKoltPath(&dest);
        return status;
    });
    discard(into, files);
}

void trees(benchmark::internal::Benchmark* b) {
    b->Args({10000, 4096})
        ->Args({100, 10 * 1024 * 1024})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CopyTreeLocally)->Apply(trees);
BENCHMARK(BM_CopyTreeSynced)->Apply(trees);
BENCHMARK(BM_UploadTree)->Apply(trees);
BENCHMARK(BM_DownloadTree)->Apply(trees);

}  // namespace

BENCHMARK_MAIN();

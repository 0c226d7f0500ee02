// Folder upload and download through the utilities against a real
// nimbo-server on loopback, beside `cp -r` of the same tree in the same run.
// Counters: files/s and MB/s over wall time; client_cpu_s and server_cpu_s
// show which side the time is spent on.
//
//   utils_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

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
    const std::string dest = bench().scratch + "/cp-" + std::to_string(files);
    measure(state, files, size, [&] {
        fs::remove_all(dest);
        return std::system(("cp -r '" + src + "' '" + dest + "'").c_str());
    }, false);
    fs::remove_all(dest);
}

void BM_UploadTree(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const long long size = state.range(1);
    const std::string src = treeOf(files, size);
    Bench& b = bench();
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
        snprintf(dest.outPath, MAX_NAME_LEN, "%s", b.grid->home(kUser).c_str());
        paths.destPath = &dest;
        int status = putUtil(b.conn, &b.env, &args, &paths);
        paths.destPath = nullptr;
        clearKoltPathInp(&paths);
        clearKoltPath(&dest);
        return status;
    });
}

void BM_DownloadTree(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const long long size = state.range(1);
    const std::string name = fs::path(treeOf(files, size)).filename();
    Bench& b = bench();
    const std::string into = b.scratch + "/get-" + std::to_string(files);
    measure(state, files, size, [&] {
        fs::remove_all(into);
        fs::create_directories(into);
        koltArgs args{};
        args.recurseFlag = 1;
        koltPathInp paths{};
        koltPath dest{};
        const std::string coll = b.grid->home(kUser) + "/" + name;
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
    fs::remove_all(into);
}

void trees(benchmark::internal::Benchmark* b) {
    b->Args({10000, 4096})->Args({100, 10 * 1024 * 1024})->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

BENCHMARK(BM_CopyTreeLocally)->Apply(trees);
BENCHMARK(BM_UploadTree)->Apply(trees);
BENCHMARK(BM_DownloadTree)->Apply(trees);

}  // namespace

BENCHMARK_MAIN();

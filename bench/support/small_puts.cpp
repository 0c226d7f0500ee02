/*
 * Prepares local sample files and puts them as runs of numbered small objects. A caller logs in,
 * takes the path of a sample file and hands both to the put loop, which stops at the first
 * failure.
 */
#include "support/small_puts.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/api_wrappers.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "ops/transfer.h"

namespace fs = std::filesystem;

namespace {

std::string samplePath(const std::string& stem, std::size_t bytes) {
    return fs::temp_directory_path() /
           ("nimbo-" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(bytes) + ".bin");
}

}  // namespace

const std::string& sampleFile(const std::string& stem, std::size_t bytes, char fill) {
    // Client threads ask for it at once: the first makes it, the others wait.
    static std::mutex mutex;
    // Keyed by stem and size only, so one such pair should go with one fill. Map nodes don't move,
    // so a returned reference stays valid while other threads add entries.
    static std::map<std::pair<std::string, std::size_t>, std::string> made;
    std::lock_guard lock(mutex);
    auto [it, fresh] = made.try_emplace({stem, bytes}, samplePath(stem, bytes));
    if (fresh) std::ofstream(it->second, std::ios::binary) << std::string(bytes, fill);
    return it->second;
}

// The map entry stays, so call this only after the last sampleFile for the pair. A missing file is
// no error here.
void removeSampleFile(const std::string& stem, std::size_t bytes) {
    std::error_code ec;
    fs::remove(samplePath(stem, bytes), ec);
}

ClientConn* benchLogin(const TestGrid& grid, int port, const char* user, const char* password) {
    RErrMsg err{};
    ClientConn* conn = openConnection(grid.host.c_str(), port, user, grid.zone.c_str(), 0, &err);
    if (conn == nullptr || loginWithPassword(conn, password) < 0) throw std::runtime_error("login failed");
    return conn;
}

int putNumbered(ClientConn* conn, const std::string& coll, const std::string& prefix, int first, int count,
                const std::string& file, bool force) {
    for (int i = first; i < first + count; ++i) {
        DataObjInp inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s/%s-%d", coll.c_str(), prefix.c_str(), i);
        if (force) addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
        // The status is checked only after the key list is cleared, so both outcomes release it.
        int status = rcDataObjPut(conn, &inp, file.c_str());
        clearKeyVal(&inp.condInput);
        if (status < 0) return status;
    }
    return 0;
}

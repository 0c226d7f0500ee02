// Load run: concurrent clients of mixed operations against one nimbo-server
// on loopback, then an audit of the catalogue against what every client
// knows it did.
//
//   load_run [--clients=32] [--seconds=300] [--big-mib=64] [--big-clients=2]
//
// Each small client works in its own collection and, under its own name
// prefix, in a collection shared by all: put (inline), get (content
// compared), list (count compared), rename, remove, add metadata, and a
// small query whose latency is recorded. The big clients put and get a
// large file by the block road without pause, so every small-query latency
// is measured while large transfers run. The audit lists every collection
// and compares names, sizes, contents and metadata counts with the clients'
// own records: nothing lost, nothing extra. Exit status 0 when clean.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/login.h"
#include "core/record_free.h"
#include "ops/coll_reader.h"
#include "ops/paths.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// bigClients is a share of clients, not an addition: the defaults give 2 big and 30 small clients.
struct Options {
    int clients = 32;
    int seconds = 300;
    int bigMib = 64;
    int bigClients = 2;
};

// What one client believes the server holds for it.
struct Known {
    // Size and seed are enough to rebuild the content with contentOf, so the client keeps no copy
    // of the bytes it sent.
    size_t size = 0;
    unsigned seed = 0;
    // The number of metadata entries added so far, which also numbers the next attribute.
    int avus = 0;
};

// Each client thread writes to a Tally of its own, so nothing here is locked; main merges them
// after the threads have been joined.
struct Tally {
    std::map<std::string, long long> ops;
    std::map<std::string, long long> failures;
    std::vector<double> queryMs;
    std::vector<std::string> errors;  // first few failures, for the report
    // Counts every failure but keeps the text of the first ten only, so a broken server can't
    // flood the report.
    void fail(const std::string& op, const std::string& what) {
        ++failures[op];
        if (errors.size() < 10) errors.push_back(op + ": " + what);
    }
};

// The password follows from the user name by the same "-pw" rule main uses when it creates the
// users; change both together. Returns null on failure, otherwise the caller closes the
// connection.
ClientConn* login(const TestGrid& grid, const std::string& user) {
    RErrMsg err{};
    ClientConn* conn = openConnection(grid.host.c_str(), grid.port, user.c_str(), grid.zone.c_str(), 0, &err);
    if (conn && loginWithPassword(conn, (user + "-pw").c_str()) >= 0) return conn;
    closeConnection(conn);
    return nullptr;
}

// Sends the content inside the request itself, with no separate transfer. The force flag lets the
// same call create an object or overwrite one.
int putBytes(ClientConn* conn, const std::string& path, const std::string& data) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.dataSize = static_cast<long long>(data.size());
    addKeyVal(&inp.condInput, DATA_INCLUDED_KW, "");
    addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    // The buffer points straight into data, so data must stay alive and unchanged until the call
    // returns.
    BytesBuf bs{static_cast<int>(data.size()), const_cast<char*>(data.data())};
    PortalOprOut* out = nullptr;
    int status = _rcDataObjPut(conn, &inp, &bs, &out);
    clearKeyVal(&inp.condInput);
    std::free(out);
    return status;
}

int getBytes(ClientConn* conn, const std::string& path, std::string& data) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    PortalOprOut* out = nullptr;
    BytesBuf bs{0, nullptr};
    int status = _rcDataObjGet(conn, &inp, &out, &bs);
    std::free(out);
    // data is replaced only on a status of 0; otherwise it keeps what the caller passed in.
    if (status == 0) data.assign(static_cast<char*>(bs.buf), static_cast<size_t>(bs.buflen));
    std::free(bs.buf);
    return status;
}

int renameObject(ClientConn* conn, const std::string& from, const std::string& to) {
    DataObjCopyInp in{};
    std::snprintf(in.src.objPath, sizeof in.src.objPath, "%s", from.c_str());
    std::snprintf(in.dest.objPath, sizeof in.dest.objPath, "%s", to.c_str());
    in.src.oprType = in.dest.oprType = 11;  // data object rename
    return rcDataObjRename(conn, &in);
}

int removeObject(ClientConn* conn, const std::string& path) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    int status = apiDataObjUnlink(conn, &inp);
    clearKeyVal(&inp.condInput);
    return status;
}

// n only makes the attribute name distinct: callers pass the number of entries the object already
// has, giving attr0, attr1 and so on.
int addMetadata(ClientConn* conn, const std::string& path, int n) {
    std::string args[10] = {"add", "-d", path, "attr" + std::to_string(n), "value", "", "", "", "", ""};
    ModAVUMetadataInp in{};
    // Fills the ten arguments through a pointer to the first one, which relies on the struct
    // holding them as consecutive char pointers in this order. The pointers lead into args, so
    // args must outlive the call.
    char** slots = &in.arg0;
    for (int i = 0; i < 10; ++i) slots[i] = args[i].data();
    return apiModAVUMetadata(conn, &in);
}

// Rows of a general query run to its end: each row's columns as texts.
int query(ClientConn* conn, const std::vector<int>& selects, const std::vector<std::pair<int, std::string>>& conds,
          std::vector<std::vector<std::string>>& rows) {
    GenQueryInp in{};
    in.maxRows = 500;
    for (int c : selects) addInxIval(&in.selectInp, c, 1);
    for (const auto& [c, text] : conds) addInxVal(&in.sqlCondInp, c, text.c_str());
    int status = 0;
    // Fetches page after page with the same input; only continueInx changes between requests. Both
    // exits leave by break, so the index lists below are released either way.
    for (;;) {
        GenQueryOut* out = nullptr;
        status = rcGenQuery(conn, &in, &out);
        if (status < 0) {
            freeRecord(out);
            break;
        }
        // The reply is stored by column: each column is one block of fixed-width cells of reslen
        // bytes. With a reslen of 16, row 2 starts at byte 32 of the block. The cells are copied
        // into strings because the page is freed before the next request.
        for (int r = 0; r < out->rowCnt; ++r) {
            std::vector<std::string> row;
            for (int i = 0; i < out->attriCnt; ++i)
                row.emplace_back(out->sqlResult[i].value + r * out->sqlResult[i].reslen);
            rows.push_back(std::move(row));
        }
        // The continuation index must be taken over before the page that holds it is freed. A
        // value of 0 or less means this was the last page.
        in.continueInx = out->continueInx;
        freeRecord(out);
        if (in.continueInx <= 0) break;
    }
    clearInxIval(&in.selectInp);
    clearInxVal(&in.sqlCondInp);
    // Finding nothing is a valid answer: callers get 0 and an empty list, and only real errors
    // stay negative.
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

// Returns -1 when the collection can't be opened. An expected count is never negative, so the
// caller's comparison reports that as a failure too.
long long listCount(ClientConn* conn, const std::string& coll, const std::string& prefix) {
    CollHandle handle{};
    long long count = 0;
    if (rclOpenCollection(conn, coll.c_str(), 0, &handle) < 0) {
        releaseCollHandle(&handle);
        return -1;
    }
    CollEnt ent{};
    // The shared collection also holds other clients' objects, so only data objects with the
    // caller's prefix are counted.
    while (rclReadCollection(conn, &handle, &ent) == 0)
        if (ent.objType == DATA_OBJ_T && std::string(ent.dataName).rfind(prefix, 0) == 0) ++count;
    releaseCollHandle(&handle);
    return count;
}

// One simulated user with its own connection, random sequence and record of what the server should
// hold. run drives step until the deadline, and each operation changes known_ only after the
// server has reported success. That keeps known_ usable as the reference for the audit.
class SmallClient {
public:
    // The seed depends on the id alone, so a client draws the same random numbers in each run. The
    // dash ending the prefix keeps clients apart: "c1-" doesn't match "c12-0", while "c1" would.
    SmallClient(const TestGrid& grid, int id, const std::string& shared)
        : grid_(grid),
          user_("user" + std::to_string(id)),
          prefix_("c" + std::to_string(id) + "-"),
          own_(grid.home(user_) + "/work"),
          shared_(shared),
          rng_(1000 + id) {}

    // The deadline is checked between steps, so the last operation runs to its end and may finish
    // a little late.
    void run(Clock::time_point deadline, Tally& tally) {
        ClientConn* conn = login(grid_, user_);
        if (!conn) {
            tally.fail("login", user_);
            return;
        }
        CollInpNew coll{};
        std::snprintf(coll.collName, sizeof coll.collName, "%s", own_.c_str());
        if (apiCollCreate(conn, &coll) < 0) tally.fail("mkcoll", own_);
        while (Clock::now() < deadline) step(conn, tally);
        closeConnection(conn);
    }

    // Unlocked, so read it only once the client's thread has been joined.
    const std::map<std::string, Known>& known() const { return known_; }
    const std::string& user() const { return user_; }
    const std::string& prefix() const { return prefix_; }
    const std::string& own() const { return own_; }

private:
    // The counter only goes up, even when the operation using the name fails, so a name is never
    // handed out twice, not even after a remove.
    std::string newPath() {
        const std::string& coll = rng_() % 2 ? own_ : shared_;
        return coll + "/" + prefix_ + std::to_string(next_++);
    }
    // known_ must not be empty, since its size is the divisor. The path is returned as a copy
    // because rename and remove still need it while they change the map.
    std::string anyKnown() {
        auto it = known_.begin();
        std::advance(it, static_cast<long>(rng_() % known_.size()));
        return it->first;
    }

    // One roll from 0 to 99 picks the operation by cumulative limits: 25% put, 20% get, 10% list,
    // 10% rename, 7% remove, 10% metadata and 18% query. A roll of 70, for example, falls through
    // to remove. Puts outweigh removes, so the set of objects tends to grow.
    void step(ClientConn* conn, Tally& tally) {
        const unsigned roll = rng_() % 100;
        // Below five objects the client puts whatever the roll says, which also guarantees the
        // other operations an object to work on.
        if (known_.size() < 5 || roll < 25) return put(conn, tally);
        if (roll < 45) return get(conn, tally);
        if (roll < 55) return list(conn, tally);
        if (roll < 65) return rename(conn, tally);
        if (roll < 72) return remove(conn, tally);
        if (roll < 82) return meta(conn, tally);
        smallQuery(conn, tally);
    }

    void put(ClientConn* conn, Tally& tally) {
        // About one put in four reuses a known path. The emptiness test must come before anyKnown,
        // as the very first put has nothing to overwrite.
        const std::string path = rng_() % 4 == 0 && !known_.empty() ? anyKnown() : newPath();  // some overwrite
        // Sizes run from 1 to 65536 bytes, so an empty object never occurs. A fresh seed makes an
        // overwrite's content distinguishable from what it replaced.
        Known k{1 + rng_() % 65536, static_cast<unsigned>(rng_()), 0};
        ++tally.ops["put"];
        int status = putBytes(conn, path, contentOf(k.size, k.seed));
        if (status < 0) return tally.fail("put", path + " " + std::to_string(status));
        auto it = known_.find(path);
        if (it != known_.end()) k.avus = it->second.avus;  // an overwrite keeps the object's metadata
        known_[path] = k;
    }
    void get(ClientConn* conn, Tally& tally) {
        const std::string path = anyKnown();
        std::string data;
        ++tally.ops["get"];
        int status = getBytes(conn, path, data);
        if (status < 0) return tally.fail("get", path + " " + std::to_string(status));
        // The expected bytes are rebuilt from the record of the last successful put to this path,
        // so stale content after an overwrite counts as a failure.
        const Known& k = known_[path];
        if (data != contentOf(k.size, k.seed)) tally.fail("get", path + " content differs");
    }
    void list(ClientConn* conn, Tally& tally) {
        const bool own = rng_() % 2;
        const std::string& coll = own ? own_ : shared_;
        long long expected = 0;
        // The slash is part of the match, so a path counts only if it lies inside the collection,
        // not if a sibling's name merely starts the same way.
        for (const auto& [path, k] : known_)
            if (path.rfind(coll + "/", 0) == 0) ++expected;
        ++tally.ops["list"];
        long long count = listCount(conn, coll, prefix_);
        if (count != expected)
            tally.fail("list", coll + " " + std::to_string(count) + " entries, expected " + std::to_string(expected));
    }
    void rename(ClientConn* conn, Tally& tally) {
        const std::string from = anyKnown();
        // newPath picks the collection afresh, so a rename may also move the object between the
        // client's own collection and the shared one.
        const std::string to = newPath();
        ++tally.ops["rename"];
        int status = renameObject(conn, from, to);
        if (status < 0) return tally.fail("rename", from + " " + std::to_string(status));
        // The whole record moves to the new path, metadata count included, because the audit
        // expects the entries to follow the object.
        known_[to] = known_[from];
        known_.erase(from);
    }
    void remove(ClientConn* conn, Tally& tally) {
        const std::string path = anyKnown();
        ++tally.ops["remove"];
        int status = removeObject(conn, path);
        if (status < 0) return tally.fail("remove", path + " " + std::to_string(status));
        known_.erase(path);
    }
    void meta(ClientConn* conn, Tally& tally) {
        const std::string path = anyKnown();
        Known& k = known_[path];
        ++tally.ops["metadata"];
        int status = addMetadata(conn, path, k.avus);
        if (status < 0) return tally.fail("metadata", path + " " + std::to_string(status));
        // Counted only after success, so a failed add leaves the number, and with it the attribute
        // name, for the next try.
        ++k.avus;
    }
    void smallQuery(ClientConn* conn, Tally& tally) {
        const std::string path = anyKnown();
        // Splits the path for the two conditions: "/z/home/user3/work/c3-7" gives the collection
        // "/z/home/user3/work" and the name "c3-7".
        const size_t slash = path.rfind('/');
        std::vector<std::vector<std::string>> rows;
        ++tally.ops["query"];
        auto t0 = Clock::now();
        int status =
            query(conn, {403, 407},
                  {{501, "= '" + path.substr(0, slash) + "'"}, {403, "= '" + path.substr(slash + 1) + "'"}}, rows);
        // The time is taken before the result is checked, so failed queries count in the latency
        // figures too.
        tally.queryMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Exactly one row must come back, with the recorded size as its second column. The row
        // count is tested first, so rows[0] is not touched when there is no row.
        if (status < 0 || rows.size() != 1 || rows[0][1] != std::to_string(known_[path].size))
            tally.fail("query", path + " " + std::to_string(status) + " rows " + std::to_string(rows.size()));
    }

    const TestGrid& grid_;
    // Members are initialized in the order declared here, and own_ is built from grid_ and user_,
    // so those two must stay ahead of it.
    std::string user_, prefix_, own_, shared_;
    std::mt19937 rng_;
    std::map<std::string, Known> known_;
    long long next_ = 0;
};

// Puts and gets one large file by the block road until the deadline.
void bigClient(const TestGrid& grid, int id, const std::string& local, long long size, Clock::time_point deadline,
               Tally& tally, std::atomic<long long>& bytes) {
    const std::string user = "user" + std::to_string(id);
    ClientConn* conn = login(grid, user);
    if (!conn) return tally.fail("login", user);
    // Each round writes to this same object, so the run takes up one large object per big client
    // however long it lasts.
    const std::string object = grid.home(user) + "/big";
    const std::string back = local + ".back" + std::to_string(id);
    // The deadline is checked once per put and get pair, so a pair already begun is completed.
    while (Clock::now() < deadline) {
        DataObjInp inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", object.c_str());
        // The flag stays set for the get as well, whose local target already exists from the
        // second round on.
        addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
        // Attempts are counted before the call, while bytes are added only on success, so failures
        // don't raise the throughput.
        ++tally.ops["big put"];
        int status = rcDataObjPut(conn, &inp, local.c_str());
        if (status < 0)
            tally.fail("big put", std::to_string(status));
        else
            bytes += size;
        inp.dataSize = size;
        ++tally.ops["big get"];
        status = rcDataObjGet(conn, &inp, back.c_str());
        clearKeyVal(&inp.condInput);
        if (status < 0)
            tally.fail("big get", std::to_string(status));
        else
            bytes += size;
    }
    fs::remove(back);
    closeConnection(conn);
}

// Compares the server's view of every client's objects with the client's.
std::vector<std::string> audit(const TestGrid& grid, const std::vector<SmallClient>& clients,
                               const std::string& shared) {
    std::vector<std::string> problems;
    for (const SmallClient& c : clients) {
        ClientConn* conn = login(grid, c.user());
        if (!conn) {
            problems.push_back("cannot log in as " + c.user());
            continue;
        }
        // Starts as all the server lists under this client's prefix. Each object the client knows
        // is checked and struck off, and what remains at the end is reported as extra.
        std::map<std::string, std::string> sizes;  // path -> size on the server
        for (const std::string& coll : {c.own(), shared}) {
            std::vector<std::vector<std::string>> rows;
            if (query(conn, {403, 407}, {{501, "= '" + coll + "'"}, {403, "like '" + c.prefix() + "%'"}}, rows) < 0)
                problems.push_back("cannot list " + coll);
            for (const auto& row : rows) sizes[coll + "/" + row[0]] = row[1];
        }
        for (const auto& [path, k] : c.known()) {
            auto it = sizes.find(path);
            // A lost object is reported once and its other checks are skipped, as they could only
            // fail for the same reason.
            if (it == sizes.end()) {
                problems.push_back("lost: " + path);
                continue;
            }
            if (it->second != std::to_string(k.size)) problems.push_back("size differs: " + path);
            std::string data;
            if (getBytes(conn, path, data) < 0 || data != contentOf(k.size, k.seed))
                problems.push_back("content differs: " + path);
            const size_t slash = path.rfind('/');
            std::vector<std::vector<std::string>> avus;
            query(conn, {600},
                  {{501, "= '" + path.substr(0, slash) + "'"}, {403, "= '" + path.substr(slash + 1) + "'"}}, avus);
            if (static_cast<int>(avus.size()) != k.avus)
                problems.push_back("metadata of " + path + ": " + std::to_string(avus.size()) + " AVUs, expected " +
                                   std::to_string(k.avus));
            // Struck off last, because the size comparison above still reads through this
            // iterator.
            sizes.erase(it);
        }
        for (const auto& [path, size] : sizes) problems.push_back("extra: " + path);
        closeConnection(conn);
    }
    return problems;
}

// The stopped server's catalogue against its vault: every row's file with
// its size, and no file without a row.
std::vector<std::string> auditVault(const TestGrid& grid) {
    std::vector<std::string> problems;
    sqlite3* db = nullptr;
    // Opened read-only, so the audit can't alter what it checks. It reads the database file
    // directly and therefore needs a grid whose catalogue is SQLite.
    if (sqlite3_open_v2((grid.root + "/catalogue.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and that handle has to be
        // closed too.
        sqlite3_close(db);
        return {"cannot open the catalogue"};
    }
    // Runs a statement whose first column is read as text and whose second as an integer; each
    // query passed in must supply both.
    auto rows = [&](const char* sql) {
        std::vector<std::pair<std::string, long long>> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // SQLite's text pointer is valid only until the next step or finalize, so the value is
            // copied at once. A NULL becomes an empty string.
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "", sqlite3_column_int64(st, 1));
        }
        sqlite3_finalize(st);
        return out;
    };
    // Filled completely in the first pass, before the walk over the vaults looks files up in it.
    // Paths are compared as plain text, so both sides must be spelled the same way.
    std::set<std::string> registered;
    for (const auto& [path, size] : rows("SELECT data_path, data_size FROM data_objects")) {
        registered.insert(path);
        std::error_code ec;
        auto actual = fs::file_size(path, ec);
        if (ec || static_cast<long long>(actual) != size)
            problems.push_back("vault file missing or of another size: " + path);
    }
    // The constant 0 only fills the second column that rows reads.
    for (const auto& [vault, unused] : rows("SELECT vault_path, 0 FROM resources")) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(vault, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && !registered.count(it->path().string()))
                problems.push_back("vault file without a row: " + it->path().string());
    }
    sqlite3_close(db);
    return problems;
}

// Takes the vector by value because it sorts it. The rank is rounded to the nearest element: with
// 200 values, p 0.99 gives 0.99 * 199 + 0.5 = 197.51, so index 197, and p 1.0 gives index 199, the
// maximum.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        // Returns the text after the option's name, or null if the argument is another option.
        // Arguments that match no name are ignored.
        auto value = [&](const char* name) -> const char* {
            size_t n = std::strlen(name);
            return std::strncmp(argv[i], name, n) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--clients="))
            o.clients = std::atoi(v);
        else if (const char* v = value("--seconds="))
            o.seconds = std::atoi(v);
        else if (const char* v = value("--big-mib="))
            o.bigMib = std::atoi(v);
        else if (const char* v = value("--big-clients="))
            o.bigClients = std::atoi(v);
    }
    // Leaves at least one small client, since the latency figures and the audit come from those:
    // --clients=4 --big-clients=9 runs 3 big and 1 small.
    o.bigClients = std::clamp(o.bigClients, 0, o.clients - 1);
    return o;
}

}  // namespace

// Sets up the grid, shared collection and large file, runs the client threads to the deadline,
// merges their tallies, then audits. Returns 2 if the shared collection can't be set up.
int main(int argc, char** argv) {
    // Line buffering lets each report line appear as soon as it is printed, even when the output
    // goes to a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options o = parse(argc, argv);
    setLogVerbosity(1);
    TestGridOptions gridOptions;
    for (int i = 0; i < o.clients; ++i)
        gridOptions.users.push_back({"user" + std::to_string(i), "user" + std::to_string(i) + "-pw"});
    auto grid = TestGrid::start(gridOptions);

    // The shared collection: user0's, writable by everyone.
    const std::string shared = grid->home("user0") + "/shared";
    {
        ClientConn* conn = login(*grid, "user0");
        CollInpNew coll{};
        std::snprintf(coll.collName, sizeof coll.collName, "%s", shared.c_str());
        if (!conn || apiCollCreate(conn, &coll) < 0) return 2;
        // Starts at 1 because user0 creates the collection and needs no grant.
        for (int i = 1; i < o.clients; ++i) {
            // The request holds pointers to mutable characters, so these strings are named
            // variables that live until the call has returned.
            std::string level = "write", user = "user" + std::to_string(i), zone, path = shared;
            modAccessControlInp acl{0, level.data(), user.data(), zone.data(), path.data()};
            if (apiModAccessControl(conn, &acl) < 0) return 2;
        }
        closeConnection(conn);
    }
    // All big clients read this one file as their source, while each writes its downloads to a
    // separate ".back" file.
    const std::string local = grid->root + "/../load-big";
    {
        std::string block = contentOf(4 << 20, 77);
        std::FILE* f = std::fopen(local.c_str(), "wb");
        // Written in blocks of 4 MiB, so the default of 64 repeats the block 16 times.
        for (int i = 0; i < o.bigMib / 4; ++i) std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }

    std::vector<SmallClient> clients;
    // The first bigClients users do the large transfers and the rest are small clients. With 2 big
    // ones, clients[0] is user2 and uses tallies[2], so a user's number is also its tally's index.
    // The vector must be complete before the threads start, since growing it would move the
    // clients they work on.
    for (int i = o.bigClients; i < o.clients; ++i) clients.emplace_back(*grid, i, shared);
    std::vector<Tally> tallies(static_cast<size_t>(o.clients));
    std::atomic<long long> bigBytes{0};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(o.seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < o.bigClients; ++i)
        threads.emplace_back(bigClient, std::cref(*grid), i, local, static_cast<long long>(o.bigMib) << 20, deadline,
                             std::ref(tallies[static_cast<size_t>(i)]), std::ref(bigBytes));
    // i is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    for (size_t i = 0; i < clients.size(); ++i)
        threads.emplace_back([&, i] { clients[i].run(deadline, tallies[static_cast<size_t>(o.bigClients) + i]); });
    for (auto& t : threads) t.join();
    // Measured after the joins, so the rates are divided by the time really spent, including
    // operations that ran past the deadline.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    Tally total;
    for (const Tally& t : tallies) {
        for (const auto& [op, n] : t.ops) total.ops[op] += n;
        for (const auto& [op, n] : t.failures) total.failures[op] += n;
        total.queryMs.insert(total.queryMs.end(), t.queryMs.begin(), t.queryMs.end());
        // Each tally brings up to ten messages, but the report keeps twenty in all, taken in
        // client order.
        for (const auto& e : t.errors)
            if (total.errors.size() < 20) total.errors.push_back(e);
    }
    long long ops = 0, failures = 0;
    std::printf("load: %d clients (%d with %d MiB block transfers) for %.0f s\n", o.clients, o.bigClients, o.bigMib,
                elapsed);
    for (const auto& [op, n] : total.ops) {
        ops += n;
        failures += total.failures[op];
        std::printf("  %-10s %8lld ops  %8.1f ops/s  %lld failed\n", op.c_str(), n, n / elapsed, total.failures[op]);
    }
    std::printf("  all        %8lld ops  %8.1f ops/s  %lld failed\n", ops, ops / elapsed, failures);
    std::printf("  large transfers: %.1f MB/s in total\n", bigBytes.load() / elapsed / 1e6);
    std::printf("  small query latency during large transfers: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu queries)\n",
                percentile(total.queryMs, 0.5), percentile(total.queryMs, 0.99), percentile(total.queryMs, 1.0),
                total.queryMs.size());
    for (const auto& e : total.errors) std::printf("  failure: %s\n", e.c_str());

    // This audit logs in and queries, so it needs the running server. The vault audit reads the
    // catalogue file and the disk, so it comes after the stop.
    auto problems = audit(*grid, clients, shared);
    grid->stop();
    const auto vaultProblems = auditVault(*grid);
    std::printf("vault audit: %zu problems\n", vaultProblems.size());
    problems.insert(problems.end(), vaultProblems.begin(), vaultProblems.end());
    size_t objects = 0;
    for (const auto& c : clients) objects += c.known().size();
    std::printf("audit: %zu objects checked (names, sizes, contents, metadata): %zu problems\n", objects,
                problems.size());
    for (size_t i = 0; i < problems.size() && i < 20; ++i) std::printf("  %s\n", problems[i].c_str());
    fs::remove(local);
    // Failed operations count as well as audit problems, so a run whose final state matches can
    // still return 1.
    return problems.empty() && failures == 0 ? 0 : 1;
}

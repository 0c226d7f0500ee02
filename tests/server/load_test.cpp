// Many clients at once: 16 connections doing mixed operations on their own
// and on a shared collection, then an audit of everything they were told.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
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
#include "core/login.h"
#include "core/record_free.h"
#include "grid_client.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

// Puts a grid under parallel load and checks that the server kept what it confirmed. Each worker
// thread has one connection and one Client, whose objects map is a model that changes only after
// the server reported success. During the run a worker compares reads and listings with its model.
// Once the threads are joined, the models are merged and compared with the catalogue and the
// stored bytes, in both directions. No lock is needed: a thread touches just its own Client, and
// names carry a prefix per client, so no two clients work on the same object.
constexpr int USERS = 4;
constexpr int CLIENTS_PER_USER = 4;
constexpr int OPS_PER_CLIENT = 250;

// A path longer than the fixed objPath field is cut off, not reported; the other fields start as
// zero.
DataObjInp objInp(const std::string& path) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    return inp;
}

int put(ClientConn* conn, const std::string& path, const std::string& data, bool force) {
    DataObjInp inp = objInp(path);
    addKeyVal(&inp.condInput, REG_CHKSUM_KW, "");  // the server registers the MD5 it computes
    if (force) addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    return putIncluded(conn, inp, data);
}

int get(ClientConn* conn, const std::string& path, std::string& data) {
    DataObjInp inp = objInp(path);
    PortalOprOut* out = nullptr;
    BytesBuf bs{0, nullptr};
    int status = _rcDataObjGet(conn, &inp, &out, &bs);
    std::free(out);
    // The length is passed explicitly because the random contents may hold zero bytes, at which a
    // C string would end. With no buffer and length 0 the result is an empty string.
    data.assign(bs.buf ? static_cast<char*>(bs.buf) : "", static_cast<size_t>(bs.buflen));
    std::free(bs.buf);
    return status;
}

int removeForGood(ClientConn* conn, const std::string& path) {
    DataObjInp inp = objInp(path);
    addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    int status = apiDataObjUnlink(conn, &inp);
    clearKeyVal(&inp.condInput);
    return status;
}

int rename(ClientConn* conn, const std::string& from, const std::string& to) {
    DataObjCopyInp inp{};
    inp.src = objInp(from);
    inp.dest = objInp(to);
    inp.src.oprType = inp.dest.oprType = 11;
    return rcDataObjRename(conn, &inp);
}

int addMetadata(ClientConn* conn, const std::string& path, const std::string& value) {
    // The request takes plain char pointers, so the texts live in args, which outlasts the call.
    // Slots without a value point to an empty string rather than being null.
    std::string args[6] = {"add", "-d", path, "load", value, ""};
    ModAVUMetadataInp inp{};
    char* empty = const_cast<char*>("");
    inp.arg0 = args[0].data();
    inp.arg1 = args[1].data();
    inp.arg2 = args[2].data();
    inp.arg3 = args[3].data();
    inp.arg4 = args[4].data();
    inp.arg5 = args[5].data();
    inp.arg6 = inp.arg7 = inp.arg8 = inp.arg9 = empty;
    return apiModAVUMetadata(conn, &inp);
}

// (name, checksum) of every data object directly in a collection, all pages.
std::map<std::string, std::string> listing(ClientConn* conn, const std::string& coll, int& status) {
    std::map<std::string, std::string> names;
    GenQueryInp q{};
    // An answer brings at most 100 rows, so a larger collection takes several passes of the loop
    // below.
    q.maxRows = 100;
    // The order of the two selects fixes the result columns: the name is sqlResult[0], the
    // checksum sqlResult[1].
    addInxIval(&q.selectInp, 403, 1);
    addInxIval(&q.selectInp, 415, 1);
    addInxVal(&q.sqlCondInp, 501, ("= '" + coll + "'").c_str());
    for (;;) {
        GenQueryOut* out = nullptr;
        status = rcGenQuery(conn, &q, &out);
        RecordPtr<GenQueryOut> hold(out);
        // An empty collection counts as a successful listing without names. A real error leaves
        // status negative and the names of earlier pages in the map, so callers must check status
        // as well.
        if (status == CAT_NO_ROWS_FOUND) status = 0;
        if (status < 0 || !out) break;
        // A column is one flat buffer with reslen bytes per row: with reslen 20, the value of row
        // 3 starts at byte 60.
        for (int r = 0; r < out->rowCnt; r++)
            names[out->sqlResult[0].value + r * out->sqlResult[0].reslen] =
                out->sqlResult[1].value + r * out->sqlResult[1].reslen;
        // A positive continueInx means that more rows wait; it goes back with the next request so
        // that the server resumes there.
        if (out->continueInx <= 0) break;
        q.continueInx = out->continueInx;
    }
    clearInxIval(&q.selectInp);
    clearInxVal(&q.sqlCondInp);
    return names;
}

// What one worker knows and has counted. Its thread writes it without a lock, so the main thread
// reads it only after the join.
struct Client {
    std::string user;
    std::string own;                             // its own collection
    std::string shared;                          // the collection all clients write into
    std::string prefix;                          // its names in the shared collection start with this
    std::map<std::string, std::string> objects;  // path -> content it was told is there
    int failures = 0;
    std::vector<std::string> problems;
    int ops = 0;
};

// Yields 0 to 19999 bytes of any value, so empty objects and embedded zero bytes can occur too.
std::string contentFor(std::mt19937& rng) {
    std::string s(rng() % 20000, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Counts each failure but keeps the text of the first five, which bounds the memory used when a
// whole run goes wrong.
void note(Client& c, const std::string& what, int status) {
    c.failures++;
    if (c.problems.size() < 5) c.problems.push_back(what + " -> " + std::to_string(status));
}

// Draws operations at random: of 100 picks about 30 create, 10 overwrite, 25 read, 10 list, 10
// rename, 10 remove and 5 add metadata. The draws follow from the seed, so while the server's
// answers stay the same, a client repeats its sequence in another run.
void work(ClientConn* conn, Client& c, unsigned seed) {
    std::mt19937 rng(seed);
    // Shared by puts and renames and never reset, so a client does not reuse a name, not even that
    // of a removed object.
    int counter = 0;
    auto anyObject = [&]() -> std::string {
        if (c.objects.empty()) return "";
        auto it = c.objects.begin();
        std::advance(it, rng() % c.objects.size());
        return it->first;
    };
    for (int i = 0; i < OPS_PER_CLIENT; i++, c.ops++) {
        int pick = static_cast<int>(rng() % 100);
        std::string path = anyObject();
        // With nothing stored there is no target for the other operations. The first operation is
        // therefore a put, whatever was picked, and so is the next one after the last object was
        // removed.
        if (pick < 30 || path.empty()) {
            std::string coll = rng() % 2 ? c.own : c.shared;
            std::string name = coll + "/" + c.prefix + std::to_string(counter++);
            std::string data = contentFor(rng);
            int status = put(conn, name, data, false);
            if (status < 0)
                note(c, "put " + name, status);
            else
                c.objects[name] = data;
        } else if (pick < 40) {
            std::string data = contentFor(rng);
            int status = put(conn, path, data, true);
            // On failure the model keeps the old content, so a later read also complains if the
            // server changed the object anyway.
            if (status < 0)
                note(c, "overwrite " + path, status);
            else
                c.objects[path] = data;
        } else if (pick < 65) {
            std::string data;
            int status = get(conn, path, data);
            if (status < 0 || data != c.objects[path]) note(c, "get " + path, status);
        } else if (pick < 75) {
            // Its own collection, or the shared one, where the others write
            // at the same time: in both it sees exactly what it put there.
            const std::string coll = rng() % 2 ? c.own : c.shared;
            // An empty prefix matches any name, so in its own collection the whole listing counts,
            // while in the shared one just the names with this client's prefix do.
            const std::string own = coll == c.shared ? c.prefix : "";
            int status = 0;
            size_t listed = 0;
            for (const auto& [name, checksum] : listing(conn, coll, status)) listed += name.rfind(own, 0) == 0;
            size_t mine = 0;
            for (const auto& [p, d] : c.objects) mine += p.rfind(coll + "/" + own, 0) == 0;
            if (status < 0 || listed != mine)
                note(c, "list " + coll + ": " + std::to_string(listed) + " of " + std::to_string(mine), status);
        } else if (pick < 85) {
            // The object stays in its collection, and the new name keeps the prefix so that later
            // listings still count it: c3-5 may become c3-r9.
            std::string to = path.substr(0, path.rfind('/') + 1) + c.prefix + "r" + std::to_string(counter++);
            int status = rename(conn, path, to);
            if (status < 0) {
                note(c, "rename " + path, status);
            } else {
                // Inserting into a map leaves references to its other entries valid, so the old
                // content can be copied straight across before its entry goes.
                c.objects[to] = c.objects[path];
                c.objects.erase(path);
            }
        } else if (pick < 95) {
            int status = removeForGood(conn, path);
            if (status < 0)
                note(c, "remove " + path, status);
            else
                c.objects.erase(path);
        } else {
            // The loop index differs on each pass, so no object gets the same value twice.
            int status = addMetadata(conn, path, std::to_string(i));
            if (status < 0) note(c, "metadata " + path, status);
        }
    }
}

// Opens a connection and logs in. Null means that one of the two failed; a connection whose login
// failed is closed here. On success the caller has to close it. An empty password stands for the
// one the test gives its load users, such as load2-pw for load2.
ClientConn* connect(const TestGrid& grid, const std::string& user, std::string password = "") {
    if (password.empty()) password = user + "-pw";
    RErrMsg err{};
    ClientConn* conn = openConnection(grid.host.c_str(), grid.port, user.c_str(), grid.zone.c_str(), 0, &err);
    if (conn && loginWithPassword(conn, password.c_str()) != 0) {
        closeConnection(conn);
        return nullptr;
    }
    return conn;
}

TEST(LoadTest, SixteenClientsAndAnAuditOfWhatTheyWereTold) {
    std::vector<TestUser> users;
    for (int u = 0; u < USERS; u++) users.push_back({"load" + std::to_string(u), "load" + std::to_string(u) + "-pw"});
    auto grid = TestGrid::start({.users = users});
    const std::string shared = grid->home("load0") + "/shared";

    ClientConn* owner = connect(*grid, "load0");
    ASSERT_NE(owner, nullptr);
    CollInpNew coll{};
    std::snprintf(coll.collName, sizeof coll.collName, "%s", shared.c_str());
    ASSERT_EQ(apiCollCreate(owner, &coll), 0);
    // Starts at 1 because load0 made the collection itself; the other three users need write
    // access for their puts there.
    for (int u = 1; u < USERS; u++) {
        modAccessControlInp acl{0, const_cast<char*>("write"), const_cast<char*>(users[u].name.c_str()),
                                const_cast<char*>(grid->zone.c_str()), const_cast<char*>(shared.c_str())};
        ASSERT_EQ(apiModAccessControl(owner, &acl), 0);
    }

    std::vector<Client> clients(USERS * CLIENTS_PER_USER);
    std::vector<ClientConn*> conns(clients.size(), nullptr);
    // Logins and collections are finished before the clock starts. Clients take the users in turn:
    // i = 5 gives 5 % 4 = 1, so load1 with the collection own5.
    for (size_t i = 0; i < clients.size(); i++) {
        Client& c = clients[i];
        c.user = users[i % USERS].name;
        c.own = grid->home(c.user) + "/own" + std::to_string(i);
        c.shared = shared;
        // The dash ends the number: without it, c1 would also match the names of clients 10 to 15.
        c.prefix = "c" + std::to_string(i) + "-";
        conns[i] = connect(*grid, c.user);
        ASSERT_NE(conns[i], nullptr);
        CollInpNew mine{};
        std::snprintf(mine.collName, sizeof mine.collName, "%s", c.own.c_str());
        ASSERT_EQ(apiCollCreate(conns[i], &mine), 0);
    }

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // The threads hold references into clients, so the vector must not be resized before they end.
    // The seeds 77 to 92 are fixed and differ per client.
    for (size_t i = 0; i < clients.size(); i++) threads.emplace_back(work, conns[i], std::ref(clients[i]), 77 + i);
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int totalOps = 0;
    for (const Client& c : clients) totalOps += c.ops;
    std::cout << "load: " << clients.size() << " clients, " << totalOps << " operations in " << seconds << " s ("
              << static_cast<int>(totalOps / seconds) << " operations/s)\n";

    for (const Client& c : clients) {
        EXPECT_EQ(c.failures, 0) << c.prefix << (c.problems.empty() ? "" : c.problems.front());
    }

    // Audit, as the administrator: exactly what each client was told exists,
    // with full content and the registered checksum.
    ClientConn* admin = connect(*grid, grid->adminUser, grid->adminPassword);
    ASSERT_NE(admin, nullptr);
    std::map<std::string, std::string> expected;
    for (const Client& c : clients) expected.insert(c.objects.begin(), c.objects.end());
    // Guards against an audit of almost nothing: more than 160 objects must be left. About 75 puts
    // less 25 removals should leave some 50 per client.
    EXPECT_GT(expected.size(), clients.size() * 10);
    std::set<std::string> listed;
    std::set<std::string> colls{shared};
    for (const Client& c : clients) colls.insert(c.own);
    // This pass finds objects that should not exist or have a wrong checksum; the loop over
    // expected then finds missing ones and compares the bytes.
    for (const std::string& coll : colls) {
        int status = 0;
        for (const auto& [name, checksum] : listing(admin, coll, status)) {
            std::string path = coll + "/" + name;
            listed.insert(path);
            auto it = expected.find(path);
            if (it == expected.end()) {
                ADD_FAILURE() << "unexpected object " << path;
                continue;
            }
            EXPECT_EQ(checksum, md5Hex(it->second)) << path;
        }
        // A listing that broke off shows too few names; the status tells that apart from lost
        // objects.
        EXPECT_EQ(status, 0) << coll;
    }
    for (const auto& [path, data] : expected) {
        EXPECT_TRUE(listed.count(path)) << "missing " << path;
        std::string got;
        EXPECT_EQ(get(admin, path, got), 0) << path;
        EXPECT_EQ(got, data) << path;
    }
    for (ClientConn* c : conns) closeConnection(c);
    closeConnection(owner);
    closeConnection(admin);
}

}  // namespace

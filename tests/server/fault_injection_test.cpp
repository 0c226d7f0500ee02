// Faults in the middle of transfers and removals against a real nimbo-server:
// the server killed, the client killed, the vault's file system full. After
// each fault the catalogue must be sound and match the vault trees exactly.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/keywords.h"
#include "grid_client.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/vault/scrub.h"
#include "support/test_content.h"

namespace {

namespace fs = std::filesystem;

// Block size of 4194304 bytes, used for splitting puts, for read requests and for sizing test
// contents, so a content of 3 * BLOCK takes three writes.
constexpr int BLOCK = 4 * 1024 * 1024;

// Builds the request shared by the put and get helpers. The keywords hang off condInput, so code
// that is done with the request releases them with clearKeyVal. With an empty resource no
// destination keyword is sent. snprintf cuts a path that would not fit objPath instead of running
// past it.
DataObjInp objInp(const std::string& path, long long size, bool force, const std::string& resource = "") {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.dataSize = size;
    inp.createMode = 0640;
    addKeyVal(&inp.condInput, NO_PARA_OPR_KW, "");
    if (force) addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    if (!resource.empty()) addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, resource.c_str());
    return inp;
}

// Sends the content along with the request itself, so there is no descriptor to write to or
// complete, unlike putBlocks.
int putInline(ClientConn* conn, const std::string& path, const std::string& data, bool force = false,
              const std::string& resource = "") {
    DataObjInp inp = objInp(path, static_cast<long long>(data.size()), force, resource);
    return putIncluded(conn, inp, data);
}

// Opens a put by the block road; returns the descriptor or a status.
int openBlockPut(ClientConn* conn, const std::string& path, long long size, bool force,
                 const std::string& resource = "") {
    DataObjInp inp = objInp(path, size, force, resource);
    PortalOprOut* out = nullptr;
    // The null buffer is what makes this a block put: no content goes with the request, and a
    // successful status is the descriptor that writeBlock and apiOprComplete need next.
    int status = _rcDataObjPut(conn, &inp, nullptr, &out);
    clearKeyVal(&inp.condInput);
    std::free(out);
    return status;
}

// Returns what the API returns: the count of bytes written, or a negative status. Callers compare
// it with len, so a short write counts as a failure too.
int writeBlock(ClientConn* conn, int inx, const char* data, int len) {
    OpenedDataObjInp w{};
    w.l1descInx = inx;
    w.len = len;
    // BytesBuf holds a non-const pointer, hence the cast. The buffer stays the caller's and
    // nothing here frees it.
    BytesBuf bs{len, const_cast<char*>(data)};
    return apiDataObjWrite(conn, &w, &bs);
}

// A whole put by the block road; the last failing status, else the completion's.
int putBlocks(ClientConn* conn, const std::string& path, const std::string& data, bool force = false,
              const std::string& resource = "") {
    int inx = openBlockPut(conn, path, static_cast<long long>(data.size()), force, resource);
    if (inx < 0) return inx;
    // The last block carries the remainder: 9 * BLOCK + 17 bytes go out as nine full blocks and
    // one of 17. Empty data skips the loop, leaving just the open and the completion.
    for (size_t off = 0; off < data.size(); off += BLOCK) {
        int n = static_cast<int>(std::min<size_t>(BLOCK, data.size() - off));
        int status = writeBlock(conn, inx, data.data() + off, n);
        if (status != n) {
            // After a failed write the completion carries the negative status in place of the
            // descriptor. Its own result is dropped so that the caller sees why the write failed.
            // A short but non-negative count becomes SYS_COPY_LEN_ERR.
            apiOprComplete(conn, status < 0 ? status : SYS_COPY_LEN_ERR);
            return status < 0 ? status : SYS_COPY_LEN_ERR;
        }
    }
    return apiOprComplete(conn, inx);
}

// After a block get, status holds the result of the completion rather than the descriptor, so 0
// means success on both roads. Data may hold the blocks read before a failure.
struct Got {
    int status = 0;
    std::string data;
};

// A whole get by whatever road the server picks (inline or blocks).
Got getObject(ClientConn* conn, const std::string& path) {
    Got got;
    DataObjInp inp = objInp(path, 0, false);
    PortalOprOut* out = nullptr;
    BytesBuf bs{0, nullptr};
    // The status picks the road: 0 means the content is already in bs, a positive value is a
    // descriptor to read blocks from, and a negative one is an error that goes back unchanged with
    // empty data.
    got.status = _rcDataObjGet(conn, &inp, &out, &bs);
    clearKeyVal(&inp.condInput);
    std::free(out);
    if (got.status == 0) {
        got.data.assign(static_cast<char*>(bs.buf), static_cast<size_t>(bs.buflen));
    } else if (got.status > 0) {
        int inx = got.status;
        for (;;) {
            OpenedDataObjInp r{};
            r.l1descInx = inx;
            r.len = BLOCK;
            // Each round starts with a null buffer, because the read hands back an allocated one
            // that is freed below whether or not bytes came.
            BytesBuf block{0, nullptr};
            int n = apiDataObjRead(conn, &r, &block);
            if (n > 0) got.data.append(static_cast<char*>(block.buf), static_cast<size_t>(n));
            std::free(block.buf);
            if (n <= 0) {
                // A count of 0 marks the end of the content, and the completion then decides the
                // final status. A negative count is returned as it is, without a completion.
                got.status = n < 0 ? n : apiOprComplete(conn, inx);
                break;
            }
        }
    }
    std::free(bs.buf);
    return got;
}

// ---- the catalogue against the vault trees ----

struct Audit {
    std::string integrity;              // "ok" when the database is sound
    std::vector<std::string> problems;  // rows without their file, files without a row
};

// Fetches every value as text, numbers included, which is why auditGrid turns a file size into a
// string before comparing. The columns argument must not exceed what the query selects.
std::vector<std::vector<std::string>> sqlRows(Db& db, const std::string& sql, int columns) {
    std::vector<std::vector<std::string>> rows;
    auto st = db.prepare(sql);
    while (st.step()) {
        std::vector<std::string> row;
        for (int i = 0; i < columns; ++i) row.push_back(st.text(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

// SQLite checks its own file; a PostgreSQL server keeps its pages sound
// itself, so there only the rows are checked.
void checkStorage(Db& db, const TestGrid& grid, Audit& audit) {
    if (isPostgresLocation(grid.catalogue)) {
        audit.integrity = "ok";
        return;
    }
    auto integrity = sqlRows(db, "PRAGMA integrity_check", 1);
    // A sound database answers with the single row "ok". Otherwise the first reported problem is
    // kept, which is enough to fail the comparison in EXPECT_AUDIT_CLEAN.
    audit.integrity = integrity.empty() ? "no answer" : integrity[0][0];
    for (const auto& row : sqlRows(db, "PRAGMA foreign_key_check", 1))
        audit.problems.push_back("foreign key of table " + row[0]);
}

// Compares in both directions: first from rows to files, collecting the registered paths on the
// way, then from the files in the vaults back to that set. An unopenable catalogue ends the audit
// early with the reason in integrity.
Audit auditGrid(const TestGrid& grid) {
    Audit audit;
    // Declared outside the try block so that the connection outlives it, while the handler covers
    // just the opening.
    std::unique_ptr<Db> opened;
    try {
        opened = std::make_unique<Db>(grid.catalogue);
    } catch (const CatalogueError& e) {
        audit.integrity = std::string("no catalogue: ") + e.what();
        return audit;
    }
    Db& db = *opened;
    checkStorage(db, grid, audit);
    for (const auto& row : sqlRows(db,
                                   "SELECT c.coll_name || '/' || d.data_name FROM data_objects d "
                                   "LEFT JOIN collections c ON c.coll_id = d.coll_id WHERE c.coll_id IS NULL",
                                   1))
        audit.problems.push_back("data object without collection: " + row[0]);
    std::set<std::string> registered;
    for (const auto& row : sqlRows(db, "SELECT data_path, data_size FROM data_objects", 2)) {
        // The path is registered before its file is looked at, and it is kept exactly as the row
        // spells it. The walk below compares strings, so data_path and vault_path must use the
        // same form.
        registered.insert(row[0]);
        std::error_code ec;
        // The error_code overload reports a missing file through ec instead of throwing, so the
        // audit goes on and can list several problems in one run.
        auto size = fs::file_size(row[0], ec);
        if (ec)
            audit.problems.push_back("registered file missing: " + row[0]);
        else if (std::to_string(size) != row[1])
            audit.problems.push_back("registered size " + row[1] + " of " + row[0] + " is " + std::to_string(size));
    }
    for (const auto& row : sqlRows(db, "SELECT vault_path FROM resources", 1)) {
        std::error_code ec;
        // Walks the tree of one resource without throwing. A vault directory that does not exist
        // sets ec at once and contributes no files.
        for (auto it = fs::recursive_directory_iterator(row[0], ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // Directories are passed over. A leftover temporary file is a regular file without a
            // row, so it is reported like any other stray.
            if (it->is_regular_file() && !registered.count(it->path().string()))
                audit.problems.push_back("vault file without a row: " + it->path().string());
        }
    }
    return audit;
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it. Comparing with an empty vector makes the failure message print the problems found.
#define EXPECT_AUDIT_CLEAN(grid)                                \
    do {                                                        \
        Audit audit_ = auditGrid(grid);                         \
        EXPECT_EQ(audit_.integrity, "ok");                      \
        EXPECT_EQ(audit_.problems, std::vector<std::string>{}); \
    } while (0)

// Gives each test its own running grid with one user, so a killed server or a damaged vault cannot
// affect the next test.
class FaultTest : public ::testing::Test {
protected:
    void SetUp() override { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}); }

    // Logs in on a new connection. EXPECT is used because the fatal ASSERT macros cannot be used
    // in a function that returns a value. After a restart a test must call this again, since old
    // connections died with the server.
    Conn alice() {
        int status = 0;
        Conn conn = connectAs(*grid_, "alice", "alice-pw", &status);
        EXPECT_EQ(status, 0);
        return conn;
    }
    std::string home(const std::string& name) const { return grid_->home("alice") + "/" + name; }

    std::unique_ptr<TestGrid> grid_;
};

// ---- the server killed ----

TEST_F(FaultTest, ServerKilledDuringPutKeepsPreviousContentOrNothing) {
    const std::string old = contentOf(5000, 1);
    const std::string fresh = contentOf(3 * BLOCK, 2);
    {
        Conn conn = alice();
        ASSERT_EQ(putInline(conn.get(), home("existing"), old), 0);
        // A second connection lets two puts be open at the moment of the kill: one overwriting an
        // object, the other creating one.
        Conn second = alice();
        int overwrite = openBlockPut(conn.get(), home("existing"), static_cast<long long>(fresh.size()), true);
        int created = openBlockPut(second.get(), home("created"), static_cast<long long>(fresh.size()), false);
        // The tests take 3 as the lowest valid descriptor, so a smaller non-negative answer fails
        // here as well as an error status.
        ASSERT_GE(overwrite, 3);
        ASSERT_GE(created, 3);
        // One block of three is written in each put, so the server dies holding partial new
        // content for both objects.
        ASSERT_EQ(writeBlock(conn.get(), overwrite, fresh.data(), BLOCK), BLOCK);
        ASSERT_EQ(writeBlock(second.get(), created, fresh.data(), BLOCK), BLOCK);

        grid_->kill9();
        // A call on the dead connection must come back with an error. One put is caught at a
        // further write, the other at its completion.
        EXPECT_LT(writeBlock(conn.get(), overwrite, fresh.data() + BLOCK, BLOCK), 0);
        EXPECT_LT(apiOprComplete(second.get(), created), 0);
    }
    grid_->restart();
    Conn conn = alice();
    // The overwrite never completed, so the 5000 old bytes must come back whole, with no part of
    // the new content. The created object must not exist at all.
    EXPECT_EQ(getObject(conn.get(), home("existing")).data, old);
    EXPECT_EQ(getObject(conn.get(), home("created")).status, USER_FILE_DOES_NOT_EXIST);
    EXPECT_AUDIT_CLEAN(*grid_);
    // The grid works as before.
    ASSERT_EQ(putBlocks(conn.get(), home("created"), fresh), 0);
    EXPECT_EQ(getObject(conn.get(), home("created")).data, fresh);
}

TEST_F(FaultTest, ServerKilledDuringGetLeavesTheObjectWhole) {
    const std::string data = contentOf(9 * BLOCK + 17, 3);  // above the inline limit: a block get
    {
        Conn conn = alice();
        ASSERT_EQ(putBlocks(conn.get(), home("big"), data), 0);
        DataObjInp inp = objInp(home("big"), 0, false);
        PortalOprOut* out = nullptr;
        BytesBuf bs{0, nullptr};
        int inx = _rcDataObjGet(conn.get(), &inp, &out, &bs);
        clearKeyVal(&inp.condInput);
        std::free(out);
        ASSERT_GE(inx, 3);
        OpenedDataObjInp r{};
        r.l1descInx = inx;
        r.len = BLOCK;
        BytesBuf block{0, nullptr};
        ASSERT_EQ(apiDataObjRead(conn.get(), &r, &block), BLOCK);
        std::free(block.buf);
        // The freed pointer is cleared before the structure is reused, so that the check after the
        // failed read can tell that no buffer was handed out.
        block = {0, nullptr};

        grid_->kill9();
        EXPECT_LT(apiDataObjRead(conn.get(), &r, &block), 0);
        EXPECT_EQ(block.buf, nullptr);
    }
    grid_->restart();
    Conn conn = alice();
    Got got = getObject(conn.get(), home("big"));
    EXPECT_EQ(got.status, 0);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both contents of some 36 MiB on a
    // mismatch. The size is shown instead.
    EXPECT_TRUE(got.data == data) << "size " << got.data.size();
    EXPECT_AUDIT_CLEAN(*grid_);
}

TEST_F(FaultTest, ServerKilledDuringCollectionRemovalLeavesWholeObjects) {
    const int objects = 250;  // more than two progress replies
    Conn conn = alice();
    ASSERT_EQ(makeCollection(conn.get(), home("tree")), 0);
    ASSERT_EQ(makeCollection(conn.get(), home("tree/sub")), 0);
    for (int i = 0; i < objects; ++i) {
        // Odd numbers go to the sub-collection and even ones to the top: o7 lands in tree/sub, o8
        // in tree. Size and seed both depend on i, so one object returned in place of another
        // would be noticed.
        std::string where = i % 2 ? "tree/sub/o" : "tree/o";
        ASSERT_EQ(putInline(conn.get(), home(where + std::to_string(i)), contentOf(100 + i, i)), 0);
    }
    CollInpNew in{};
    std::snprintf(in.collName, sizeof in.collName, "%s", home("tree").c_str());
    addKeyVal(&in.condInput, FORCE_FLAG_KW, "");
    addKeyVal(&in.condInput, RECURSIVE_OPR_KW, "");
    CollOprStat* stat = nullptr;
    int status = apiRmColl(conn.get(), &in, &stat);
    clearKeyVal(&in.condInput);
    // The removal answers in steps: this status announces a progress record, and the server goes
    // no further until it is acknowledged. That pause gives the kill a known point.
    ASSERT_EQ(status, SYS_SVR_TO_CLI_COLL_STAT);  // the server waits for the acknowledgement
    // Copied out because the record is freed on the next line, and the count is needed after the
    // restart.
    const int removedBeforeKill = stat->filesCnt;
    freeRecord(stat);
    stat = nullptr;

    grid_->kill9();
    // The acknowledgement goes to a server that is already dead. Reading the reply that would
    // follow must then fail rather than wait.
    sendRawInt32(conn->sock, SYS_CLI_TO_SVR_COLL_STAT_REPLY);
    EXPECT_LT(branchReadAndProcApiReply(conn.get(), 679, reinterpret_cast<void**>(&stat), nullptr), 0);
    freeRecord(stat);
    conn.reset();

    grid_->restart();
    conn = alice();
    int remaining = 0;
    for (int i = 0; i < objects; ++i) {
        std::string where = i % 2 ? "tree/sub/o" : "tree/o";
        Got got = getObject(conn.get(), home(where + std::to_string(i)));
        if (got.status == USER_FILE_DOES_NOT_EXIST) continue;
        // An object is either gone, skipped above, or completely readable. Another status, such as
        // a row whose file has vanished, stops the test.
        ASSERT_EQ(got.status, 0) << i;
        EXPECT_EQ(got.data, contentOf(100 + i, i)) << i;
        ++remaining;
    }
    // The progress count must match the lasting state exactly: if the reply counted 100 objects,
    // 150 must remain. Fewer would mean removals beyond the acknowledged point, more would mean
    // reported removals that were lost.
    EXPECT_EQ(remaining, objects - removedBeforeKill);
    EXPECT_AUDIT_CLEAN(*grid_);
    // The removal can be finished.
    EXPECT_EQ(removeCollection(conn.get(), home("tree"), true, true), 0);
    EXPECT_EQ(statPath(conn.get(), home("tree")), USER_FILE_DOES_NOT_EXIST);
    EXPECT_AUDIT_CLEAN(*grid_);
}

TEST_F(FaultTest, ScrubRemovesOnlyUnregisteredFilesOfTheServer) {
    {
        Conn conn = alice();
        ASSERT_EQ(putInline(conn.get(), home("kept"), contentOf(300, 9)), 0);
        ASSERT_EQ(makeCollection(conn.get(), home("renamed")), 0);
        ASSERT_EQ(putInline(conn.get(), home("renamed/obj"), contentOf(400, 10)), 0);
        // An object inside a renamed collection checks that the scrub keeps its registered file
        // too. It is read back under the new name at the end.
        ASSERT_EQ(renamePath(conn.get(), home("renamed"), home("moved"), 12), 0);  // collection rename
    }
    // The server must be down before files are planted and the vaults scrubbed, so that it is not
    // working on the same catalogue and trees.
    ASSERT_EQ(grid_->stop(), 0);
    const std::string vault = grid_->root + "/vault";
    const std::string aliceDir = vault + "/" + grid_->zone + "/home/alice";
    const std::vector<std::string> leftovers = {
        aliceDir + "/stray",                        // a put whose registration never committed
        aliceDir + "/.kept.part-0123456789abcdef",  // a write in progress
        vault + "/.displaced/.x.part-fedcba9876543210",
    };
    const std::vector<std::string> foreign = {
        vault + "/notes.txt",          // not in a folder the server writes to
        vault + "/.notes.part-short",  // not a temporary name the server makes
    };
    fs::create_directories(vault + "/.displaced");
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the scrub looks for it.
    for (const auto& path : leftovers) std::ofstream(path) << "left over";
    for (const auto& path : foreign) std::ofstream(path) << "someone else's";

    ServerConfig config;
    std::string error;
    ASSERT_EQ(readServerConfig(grid_->root, config, error), 0) << error;
    ScrubReport report;
    {
        // The inner scope closes this catalogue connection before the audit opens its own and the
        // server starts again.
        Db db(config.cataloguePath());
        ASSERT_EQ(scrubVaults(db, config, report), 0);
    }
    // Both lists are sorted so that the comparison does not depend on the order in which the scrub
    // visits files.
    std::sort(report.removed.begin(), report.removed.end());
    std::vector<std::string> expected = leftovers;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(report.removed, expected);
    EXPECT_EQ(report.failed, std::vector<std::string>{});
    for (const auto& path : foreign) {
        EXPECT_TRUE(fs::exists(path)) << path;
        // The scrub has to leave these files, but the audit reports every vault file without a
        // row, so they are deleted before it runs.
        fs::remove(path);
    }
    EXPECT_AUDIT_CLEAN(*grid_);

    grid_->restart();
    Conn conn = alice();
    EXPECT_EQ(getObject(conn.get(), home("kept")).data, contentOf(300, 9));
    EXPECT_EQ(getObject(conn.get(), home("moved/obj")).data, contentOf(400, 10));
}

TEST_F(FaultTest, FilesWithoutARowAreRemovedAtStartUp) {
    {
        Conn conn = alice();
        ASSERT_EQ(putInline(conn.get(), home("kept"), contentOf(300, 11)), 0);
    }
    // What a stop between a file's rename and its registration, or between a
    // removal's commit and its unlink, leaves behind.
    grid_->kill9();
    const std::string orphan = grid_->root + "/vault/" + grid_->zone + "/home/alice/orphan";
    std::ofstream(orphan) << "unreachable";
    grid_->restart();
    // Checked straight after restart() without polling, so the removal must be finished by the
    // time restart() returns.
    EXPECT_FALSE(fs::exists(orphan));
    Conn conn = alice();
    EXPECT_EQ(getObject(conn.get(), home("kept")).data, contentOf(300, 11));
    EXPECT_AUDIT_CLEAN(*grid_);
}

// ---- the client killed ----

// Open descriptors of the process whose target text contains the marker
// (".part-" for a vault write in progress).
int openDescriptors(pid_t pid, const std::string& marker) {
    // Reads the links under /proc/<pid>/fd. A descriptor closed between the listing and the
    // reading yields an empty path and is not counted, and an unreadable directory gives 0.
    int count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        if (fs::read_symlink(it->path(), linkError).string().find(marker) != std::string::npos) ++count;
    }
    return count;
}

// Open TCP sockets of the process (its catalogue connections, on a local
// socket, do not count).
int tcpSockets(pid_t pid) {
    // The tables under /proc/<pid>/net cover the whole network namespace, not one process. Their
    // inodes are therefore collected first and then matched against the process's own descriptors,
    // whose links read like "socket:[12345]".
    std::set<std::string> inodes;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            // The inode is the tenth field of a row. The loop overwrites field on each pass, so
            // the tenth value is the one left when it ends.
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            inodes.insert("socket:[" + field + "]");
        }
    }
    int count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        if (inodes.count(fs::read_symlink(it->path(), linkError).string())) ++count;
    }
    return count;
}

// Looks at the last component of each path alone, so a marker in a parent directory's name does
// not count the entries below it.
int partialFiles(const std::string& dir) {
    int count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().find(".part-") != std::string::npos) ++count;
    return count;
}

// Polls until the condition holds; false when it still fails after ~20 s.
template <typename F>
bool eventually(F condition) {
    // 400 rounds of 50 ms make the 20 seconds, plus the time the condition itself takes. The check
    // after the loop covers a change during the last sleep.
    for (int i = 0; i < 400; ++i) {
        if (condition()) return true;
        ::usleep(50000);
    }
    return condition();
}

TEST_F(FaultTest, ClientKilledDuringPutReleasesItsDescriptor) {
    const std::string old = contentOf(7000, 4);
    {
        Conn conn = alice();
        ASSERT_EQ(putInline(conn.get(), home("target"), old), 0);
    }
    const pid_t server = grid_->pid();
    ASSERT_GT(server, 0);
    auto sockets = [&] { return tcpSockets(server); };
    auto vaultWrites = [&] { return openDescriptors(server, ".part-"); };
    // The server may notice that the connection above was closed a little later, so the baseline
    // is polled for. Without it the count of 2 expected below would not be reliable.
    ASSERT_TRUE(eventually([&] { return sockets() == 1; }));  // the listening socket alone

    // The child writes one byte into this pipe once its first block is on the server, so the kill
    // cannot come too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The client: an overwrite by blocks, stopped after its first block.
        ::close(ready[0]);
        RErrMsg err{};
        ClientConn* c = openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err);
        // The child leaves through _exit, which skips destructors and exit handlers, so it does
        // not run the test's clean-up for a grid that belongs to the parent. The codes 2, 3 and 4
        // tell which step failed.
        if (!c || loginWithPassword(c, "alice-pw") < 0) ::_exit(2);
        const std::string block = contentOf(BLOCK, 5);
        int inx = openBlockPut(c, home("target"), 4LL * BLOCK, true);
        if (inx < 3 || writeBlock(c, inx, block.data(), BLOCK) != BLOCK) ::_exit(3);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        // Keeps the connection and the unfinished put open until the parent's SIGKILL.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // With the parent's write end closed, a child that exits early gives end of file here, so the
    // read returns 0 instead of blocking for good.
    const bool childReady = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // The listening socket plus the child's connection. These are EXPECT checks so that a failure
    // still reaches the kill and waitpid below and leaves no child behind.
    EXPECT_EQ(sockets(), 2);
    EXPECT_EQ(vaultWrites(), 1);
    ::kill(child, SIGKILL);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    ASSERT_TRUE(childReady) << "client exit status " << WEXITSTATUS(wstatus);

    // The server learns of the client's death from its closed connection, at a time of its own, so
    // the release of the socket and the vault file is polled for.
    EXPECT_TRUE(eventually([&] { return sockets() == 1 && vaultWrites() == 0; }));
    EXPECT_TRUE(eventually([&] { return partialFiles(grid_->root) == 0; }));
    Conn conn = alice();
    EXPECT_EQ(getObject(conn.get(), home("target")).data, old);
    EXPECT_AUDIT_CLEAN(*grid_);
}

// ---- the vault's file system full ----

class VaultFullTest : public FaultTest {
protected:
    void SetUp() override {
        // Must come first, since the mount point is derived from the grid's root and the resource
        // is made through the grid.
        FaultTest::SetUp();
        // A path without "..": the unmount must still resolve it once ROOT is gone.
        tiny_ = (fs::path(grid_->root).parent_path() / "tiny-vault").string();
        fs::create_directories(tiny_);
        // Mounting needs privileges the test run may lack, in which case the test is skipped. The
        // 8 MiB limit lets small objects fit and makes 12 MiB overflow.
        if (::mount("tmpfs", tiny_.c_str(), "tmpfs", 0, "size=8m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        // Set before the resource is made, so that TearDown unmounts even if that step fails.
        mounted_ = true;
        std::string output;
        ASSERT_EQ(grid_->admin({"mkresc", "tinyResc", "--vault", tiny_}, "", &output), 0) << output;
    }
    void TearDown() override {
        grid_->stop();  // the server lets go of the vault first
        // MNT_DETACH takes the mount out of the tree even if something still uses it. The grid
        // object is released after that.
        if (mounted_) ::umount2(tiny_.c_str(), MNT_DETACH);
        grid_.reset();
    }

    std::string tiny_;
    bool mounted_ = false;
};

TEST_F(VaultFullTest, PutFailsClearlyAndDamagesNothing) {
    Conn conn = alice();
    const std::string small = contentOf(1000, 6), other = contentOf(2 * BLOCK, 7);
    // This object lives on the small resource and is the target of both overwrite cases, so it
    // shows whether a failed overwrite harms the old content.
    ASSERT_EQ(putInline(conn.get(), home("on-tiny"), small, false, "tinyResc"), 0);
    ASSERT_EQ(putInline(conn.get(), home("on-default"), small), 0);

    struct Case {
        const char* what;
        std::string path;
        bool force;
        bool inlineRoad;
    };
    const std::string tooBig = contentOf(3 * BLOCK, 8);  // 12 MiB into 8 MiB
    const Case cases[] = {
        {"new object inline", home("full-inline"), false, true},
        {"new object by blocks", home("full-blocks"), false, false},
        {"overwrite inline", home("on-tiny"), true, true},
        {"overwrite by blocks", home("on-tiny"), true, false},
    };
    // The cases share one connection and one small file system, so each also depends on the
    // failure before it leaving the connection usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = c.inlineRoad ? putInline(conn.get(), c.path, tooBig, c.force, "tinyResc")
                                  : putBlocks(conn.get(), c.path, tooBig, c.force, "tinyResc");
        EXPECT_LT(status, 0);
        // The last three digits of the status carry the errno: a status of -512028, for instance,
        // gives 28, which is ENOSPC on Linux. This tells a full disk from other failures.
        EXPECT_EQ(-status % 1000, ENOSPC) << status;
        // The partial file must already be gone when the error arrives. If it stayed, it would go
        // on filling the small file system.
        EXPECT_EQ(partialFiles(tiny_), 0);
    }
    EXPECT_EQ(getObject(conn.get(), home("full-inline")).status, USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(getObject(conn.get(), home("full-blocks")).status, USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(getObject(conn.get(), home("on-tiny")).data, small);
    EXPECT_EQ(getObject(conn.get(), home("on-default")).data, small);

    // Other resources take puts as before, and the full one again once it fits.
    ASSERT_EQ(putBlocks(conn.get(), home("after"), other), 0);
    EXPECT_EQ(getObject(conn.get(), home("after")).data, other);
    // This put succeeds only if the failed ones gave their space back.
    ASSERT_EQ(putInline(conn.get(), home("tiny-after"), small, false, "tinyResc"), 0);
    EXPECT_EQ(getObject(conn.get(), home("tiny-after")).data, small);
    EXPECT_AUDIT_CLEAN(*grid_);
}

}  // namespace

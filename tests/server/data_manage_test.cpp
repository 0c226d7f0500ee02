// Replicas, copies, removal and trash, special collections and the vault's
// walls, against a real nimbo-server.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/api.h"
#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "core/record_free.h"
#include "grid_client.h"
#include "support/server_fixture.h"

namespace fs = std::filesystem;

namespace {

// Drives one shared server through the client calls for putting, getting, replicating, copying,
// renaming and removing data, then checks the result from several sides: the returned status, the
// content read back, the replica rows of the catalogue and the files on disk. The helpers fill a
// request from a path and keywords, make the call and free the reply. Since the grid lasts for the
// whole suite, tests keep apart by using object names of their own, while their connections are
// closed after each test. Mounts, links and extra resources are set up through admin commands.
struct Keywords {
    std::vector<std::pair<std::string, std::string>> pairs;
};

// Builds a request whose condInput holds the keywords; the helpers that pass some clear it after
// the call. In calls such as {{{REPL_NUM_KW, "1"}}} the braces stand for the Keywords, its vector
// and one pair.
DataObjInp objInp(const std::string& path, const Keywords& kw = {}) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    for (const auto& [k, v] : kw.pairs) addKeyVal(&inp.condInput, k.c_str(), v.c_str());
    return inp;
}

int putInline(ClientConn* conn, const std::string& path, const std::string& data, const Keywords& kw = {}) {
    DataObjInp inp = objInp(path, kw);
    return putIncluded(conn, inp, data);
}

// Returns the status together with the content that came inside the reply. The string is built
// from the buffer's length, so zero bytes survive, and a reply without a buffer gives an empty
// string.
std::pair<int, std::string> getInline(ClientConn* conn, const std::string& path, const Keywords& kw = {}) {
    DataObjInp inp = objInp(path, kw);
    PortalOprOut* out = nullptr;
    BytesBuf bs{0, nullptr};
    int status = _rcDataObjGet(conn, &inp, &out, &bs);
    clearKeyVal(&inp.condInput);
    std::free(out);
    std::string data(static_cast<char*>(bs.buf) ? static_cast<char*>(bs.buf) : "", static_cast<size_t>(bs.buflen));
    std::free(bs.buf);
    return {status, data};
}

int unlinkObj(ClientConn* conn, const std::string& path, const Keywords& kw = {}) {
    DataObjInp inp = objInp(path, kw);
    int status = apiDataObjUnlink(conn, &inp);
    clearKeyVal(&inp.condInput);
    return status;
}

// Sets bytes only when the reply carries a TransStat, so a caller should give its variable a value
// beforehand.
int replicate(ClientConn* conn, const std::string& path, const Keywords& kw, long long* bytes = nullptr) {
    DataObjInp inp = objInp(path, kw);
    inp.oprType = 6;
    TransStat* stat = nullptr;
    int status = _apiDataObjRepl(conn, &inp, &stat);
    clearKeyVal(&inp.condInput);
    if (stat && bytes) *bytes = stat->bytesWritten;
    std::free(stat);
    return status;
}

// The keywords go to the destination alone, as they choose its resource or allow an overwrite.
// That is also why only the destination's condInput is cleared.
int copyObj(ClientConn* conn, const std::string& src, const std::string& dest, const Keywords& kw = {}) {
    DataObjCopyInp inp{};
    inp.src = objInp(src);
    inp.src.oprType = 10;
    inp.dest = objInp(dest, kw);
    inp.dest.oprType = 9;
    TransStat* stat = nullptr;
    int status = _apiDataObjCopy(conn, &inp, &stat);
    clearKeyVal(&inp.dest.condInput);
    std::free(stat);
    return status;
}

// 633: the status, and the reply's type and special-collection class.
std::tuple<int, int, int, long long> statTuple(ClientConn* conn, const std::string& path) {
    DataObjInp inp = objInp(path);
    KoltObjStat* st = nullptr;
    int status = rcObjStat(conn, &inp, &st);
    // Takes ownership before the checks, so the record is freed on the early return as well.
    RecordPtr<KoltObjStat> hold(st);
    if (status < 0 || !st) return {status, 0, 0, 0};
    // An object outside any special collection has no specColl and reports class 0. In the tests
    // below type 1 is a data object and type 2 a collection, while class 2 is a mount and class 3
    // a link.
    return {status, st->objType, st->specColl ? st->specColl->collClass : 0, st->objSize};
}

// One replica as the query returns it, all in text. A status of "1" means the copy is up to date,
// and "0" that it is stale.
struct Replica {
    std::string num, resc, status, phyPath;
};

// Splits the path at its last slash into collection and name, which the catalogue keeps in
// separate columns. The order of the selected columns must match the order of the fields in
// Replica.
std::vector<Replica> replicasOf(ClientConn* conn, const std::string& path) {
    Query q;
    q.selects = {404, 409, 413, 410};
    q.conditions = {{501, "= '" + path.substr(0, path.rfind('/')) + "'"},
                    {403, "= '" + path.substr(path.rfind('/') + 1) + "'"}};
    std::vector<Replica> rows;
    for (const auto& r : runQuery(conn, q).rows) rows.push_back({r[0], r[1], r[2], r[3]});
    // Sorting by number lets the tests use rows[0] for replica 0 and so on. The numbers are
    // compared as text, which gives the right order for single digits.
    std::sort(rows.begin(), rows.end(), [](const Replica& a, const Replica& b) { return a.num < b.num; });
    return rows;
}

// Holds the grid shared by the suite and the connections of the current test. What one test stores
// is still there for the next, so a new test needs fresh names.
class DataManageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}});
        for (const char* resc : {"resc2", "resc3"}) {
            std::string out;
            // Each resource gets a vault folder of its own under the root, so replicas of one
            // object never share a folder.
            ASSERT_EQ(grid_->admin({"mkresc", resc, "--vault", grid_->root + "/" + resc + "-vault"}, "", &out), 0)
                << out;
        }
        std::string out;
        // The group names both resources, so it can be made only after the loop has created them.
        ASSERT_EQ(grid_->admin({"mkrescgroup", "pair", "resc2", "resc3"}, "", &out), 0) << out;
    }
    static void TearDownTestSuite() { grid_.reset(); }

    // Logs in with the password made from the user's name, as set in SetUpTestSuite. The fixture
    // keeps the connection and closes it in TearDown, so a test must not close it itself.
    ClientConn* login(const std::string& user) {
        int status = 0;
        ClientConn* conn = connectAs(*grid_, user, user + "-pw", &status).release();
        EXPECT_EQ(status, 0) << user;
        conns_.push_back(conn);
        return conn;
    }
    void TearDown() override {
        for (ClientConn* c : conns_) closeConnection(c);
    }
    // A path in alice's home, whichever user the test then acts as.
    static std::string home(const std::string& leaf) { return grid_->home("alice") + "/" + leaf; }

    static std::unique_ptr<TestGrid> grid_;
    std::vector<ClientConn*> conns_;
};

std::unique_ptr<TestGrid> DataManageTest::grid_;

// Follows one object through a first replica, an overwrite that leaves that replica stale, and an
// update that makes it good again.
TEST_F(DataManageTest, ReplicationAddsGoodCopiesAndRefreshesStaleOnes) {
    ClientConn* conn = login("alice");
    std::string path = home("replicated");
    ASSERT_EQ(putInline(conn, path, "version one"), 0);
    long long bytes = 0;
    EXPECT_EQ(replicate(conn, path, {{{DEST_RESC_NAME_KW, "resc2"}}}, &bytes), 0);
    // The text "version one" is 11 bytes long.
    EXPECT_EQ(bytes, 11);
    // resc2 already holds an up-to-date copy, so a second request for it is an error and adds no
    // row.
    EXPECT_EQ(replicate(conn, path, {{{DEST_RESC_NAME_KW, "resc2"}}}), SYS_COPY_ALREADY_IN_RESC);
    auto rows = replicasOf(conn, path);
    ASSERT_EQ(rows.size(), 2u);
    // Joins number, resource and status into one text, so "0demoResc1" reads as replica 0 on
    // demoResc, up to date.
    EXPECT_EQ(rows[0].num + rows[0].resc + rows[0].status, "0demoResc1");
    EXPECT_EQ(rows[1].num + rows[1].resc + rows[1].status, "1resc21");
    EXPECT_EQ(getInline(conn, path, {{{REPL_NUM_KW, "1"}}}).second, "version one");

    // Overwriting one replica leaves the other stale, and it is never served.
    ASSERT_EQ(putInline(conn, path, "version two!", {{{FORCE_FLAG_KW, ""}}}), 0);
    rows = replicasOf(conn, path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, "1");
    EXPECT_EQ(rows[1].status, "0");
    EXPECT_EQ(getInline(conn, path).second, "version two!");
    // Asking for the resource that has only the stale copy gives the same error as if it had none,
    // instead of old content.
    EXPECT_EQ(getInline(conn, path, {{{RESC_NAME_KW, "resc2"}}}).first, SYS_COPY_NOT_EXIST_IN_RESC);

    // No destination is named: the update finds the stale replica and rewrites it, and it keeps
    // its number 1.
    EXPECT_EQ(replicate(conn, path, {{{UPDATE_REPL_KW, ""}}}), 0);
    EXPECT_EQ(replicasOf(conn, path)[1].status, "1");
    EXPECT_EQ(getInline(conn, path, {{{REPL_NUM_KW, "1"}}}).second, "version two!");
}

TEST_F(DataManageTest, OverwriteWithAllBringsEveryReplicaUpToDate) {
    ClientConn* conn = login("alice");
    std::string path = home("all-replicas");
    ASSERT_EQ(putInline(conn, path, "old"), 0);
    // With ALL_KW each member of the group gets a copy, so the two of pair and the original on
    // demoResc make three.
    ASSERT_EQ(replicate(conn, path, {{{DEST_RESC_NAME_KW, "pair"}, {ALL_KW, ""}}}), 0);
    auto before = replicasOf(conn, path);
    ASSERT_EQ(before.size(), 3u);

    ASSERT_EQ(putInline(conn, path, "new content", {{{FORCE_FLAG_KW, ""}, {ALL_KW, ""}}}), 0);
    auto after = replicasOf(conn, path);
    ASSERT_EQ(after.size(), 3u);
    for (size_t i = 0; i < after.size(); i++) {
        SCOPED_TRACE("replica " + after[i].num);
        EXPECT_EQ(after[i].resc, before[i].resc);
        EXPECT_EQ(after[i].status, "1");
        EXPECT_EQ(getInline(conn, path, {{{REPL_NUM_KW, after[i].num}}}).second, "new content");
        // An overwrite may give a replica a new file. When it does, the old file must be gone, or
        // the vault would keep data that no row points to.
        if (after[i].phyPath != before[i].phyPath) {
            EXPECT_FALSE(fs::exists(before[i].phyPath));
        }
    }
    // Without "all" the other replicas go stale again.
    ASSERT_EQ(putInline(conn, path, "newest", {{{FORCE_FLAG_KW, ""}}}), 0);
    after = replicasOf(conn, path);
    // Read in order of replica number: 0 took the new content, while 1 and 2 are stale.
    EXPECT_EQ(after[0].status + after[1].status + after[2].status, "100");
}

TEST_F(DataManageTest, ReplicationIntoAResourceGroup) {
    ClientConn* conn = login("alice");
    std::string one = home("group-one"), all = home("group-all");
    ASSERT_EQ(putInline(conn, one, "g1"), 0);
    ASSERT_EQ(putInline(conn, all, "g2"), 0);
    // Without ALL_KW the group stands for one of its members, so the object ends with two replicas
    // and not three.
    EXPECT_EQ(replicate(conn, one, {{{DEST_RESC_NAME_KW, "pair"}}}), 0);
    EXPECT_EQ(replicasOf(conn, one).size(), 2u);
    EXPECT_EQ(replicate(conn, all, {{{DEST_RESC_NAME_KW, "pair"}, {ALL_KW, ""}}}), 0);
    auto rows = replicasOf(conn, all);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].resc, "resc2");
    EXPECT_EQ(rows[2].resc, "resc3");
    // Both members hold a good copy by now, so nothing is left to do and the call reports it as an
    // error.
    EXPECT_EQ(replicate(conn, all, {{{DEST_RESC_NAME_KW, "pair"}, {ALL_KW, ""}}}), SYS_COPY_ALREADY_IN_RESC);
}

TEST_F(DataManageTest, RemovingOneReplicaAndThenTheLastOne) {
    ClientConn* conn = login("alice");
    std::string path = home("two-replicas");
    ASSERT_EQ(putInline(conn, path, "data"), 0);
    ASSERT_EQ(replicate(conn, path, {{{DEST_RESC_NAME_KW, "resc2"}}}), 0);
    // The path has to be read before the removal, since the row that holds it goes away with the
    // replica.
    std::string secondFile = replicasOf(conn, path)[1].phyPath;
    ASSERT_TRUE(fs::exists(secondFile));
    EXPECT_EQ(unlinkObj(conn, path, {{{REPL_NUM_KW, "1"}}}), 0);
    EXPECT_FALSE(fs::exists(secondFile));
    ASSERT_EQ(replicasOf(conn, path).size(), 1u);
    // No replica has the number 7. The call must fail and leave the remaining replica alone.
    EXPECT_EQ(unlinkObj(conn, path, {{{REPL_NUM_KW, "7"}}}), SYS_COPY_NOT_EXIST_IN_RESC);
    // The only replica: without forceFlag the whole object goes to the trash.
    EXPECT_EQ(unlinkObj(conn, path, {{{REPL_NUM_KW, "0"}}}), 0);
    EXPECT_EQ(std::get<0>(statTuple(conn, path)), USER_FILE_DOES_NOT_EXIST);
    // The object keeps its name in the trash, and its content can still be read there.
    EXPECT_EQ(getInline(conn, grid_->trash("alice") + "/two-replicas").second, "data");
}

TEST_F(DataManageTest, TrashAndPermanentRemoval) {
    ClientConn* alice = login("alice");
    ClientConn* bob = login("bob");
    std::string path = home("doomed");
    ASSERT_EQ(putInline(alice, path, "keep me a while"), 0);
    std::string file = replicasOf(alice, path)[0].phyPath;
    // bob has no access to the object, so he is told that it does not exist and not that he lacks
    // permission.
    EXPECT_EQ(unlinkObj(bob, path, {{{FORCE_FLAG_KW, ""}}}), USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(unlinkObj(alice, path), 0);
    std::string trashed = grid_->trash("alice") + "/doomed";
    EXPECT_EQ(std::get<1>(statTuple(alice, trashed)), 1);
    // Moving to the trash changes the catalogue and leaves the vault file in place, which is what
    // keeps the content readable.
    EXPECT_TRUE(fs::exists(file));
    // Trash removal keywords act only inside the trash.
    ASSERT_EQ(putInline(alice, path, "second"), 0);
    EXPECT_EQ(unlinkObj(alice, path, {{{NIMBO_RMTRASH_KW, ""}}}), USER_INPUT_PATH_ERR);
    // The administrator's form of the keyword is refused to an ordinary user, even for an object
    // in her own trash.
    EXPECT_EQ(unlinkObj(alice, trashed, {{{NIMBO_ADMIN_RMTRASH_KW, ""}}}), CAT_INSUFFICIENT_PRIVILEGE_LEVEL);
    EXPECT_EQ(unlinkObj(alice, trashed, {{{NIMBO_RMTRASH_KW, ""}, {FORCE_FLAG_KW, ""}}}), 0);
    EXPECT_EQ(std::get<0>(statTuple(alice, trashed)), USER_FILE_DOES_NOT_EXIST);
    EXPECT_FALSE(fs::exists(file));
    // forceFlag removes rows and vault file at once.
    std::string second = replicasOf(alice, path)[0].phyPath;
    EXPECT_EQ(unlinkObj(alice, path, {{{FORCE_FLAG_KW, ""}}}), 0);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(std::get<0>(statTuple(alice, path)), USER_FILE_DOES_NOT_EXIST);
}

TEST_F(DataManageTest, CopyMakesAnIndependentObject) {
    ClientConn* alice = login("alice");
    ClientConn* bob = login("bob");
    std::string src = home("original"), dest = home("duplicate");
    ASSERT_EQ(putInline(alice, src, "copied bytes"), 0);
    EXPECT_EQ(copyObj(alice, src, dest, {{{DEST_RESC_NAME_KW, "resc3"}}}), 0);
    EXPECT_EQ(getInline(alice, dest).second, "copied bytes");
    EXPECT_EQ(replicasOf(alice, dest)[0].resc, "resc3");
    // The destination exists by now, and a copy replaces it only when forceFlag is given.
    EXPECT_EQ(copyObj(alice, src, dest), OVERWITE_WITHOUT_FORCE_FLAG);
    ASSERT_EQ(putInline(alice, src, "changed", {{{FORCE_FLAG_KW, ""}}}), 0);
    // The source has changed since the copy, and the copy still returns the earlier bytes, so the
    // two share no file.
    EXPECT_EQ(getInline(alice, dest).second, "copied bytes");
    EXPECT_EQ(copyObj(alice, src, dest, {{{FORCE_FLAG_KW, ""}}}), 0);
    EXPECT_EQ(getInline(alice, dest).second, "changed");
    EXPECT_EQ(replicasOf(alice, dest)[0].resc, "resc3");  // an overwrite stays where the object is
    EXPECT_LT(copyObj(bob, src, grid_->home("bob") + "/stolen"), 0);
    // Here alice can read the source but may not write into bob's home, the reverse of the line
    // above, where bob lacks access to the source.
    EXPECT_EQ(copyObj(alice, src, grid_->home("bob") + "/gift"), CAT_NO_ACCESS_PERMISSION);
}

TEST_F(DataManageTest, MountedAndLinkedCollections) {
    ClientConn* alice = login("alice");
    ClientConn* bob = login("bob");
    std::string dir = grid_->root + "/../mounted";
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/a.txt") << "mounted file";
    std::ofstream(dir + "/sub/b.txt") << "deeper";
    // A link that leads out of the mounted folder. The stat and the get below must both treat it
    // as absent, or a mount would open up the rest of the host's files.
    fs::create_symlink("/etc/passwd", dir + "/escape");
    std::string mount = home("mnt");
    std::string out;
    // The path is made canonical first because dir still contains "..".
    ASSERT_EQ(grid_->admin({"mkmount", mount, fs::weakly_canonical(dir).string()}, "", &out), 0) << out;

    EXPECT_EQ(statTuple(alice, mount), std::make_tuple(0, 2, 2, 0LL));
    // The size comes from the file on disk: "mounted file" is 12 bytes.
    EXPECT_EQ(statTuple(alice, mount + "/a.txt"), std::make_tuple(0, 1, 2, 12LL));
    EXPECT_EQ(statTuple(alice, mount + "/sub"), std::make_tuple(0, 2, 2, 0LL));
    EXPECT_EQ(std::get<0>(statTuple(alice, mount + "/escape")), USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(getInline(alice, mount + "/sub/b.txt").second, "deeper");
    EXPECT_LT(getInline(alice, mount + "/escape").first, 0);
    EXPECT_LT(getInline(bob, mount + "/a.txt").first, 0);
    // A mounted folder can be read through the grid, but this put into it is refused.
    EXPECT_EQ(putInline(alice, mount + "/new.txt", "x"), SYS_NOT_SUPPORTED);

    // Lists the mount once for data objects and once for collections. The folder holds one file,
    // one subfolder and the link, so a single row in each listing shows that the link is left out.
    for (auto [kind, expected] :
         {std::pair{"dataObj", std::string("a.txt")}, std::pair{"collection", mount + "/sub"}}) {
        DataObjInp inp = objInp(mount, {{{SEL_OBJ_TYPE_KW, kind}}});
        GenQueryOut* page = nullptr;
        ASSERT_EQ(apiQuerySpecColl(alice, &inp, &page), 0);
        clearKeyVal(&inp.condInput);
        RecordPtr<GenQueryOut> hold(page);
        ASSERT_EQ(page->rowCnt, 1) << kind;
        // Column 1 holds the name of a data object and column 0 the full path of a collection, so
        // the expected values differ in form as well.
        const SqlResult& col = page->sqlResult[std::string(kind) == "dataObj" ? 1 : 0];
        EXPECT_EQ(std::string(col.value), expected);
    }

    std::string target = home("real");
    CollInpNew coll{};
    std::snprintf(coll.collName, sizeof coll.collName, "%s", target.c_str());
    ASSERT_EQ(apiCollCreate(alice, &coll), 0);
    ASSERT_EQ(putInline(alice, target + "/inside", "through the link"), 0);
    std::string link = home("lnk");
    ASSERT_EQ(grid_->admin({"mklink", link, target}, "", &out), 0) << out;
    EXPECT_EQ(statTuple(alice, link), std::make_tuple(0, 2, 3, 0LL));
    // Stat goes through the link to the object behind it: "through the link" is 16 bytes, and
    // class 3 marks the way it was reached.
    EXPECT_EQ(statTuple(alice, link + "/inside"), std::make_tuple(0, 1, 3, 16LL));
    EXPECT_EQ(getInline(alice, link + "/inside").second, "through the link");
    // The link opens no way round the access rules: bob has no access to alice's object and gets
    // none this way.
    EXPECT_LT(getInline(bob, link + "/inside").first, 0);
}

TEST_F(DataManageTest, AFifoInAMountedFolderIsRefusedWithoutHoldingTheServer) {
    ClientConn* alice = login("alice");
    const std::string dir = grid_->root + "/../mounted-fifo";
    fs::create_directories(dir);
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // server that simply opened it would hang on this request.
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0) << std::strerror(errno);
    const std::string mount = home("mnt-fifo");
    std::string out;
    ASSERT_EQ(grid_->admin({"mkmount", mount, fs::weakly_canonical(dir).string()}, "", &out), 0) << out;
    // A reply that never comes shows as a read error here instead of a hang.
    timeval patience{20, 0};
    ::setsockopt(alice->sock, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    // The pipe is answered like a missing file, because it is not a regular one.
    EXPECT_EQ(getInline(alice, mount + "/pipe").first, USER_FILE_DOES_NOT_EXIST);
    // The connection goes on serving.
    EXPECT_EQ(std::get<0>(statTuple(alice, mount)), 0);
}

TEST_F(DataManageTest, VaultFilesNeverLeaveTheVault) {
    ClientConn* alice = login("alice");
    std::string path = home("placed");
    ASSERT_EQ(putInline(alice, path, "inside"), 0);
    std::string vault = fs::canonical(grid_->root + "/vault").string();
    // rfind with position 0 finds the text only at the very start, so this checks that the file's
    // path begins with the vault's.
    EXPECT_EQ(replicasOf(alice, path)[0].phyPath.rfind(vault + "/", 0), 0u);

    // A link planted in the vault where a collection's folder would go.
    CollInpNew coll{};
    std::snprintf(coll.collName, sizeof coll.collName, "%s", home("trap").c_str());
    ASSERT_EQ(apiCollCreate(alice, &coll), 0);
    std::string outside = grid_->root + "/../outside";
    fs::create_directories(outside);
    // The logical path starts with a slash, so appending it to the vault gives the folder that
    // mirrors the collection.
    std::string folder = vault + home("trap");
    fs::create_directories(fs::path(folder).parent_path());
    // Clears whatever stands at that place, since the link cannot be created over an existing
    // entry.
    fs::remove_all(folder);
    fs::create_directory_symlink(outside, folder);
    ASSERT_EQ(putInline(alice, home("trap") + "/f", "escape?"), 0);
    EXPECT_EQ(replicasOf(alice, home("trap") + "/f")[0].phyPath.rfind(vault + "/", 0), 0u);
    EXPECT_EQ(getInline(alice, home("trap") + "/f").second, "escape?");
    // The object was stored and read back, yet nothing was written through the planted link.
    EXPECT_TRUE(fs::is_empty(outside));

    // A renamed object keeps its file, which then stands where the folder of
    // a new collection of the old name goes.
    ASSERT_EQ(putInline(alice, home("moved"), "first"), 0);
    DataObjCopyInp mv{};
    mv.src = objInp(home("moved"));
    mv.dest = objInp(home("moved-away"));
    mv.src.oprType = mv.dest.oprType = 11;
    ASSERT_EQ(rcDataObjRename(alice, &mv), 0);
    std::snprintf(coll.collName, sizeof coll.collName, "%s", home("moved").c_str());
    ASSERT_EQ(apiCollCreate(alice, &coll), 0);
    ASSERT_EQ(putInline(alice, home("moved") + "/inner", "second"), 0);
    EXPECT_EQ(getInline(alice, home("moved") + "/inner").second, "second");
    // The old object's file occupies the name that the folder needs, so the new file is placed
    // under .displaced instead of replacing it.
    EXPECT_NE(replicasOf(alice, home("moved") + "/inner")[0].phyPath.find("/.displaced/"), std::string::npos);
    // The renamed object still reads its first content, so the new collection did not disturb its
    // file.
    EXPECT_EQ(getInline(alice, home("moved-away")).second, "first");
}

TEST_F(DataManageTest, ObjectsNamedLikeUnfinishedWritesSurviveARestart) {
    // The name has the shape of a temporary file, but it belongs to a stored object, so cleaning
    // by name alone would delete it.
    std::string path = home(".report.part-0123456789abcdef");
    ASSERT_EQ(putInline(login("alice"), path, "kept"), 0);
    grid_->stop();
    grid_->restart();  // start-up clears the vaults of unfinished writes
    // Needs a fresh login, as the session that did the put ended with the stopped server.
    EXPECT_EQ(getInline(login("alice"), path).second, "kept");
}

TEST_F(DataManageTest, EmptyingTheTrashRemovesEverythingButTheTrashItself) {
    ClientConn* alice = login("alice");
    std::vector<std::string> files;
    for (int i = 0; i < 3; i++) {
        std::string path = home("bin" + std::to_string(i));
        ASSERT_EQ(putInline(alice, path, "rubbish"), 0);
        // Noted while the object is still at its first path. The move to the trash leaves the file
        // where it is, so the same path serves for the check at the end.
        files.push_back(replicasOf(alice, path)[0].phyPath);
        ASSERT_EQ(unlinkObj(alice, path), 0);
    }
    CollInpNew inp{};
    std::snprintf(inp.collName, sizeof inp.collName, "%s", grid_->trash("alice").c_str());
    // These keywords count by being present, so their values are empty.
    for (const char* kw : {FORCE_FLAG_KW, RECURSIVE_OPR_KW, NIMBO_RMTRASH_KW}) addKeyVal(&inp.condInput, kw, "");
    CollOprStat* stat = nullptr;
    int status = apiRmColl(alice, &inp, &stat);
    EXPECT_EQ(readCollOprStat(alice, stat, 0, status), 0);
    clearKeyVal(&inp.condInput);
    // The trash collection itself must survive, since later removals by alice need it as their
    // destination.
    EXPECT_EQ(std::get<1>(statTuple(alice, grid_->trash("alice"))), 2);
    EXPECT_EQ(std::get<0>(statTuple(alice, grid_->trash("alice") + "/bin0")), USER_FILE_DOES_NOT_EXIST);
    for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file;
}

TEST_F(DataManageTest, MountedListingsComeInPages) {
    ClientConn* alice = login("alice");
    std::string dir = grid_->root + "/../many";
    fs::create_directories(dir);
    // Numbering from 10000 to 11199 gives all names the same length and makes each one different.
    for (int i = 0; i < 1200; i++) std::ofstream(dir + "/f" + std::to_string(10000 + i)) << i;
    std::string mount = home("many");
    std::string out;
    ASSERT_EQ(grid_->admin({"mkmount", mount, fs::weakly_canonical(dir).string()}, "", &out), 0) << out;
    std::vector<int> pages;
    std::set<std::string> names;
    DataObjInp inp = objInp(mount, {{{SEL_OBJ_TYPE_KW, "dataObj"}}});
    // Fetches page after page. A positive continueInx is passed back in openFlags to ask for the
    // rows that follow, and zero or less marks the last page.
    for (;;) {
        GenQueryOut* page = nullptr;
        ASSERT_EQ(apiQuerySpecColl(alice, &inp, &page), 0);
        RecordPtr<GenQueryOut> hold(page);
        pages.push_back(page->rowCnt);
        // A result column is one block of memory with reslen bytes for each row, so the name of
        // row r starts at r * reslen.
        for (int r = 0; r < page->rowCnt; r++) names.insert(page->sqlResult[1].value + r * page->sqlResult[1].reslen);
        if (page->continueInx <= 0) break;
        inp.openFlags = page->continueInx;
    }
    clearKeyVal(&inp.condInput);
    // 1200 files come as two full pages of 500 and a last one of 200.
    EXPECT_EQ(pages, (std::vector<int>{500, 500, 200}));
    // The set drops repeats, so 1200 names mean that no file was listed twice or skipped between
    // pages.
    EXPECT_EQ(names.size(), 1200u);
}

}  // namespace

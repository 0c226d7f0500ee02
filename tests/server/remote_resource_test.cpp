// One zone on three hosts (network namespaces), a server on each and a
// resource resc<i> on each host i: every server serves the same grid, the
// bytes of a resource live only on its host whichever server the client
// talks to, and a host without a server makes its resource fail as down
// while the others go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/api_table.h"
#include "grid_client.h"
#include "ops/portal_transfer.h"
#include "ops/query_columns.h"
#include "ops/transfer.h"
#include "support/host_grid.h"
#include "support/test_content.h"

namespace fs = std::filesystem;

namespace {

// The type is long long so that sizes such as 40 * MIB are computed in 64 bits.
constexpr long long MIB = 1024 * 1024;
const char* const kAlicePassword = "alice-on-every-host";

// Gives a zeroed input with the path, and a target resource only when one is named. With a
// resource the key list holds an entry, and the caller has to clear it with clearKeyVal after the
// call.
DataObjInp objInp(const std::string& path, const std::string& resc = "") {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.createMode = 0640;
    if (!resc.empty()) addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, resc.c_str());
    return inp;
}

// rcDataObjPut of a local file onto resc.
int putFile(ClientConn* conn, const std::string& path, const std::string& resc, const std::string& localPath) {
    DataObjInp inp = objInp(path, resc);
    const int status = rcDataObjPut(conn, &inp, localPath.c_str());
    clearKeyVal(&inp.condInput);
    return status;
}

// rcDataObjGet into a new local file.
int getFile(ClientConn* conn, const std::string& path, const std::string& localPath) {
    DataObjInp inp = objInp(path);
    const int status = rcDataObjGet(conn, &inp, localPath.c_str());
    clearKeyVal(&inp.condInput);
    return status;
}

std::string md5Of(const std::string& localPath) {
    char sum[NAME_LEN] = "";
    // The text given for an unreadable file can't equal a digest, so the comparison fails and its
    // message shows the path.
    return chksumLocFile(localPath.c_str(), sum) == 0 ? sum : "<unreadable " + localPath + ">";
}

// The messages of the server's error stack of the last reply.
std::string serverMessages(const ClientConn* conn) {
    std::string text;
    for (int i = 0; conn->errorStack && i < conn->errorStack->count; i++) text += conn->errorStack->rErrMsg[i]->msg;
    return text;
}

// A negative status is an error. The address stays empty when no portal stream was offered.
struct PortalRun {
    int status = 0;
    std::string address;  // where the client's portal connection went
};

// A put over the portal stream the server offers, by hand so that the
// stream's address can be seen.
PortalRun portalPut(ClientConn* conn, const std::string& path, const std::string& resc, const std::string& localPath) {
    DataObjInp inp = objInp(path, resc);
    inp.dataSize = static_cast<long long>(fs::file_size(localPath));
    inp.oprType = PUT_OPR;
    addKeyVal(&inp.condInput, NO_PARA_OPR_KW, "");
    PortalOprOut* out = nullptr;
    PortalRun run;
    run.status = _rcDataObjPut(conn, &inp, nullptr, &out);
    // The reply came from malloc, and the holder frees it on each way out of the function.
    std::unique_ptr<PortalOprOut, void (*)(void*)> hold(out, std::free);
    if (run.status < 0) return run;
    // The server already has the put open when it offers no stream, so the put is completed with
    // an error before giving up.
    if (out == nullptr || out->numThreads <= 0) {
        apiOprComplete(conn, SYS_INVALID_PORTAL_OPR);
        run.status = SYS_INVALID_PORTAL_OPR;
        return run;
    }
    run.address = out->portList.hostAddr;
    const int moved = putFileToPortal(conn, out, localPath.c_str(), inp.dataSize);
    clearKeyVal(&inp.condInput);
    // The completion carries either the error of the transfer or the descriptor of the put, so the
    // server learns how the transfer ended. Its own status becomes the result, since bytes that
    // were moved do not yet make a finished put.
    run.status = apiOprComplete(conn, moved < 0 ? moved : out->l1descInx);
    return run;
}

PortalRun portalGet(ClientConn* conn, const std::string& path, const std::string& localPath, long long size) {
    DataObjInp inp = objInp(path);
    inp.oprType = GET_OPR;
    addKeyVal(&inp.condInput, NO_PARA_OPR_KW, "");
    PortalOprOut* out = nullptr;
    BytesBuf bytes{0, nullptr};
    PortalRun run;
    run.status = _rcDataObjGet(conn, &inp, &out, &bytes);
    clearKeyVal(&inp.condInput);
    std::unique_ptr<PortalOprOut, void (*)(void*)> hold(out, std::free);
    // Bytes sent along with the reply are dropped, as this function takes the content from the
    // portal stream alone.
    std::free(bytes.buf);
    if (run.status < 0) return run;
    if (out == nullptr || out->numThreads <= 0) {
        // A completion is sent only when the reply names a descriptor that is still open at the
        // server.
        if (out != nullptr && out->l1descInx > 0) apiOprComplete(conn, SYS_INVALID_PORTAL_OPR);
        run.status = SYS_INVALID_PORTAL_OPR;
        return run;
    }
    run.address = out->portList.hostAddr;
    const int fd = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A local file that can't be opened counts as a failed transfer. The code still reaches the
    // completion below, so the server does not keep the get open.
    const int moved = fd < 0 ? SYS_INVALID_PORTAL_OPR : getFileFromPortal(conn, out, fd, size);
    if (fd >= 0) ::close(fd);
    run.status = apiOprComplete(conn, moved < 0 ? moved : out->l1descInx);
    return run;
}

// The fields stand in the order in which replicasOf selects its columns.
struct Replica {
    std::string resc, phyPath, status;
};

std::vector<Replica> replicasOf(ClientConn* conn, const std::string& path) {
    Query q;
    q.selects = {COL_D_RESC_NAME, COL_D_DATA_PATH, COL_D_REPL_STATUS};
    // The path is split at its last slash, because the catalogue keeps collection and name apart:
    // /z/home/alice/x becomes /z/home/alice and x.
    q.conditions = {{COL_COLL_NAME, "= '" + path.substr(0, path.rfind('/')) + "'"},
                    {COL_DATA_NAME, "= '" + path.substr(path.rfind('/') + 1) + "'"}};
    std::vector<Replica> replicas;
    for (const auto& row : runQuery(conn, q).rows) replicas.push_back({row[0], row[1], row[2]});
    return replicas;
}

// The pointer leads into the caller's vector, which must therefore be a named variable that lives
// as long as the pointer is used. Null means that no replica is on resc.
const Replica* replicaOn(const std::vector<Replica>& replicas, const std::string& resc) {
    for (const Replica& r : replicas)
        if (r.resc == resc) return &r;
    return nullptr;
}

// Names of the data objects in a collection, as a server lists them.
std::vector<std::string> objectsIn(ClientConn* conn, const std::string& coll) {
    return column(runQuery(conn, {.selects = {COL_DATA_NAME}, .conditions = {{COL_COLL_NAME, "= '" + coll + "'"}}}), 0);
}

std::vector<std::string> collectionsIn(ClientConn* conn, const std::string& coll) {
    // The condition on 502 is on the parent, so the direct sub-collections of coll are listed, not
    // coll itself.
    return column(runQuery(conn, {.selects = {COL_COLL_NAME}, .conditions = {{502, "= '" + coll + "'"}}}), 0);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Regular files below dir whose name holds leaf (vault files and any
// temporary file beside them).
std::vector<std::string> filesNamed(const std::string& dir, const std::string& leaf) {
    std::vector<std::string> found;
    std::error_code ec;
    // Errors go into ec and end the walk, so a directory that does not exist gives an empty list
    // and no exception. The name is matched by a part of it, which also finds temporary files that
    // add something to the leaf.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string().find(leaf) != std::string::npos)
            found.push_back(it->path().string());
    return found;
}

// Each test gets a grid of its own, so it may kill servers or cut hosts off without harm to the
// next. The test reads the vaults of all hosts directly through the local file system and can
// compare what lies there with what the servers say.
class RemoteResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        grid_ = HostGrid::make({.users = {{"alice", kAlicePassword}}}, &why);
        // A machine on which the hosts can't be set up skips the test and gives the reason, rather
        // than failing it.
        if (!grid_) GTEST_SKIP() << why;
        // mkdtemp writes the final name into this array, so it can't be a string constant. local_
        // is set after success and stays empty otherwise.
        char pattern[] = "/tmp/nimbo-remote-local-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        local_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // TearDown also runs after a skipped or failed SetUp. An empty local_ then means that
        // there is nothing to remove.
        if (!local_.empty()) fs::remove_all(local_, ec);
    }

    // alice logged in to host i's server, or null.
    Conn login(int i) const {
        RErrMsg err{};
        const GridHost& host = grid_->host(i);
        Conn conn(openConnection(host.address.c_str(), host.port, "alice", grid_->zone.c_str(), 0, &err));
        // A refused password gives null just as a failed connection does, so callers have one
        // thing to check.
        if (conn && loginWithPassword(conn.get(), kAlicePassword) < 0) conn.reset();
        return conn;
    }
    std::string path(const std::string& leaf) const { return grid_->home("alice") + "/" + leaf; }
    // A new local file of size pseudo-random bytes.
    std::string localFile(const std::string& name, long long size) {
        std::string file = local_ + "/" + name;
        // The counter gives each file another seed, so two files of the same size differ. Without
        // that, an object holding the bytes of another would pass the md5 checks.
        writeRandomFile(file, size, 0x5eed0000ULL + static_cast<unsigned long long>(++files_));
        return file;
    }
    std::string localName(const std::string& name) const { return local_ + "/" + name; }

    // Fails unless objPath has a good replica on host i's resource, in its
    // vault there, with the bytes of md5.
    void expectGoodReplicaOn(int i, ClientConn* conn, const std::string& objPath, const std::string& md5) {
        // The list is kept in a variable because replicaOn returns a pointer into it.
        const auto replicas = replicasOf(conn, objPath);
        const Replica* replica = replicaOn(replicas, grid_->host(i).resource);
        ASSERT_NE(replica, nullptr) << objPath << " has no replica on " << grid_->host(i).resource;
        // rfind from position 0 asks whether the path begins with the vault. The added slash keeps
        // a directory whose name merely starts like the vault's from passing.
        EXPECT_EQ(replica->phyPath.rfind(grid_->host(i).vault + "/", 0), 0u) << replica->phyPath;
        EXPECT_EQ(replica->status, "1") << "a good replica";
        // The digest is taken from the vault file itself and not asked of a server.
        EXPECT_EQ(md5Of(replica->phyPath), md5);
    }
    // Fails when a file whose name holds leaf lies anywhere under host i's ROOT.
    void expectNothingOn(int i, const std::string& leaf) {
        // Comparing with an empty list, not just testing for emptiness, makes a failure print the
        // paths that were found.
        EXPECT_EQ(filesNamed(grid_->host(i).root, leaf), std::vector<std::string>{})
            << "nothing of " << leaf << " on " << grid_->host(i).name;
    }

    std::unique_ptr<HostGrid> grid_;
    std::string local_;
    int files_ = 0;
};

TEST_F(RemoteResourceTest, EveryServerServesTheSameGrid) {
    // Each server makes a collection in turn, and all of them, the maker included, must list it at
    // once to a client that logs in afterwards.
    for (int maker = 0; maker < grid_->count(); ++maker) {
        SCOPED_TRACE("made through " + grid_->host(maker).name);
        Conn conn = login(maker);
        ASSERT_TRUE(conn);
        const std::string coll = path("made-on-" + grid_->host(maker).name);
        ASSERT_EQ(makeCollection(conn.get(), coll), 0);
        for (int reader = 0; reader < grid_->count(); ++reader) {
            Conn other = login(reader);
            ASSERT_TRUE(other) << "alice logs in to " << grid_->host(reader).name;
            EXPECT_TRUE(contains(collectionsIn(other.get(), grid_->home("alice")), coll))
                << "listed through " << grid_->host(reader).name;
        }
    }
    RErrMsg err{};
    // The connection is opened directly, since login would turn the refused password into null.
    // Connecting has to succeed, and the password alone may fail.
    Conn wrong(
        openConnection(grid_->host(2).address.c_str(), grid_->host(2).port, "alice", grid_->zone.c_str(), 0, &err));
    ASSERT_TRUE(wrong);
    EXPECT_LT(loginWithPassword(wrong.get(), "not-alice's"), 0);
}

// A put through host 0 onto resc1 and a get through host 2, by each road.
TEST_F(RemoteResourceTest, BytesLiveOnTheResourceHostWhicheverServerMovesThem) {
    // The size and the portal setting choose the road. A small object travels inside the call, and
    // a large one goes in blocks when the portal is off or over a stream when it is on. The odd
    // bytes added to each size make the last piece a partial one.
    struct Road {
        const char* name;
        long long size;
        bool portal;
    };
    const Road roads[] = {
        {"inline", 3 * MIB + 5, false}, {"blocks", 40 * MIB + 3, false}, {"portal", 40 * MIB + 7, true}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // The setting is made before the two logins, so both connections work under it.
        grid_->setPortal(road.portal);
        const std::string objPath = path(std::string(road.name) + "-object");
        const std::string source = localFile(std::string(road.name) + ".src", road.size);
        const std::string md5 = md5Of(source);
        Conn writer = login(0);
        Conn reader = login(2);
        ASSERT_TRUE(writer && reader);
        const std::string copy = localName(std::string(road.name) + ".got");
        if (road.portal) {
            const PortalRun put = portalPut(writer.get(), objPath, "resc1", source);
            ASSERT_EQ(put.status, 0) << serverMessages(writer.get());
            // The client talks to host 0, but the stream it is offered must lead to host 1.
            // Otherwise the bytes would pass through a server that does not keep them.
            EXPECT_EQ(put.address, grid_->host(1).address) << "the stream goes to the resource host";
            const PortalRun got = portalGet(reader.get(), objPath, copy, road.size);
            ASSERT_EQ(got.status, 0) << serverMessages(reader.get());
            EXPECT_EQ(got.address, grid_->host(1).address);
        } else {
            ASSERT_EQ(putFile(writer.get(), objPath, "resc1", source), 0) << serverMessages(writer.get());
            ASSERT_EQ(getFile(reader.get(), objPath, copy), 0) << serverMessages(reader.get());
        }
        EXPECT_EQ(md5Of(copy), md5);
        expectGoodReplicaOn(1, reader.get(), objPath, md5);
        // The search covers all of the host's ROOT and not just its vault, so a temporary copy
        // left by a server that passed the bytes on is found too.
        expectNothingOn(0, objPath.substr(objPath.rfind('/') + 1));
        expectNothingOn(2, objPath.substr(objPath.rfind('/') + 1));
    }
}

// A bulk call names its objects in its lines and moves their bytes in
// its own streams: a server sends an object whose resource is on another
// host alone (SYS_NOT_SUPPORTED for its line), never moving those bytes
// itself, and the server of that host serves it in a batch.
TEST_F(RemoteResourceTest, BulkCallsLeaveAnObjectOnAnotherHostToTheSingleCalls) {
    Conn near = login(1);
    Conn far = login(0);
    ASSERT_TRUE(near && far);
    const std::string objPath = path("bulk-object");
    DataObjInp put{};
    // The line starts with the object's size, 5, which is also the length of the stream below.
    addKeyVal(&put.condInput, BULK_ENTRIES_KW, ("5 420 - " + objPath).c_str());
    addKeyVal(&put.condInput, DEST_RESC_NAME_KW, "resc1");
    char data[] = "bytes";
    BytesBuf stream{5, data};
    KeyValPair* failed = nullptr;
    // The call as a whole succeeds even though its one line is refused. Failures come back as
    // pairs whose key is the number of the line, counted from 0.
    EXPECT_EQ(procApiRequest(far.get(), BULK_PUT_AN, &put, &stream, reinterpret_cast<void**>(&failed), nullptr), 0);
    clearKeyVal(&put.condInput);
    const char* line = failed != nullptr ? getValByKey(failed, "0") : nullptr;
    // A missing entry counts as 0, which is not the expected code, so a server that took the
    // object fails the test. line points into failed and has to be read before that is freed.
    EXPECT_EQ(line != nullptr ? std::atoi(line) : 0, SYS_NOT_SUPPORTED);
    freeRecord(failed);
    EXPECT_TRUE(replicasOf(far.get(), objPath).empty());
    // The refusal must come before anything is stored, on host 1 as well as on the server that was
    // asked.
    for (int i = 0; i < grid_->count(); ++i) expectNothingOn(i, "bulk-object");

    const std::string source = localFile("bulk.src", 5);
    ASSERT_EQ(putFile(far.get(), objPath, "resc1", source), 0) << serverMessages(far.get());
    for (int i : {0, 1}) {
        SCOPED_TRACE("a bulk get through " + grid_->host(i).name);
        DataObjInp get{};
        addKeyVal(&get.condInput, BULK_ENTRIES_KW, objPath.c_str());
        KeyValPair* answers = nullptr;
        BytesBuf bytes{0, nullptr};
        ClientConn* conn = i == 0 ? far.get() : near.get();
        EXPECT_EQ(procApiRequest(conn, BULK_GET_AN, &get, nullptr, reinterpret_cast<void**>(&answers), &bytes), 0);
        clearKeyVal(&get.condInput);
        const char* answer = answers != nullptr ? getValByKey(answers, BULK_ENTRIES_KW) : nullptr;
        // The refused answer has the form code, dash, path, and the served one size, md5, path.
        // Only the served one comes with bytes, five of them.
        const std::string expected =
            i == 0 ? std::to_string(SYS_NOT_SUPPORTED) + " - " + objPath : "5 " + md5Of(source) + " " + objPath;
        EXPECT_EQ(answer != nullptr ? answer : "", expected);
        EXPECT_EQ(bytes.buflen, i == 0 ? 0 : 5);
        freeRecord(answers);
        std::free(bytes.buf);
    }
}

// Replication and copy through host 0 from resc1 (host 1) onto resc2 (host 2).
// A block-road get through another host's server is read ahead there in
// whole blocks; reads of other lengths, and a completion before the end,
// still get exactly the bytes asked for.
TEST_F(RemoteResourceTest, ReadsOfAnyLengthThroughAnotherHostGetEveryByte) {
    constexpr long long kSize = 40 * MIB + 11;
    const std::string source = localFile("odd-reads", kSize);
    Conn conn = login(0);
    ASSERT_TRUE(conn);
    ASSERT_EQ(putFile(conn.get(), path("odd-reads"), "resc1", source), 0) << serverMessages(conn.get());
    const std::string expected = readFile(source);
    // The object has 41943051 bytes. Full reads of 1000003 take 41 and a rest of 942928, reads of
    // 4 MiB take ten and a rest of 11 bytes, and reads of 9 MiB take four and a rest of 4 MiB +
    // 11. The end thus falls inside a read each time.
    for (const int piece : {1000003, 4 * 1024 * 1024, 9 * 1024 * 1024}) {
        SCOPED_TRACE(piece);
        for (const bool toTheEnd : {true, false}) {
            DataObjInp inp = objInp(path("odd-reads"));
            PortalOprOut* out = nullptr;
            BytesBuf none{0, nullptr};
            const int inx = _rcDataObjGet(conn.get(), &inp, &out, &none);
            std::free(out);
            std::free(none.buf);
            // The reads and the completion below need a descriptor; an error code stops the test
            // here.
            ASSERT_GE(inx, 3) << serverMessages(conn.get());
            std::string got;
            for (;;) {
                OpenedDataObjInp r{};
                r.l1descInx = inx;
                r.len = piece;
                BytesBuf bytes{0, nullptr};
                const int n = apiDataObjRead(conn.get(), &r, &bytes);
                if (n > 0) got.append(static_cast<char*>(bytes.buf), static_cast<size_t>(n));
                // The buffer is freed before the checks, because a failed ASSERT leaves the
                // function at once.
                std::free(bytes.buf);
                ASSERT_GE(n, 0) << serverMessages(conn.get());
                ASSERT_LE(n, piece);
                // Zero bytes mark the end. The shortened run stops once more than two pieces have
                // come, at most three full ones, so even with 9 MiB there are bytes left that the
                // server may have read ahead in vain.
                if (n == 0 || (!toTheEnd && got.size() > 2 * static_cast<size_t>(piece))) break;
            }
            EXPECT_EQ(apiOprComplete(conn.get(), inx), 0);
            if (toTheEnd) {
                // The comparison is made inside EXPECT_TRUE so that a failure prints two lengths
                // and not 40 MiB of content.
                EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
            } else {
                EXPECT_TRUE(got == expected.substr(0, got.size()));
            }
        }
    }
}

// The blocks of a put through another host's server go on while the client
// sends the next; a block the resource host refuses still fails the put,
// with its message, and nothing of it is registered.
TEST_F(RemoteResourceTest, ABlockTheResourceHostRefusesFailsTheWholePut) {
    constexpr long long kSize = 40 * MIB;
    Conn conn = login(0);
    ASSERT_TRUE(conn);
    const std::string objPath = path("refused-block");
    DataObjInp inp = objInp(objPath, "resc1");
    inp.dataSize = kSize;
    PortalOprOut* out = nullptr;
    const int inx = _rcDataObjPut(conn.get(), &inp, nullptr, &out);
    std::free(out);
    clearKeyVal(&inp.condInput);
    ASSERT_GE(inx, 3) << serverMessages(conn.get());
    const std::string block = contentOf(TRANS_BLOCK_SIZE, 3);
    int failed = 0;
    std::string messages;
    // The reply to a block may be sent before host 1 has judged it, so the refusal of the second
    // can surface at a later write or only at the completion. The loop goes on until a write fails
    // or six blocks are sent.
    for (int i = 0; i < 6 && failed == 0; ++i) {
        OpenedDataObjInp w{};
        w.l1descInx = inx;
        w.len = i == 1 ? TRANS_BLOCK_SIZE + 1 : TRANS_BLOCK_SIZE;  // the second block says more than it carries
        BytesBuf bytes{TRANS_BLOCK_SIZE, const_cast<char*>(block.data())};
        if (apiDataObjWrite(conn.get(), &w, &bytes) < 0) {
            failed = 1;
            // The messages are saved now, because the completion below gets a reply with a stack
            // of its own.
            messages = serverMessages(conn.get());
        }
    }
    const int completed = apiOprComplete(conn.get(), inx);
    // When no write failed, the completion is the call that has to bring the error and its
    // message.
    if (!failed) messages = serverMessages(conn.get());
    EXPECT_TRUE(failed || completed < 0) << "the client is told the put failed";
    // This word comes from the message about the refused block. Finding it shows that the reason
    // reached the client and not just a failure code.
    EXPECT_NE(messages.find("carries"), std::string::npos) << messages;
    EXPECT_LT(statPath(conn.get(), objPath), 0);
    expectNothingOn(1, "refused-block");
}

TEST_F(RemoteResourceTest, ReplicasAndCopiesAreWrittenOnTheTargetHost) {
    Conn conn = login(0);
    ASSERT_TRUE(conn);
    // The two sizes stand for a small object and one large enough to be moved in blocks.
    for (long long size : {2 * MIB + 1, 40 * MIB + 9}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string tag = std::to_string(size);
        const std::string objPath = path("original-" + tag), copyPath = path("copied-" + tag);
        const std::string source = localFile("original-" + tag, size);
        const std::string md5 = md5Of(source);
        ASSERT_EQ(putFile(conn.get(), objPath, "resc1", source), 0) << serverMessages(conn.get());

        DataObjInp repl = objInp(objPath, "resc2");
        ASSERT_EQ(apiDataObjRepl(conn.get(), &repl), 0) << serverMessages(conn.get());
        clearKeyVal(&repl.condInput);
        // Replication adds to the object, so the replica on resc1 must still be there beside the
        // new one.
        EXPECT_EQ(replicasOf(conn.get(), objPath).size(), 2u);
        expectGoodReplicaOn(2, conn.get(), objPath, md5);
        // Host 0 takes the request, but the bytes go from host 1 to host 2 and must leave no file
        // with it.
        expectNothingOn(0, "original-" + tag);

        DataObjCopyInp copy{};
        copy.src = objInp(objPath);
        copy.dest = objInp(copyPath, "resc2");
        ASSERT_EQ(apiDataObjCopy(conn.get(), &copy), 0) << serverMessages(conn.get());
        // The source was built without a resource and has no key list to clear.
        clearKeyVal(&copy.dest.condInput);
        expectGoodReplicaOn(2, conn.get(), copyPath, md5);
        expectNothingOn(0, "copied-" + tag);
        // Host 1 holds the source of the copy, which makes it a likely place for a misplaced one.
        expectNothingOn(1, "copied-" + tag);
    }
}

// Removal through host 0 of what lies on host 1 removes the vault files there.
TEST_F(RemoteResourceTest, RemovalThroughAnotherServerRemovesTheVaultFiles) {
    Conn conn = login(0);
    ASSERT_TRUE(conn);
    ASSERT_EQ(makeCollection(conn.get(), path("doomed")), 0);
    // One object is removed by itself and the other along with its collection, as the two removals
    // are different calls.
    const std::string single = path("doomed-single"), inColl = path("doomed/inside");
    for (const std::string& objPath : {single, inColl})
        ASSERT_EQ(putFile(conn.get(), objPath, "resc1", localFile("doomed", 1 * MIB)), 0) << serverMessages(conn.get());
    // One file each must be in the vault first. Without this, the empty lists after the removal
    // would prove nothing.
    ASSERT_EQ(filesNamed(grid_->host(1).vault, "doomed-single").size(), 1u);
    ASSERT_EQ(filesNamed(grid_->host(1).vault, "inside").size(), 1u);

    DataObjInp unlink = objInp(single);
    addKeyVal(&unlink.condInput, FORCE_FLAG_KW, "");
    EXPECT_EQ(apiDataObjUnlink(conn.get(), &unlink), 0) << serverMessages(conn.get());
    clearKeyVal(&unlink.condInput);
    EXPECT_EQ(removeCollection(conn.get(), path("doomed"), true, true), 0) << serverMessages(conn.get());

    EXPECT_EQ(filesNamed(grid_->host(1).vault, "doomed-single"), std::vector<std::string>{});
    EXPECT_EQ(filesNamed(grid_->host(1).vault, "inside"), std::vector<std::string>{});
    // The objects must be gone from the catalogue as well as from the vault.
    EXPECT_LT(statPath(conn.get(), single), 0);
    EXPECT_LT(statPath(conn.get(), inColl), 0);
}

// How host 1 goes away, and comes back.
enum class Outage { ServerKilled, CutOffTheNetwork };

// Runs the same test for both outages. A killed server leaves its host on the network, while a
// host that is cut off still has its server running, so the other servers see two different
// failures of the same resource.
class RemoteResourceOutageTest : public RemoteResourceTest, public ::testing::WithParamInterface<Outage> {
protected:
    void beginOutage() {
        if (GetParam() == Outage::ServerKilled)
            grid_->kill9(1);
        else
            grid_->network().setConnected(1, false);
    }
    // Has to undo exactly what beginOutage did: a killed server is started, while one that was cut
    // off still runs and only needs its network back.
    void endOutage() {
        if (GetParam() == Outage::ServerKilled)
            grid_->start(1);
        else
            grid_->network().setConnected(1, true);
    }
};

// The outage comes after host 1's server has served the other servers.
TEST_P(RemoteResourceOutageTest, AResourceWhoseHostIsUnreachableIsDownUntilItComesBack) {
    const long long size = 1 * MIB + 3;
    // Keeps the local source of the object stored on each host, so that later reads can be
    // compared with it.
    std::vector<std::string> before(3);
    {
        // The inner block closes this connection before the outage. Its puts make server 0 talk to
        // host 1 first, so the outage also meets a server that has already used that host.
        Conn conn = login(0);
        ASSERT_TRUE(conn);
        for (int i = 0; i < 3; ++i) {
            before[i] = localFile("before-resc" + std::to_string(i), size);
            ASSERT_EQ(putFile(conn.get(), path("before-resc" + std::to_string(i)), grid_->host(i).resource, before[i]),
                      0);
        }
    }
    struct Case {
        int through;
        int resource;
        bool down;
    };
    auto check = [&](const Case& c, const std::string& tag) {
        const std::string resc = grid_->host(c.resource).resource;
        SCOPED_TRACE(tag + ": " + resc + " through " + grid_->host(c.through).name);
        Conn conn = login(c.through);
        ASSERT_TRUE(conn);
        // The name is made of phase, resource and server, as in down-resc1-via0. No case therefore
        // meets an object left by another.
        const std::string fresh = tag + "-" + resc + "-via" + std::to_string(c.through);
        // The put has to come before the get: the message expected of the get says that the host
        // did not answer shortly before, and it was the put that found this out.
        const int put = putFile(conn.get(), path(fresh), resc, localFile(fresh, size));
        // The messages are copied after each call, since the next reply brings its own.
        const std::string putMessage = serverMessages(conn.get());
        const int get = getFile(conn.get(), path("before-" + resc), localName(fresh + ".got"));
        const std::string getMessage = serverMessages(conn.get());
        if (c.down) {
            EXPECT_EQ(put, SYS_RESC_IS_DOWN);
            EXPECT_NE(putMessage.find("host1"), std::string::npos) << "the message names the host: " << putMessage;
            EXPECT_EQ(get, SYS_RESC_IS_DOWN);
            EXPECT_NE(getMessage.find("host1"), std::string::npos) << getMessage;
            EXPECT_NE(getMessage.find("did not answer within the last"), std::string::npos)
                << "the server remembers that host1 did not answer the put: " << getMessage;
            EXPECT_LT(statPath(conn.get(), path(fresh)), 0) << "a failed put leaves no object";
        } else {
            EXPECT_EQ(put, 0) << putMessage;
            EXPECT_EQ(get, 0) << getMessage;
            EXPECT_EQ(md5Of(localName(fresh + ".got")), md5Of(before[c.resource]));
        }
    };
    beginOutage();
    // No case goes through host 1, where the login itself would fail. The resources on hosts 0 and
    // 2 must stay usable from both servers, also from the one across the network.
    for (const Case& c : {Case{0, 1, true}, Case{2, 1, true}, Case{0, 0, false}, Case{0, 2, false}, Case{2, 2, false},
                          Case{2, 0, false}})
        check(c, "down");
    endOutage();
    // The test does not wait between the end of the outage and the first case. What a server
    // remembers about a host that did not answer must therefore not keep a returned resource down.
    for (const Case& c : {Case{0, 1, false}, Case{2, 1, false}, Case{1, 1, false}}) check(c, "back");
}

INSTANTIATE_TEST_SUITE_P(Host1, RemoteResourceOutageTest,
                         ::testing::Values(Outage::ServerKilled, Outage::CutOffTheNetwork),
                         [](const ::testing::TestParamInfo<Outage>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // letters, digits and underscores.
                             return info.param == Outage::ServerKilled ? "ServerKilled" : "CutOffTheNetwork";
                         });

// A 40 MiB block-road put through host 0 onto resc1 whose resource host's
// server, or the client's own server, is killed after the first block, or
// whose resource host is cut off the network then.
TEST_F(RemoteResourceTest, AServerKilledMidTransferLosesNothingAcknowledged) {
    constexpr long long kSize = 40 * MIB;
    struct Outage {
        int victim;
        bool cutOff;  // else killed
    };
    // The three rounds share one grid: host 1 is killed, then the client's own server, then host 1
    // is cut off. Each round has to bring its victim back for the next.
    for (const Outage outage : {Outage{1, false}, Outage{0, false}, Outage{1, true}}) {
        const int victim = outage.victim;
        SCOPED_TRACE(grid_->host(victim).name + (outage.cutOff ? " cut off" : " killed"));
        // The tag keeps the objects of the rounds apart: victim1, victim0 and victim1-cut.
        const std::string tag = "victim" + std::to_string(victim) + (outage.cutOff ? "-cut" : "");
        std::vector<std::pair<std::string, std::string>> acknowledged;  // object, md5
        Conn conn = login(0);
        ASSERT_TRUE(conn);
        for (int i = 0; i < 3; ++i) {
            const std::string name = tag + "-kept-resc" + std::to_string(i);
            const std::string source = localFile(name, i == 1 ? kSize : 1 * MIB);
            ASSERT_EQ(putFile(conn.get(), path(name), grid_->host(i).resource, source), 0);
            // An object is noted here after its put has returned 0. From then on it must survive
            // whatever happens to a server.
            acknowledged.emplace_back(path(name), md5Of(source));
        }

        const std::string half = path(tag + "-half");
        DataObjInp inp = objInp(half, "resc1");
        inp.dataSize = kSize;
        addKeyVal(&inp.condInput, NO_PARA_OPR_KW, "");
        PortalOprOut* out = nullptr;
        const int inx = _rcDataObjPut(conn.get(), &inp, nullptr, &out);
        std::free(out);
        clearKeyVal(&inp.condInput);
        ASSERT_GE(inx, 3) << serverMessages(conn.get());
        const std::string block = contentOf(TRANS_BLOCK_SIZE, 7);
        int result = 0;
        // The first block goes out with all hosts up. The outage comes just before the second, so
        // the upload is certain to be unfinished, and the loop ends at the first write that fails.
        for (long long done = 0; done < kSize && result >= 0; done += TRANS_BLOCK_SIZE) {
            if (done == TRANS_BLOCK_SIZE && outage.cutOff) grid_->network().setConnected(victim, false);
            if (done == TRANS_BLOCK_SIZE && !outage.cutOff) grid_->kill9(victim);
            OpenedDataObjInp w{};
            w.l1descInx = inx;
            w.len = TRANS_BLOCK_SIZE;
            BytesBuf bytes{TRANS_BLOCK_SIZE, const_cast<char*>(block.data())};
            result = apiDataObjWrite(conn.get(), &w, &bytes);
        }
        // After a failed write its error is passed on, otherwise the descriptor is completed as
        // usual. With host 0 killed the completion has no server to reach and fails too.
        const int completed = apiOprComplete(conn.get(), result < 0 ? result : inx);
        // A write may be answered before the loss of host 1 is noticed, so it is enough that one
        // of the two calls reports the failure.
        EXPECT_TRUE(result < 0 || completed < 0) << "the client is told the put failed";
        conn.reset();

        // Host 2 is never the victim, so it must take logins and store new objects while the
        // outage lasts.
        Conn other = login(2);
        ASSERT_TRUE(other) << "the client goes on through another server";
        EXPECT_LT(statPath(other.get(), half), 0);
        ASSERT_EQ(putFile(other.get(), path(tag + "-after"), "resc2", localFile(tag + "-after", 1 * MIB)), 0)
            << serverMessages(other.get());
        if (outage.cutOff) {
            grid_->network().setConnected(victim, true);
        } else {
            grid_->start(victim);
        }
        // The victim is back at this point and is asked as well. A server that has just been
        // started must not list the broken upload either.
        for (int i = 0; i < grid_->count(); ++i) {
            Conn lister = login(i);
            ASSERT_TRUE(lister);
            EXPECT_FALSE(contains(objectsIn(lister.get(), grid_->home("alice")), tag + "-half"))
                << "listed by " << grid_->host(i).name;
        }
        // A server that lived through the outage drops the upload once it
        // notices that its link is gone.
        for (int wait = 0; wait < 900 && !filesNamed(grid_->host(1).root, tag + "-half").empty(); ++wait)
            ::usleep(100000);
        // The loop above allows up to 90 seconds, 900 waits of a tenth of a second, and ends as
        // soon as the files are gone. All of host 1's ROOT is searched, so a leftover temporary
        // file counts.
        EXPECT_EQ(filesNamed(grid_->host(1).root, tag + "-half"), std::vector<std::string>{})
            << "the unfinished upload is cleaned up";
        for (const auto& [objPath, md5] : acknowledged) {
            const std::string copy = localName(objPath.substr(objPath.rfind('/') + 1) + ".got");
            // The reads use the connection to host 2 that was opened during the outage. It has to
            // reach the objects on the returned host without a new login.
            ASSERT_EQ(getFile(other.get(), objPath, copy), 0) << objPath << ": " << serverMessages(other.get());
            EXPECT_EQ(md5Of(copy), md5) << objPath;
        }
    }
}

}  // namespace

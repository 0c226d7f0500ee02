// Put and get against a real nimbo-server by every road: inline, 4 MiB
// blocks over the main connection, and the portal stream.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "core/msg.h"
#include "grid_client.h"
#include "support/server_fixture.h"

namespace {

// Unit of the streaming loops and size of their buffers. It is an int because block lengths travel
// as int, in BytesBuf and in the len fields.
constexpr int BLOCK = 4 * 1024 * 1024;
constexpr long long MIB = 1024 * 1024;

// Deterministic content of any size, produced piece by piece.
struct Payload {
    long long size;
    unsigned long long seed;
    // Depends only on seed and n, so content at any offset can be made without what comes before
    // it. The product is taken before the xor with seed, and unsigned arithmetic wraps by
    // definition, so large n is fine.
    unsigned long long word(long long n) const {
        unsigned long long x = seed ^ static_cast<unsigned long long>(n) * 0x9E3779B97F4A7C15ULL;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 27;
        return x;
    }
    // Byte i is byte i % 8 of word(i / 8), lowest first.
    void fill(char* out, long long offset, int len) const {
        // Takes one word per round. With offset 5 and len 10 the first round yields bytes 5 to 7
        // of word 0, the second bytes 0 to 6 of word 1, which makes 3 + 7 = 10.
        for (int k = 0; k < len;) {
            long long i = offset + k;
            // The shift drops the bytes before i, so the low byte of x is the next one to write: i
            // = 5 shifts by 40 bits.
            unsigned long long x = word(i / 8) >> (8 * (i % 8));
            for (int b = static_cast<int>(i % 8); b < 8 && k < len; b++, k++, x >>= 8) out[k] = static_cast<char>(x);
        }
    }
    // Holds the whole payload in memory and passes its size to fill as an int, so it suits only
    // sizes below 2 GiB. Inline puts use it; the streamed roads fill block by block.
    std::string bytes() const {
        std::string s(static_cast<size_t>(size), '\0');
        fill(s.data(), 0, static_cast<int>(size));
        return s;
    }
};

// Running MD5 over pieces added in order. Each object owns its context and frees it once, so hand
// it around by reference, as portalGet takes it.
class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx_); }
    void add(const void* data, size_t len) { EVP_DigestUpdate(ctx_, data, len); }
    // Finishes the digest, so call it once, after the last add.
    std::string hex() {
        unsigned char d[16];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx_, d, &n);
        // 32 digits and a terminator. Each snprintf writes two digits and a NUL that the next pair
        // overwrites; the last pair starts at 30 and leaves its NUL at out[32].
        char out[33];
        for (int i = 0; i < 16; i++) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

// Generates and hashes one block at a time, so even a 300 MiB payload needs only 4 MiB of memory.
// For size 0 the loop does not run and the result is the digest of no bytes.
std::string md5Of(const Payload& p) {
    Md5 md5;
    std::string buf(BLOCK, '\0');
    for (long long off = 0; off < p.size; off += BLOCK) {
        // The last block may be short: 300 MiB + 7 gives 75 full blocks and one of 7 bytes.
        int n = static_cast<int>(std::min<long long>(BLOCK, p.size - off));
        p.fill(buf.data(), off, n);
        md5.add(buf.data(), n);
    }
    return md5.hex();
}

// Choices for one put, which objInp turns into keywords. The setters return the object itself so
// that they chain; the defaults mean a streamed put without force or checksum.
struct Options {
    bool inlineData = false;
    bool force = false;
    std::string verifyChksum;
    std::string regChksum;

    Options& inlined(bool on = true) {
        inlineData = on;
        return *this;
    }
    Options& forced() {
        force = true;
        return *this;
    }
    Options& verifying(const std::string& sum) {
        verifyChksum = sum;
        return *this;
    }
    Options& registering(const std::string& sum) {
        regChksum = sum;
        return *this;
    }
};

// Builds the request that puts and gets share. The keyword list in condInput is handed over with
// the returned struct, and the caller must release it with clearKeyVal once the call is made.
DataObjInp objInp(const std::string& path, long long size, const Options& o = {}) {
    DataObjInp inp{};
    // Bounded by the size of objPath, so a longer path would be cut rather than overrun the array.
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.dataSize = size;
    inp.createMode = 0640;
    // Goes into every request, and the portal tests still expect to be offered streams with it, so
    // it does not keep a transfer off the portal.
    addKeyVal(&inp.condInput, NO_PARA_OPR_KW, "");
    if (o.inlineData) addKeyVal(&inp.condInput, DATA_INCLUDED_KW, "");
    if (o.force) addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    if (!o.verifyChksum.empty()) addKeyVal(&inp.condInput, VERIFY_CHKSUM_KW, o.verifyChksum.c_str());
    if (!o.regChksum.empty()) addKeyVal(&inp.condInput, REG_CHKSUM_KW, o.regChksum.c_str());
    return inp;
}

// Reads one 24-byte header: opr in bytes 0 to 3, offset in 8 to 15, length in 16 to 23; bytes 4 to
// 7 are skipped. On a short read it returns -1 and leaves the outputs unset, so callers must check
// before using them.
int readHeader(int sock, int& opr, long long& offset, long long& length) {
    unsigned char h[24];
    if (sockReadAll(sock, h, 24) != 24) return -1;
    // Folds n bytes, most significant first: 00 00 27 0F becomes 0x270F, which is 9999, the opr
    // that ends the stream.
    auto be = [&](int at, int n) {
        long long v = 0;
        for (int i = 0; i < n; i++) v = (v << 8) | h[at + i];
        return v;
    };
    opr = static_cast<int>(be(0, 4));
    offset = be(8, 8);
    length = be(16, 8);
    return 0;
}

// The portal put of a client: headers in, the asked runs out.
int portalPut(const PortalOprOut& out, const Payload& p) {
    int sock = connectToRhostPortal(out.portList.hostAddr, out.portList.portNum, out.portList.cookie, 0);
    if (sock < 0) return sock;
    std::string buf(BLOCK, '\0');
    long long moved = 0;
    // The server leads: each header names a run of the payload to send, until opr 9999 or a header
    // that cannot be read.
    for (;;) {
        int opr;
        long long offset, length;
        if (readHeader(sock, opr, offset, length) < 0) break;
        if (opr == 9999) break;
        for (long long done = 0; done < length;) {
            int n = static_cast<int>(std::min<long long>(BLOCK, length - done));
            // The bytes come from the run's own offset, so runs may be asked for in any order. A
            // run longer than BLOCK goes out in several pieces.
            p.fill(buf.data(), offset + done, n);
            if (sockWriteAll(sock, buf.data(), n) != n) {
                ::close(sock);
                return SYS_COPY_LEN_ERR;
            }
            done += n;
        }
        moved += length;
    }
    ::close(sock);
    // A stream that broke off and one that ended with 9999 both arrive here; the total length
    // asked for tells a complete transfer from a cut one.
    return moved == p.size ? 0 : SYS_COPY_LEN_ERR;
}

// Adds what arrives to md5 and advances moved, which must be 0 at the start. An early end of the
// stream still returns 0, so the caller has to judge the transfer by moved and the digest.
int portalGet(const PortalOprOut& out, Md5& md5, long long& moved) {
    int sock = connectToRhostPortal(out.portList.hostAddr, out.portList.portNum, out.portList.cookie, 0);
    if (sock < 0) return sock;
    std::string buf(BLOCK, '\0');
    for (;;) {
        int opr;
        long long offset, length;
        if (readHeader(sock, opr, offset, length) < 0 || opr == 9999) break;
        // The digest takes bytes in order, so each run must start exactly where the last one
        // ended. A gap, overlap or reordering is an error here, unlike in portalPut.
        if (offset != moved) {
            ::close(sock);
            return SYS_COPY_LEN_ERR;
        }
        for (long long done = 0; done < length;) {
            int n = static_cast<int>(std::min<long long>(BLOCK, length - done));
            if (sockReadAll(sock, buf.data(), n) != n) {
                ::close(sock);
                return SYS_COPY_LEN_ERR;
            }
            md5.add(buf.data(), n);
            done += n;
        }
        moved += length;
    }
    ::close(sock);
    return 0;
}

// Lets a test see which road a put took. It is filled only once a put that is not inline has been
// accepted; otherwise it keeps -1.
struct Road {
    int numThreads = -1;  // what the server chose (-1: inline)
};

// A put as the client library does it, by whatever road the server picks.
int putPayload(ClientConn* conn, const std::string& path, const Payload& p, const Options& o = {},
               Road* road = nullptr) {
    DataObjInp inp = objInp(path, p.size, o);
    // Must outlive the put call, because bs points into it.
    std::string data = o.inlineData ? p.bytes() : "";
    // An inline put of size 0 still passes a BytesBuf, with length 0 and a null pointer, while a
    // streamed put passes none at all.
    BytesBuf bs{static_cast<int>(data.size()), data.empty() ? nullptr : data.data()};
    PortalOprOut* out = nullptr;
    int status = _rcDataObjPut(conn, &inp, o.inlineData ? &bs : nullptr, &out);
    clearKeyVal(&inp.condInput);
    // Frees the reply on each of the returns below.
    std::unique_ptr<PortalOprOut, void (*)(void*)> hold(out, std::free);
    // An inline put is finished with this one request, so there is no descriptor to complete.
    if (status < 0 || o.inlineData) return status;
    if (road) road->numThreads = out->numThreads;
    int inx = out->l1descInx;
    int result = 0;
    // The server decides: a positive numThreads means the portal stream, 0 means blocks over the
    // main connection.
    if (out->numThreads > 0) {
        result = portalPut(*out, p);
    } else {
        std::string buf(BLOCK, '\0');
        for (long long off = 0; off < p.size && result >= 0; off += BLOCK) {
            int n = static_cast<int>(std::min<long long>(BLOCK, p.size - off));
            p.fill(buf.data(), off, n);
            OpenedDataObjInp w{};
            w.l1descInx = inx;
            w.len = n;
            BytesBuf block{n, buf.data()};
            result = apiDataObjWrite(conn, &w, &block);
            // A successful write returns the number of bytes taken; fewer than sent counts as a
            // failure and ends the loop.
            if (result >= 0 && result != n) result = SYS_COPY_LEN_ERR;
        }
    }
    // A failed transfer is completed with its negative status in place of the descriptor. The
    // caller gets that first error, whatever the completion returns.
    if (result < 0) {
        apiOprComplete(conn, result);
        return result;
    }
    // The put is decided only here: the server can still refuse it, as it does with
    // SYS_COPY_LEN_ERR when bytes are missing.
    return apiOprComplete(conn, inx);
}

// Outcome of one get. After a refused get md5 stays empty, so comparing it with an expected digest
// fails too. numThreads is -1 for an inline answer, 0 for blocks and positive for the portal.
struct Got {
    int status = 0;
    long long size = 0;
    std::string md5;
    std::string serverChksum;
    int numThreads = -1;
};

// Gets an object by the road the server picks and hashes it on the way. Status 0 means the bytes
// came with the reply, a negative one is an error, and a positive one means a transfer that must
// be completed.
Got getObject(ClientConn* conn, const std::string& path, const std::string& replNum = "") {
    Got got;
    DataObjInp inp = objInp(path, 0);
    if (!replNum.empty()) addKeyVal(&inp.condInput, REPL_NUM_KW, replNum.c_str());
    PortalOprOut* out = nullptr;
    BytesBuf bs{0, nullptr};
    got.status = _rcDataObjGet(conn, &inp, &out, &bs);
    clearKeyVal(&inp.condInput);
    std::unique_ptr<PortalOprOut, void (*)(void*)> hold(out, std::free);
    // Taken before the roads part, so any reply that carries a checksum reports it.
    if (out) got.serverChksum = out->chksum;
    Md5 md5;
    if (got.status == 0) {
        md5.add(bs.buf, static_cast<size_t>(bs.buflen));
        got.size = bs.buflen;
        std::free(bs.buf);
        got.md5 = md5.hex();
        return got;
    }
    if (got.status < 0) return got;
    int inx = out->l1descInx;
    got.numThreads = out->numThreads;
    int result = 0;
    if (out->numThreads > 0) {
        // got.size doubles as portalGet's running offset and is still 0 here.
        result = portalGet(*out, md5, got.size);
    } else {
        for (;;) {
            OpenedDataObjInp r{};
            r.l1descInx = inx;
            r.len = BLOCK;
            BytesBuf block{0, nullptr};
            // Positive is a byte count, 0 the end of the object, negative an error. The last two
            // leave the loop with n as the result.
            int n = apiDataObjRead(conn, &r, &block);
            if (n > 0) md5.add(block.buf, static_cast<size_t>(n));
            // Each read hands back its own buffer, to be freed in every round, the last one
            // included.
            std::free(block.buf);
            if (n <= 0) {
                result = n;
                break;
            }
            got.size += n;
        }
    }
    // The server is told of success by the descriptor or of failure by the error. A transfer error
    // takes precedence over what the completion returns.
    int done = apiOprComplete(conn, result < 0 ? result : inx);
    got.status = result < 0 ? result : done;
    got.md5 = md5.hex();
    return got;
}

// Opens a forced streamed put of p and writes its first block only: the
// descriptor, or the status that failed.
int startStreamedPut(ClientConn* conn, const std::string& path, const Payload& p) {
    // p must be at least one block long, since exactly BLOCK bytes are sent. The put is left open:
    // the caller has to complete it or drop the connection.
    DataObjInp inp = objInp(path, p.size, Options().forced());
    PortalOprOut* out = nullptr;
    int inx = _rcDataObjPut(conn, &inp, nullptr, &out);
    clearKeyVal(&inp.condInput);
    std::free(out);
    // Usable descriptors start at 3, so anything lower is returned as a failure and callers assert
    // at least 3.
    if (inx < 3) return inx;
    std::string block(BLOCK, '\0');
    p.fill(block.data(), 0, BLOCK);
    OpenedDataObjInp w{};
    w.l1descInx = inx;
    w.len = BLOCK;
    BytesBuf bs{BLOCK, block.data()};
    int written = apiDataObjWrite(conn, &w, &bs);
    return written == BLOCK ? inx : written;
}

// One server serves the whole suite, so objects outlive the test that made them and each test uses
// names of its own. Connections belong to a single test and are closed in TearDown.
class DataTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}); }
    static void TearDownTestSuite() { grid_.reset(); }

    // The raw pointer stays owned by conns_, so tests must not close it themselves. The check is
    // an EXPECT because gtest's ASSERT macros work only in functions returning void.
    ClientConn* login(const std::string& user, const std::string& password) {
        int status = 0;
        ClientConn* conn = connectAs(*grid_, user, password, &status).release();
        EXPECT_EQ(status, 0) << user;
        conns_.push_back(conn);
        return conn;
    }
    void TearDown() override {
        for (ClientConn* c : conns_) closeConnection(c);
    }
    std::string home(const std::string& leaf) const { return grid_->home("alice") + "/" + leaf; }

    // Switches the portal road on or off and restarts the server.
    static void setPortal(bool on, int streams = 1) {
        // Tests call this before they log in, because the restart replaces the server process
        // their connections would talk to.
        grid_->stop();
        // Settings are appended, so the file gathers repeated keys and the tests rely on the last
        // ones counting.
        std::ofstream conf(grid_->root + "/nimbo-server.conf", std::ios::app);
        conf << "portal=" << (on ? 1 : 0) << "\nportalStreams=" << streams << "\n";
        // Flushes the new lines to disk before the server starts again and reads them.
        conf.close();
        grid_->restart();
    }

    static std::unique_ptr<TestGrid> grid_;
    std::vector<ClientConn*> conns_;
};

std::unique_ptr<TestGrid> DataTransferTest::grid_;

TEST_F(DataTransferTest, RoundTripsOverBothMainConnectionRoads) {
    ClientConn* conn = login("alice", "alice-pw");
    struct Case {
        long long size;
        bool inlineData;
    };
    // The sizes straddle 33554432, which is 32 MiB: one byte less is the largest object a get
    // returns inline. The last case ends in a partial block.
    const Case cases[] = {{0, true},  {1, true},         {33554431, true},  {33554432, true},      {0, false},
                          {1, false}, {33554432, false}, {33554433, false}, {300 * MIB + 7, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.inlineData ? " inline" : " blocks"));
        // Each case has its own seed, so content from another object would show up in the digest.
        Payload p{c.size, 1000ULL + n};
        std::string path = home("round" + std::to_string(n++));
        ASSERT_EQ(putPayload(conn, path, p, Options().inlined(c.inlineData)), 0);
        Got got = getObject(conn, path);
        ASSERT_GE(got.status, 0);
        EXPECT_EQ(got.size, c.size);
        std::string expected = md5Of(p);
        EXPECT_EQ(got.md5, expected);
        // The road of the get depends on the size alone: 33554432 bytes put inline still come back
        // as blocks.
        EXPECT_EQ(got.numThreads, c.size <= 33554431 ? -1 : 0);
        if (c.size <= 33554431) {
            EXPECT_EQ(got.serverChksum, expected);
        }
    }
}

// One connection reuses its byte-stream blocks from request to request:
// runs of puts and gets that grow, shrink and pause must still move exactly
// each object's bytes.
TEST_F(DataTransferTest, InlineRunsOfChangingSizesOnOneConnection) {
    ClientConn* conn = login("alice", "alice-pw");
    const long long sizes[] = {5 * MIB + 3, 1024, 0, 7 * MIB, 2 * MIB, 3};
    std::vector<Payload> payloads;
    for (long long size : sizes) payloads.push_back(Payload{size, 7000ULL + payloads.size()});
    for (size_t i = 0; i < payloads.size(); i++)
        ASSERT_EQ(putPayload(conn, home("run" + std::to_string(i)), payloads[i], Options().inlined()), 0);
    std::vector<size_t> order;
    for (size_t i = 0; i < payloads.size(); i++) order.push_back(i);
    // Testing before decrementing lets an unsigned index run from 5 down to 0 without wrapping.
    // The objects are thus read 0 to 5 and then 5 to 0, so sizes both grow and shrink between
    // requests.
    for (size_t i = payloads.size(); i-- > 0;) order.push_back(i);
    for (size_t i : order) {
        SCOPED_TRACE("object " + std::to_string(i));
        // Object 2 is the empty one. A refused get just before it puts an error reply and then an
        // empty one between replies that carry data.
        if (i == 2) {
            EXPECT_EQ(getObject(conn, home("no-such-object")).status, USER_FILE_DOES_NOT_EXIST);
        }
        Got got = getObject(conn, home("run" + std::to_string(i)));
        ASSERT_GE(got.status, 0);
        EXPECT_EQ(got.size, payloads[i].size);
        EXPECT_EQ(got.md5, md5Of(payloads[i]));
    }
}

TEST_F(DataTransferTest, PortalRoadCarriesLargeTransfersBothWays) {
    setPortal(true);
    ClientConn* conn = login("alice", "alice-pw");
    int n = 0;
    // With the portal on, 33554431 bytes are still put as blocks and fetched inline; from 33554432
    // on both directions use one stream.
    for (long long size : {33554431LL, 33554432LL, 33554433LL, 300 * MIB + 3}) {
        SCOPED_TRACE("size " + std::to_string(size));
        Payload p{size, 2000ULL + n};
        std::string path = home("portal" + std::to_string(n++));
        Road road;
        ASSERT_EQ(putPayload(conn, path, p, {}, &road), 0);
        EXPECT_EQ(road.numThreads, size >= 33554432 ? 1 : 0);
        Got got = getObject(conn, path);
        ASSERT_GE(got.status, 0);
        EXPECT_EQ(got.numThreads, size >= 33554432 ? 1 : -1);
        EXPECT_EQ(got.size, size);
        EXPECT_EQ(got.md5, md5Of(p));
    }
    // The server is shared, so the portal is switched off again for the tests that follow.
    setPortal(false);
}

TEST_F(DataTransferTest, PortalWithWrongCookieFailsAndRegistersNothing) {
    setPortal(true);
    ClientConn* conn = login("alice", "alice-pw");
    std::string path = home("badcookie");
    // 40 MiB is above the 32 MiB at which the server offers a stream.
    DataObjInp inp = objInp(path, 40 * MIB);
    PortalOprOut* out = nullptr;
    ASSERT_GT(_rcDataObjPut(conn, &inp, nullptr, &out), 0);
    clearKeyVal(&inp.condInput);
    ASSERT_EQ(out->numThreads, 1);
    // Connecting succeeds even with the wrong cookie; the refusal shows only afterwards, when the
    // server closes the stream.
    int sock = connectToRhostPortal(out->portList.hostAddr, out->portList.portNum, out->portList.cookie + 1, 0);
    ASSERT_GE(sock, 0);
    char byte;
    EXPECT_LE(::recv(sock, &byte, 1, 0), 0);  // the server hangs up
    ::close(sock);
    // The descriptor is still open, but no bytes arrived, so completing it as a success must fail.
    EXPECT_LT(apiOprComplete(conn, out->l1descInx), 0);
    std::free(out);
    EXPECT_EQ(getObject(conn, path).status, USER_FILE_DOES_NOT_EXIST);

    // A stream that never sends its cookie does not hold up the client's
    // report of a failed transfer.
    inp = objInp(path, 40 * MIB);
    ASSERT_GT(_rcDataObjPut(conn, &inp, nullptr, &out), 0);
    clearKeyVal(&inp.condInput);
    // A plain socket instead of connectToRhostPortal, so that no cookie is sent. It stays open
    // while the failure is reported, which must not wait for it.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(out->portList.portNum));
    ::inet_pton(AF_INET, out->portList.hostAddr, &addr.sin_addr);
    std::free(out);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(apiOprComplete(conn, SYS_COPY_LEN_ERR), 0);
    char none;
    // Blocks until the server closes its end, showing that ending the transfer also ends the
    // silent stream.
    EXPECT_LE(::recv(silent, &none, 1, 0), 0);
    ::close(silent);
    EXPECT_EQ(getObject(conn, path).status, USER_FILE_DOES_NOT_EXIST);
    setPortal(false);
}

// A connection to the portal port that is not the client's own.
int portalStranger(const PortalOprOut& out, const std::string& sends) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(out.portList.portNum));
    ::inet_pton(AF_INET, out.portList.hostAddr, &addr.sin_addr);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return -1;
    }
    ::send(sock, sends.data(), sends.size(), MSG_NOSIGNAL);
    // Left open for the caller, who watches for the server's hang-up and then closes it.
    return sock;
}

TEST_F(DataTransferTest, StrangersOnThePortalCloseOnlyTheirOwnConnections) {
    setPortal(true);
    ClientConn* conn = login("alice", "alice-pw");
    const Payload p{40 * MIB, 77};
    // The length is given explicitly, so exactly four bytes are sent; the other strangers send one
    // byte and none.
    const std::vector<std::pair<const char*, std::string>> strangers = {
        {"wrong cookie", std::string("\x12\x34\x56\x78", 4)}, {"half a cookie", "\x01"}, {"nothing", ""}};
    int n = 0;
    for (const auto& [what, sends] : strangers) {
        SCOPED_TRACE(what);
        const std::string path = home("stranger" + std::to_string(n++));
        DataObjInp inp = objInp(path, p.size);
        PortalOprOut* out = nullptr;
        ASSERT_GT(_rcDataObjPut(conn, &inp, nullptr, &out), 0);
        clearKeyVal(&inp.condInput);
        std::unique_ptr<PortalOprOut, void (*)(void*)> hold(out, std::free);
        ASSERT_EQ(out->numThreads, 1);
        // Connects before the client's own stream, so the server has to get past it to serve
        // portalPut.
        const int stranger = portalStranger(*out, sends);
        ASSERT_GE(stranger, 0);
        // The client's own stream comes after the stranger's and is served.
        ASSERT_EQ(portalPut(*out, p), 0);
        EXPECT_EQ(apiOprComplete(conn, out->l1descInx), 0);
        char byte;
        EXPECT_LE(::recv(stranger, &byte, 1, 0), 0);
        ::close(stranger);
        Got got = getObject(conn, path);
        EXPECT_EQ(got.md5, md5Of(p));
    }
    setPortal(false);
}

TEST_F(DataTransferTest, ServerOffersManyStreamsOnlyWhenTheTestSettingAsks) {
    setPortal(true, 3);
    ClientConn* conn = login("alice", "alice-pw");
    std::string path = home("threestreams");
    DataObjInp inp = objInp(path, 40 * MIB);
    PortalOprOut* out = nullptr;
    ASSERT_GT(_rcDataObjPut(conn, &inp, nullptr, &out), 0);
    clearKeyVal(&inp.condInput);
    EXPECT_EQ(out->numThreads, 3);
    // The client refuses: it opens and closes every offered stream.
    for (int i = 0; i < 3; i++) {
        // All the offered streams share one port and one cookie.
        int sock = connectToRhostPortal(out->portList.hostAddr, out->portList.portNum, out->portList.cookie, 0);
        EXPECT_GE(sock, 0);
        ::close(sock);
    }
    EXPECT_EQ(apiOprComplete(conn, SYS_INVALID_PORTAL_OPR), 0);
    std::free(out);
    EXPECT_EQ(getObject(conn, path).status, USER_FILE_DOES_NOT_EXIST);
    setPortal(false);
}

TEST_F(DataTransferTest, OverwriteNeedsForceFlagAndKeepsOldContentUntilDone) {
    ClientConn* conn = login("alice", "alice-pw");
    std::string path = home("over");
    Payload first{1000, 1}, second{5 * MIB + 1, 2};
    ASSERT_EQ(putPayload(conn, path, first, Options().inlined()), 0);
    // Without the flag both roads are refused, the inline put here and the streamed one below.
    EXPECT_EQ(putPayload(conn, path, second, Options().inlined()), OVERWITE_WITHOUT_FORCE_FLAG);
    EXPECT_EQ(putPayload(conn, path, second), OVERWITE_WITHOUT_FORCE_FLAG);
    EXPECT_EQ(getObject(conn, path).md5, md5Of(first));

    // A streamed overwrite in progress does not show until its 626.
    int inx = startStreamedPut(conn, path, second);
    ASSERT_GE(inx, 3);
    // A second connection does the reading, because conn is in the middle of its put.
    ClientConn* other = login("alice", "alice-pw");
    EXPECT_EQ(getObject(other, path).md5, md5Of(first));
    // A short transfer is refused at its end and changes nothing.
    EXPECT_EQ(apiOprComplete(conn, inx), SYS_COPY_LEN_ERR);
    // Only 4 MiB of the 5 MiB + 1 had been sent when the put was completed.
    EXPECT_EQ(getObject(other, path).md5, md5Of(first));

    ASSERT_EQ(putPayload(conn, path, second, Options().forced()), 0);
    EXPECT_EQ(getObject(other, path).md5, md5Of(second));
}

TEST_F(DataTransferTest, AbandonedTransferLeavesOldContentAndNoNewObject) {
    ClientConn* conn = login("alice", "alice-pw");
    std::string existing = home("abandon-old"), fresh = home("abandon-new");
    Payload old{2000, 3}, big{12 * MIB, 4};
    ASSERT_EQ(putPayload(conn, existing, old, Options().inlined()), 0);
    for (const std::string& path : {existing, fresh}) {
        ClientConn* dropped = login("alice", "alice-pw");
        // The put is forced, so it gets past the overwrite check on the existing object too. Only
        // the socket is shut down afterwards; the connection object remains for TearDown to close.
        ASSERT_GE(startStreamedPut(dropped, path, big), 3);
        ::shutdown(dropped->sock, SHUT_RDWR);  // the connection breaks midway
    }
    EXPECT_EQ(getObject(conn, existing).md5, md5Of(old));
    EXPECT_EQ(getObject(conn, fresh).status, USER_FILE_DOES_NOT_EXIST);
    // No partial file is left in the vault either, once the server has seen
    // the connections go.
    auto partialFiles = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(grid_->root + "/vault"))
            if (entry.path().filename().string().find(".part-") != std::string::npos) count++;
        return count;
    };
    // Waits up to 600 times 0.1 s, one minute, because the server notices the broken connections
    // in its own time.
    for (int i = 0; i < 600 && partialFiles() > 0; i++) ::usleep(100000);
    EXPECT_EQ(partialFiles(), 0);
}

TEST_F(DataTransferTest, ChecksumsAreRegisteredAndMismatchesRefused) {
    ClientConn* conn = login("alice", "alice-pw");
    Payload p{70000, 5};
    std::string sum = md5Of(p);
    ASSERT_EQ(putPayload(conn, home("sum-ok"), p, Options().inlined().registering(sum)), 0);
    EXPECT_EQ(getObject(conn, home("sum-ok")).serverChksum, sum);
    // Without a checksum keyword none is registered; an inline get still
    // carries the checksum of the bytes it sends.
    ASSERT_EQ(putPayload(conn, home("sum-none"), p, Options().inlined()), 0);
    EXPECT_EQ(getObject(conn, home("sum-none")).serverChksum, sum);
    // Well formed, with 32 hex digits, so it is refused for its value and not its shape. It is
    // tried as a checksum to verify on an inline put and as one to register on a streamed put.
    std::string wrong = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(putPayload(conn, home("sum-bad"), p, Options().inlined().verifying(wrong)), USER_CHKSUM_MISMATCH);
    EXPECT_EQ(putPayload(conn, home("sum-bad2"), Payload{9 * MIB, 6}, Options().registering(wrong)),
              USER_CHKSUM_MISMATCH);
    EXPECT_EQ(getObject(conn, home("sum-bad")).status, USER_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(getObject(conn, home("sum-bad2")).status, USER_FILE_DOES_NOT_EXIST);
}

TEST_F(DataTransferTest, AccessIsCheckedOnEveryTransfer) {
    ClientConn* alice = login("alice", "alice-pw");
    ClientConn* bob = login("bob", "bob-pw");
    ASSERT_EQ(putPayload(alice, home("private"), Payload{10, 7}, Options().inlined()), 0);
    EXPECT_LT(getObject(bob, home("private")).status, 0);
    EXPECT_EQ(putPayload(bob, home("intruder"), Payload{10, 8}, Options().inlined()), CAT_NO_ACCESS_PERMISSION);
    // The force flag permits overwriting but grants no access to another user's object.
    EXPECT_EQ(putPayload(bob, home("private"), Payload{10, 8}, Options().inlined().forced()), CAT_NO_ACCESS_PERMISSION);
    EXPECT_EQ(putPayload(alice, grid_->home("alice") + "/no/such/coll", Payload{1, 9}, Options().inlined()),
              CAT_UNKNOWN_COLLECTION);
    // Physical paths are the server's own choice.
    DataObjInp inp = objInp(home("placed-by-client"), 1, Options().inlined());
    addKeyVal(&inp.condInput, FILE_PATH_KW, "/tmp/anywhere");
    char byte = 'x';
    BytesBuf bs{1, &byte};
    PortalOprOut* out = nullptr;
    EXPECT_EQ(_rcDataObjPut(alice, &inp, &bs, &out), SYS_NO_PATH_PERMISSION);
    clearKeyVal(&inp.condInput);
    std::free(out);
}

TEST_F(DataTransferTest, DescriptorsBelongToTheirConnection) {
    ClientConn* alice = login("alice", "alice-pw");
    ClientConn* other = login("alice", "alice-pw");
    DataObjInp inp = objInp(home("mine"), 8 * MIB);
    PortalOprOut* out = nullptr;
    int inx = _rcDataObjPut(alice, &inp, nullptr, &out);
    clearKeyVal(&inp.condInput);
    std::free(out);
    ASSERT_GE(inx, 3);
    std::string block(1024, 'x');
    OpenedDataObjInp w{};
    w.l1descInx = inx;
    w.len = 1024;
    BytesBuf bs{1024, block.data()};
    // Both connections are alice's, so it is the connection that owns the descriptor, not the
    // user.
    EXPECT_EQ(apiDataObjWrite(other, &w, &bs), SYS_BAD_FILE_DESCRIPTOR);
    OpenedDataObjInp r{};
    r.l1descInx = inx;
    r.len = 1024;
    BytesBuf got{0, nullptr};
    EXPECT_EQ(apiDataObjRead(alice, &r, &got), SYS_BAD_FILE_DESCRIPTOR);  // a put descriptor cannot be read
    // A negative status ends the open put without naming its descriptor, and it still works after
    // the refused requests.
    EXPECT_EQ(apiOprComplete(alice, -1), 0);
}

TEST_F(DataTransferTest, ReadersSeeOneWholeVersionWhileAWriterOverwrites) {
    ClientConn* writer = login("alice", "alice-pw");
    ClientConn* reader = login("alice", "alice-pw");
    std::string path = home("contended");
    // The versions differ in both length and seed, so a mixture of the two would match neither
    // digest.
    Payload versions[2] = {{300000, 11}, {200000, 12}};
    std::string sums[2] = {md5Of(versions[0]), md5Of(versions[1])};
    ASSERT_EQ(putPayload(writer, path, versions[0], Options().inlined()), 0);
    // Failures are counted in the writer thread and checked after the join. Each thread keeps to
    // its own connection.
    std::atomic<int> writeFailures{0};
    std::thread overwrite([&] {
        for (int i = 0; i < 60; i++)
            if (putPayload(writer, path, versions[i % 2], Options().inlined().forced()) != 0) writeFailures++;
    });
    for (int i = 0; i < 60; i++) {
        Got got = getObject(reader, path);
        // EXPECT and not ASSERT: returning early would destroy a thread that is still joinable,
        // which terminates the program.
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(got.md5 == sums[0] || got.md5 == sums[1]) << "read " << i;
    }
    overwrite.join();
    EXPECT_EQ(writeFailures, 0);
}

TEST_F(DataTransferTest, HostileRequestsAreRefusedAndTheServerGoesOn) {
    ClientConn* conn = login("alice", "alice-pw");
    for (const std::string& path : {home("../bob/x"), std::string("relative/path"), home("a\nb"), home("./x")}) {
        EXPECT_EQ(putPayload(conn, path, Payload{3, 1}, Options().inlined()), USER_INPUT_PATH_ERR) << path;
        EXPECT_EQ(getObject(conn, path).status, USER_INPUT_PATH_ERR) << path;
    }
    // Inline bytes that disagree with dataSize change nothing.
    DataObjInp inp = objInp(home("liar"), 100, Options().inlined());
    char bytes[10] = {};
    BytesBuf bs{10, bytes};
    PortalOprOut* out = nullptr;
    EXPECT_EQ(_rcDataObjPut(conn, &inp, &bs, &out), SYS_COPY_LEN_ERR);
    clearKeyVal(&inp.condInput);
    std::free(out);
    EXPECT_EQ(getObject(conn, home("liar")).status, USER_FILE_DOES_NOT_EXIST);

    // Block requests on descriptors that were never opened, or with lengths
    // that do not match their bytes.
    OpenedDataObjInp r{};
    r.l1descInx = 77;
    // Asks for 1 GiB, but the unknown descriptor is what gets reported.
    r.len = 1 << 30;
    BytesBuf got{0, nullptr};
    EXPECT_EQ(apiDataObjRead(conn, &r, &got), SYS_BAD_FILE_DESCRIPTOR);
    EXPECT_EQ(apiOprComplete(conn, 12345), SYS_BAD_FILE_DESCRIPTOR);
    EXPECT_EQ(apiOprComplete(conn, 1), SYS_BAD_FILE_DESCRIPTOR);
    DataObjInp open = objInp(home("mismatch"), 8 * MIB);
    out = nullptr;
    int inx = _rcDataObjPut(conn, &open, nullptr, &out);
    clearKeyVal(&open.condInput);
    std::free(out);
    ASSERT_GE(inx, 3);
    OpenedDataObjInp w{};
    w.l1descInx = inx;
    // Claims 4096 bytes while the buffer carries 10, this time on a descriptor that is really
    // open.
    w.len = 4096;
    BytesBuf small{10, bytes};
    EXPECT_EQ(apiDataObjWrite(conn, &w, &small), SYS_COPY_LEN_ERR);
    // Ends the put opened above, so the connection is free for the requests that follow.
    EXPECT_EQ(apiOprComplete(conn, SYS_COPY_LEN_ERR), 0);

    // Alice's home is an ordinary collection, so asking for it as a special one finds nothing.
    DataObjInp notSpecial = objInp(grid_->home("alice"), 0);
    GenQueryOut* page = nullptr;
    EXPECT_EQ(apiQuerySpecColl(conn, &notSpecial, &page), CAT_UNKNOWN_COLLECTION);
    clearKeyVal(&notSpecial.condInput);
    std::free(page);
    // The same connection that had all those requests refused must still carry out a normal put.
    EXPECT_EQ(putPayload(conn, home("still-serving"), Payload{5, 2}, Options().inlined()), 0);
}

}  // namespace

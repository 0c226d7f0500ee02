/*
 * Drives the client's put and get calls against a scripted peer and checks both the requests that
 * were sent and the files that result. A test queues its replies first, then calls connect(),
 * which starts the peer, and afterwards reads the recorded requests. Data travels in one of three
 * ways: inside the first request or reply, in blocks over the same connection, or through separate
 * portal sockets played by FakeListener. A transfer by blocks or portal ends with a completion
 * request holding either the handle from the first reply or the error code. Two tests at the end
 * need no peer: they check the local checksum and the decoding of transfer headers.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/msg.h"
#include "core/pack.h"
#include "core/record_free.h"
#include "core/rule_exec.h"
#include "ops/local_file.h"
#include "ops/portal_transfer.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/fake_peer.h"
#include "support/test_content.h"
#include "support/transfer_replies.h"

namespace {

// Request numbers as they appear in header.intInfo of a recorded message. They are written out
// here, so a changed number in the library makes these tests fail.
constexpr int kApiPut = 606;
constexpr int kApiGet = 608;
constexpr int kApiRead = 675;
constexpr int kApiWrite = 676;
constexpr int kApiComplete = 626;

void writeFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string patterned(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return data;
}

// Reads the single integer of a completion request. The unpacked record belongs to the caller and
// is freed here; a body that does not unpack counts as 0.
int intRecord(const FakeReceived& msg) {
    auto* value = static_cast<INT*>(msg.unpack("INT_PI", PROT_NATIVE));
    int v = value != nullptr ? value->myInt : 0;
    free(value);
    return v;
}

std::vector<ProgressState> progressCalls;
void recordProgress(ProgressState* state) { progressCalls.push_back(*state); }

class TransferPeer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nimbo-transfer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        progressCalls.clear();
    }
    void TearDown() override {
        setProgressHook(nullptr);
        clearKeyVal();
        // The connection is closed before the join, so that a peer still reading from it sees the
        // end. conn_ is null if the test never connected or has closed it itself.
        closeConnection(conn_);
        peer_.join();
        std::system(("rm -rf " + dir_).c_str());
    }
    // Replies have to be queued before this call, since the peer begins to work through its script
    // once it is started.
    void connect() {
        peer_.start();
        RErrMsg err{};
        conn_ = openConnection("127.0.0.1", peer_.port(), "alice", "z", 0, &err);
        ASSERT_NE(conn_, nullptr);
    }
    void clearKeyVal() {
        GenQueryInp holder{};
        holder.condInput = inp_.condInput;
        clearQueryInput(&holder);
        // The list was freed through the holder's shallow copy, so inp_ is emptied too; a second
        // call then finds no old pointers to free.
        inp_.condInput = KeyValPair{};
    }
    // Refills the shared request and leaves its keywords alone, so a flag set earlier still counts
    // for the next call. A size of 0 is not held against the data: LongestLocalNameCanBeDownloaded
    // receives three bytes with it and succeeds.
    DataObjInp* object(const char* path, long long size = 0) {
        snprintf(inp_.objPath, sizeof inp_.objPath, "%s", path);
        inp_.dataSize = size;
        return &inp_;
    }
    // Names in the folder, to check that no temporary file was left.
    std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        // With -A the listing includes names that start with a dot but leaves out the two folder
        // entries, so an empty folder gives an empty vector.
        std::string cmd = "ls -A " + dir_;
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        while (fgets(line, sizeof line, p) != nullptr) {
            line[strcspn(line, "\n")] = '\0';
            names.push_back(line);
        }
        pclose(p);
        return names;
    }

    std::string dir_;
    FakePeer peer_;
    ClientConn* conn_ = nullptr;
    DataObjInp inp_{};
};

TEST_F(TransferPeer, EmptyFileIsPutInline) {
    std::string file = dir_ + "/empty";
    writeFile(file, "");
    // The second number is the handle. With 0 there is nothing to complete, so this put consists
    // of one request.
    peer_.expectRequest().reply(portalReply(0, 0, 0));
    connect();
    EXPECT_EQ(rcDataObjPut(conn_, object("/z/empty"), file.c_str()), 0);
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header.intInfo, kApiPut);
    EXPECT_EQ(requests[0].header.bsLen, 0);
    RecordPtr<DataObjInp> sent(static_cast<DataObjInp*>(requests[0].unpack("DataObjInp_PI", PROT_NATIVE)));
    ASSERT_NE(sent, nullptr);
    EXPECT_NE(getKeyValue(&sent->condInput, DATA_INCLUDED_KW), nullptr);
    EXPECT_NE(getKeyValue(&sent->condInput, NO_PARA_OPR_KW), nullptr);
    EXPECT_EQ(sent->oprType, PUT_OPR);
}

TEST_F(TransferPeer, StreamedPutSendsTenBlocksAndReportsProgress) {
    const long long size = 41943040;
    std::string file = dir_ + "/big";
    writeFile(file, patterned(size));
    peer_.expectRequest().reply(portalReply(0, 5, 0));
    // Each write is answered with the number of bytes taken, and the put compares that with what
    // it sent. Together with the opening request and the completion this makes 12 requests.
    for (int i = 0; i < 10; ++i) peer_.expectRequest().reply(FakeReply::status(TRANS_BLOCK_SIZE));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    setProgressHook(recordProgress);
    // The caller supplies the total for the progress report. The put's own size comes from the
    // local file, as object() leaves dataSize at 0 here.
    conn_->progressState.currentSize = size;
    EXPECT_EQ(rcDataObjPut(conn_, object("/z/big"), file.c_str()), 0);
    ASSERT_EQ(progressCalls.size(), 2u);
    EXPECT_EQ(progressCalls[0].currentDone, 8LL * TRANS_BLOCK_SIZE);
    EXPECT_EQ(progressCalls[0].phase, 1);
    EXPECT_EQ(progressCalls[1].currentDone, size);
    EXPECT_EQ(conn_->transStat.bytesWritten, size);

    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 12u);
    EXPECT_EQ(requests[0].header.bsLen, 0) << "not inline";
    std::string data = patterned(size);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(requests[i].header.intInfo, kApiWrite);
        ASSERT_EQ(requests[i].bytes.size(), static_cast<size_t>(TRANS_BLOCK_SIZE));
        // Request i holds block i - 1, as request 0 opened the transfer. Block 3, for example,
        // starts at 2 * TRANS_BLOCK_SIZE.
        EXPECT_TRUE(requests[i].bytes == data.substr(static_cast<size_t>(i - 1) * TRANS_BLOCK_SIZE, TRANS_BLOCK_SIZE));
    }
    EXPECT_EQ(requests[11].header.intInfo, kApiComplete);
    // On success the completion returns the handle 5 from the first reply.
    EXPECT_EQ(intRecord(requests[11]), 5);
}

TEST_F(TransferPeer, ShortBlockWriteIsReportedToTheServer) {
    std::string file = dir_ + "/big";
    writeFile(file, patterned(MAX_INLINE_TRANSFER_SIZE));
    peer_.expectRequest().reply(portalReply(0, 5, 0));
    // The peer claims 100 bytes for a full block. The put must stop at once, without a second
    // write, and send the error code in place of handle 5.
    peer_.expectRequest().reply(FakeReply::status(100));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    EXPECT_EQ(rcDataObjPut(conn_, object("/z/big"), file.c_str()), SYS_COPY_LEN_ERR);
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].header.intInfo, kApiComplete);
    EXPECT_EQ(intRecord(requests[2]), SYS_COPY_LEN_ERR);
}

TEST_F(TransferPeer, ThreeStreamsAreOpenedClosedAndRefused) {
    // The handler does nothing, because no header is exchanged. The put opens all three streams,
    // as accepted() shows, and then gives up since it does not transfer over more than one.
    FakeListener portal(3, [](int, int) {});
    std::string file = dir_ + "/big";
    writeFile(file, patterned(MAX_INLINE_TRANSFER_SIZE));
    peer_.expectRequest().reply(portalReply(0, 6, 3, portal.port()));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    EXPECT_EQ(rcDataObjPut(conn_, object("/z/big"), file.c_str()), SYS_INVALID_PORTAL_OPR);
    portal.join();
    EXPECT_EQ(portal.accepted(), 3);
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The refusal also goes to the server, so that it can end the transfer it opened under handle
    // 6.
    EXPECT_EQ(intRecord(requests[1]), SYS_INVALID_PORTAL_OPR);
}

TEST_F(TransferPeer, TwentyStreamsAreRefusedWithoutConnecting) {
    std::string file = dir_ + "/big";
    writeFile(file, patterned(MAX_INLINE_TRANSFER_SIZE));
    // No listener is set up for this test, so the refusal has to rest on the stream count alone.
    peer_.expectRequest().reply(portalReply(0, 6, 20, 1));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    EXPECT_EQ(rcDataObjPut(conn_, object("/z/big"), file.c_str()), SYS_INVALID_PORTAL_OPR);
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(intRecord(requests[1]), SYS_INVALID_PORTAL_OPR);
}

TEST_F(TransferPeer, PortalPutFollowsTheTransferHeaders) {
    const std::string data = patterned(MAX_INLINE_TRANSFER_SIZE + 3);
    std::string received;
    int cookie = 0;
    FakeListener portal(1, [&](int fd, int) {
        // The client speaks first on a portal socket: it identifies itself with the cookie and
        // then waits for headers.
        readRawInt32(fd, &cookie);
        // The first MiB is left out of this header, so the client has to seek to offset 1048576
        // before it sends and back to 0 for the next one. The peer puts both parts in place in
        // buf.
        std::string second = tranHeader(1, 1024 * 1024, static_cast<long long>(data.size()) - 1024 * 1024);
        std::string first = tranHeader(1, 0, 1024 * 1024);
        std::string buf(data.size(), '\0');
        // Second part first, to exercise the seek.
        sockWriteAll(fd, second.data(), TRANSFER_HEADER_LEN);
        sockReadAll(fd, buf.data() + 1024 * 1024, static_cast<int>(data.size()) - 1024 * 1024);
        sockWriteAll(fd, first.data(), TRANSFER_HEADER_LEN);
        sockReadAll(fd, buf.data(), 1024 * 1024);
        // The client cannot tell from the byte count that it is finished; it goes on reading
        // headers until this one arrives.
        std::string done = tranHeader(DONE_OPR, 0, 0);
        sockWriteAll(fd, done.data(), TRANSFER_HEADER_LEN);
        received = buf;
    });
    std::string file = dir_ + "/f";
    writeFile(file, data);
    peer_.expectRequest().reply(portalReply(0, 7, 1, portal.port()));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    setProgressHook(recordProgress);
    EXPECT_EQ(rcDataObjPut(conn_, object("/z/f"), file.c_str()), 0);
    // The handler runs on the listener's side and fills cookie and received, so they may be read
    // only after the join.
    portal.join();
    EXPECT_EQ(cookie, 4242);
    EXPECT_TRUE(received == data);
    EXPECT_EQ(progressCalls.size(), 2u) << "one call per run";
}

TEST_F(TransferPeer, DoneHeaderEndsAPortalGetWithoutBytes) {
    FakeListener portal(1, [&](int fd, int) {
        int cookie;
        readRawInt32(fd, &cookie);
        // The end mark comes as the very first header. The get must accept that as a complete
        // transfer and still create the target, with no bytes in it.
        std::string done = tranHeader(DONE_OPR, 0, 0);
        sockWriteAll(fd, done.data(), TRANSFER_HEADER_LEN);
    });
    peer_.expectRequest().reply(portalReply(8, 8, 1, portal.port()));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    std::string target = dir_ + "/out";
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f"), target.c_str()), 0);
    EXPECT_EQ(readFile(target), "");
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.intInfo, kApiGet);
    EXPECT_EQ(intRecord(requests[1]), 8);
}

TEST_F(TransferPeer, TransferHeaderOutsideTheObjectFailsThePortalGet) {
    struct Case {
        long long offset;
        long long length;
    };
    // The object has 10 bytes. The first two cases have a negative field, and 5 + 6 = 11 runs one
    // byte past the end. In the last one offset + length would overflow a signed 64-bit value, so
    // a plain sum cannot be used for the check.
    const std::vector<Case> cases = {{-1, 1}, {0, -1}, {5, 6}, {LLONG_MAX - 4, 10}};
    FakeListener portal(static_cast<int>(cases.size()), [&](int fd, int index) {
        int cookie;
        readRawInt32(fd, &cookie);
        // The connections arrive in the order of the loop below, so index picks the matching case.
        // No data follows the header, which means the get has to refuse on the header alone.
        std::string header = tranHeader(1, cases[index].offset, cases[index].length);
        sockWriteAll(fd, header.data(), TRANSFER_HEADER_LEN);
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        peer_.expectRequest().reply(portalReply(8, 8, 1, portal.port()));
        peer_.expectRequest().reply(FakeReply::status(0));
    }
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.length));
        std::string target = dir_ + "/out";
        EXPECT_EQ(rcDataObjGet(conn_, object("/z/f", 10), target.c_str()), SYS_COPY_LEN_ERR);
        // Neither the target nor a temporary file may remain, and the same connection must still
        // be usable for the next case.
        EXPECT_TRUE(folderNames().empty());
    }
    portal.join();
}

TEST_F(TransferPeer, StreamedGetWritesBlocksAndRenamesOnSuccess) {
    const std::string data = patterned(TRANS_BLOCK_SIZE + 5);
    std::string target = dir_ + "/out";
    writeFile(target, "previous");
    peer_.expectRequest().reply(portalReply(9, 9, 0));
    peer_.expectRequest().reply(FakeReply::status(TRANS_BLOCK_SIZE).byteStream(data.substr(0, TRANS_BLOCK_SIZE)));
    peer_.expectRequest().reply(FakeReply::status(5).byteStream(data.substr(TRANS_BLOCK_SIZE)));
    // The peer serves the two blocks and then a read of 0, which marks the end of the object; the
    // last reply answers the completion.
    peer_.expectRequest().reply(FakeReply::status(0));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    setKeyValue(&inp_.condInput, FORCE_FLAG_KW, "");
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f", static_cast<long long>(data.size())), target.c_str()), 0);
    EXPECT_TRUE(readFile(target) == data);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask covers write permission for the group and all permissions for others.
    EXPECT_EQ(st.st_mode & 0027, 0u) << "never wider than 0640";
    // Data is written under another name and renamed at the end, so only the target may be left in
    // the folder.
    EXPECT_EQ(folderNames(), std::vector<std::string>{"out"});
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].header.intInfo, kApiRead);
    EXPECT_EQ(requests[4].header.intInfo, kApiComplete);
}

TEST_F(TransferPeer, FailedGetLeavesThePreviousFile) {
    std::string target = dir_ + "/out";
    writeFile(target, "previous");
    peer_.expectRequest().reply(portalReply(9, 9, 0));
    // Three bytes arrive where 100 were announced, followed by the end of the object. No single
    // read fails; the shortage shows up in the total.
    peer_.expectRequest().reply(FakeReply::status(3).byteStream("abc"));
    peer_.expectRequest().reply(FakeReply::status(0));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    setKeyValue(&inp_.condInput, FORCE_FLAG_KW, "");
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f", 100), target.c_str()), SYS_COPY_LEN_ERR) << "short download";
    EXPECT_EQ(readFile(target), "previous");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"out"});
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The server learns of the failure as well: the completion carries the error code and not
    // handle 9.
    EXPECT_EQ(intRecord(requests[3]), SYS_COPY_LEN_ERR);
}

TEST_F(TransferPeer, BlockCountWithoutBytesFailsTheGet) {
    std::string target = dir_ + "/out";
    writeFile(target, "previous");
    peer_.expectRequest().reply(portalReply(9, 9, 0));
    peer_.expectRequest().reply(FakeReply::status(TRANS_BLOCK_SIZE).byteStream(patterned(TRANS_BLOCK_SIZE)));
    // The status promises the last 5 bytes but brings none. Adding up the statuses would give
    // exactly the announced size, so the get has to count the bytes that really came.
    peer_.expectRequest().reply(FakeReply::status(5));
    peer_.expectRequest().reply(FakeReply::status(0));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    setKeyValue(&inp_.condInput, FORCE_FLAG_KW, "");
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f", TRANS_BLOCK_SIZE + 5), target.c_str()), SYS_COPY_LEN_ERR);
    EXPECT_TRUE(readFile(target) == "previous");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"out"});
}

TEST_F(TransferPeer, ReadErrorInTheMiddleIsReportedAndLeavesNoFile) {
    peer_.expectRequest().reply(portalReply(9, 9, 0));
    peer_.expectRequest().reply(FakeReply::status(TRANS_BLOCK_SIZE).byteStream(patterned(TRANS_BLOCK_SIZE)));
    // A negative status is an error from the server. It must come back to the caller unchanged and
    // be repeated in the completion, although one block has already been stored.
    peer_.expectRequest().reply(FakeReply::status(SYS_FILE_DESC_OUT_OF_RANGE));
    peer_.expectRequest().reply(FakeReply::status(0));
    connect();
    std::string target = dir_ + "/out";
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f"), target.c_str()), SYS_FILE_DESC_OUT_OF_RANGE);
    EXPECT_TRUE(folderNames().empty());
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].header.intInfo, kApiComplete);
    EXPECT_EQ(intRecord(requests[3]), SYS_FILE_DESC_OUT_OF_RANGE);
}

TEST_F(TransferPeer, InlineSizeMismatchLeavesNoFile) {
    // The data comes with the first reply, so its length can be compared with the requested size
    // directly: 3 against 10.
    peer_.expectRequest().reply(portalReply(0, 0, 0).byteStream("abc"));
    connect();
    std::string target = dir_ + "/out";
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f", 10), target.c_str()), SYS_COPY_LEN_ERR);
    EXPECT_TRUE(folderNames().empty());
}

TEST_F(TransferPeer, LongestLocalNameCanBeDownloaded) {
    peer_.expectRequest().reply(portalReply(0, 0, 0).byteStream("abc"));
    connect();
    // 255 bytes is the usual limit for one file name on Linux. A temporary name made by adding to
    // the target's name would be too long, so it has to be formed some other way.
    std::string target = dir_ + "/" + std::string(255, 'n');
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f"), target.c_str()), 0);
    EXPECT_EQ(readFile(target), "abc");
}

TEST_F(TransferPeer, TargetFolderThatDoesNotExist) {
    peer_.expectRequest().reply(portalReply(0, 0, 0).byteStream("abc"));
    connect();
    std::string target = dir_ + "/no/such/folder/out";
    // Local file errors are returned as a base code minus errno, which keeps the reason readable
    // from the result.
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f"), target.c_str()), USER_FILE_DOES_NOT_EXIST - ENOENT);
    EXPECT_TRUE(folderNames().empty());
}

TEST_F(TransferPeer, ExistingFileWithoutForceFlagSendsNothing) {
    std::string target = dir_ + "/out";
    writeFile(target, "keep");
    connect();
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f"), target.c_str()), OVERWITE_WITHOUT_FORCE_FLAG);
    // Closing and joining first makes the list of requests final. conn_ is then cleared because
    // TearDown closes whatever it holds.
    closeConnection(conn_);
    conn_ = nullptr;
    peer_.join();
    // Closing the connection may itself send a message, so a disconnect is accepted as the first
    // request.
    EXPECT_TRUE(peer_.requests().empty() || std::string(peer_.requests()[0].header.type) == "KOLT_DISCONNECT");
    EXPECT_EQ(readFile(target), "keep");
}

TEST_F(TransferPeer, GetToStandardOutput) {
    peer_.expectRequest().reply(portalReply(0, 0, 0).byteStream("to stdout\n"));
    connect();
    std::string captured = dir_ + "/stdout";
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    int status = rcDataObjGet(conn_, object("/z/f"), "-");
    // Output is pushed into the file while the descriptor still points there. The expectations
    // follow after the switch back, so that their messages do not end up in the file.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(captured), "to stdout\n");
    // A get to "-" changes the caller's request: numThreads was 0 before the call.
    EXPECT_EQ(inp_.numThreads, -1);
}

TEST_F(TransferPeer, ChecksumMismatchKeepsTheDownload) {
    peer_.expectRequest().reply(portalReply(0, 0, 0, 0, "00000000000000000000000000000000").byteStream("data"));
    // This is the MD5 of "data", the same value as in the LocalChecksum test, so the second get
    // passes.
    peer_.expectRequest().reply(portalReply(0, 0, 0, 0, "8d777f385d3dfec8815d20f7496026dc").byteStream("data"));
    connect();
    setKeyValue(&inp_.condInput, VERIFY_CHKSUM_KW, "");
    std::string target = dir_ + "/out";
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f"), target.c_str()), USER_CHKSUM_MISMATCH);
    EXPECT_EQ(readFile(target), "data");
    // The first get reported the mismatch but left its file in place, so the second one needs the
    // flag to replace it.
    setKeyValue(&inp_.condInput, FORCE_FLAG_KW, "");
    EXPECT_EQ(rcDataObjGet(conn_, object("/z/f"), target.c_str()), 0);
}

TEST_F(TransferPeer, RuleClientActionUploadsThroughTheRegisteredPut) {
    std::string file = dir_ + "/for-rule";
    writeFile(file, "rule data");
    DataObjInp action{};
    snprintf(action.objPath, sizeof action.objPath, "/z/ruled");
    // The action names its local file through this keyword; objPath holds only the place on the
    // server.
    setKeyValue(&action.condInput, "localPath", file.c_str());
    char label[] = "CL_PUT_ACTION", type[] = "DataObjInp_PI";
    MsParam param{label, type, &action, nullptr};
    MsParam* params[] = {&param};
    MsParamArray array{1, 0, params};
    // The server answers the rule call with a request of its own. The client must run the named
    // action, report its result and then go on waiting for the rule to finish.
    peer_.expectRequest().reply(
        FakeReply::status(SYS_SVR_TO_CLI_MSI_REQUEST).record(&array, "MsParamArray_PI", PROT_NATIVE));
    peer_.expectRequest().reply(portalReply(0, 0, 0));
    peer_.expectRequest().reply(FakeReply::status(0));
    // This reply has no request before it: it is the final answer to the rule call, sent after the
    // action's completion was acknowledged.
    peer_.reply(FakeReply::status(0));
    connect();
    // The rule code finds the upload by the label CL_PUT_ACTION, so the actions must be registered
    // before the rule runs.
    registerRuleTransferActions();
    ExecMyRuleInp rule{};
    snprintf(rule.myRule, sizeof rule.myRule, "up|true|clientPut(/z/ruled, %s)|nop", file.c_str());
    MsParamArray* out = nullptr;
    EXPECT_EQ(rcExecMyRule(conn_, &rule, &out), 0);
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header.intInfo, kApiPut);
    EXPECT_EQ(requests[1].bytes, "rule data");
    EXPECT_EQ(requests[2].header.intInfo, kApiComplete);
    EXPECT_EQ(intRecord(requests[2]), 0);
    // action is separate from inp_, so TearDown does not reach its keyword list and it is freed
    // here.
    GenQueryInp holder{};
    holder.condInput = action.condInput;
    clearQueryInput(&holder);
}

TEST(LocalChecksum, Md5OfFilesAndKeywords) {
    char tmpl[] = "/tmp/nimbo-sum-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    const struct {
        std::string data;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"data", "8d777f385d3dfec8815d20f7496026dc"},
        {std::string(10000, 'a'), "0d0c9c4db6953fee9e03f528cafd7d3e"},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/f", c.data);
        // Room for 32 hex digits and the closing zero byte.
        char sum[33];
        ASSERT_EQ(chksumLocFile((dir + "/f").c_str(), sum), 0);
        EXPECT_STREQ(sum, c.md5);
    }
    char sum[33];
    EXPECT_EQ(chksumLocFile((dir + "/missing").c_str(), sum), UNIX_FILE_OPEN_ERR - ENOENT);
    KeyValPair kv{};
    EXPECT_EQ(rcChksumLocFile((dir + "/f").c_str(), REG_CHKSUM_KW, &kv), 0);
    // The file still has the content of the last case, 10000 times 'a', so the stored value must
    // equal that digest.
    EXPECT_STREQ(getKeyValue(&kv, REG_CHKSUM_KW), "0d0c9c4db6953fee9e03f528cafd7d3e");
    // Only certain keywords may take a checksum; another one is refused even though the file is
    // readable.
    EXPECT_EQ(rcChksumLocFile((dir + "/f").c_str(), "forceFlag", &kv), USER_BAD_KEYWORD_ERR);
    EXPECT_EQ(rcChksumLocFile(nullptr, REG_CHKSUM_KW, &kv), USER__NULL_INPUT_ERR);
    GenQueryInp holder{};
    holder.condInput = kv;
    clearQueryInput(&holder);
    std::system(("rm -rf " + dir).c_str());
}

TEST(TransferHeaderCodec, BigEndianFields) {
    // Four fields of 4, 4, 8 and 8 bytes with the highest byte first. 0x270f is 9999, the value of
    // DONE_OPR. The offset has a 1 in its upper half and a 2 in its lower one, so mixed-up halves
    // would show at once.
    const unsigned char bytes[TRANSFER_HEADER_LEN] = {0, 0, 0x27, 0x0f, 0, 0, 0, 1, 0, 0,    0, 1,
                                                      0, 0, 0,    2,    0, 0, 0, 0, 0, 0x40, 0, 0};
    TransferHeader h{};
    decodeTranHeader(bytes, &h);
    EXPECT_EQ(h.oprType, DONE_OPR);
    EXPECT_EQ(h.flags, 1);
    EXPECT_EQ(h.offset, 0x100000002LL);
    EXPECT_EQ(h.length, 0x400000LL);
}

}  // namespace

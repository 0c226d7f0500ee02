/*
 * Checks a collection reader against a fake peer that hands out scripted replies in the order they
 * were queued. A test queues the stat reply first, then the reply for each listing query,
 * connects, opens the collection and reads entries until a nonzero status ends the loop. Page,
 * packPage and pageReply turn readable rows into the packed bytes of a query reply. The fixture
 * shares one peer, connection and handle between its helpers, and request() unpacks what the
 * reader sent so that its queries can be checked too. The last test needs no peer and calls the
 * special-collection parsing directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/pack.h"
#include "core/record_free.h"
#include "ops/coll_reader.h"
#include "ops/paths.h"
#include "ops/query.h"
#include "ops/query_columns.h"
#include "support/fake_peer.h"

namespace {

// One query reply written row by row. Each row needs at least as many cells as there are columns,
// because packPage indexes every row by column number. A nonzero continueInx offers a further
// page, and 0 marks the last one.
struct Page {
    std::vector<int> columns;
    std::vector<std::vector<std::string>> rows;
    int continueInx = 0;
};

// Packs a reply page: every column holds one value per row.
std::string packPage(const Page& page) {
    // The braces zero the whole record, so column slots beyond attriCnt stay empty when it is
    // packed.
    GenQueryOut out{};
    out.rowCnt = static_cast<int>(page.rows.size());
    out.attriCnt = static_cast<int>(page.columns.size());
    out.continueInx = page.continueInx;
    for (size_t c = 0; c < page.columns.size(); ++c) {
        // The cells of a column are stored at a fixed stride: the longest value plus one byte for
        // its terminator. Cells "r0" and "r1" give width 3, so row 1 starts at byte 3. Starting
        // from 1 keeps the stride nonzero for a page without rows.
        size_t width = 1;
        for (const auto& row : page.rows) width = std::max(width, row[c].size() + 1);
        SqlResult& r = out.sqlResult[c];
        r.attriInx = page.columns[c];
        r.reslen = static_cast<int>(width);
        // The zeroed memory supplies the terminators, since the copy below leaves them out. The
        // extra row keeps the allocation nonempty when the page has no rows.
        r.value = static_cast<char*>(calloc(page.rows.size() + 1, width));
        for (size_t row = 0; row < page.rows.size(); ++row)
            memcpy(r.value + row * width, page.rows[row][c].c_str(), page.rows[row][c].size());
    }
    // The packed bytes live in their own string, so the column buffers can be freed before
    // returning.
    std::string bytes = packRecordBytes(&out, "GenQueryOut_PI", PROT_NATIVE);
    for (size_t c = 0; c < page.columns.size(); ++c) free(out.sqlResult[c].value);
    return bytes;
}

FakeReply pageReply(const Page& page) { return FakeReply::status(0).rawRecord(packPage(page)); }

// Builds the reply to the stat request that opening a collection sends first. Passing specColl
// makes the path a special collection, which changes how the reader lists it.
FakeReply objStatReply(int objType, const SpecColl* specColl = nullptr) {
    KoltObjStat stat{};
    stat.objType = objType;
    snprintf(stat.ownerName, sizeof stat.ownerName, "%s", "owner1");
    // Declared outside the branch because stat.specColl points at it and it must still exist when
    // the record is packed below.
    SpecColl copy{};
    if (specColl != nullptr) {
        copy = *specColl;
        stat.specColl = &copy;
    }
    return FakeReply::status(0).record(&stat, "KoltObjStat_PI", PROT_NATIVE);
}

// The order matters to the tests: collPage fills its rows by position, and tests for special
// collections overwrite cells 4, 5 and 6, which are the type, info1 and info2.
const std::vector<int> kCollColumns = {COL_COLL_NAME,  COL_COLL_OWNER_NAME, COL_COLL_CREATE_TIME, COL_COLL_MODIFY_TIME,
                                       col::COLL_TYPE, COL_COLL_INFO1,      COL_COLL_INFO2};

// Numbers the sub-collections from first on, so collPage(500, 500, 8) holds sub500 to sub999 and
// offers page 8. A count of 0 gives a page that has columns but no rows.
Page collPage(int first, int count, int continueInx, const std::string& parent = "/z/c") {
    Page page{kCollColumns, {}, continueInx};
    for (int i = first; i < first + count; ++i)
        page.rows.push_back({parent + "/sub" + std::to_string(i), "u", "1000", "1001", "", "", ""});
    return page;
}

class CollReaderPeer : public ::testing::Test {
protected:
    // Call this after queuing the replies. The peer is started first because its port goes into
    // the connection. A failed assertion here leaves only this helper, not the test that called
    // it.
    void connect() {
        peer_.start();
        RErrMsg err{};
        conn_ = openConnection("127.0.0.1", peer_.port(), "alice", "z", 0, &err);
        ASSERT_NE(conn_, nullptr);
    }
    // The handle goes before the connection it was opened on. Closing comes before the join
    // because it sends one more request, the disconnect, which the peer still has to take in.
    void TearDown() override {
        releaseCollHandle(&handle_);
        closeConnection(conn_);
        peer_.join();
    }
    // Reads every entry; the final status is kept.
    std::vector<CollEnt> readAll(int* finalStatus) {
        std::vector<CollEnt> entries;
        CollEnt ent{};
        int status;
        while ((status = rclReadCollection(conn_, &handle_, &ent)) == 0) entries.push_back(ent);
        *finalStatus = status;
        return entries;
    }
    // Unpacks the recorded request i as a general query. Index 0 is the stat request of the open,
    // so queries start at 1. The record belongs to owned_, so the returned pointer stays valid
    // until the fixture is destroyed. An index out of range fails the test and gives null.
    GenQueryInp* request(size_t i) {
        auto requests = peer_.requests();
        EXPECT_LT(i, requests.size());
        if (i >= requests.size()) return nullptr;
        owned_.emplace_back(static_cast<GenQueryInp*>(requests[i].unpack("GenQueryInp_PI", PROT_NATIVE)));
        return owned_.back().get();
    }

    FakePeer peer_;
    ClientConn* conn_ = nullptr;
    CollHandle handle_{};
    std::vector<RecordPtr<GenQueryInp>> owned_;  // requests unpacked for checks
};

// The reader must ask for the next page by itself whenever the last reply carried a nonzero
// continueInx. Pages of 500, 500 and 200 rows give 1200 entries; the 0 in the third ends the
// collection phase, and the data-object query then finds nothing.
TEST_F(CollReaderPeer, SubCollectionsArriveInThreePages) {
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(pageReply(collPage(0, 500, 7)));
    peer_.expectRequest().reply(pageReply(collPage(500, 500, 8)));
    peer_.expectRequest().reply(pageReply(collPage(1000, 200, 0)));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/z/c", 0, &handle_), 0);
    CollEnt ent{};
    int count = 0;
    int status;
    while ((status = rclReadCollection(conn_, &handle_, &ent)) == 0) {
        EXPECT_EQ(ent.objType, COLL_OBJ_T);
        EXPECT_EQ(std::string(ent.collName), "/z/c/sub" + std::to_string(count));
        ++count;
    }
    EXPECT_EQ(count, 1200);
    EXPECT_EQ(status, CAT_NO_ROWS_FOUND);
    EXPECT_EQ(handle_.state, COLL_CLOSED);
    // Reading a closed handle repeats the final status without asking the server. The count of
    // five requests below proves it: one stat, three collection pages and one data-object query.
    EXPECT_EQ(rclReadCollection(conn_, &handle_, &ent), CAT_NO_ROWS_FOUND);

    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].header.intInfo, 633);
    GenQueryInp* first = request(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->maxRows, 500);
    EXPECT_EQ(first->continueInx, 0);
    ASSERT_EQ(first->sqlCondInp.isLen, 1);
    EXPECT_EQ(first->sqlCondInp.inx[0], col::PARENT_COLL_NAME);
    EXPECT_STREQ(first->sqlCondInp.svalue[0], "='/z/c'");
    ASSERT_EQ(first->selectInp.iiLen, 7);
    EXPECT_EQ(first->selectInp.inx[4], col::COLL_TYPE);
    // Each follow-up query carries the index from the reply before it: 7 came with the first page
    // and 8 with the second.
    EXPECT_EQ(request(2)->continueInx, 7);
    EXPECT_EQ(request(3)->continueInx, 8);
    GenQueryInp* data = request(4);
    EXPECT_EQ(data->options, RETURN_TOTAL_ROW_COUNT);
    // The comparison covers spacing as well: the data-object condition has blanks around the
    // equals sign, while the collection condition above has none.
    EXPECT_STREQ(data->sqlCondInp.svalue[0], " = '/z/c'");
    EXPECT_EQ(data->selectInp.iiLen, 7);
}

// The rows of replicaPage follow this order, with the resource in cell 7, the replica number in
// cell 9 and the replica status in cell 10.
const std::vector<int> kLongDataColumns = {COL_COLL_NAME,    COL_DATA_NAME,     COL_D_DATA_ID,         col::DATA_MODE,
                                           COL_DATA_SIZE,    COL_D_MODIFY_TIME, col::DATA_CREATE_TIME, COL_D_RESC_NAME,
                                           COL_D_OWNER_NAME, COL_DATA_REPL_NUM, COL_D_REPL_STATUS};

// Object f has three replicas in neighbouring rows that share data id 10, and only the one on r1
// has status 1. Object g has a single replica, with status 0.
Page replicaPage() {
    Page page{kLongDataColumns, {}, 0};
    page.rows.push_back({"/z/c", "f", "10", "420", "5", "2", "1", "r0", "u", "0", "0"});
    page.rows.push_back({"/z/c", "f", "10", "420", "5", "2", "1", "r1", "u", "1", "1"});
    page.rows.push_back({"/z/c", "f", "10", "420", "5", "2", "1", "r2", "u", "2", "0"});
    page.rows.push_back({"/z/c", "g", "11", "420", "7", "2", "1", "r0", "u", "0", "0"});
    return page;
}

// By default an object is listed once, through its replica with status 1, so f appears as r1
// although r0 comes first. An object without such a replica is still listed, as g shows. With
// NO_TRIM_REPL_FG all four rows come through in server order. Each case has its own peer,
// connection and handle, so the fixture's members are not used.
TEST_F(CollReaderPeer, ReplicasAreGroupedUnlessAskedToKeepThem) {
    struct Case {
        int flags;
        std::vector<std::string> expected;  // data name:resource
    };
    for (const Case& c : {Case{LONG_METADATA_FG, {"f:r1", "g:r0"}},
                          Case{LONG_METADATA_FG | NO_TRIM_REPL_FG, {"f:r0", "f:r1", "f:r2", "g:r0"}}}) {
        FakePeer peer;
        peer.expectRequest().reply(objStatReply(COLL_OBJ_T));
        peer.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
        peer.expectRequest().reply(pageReply(replicaPage()));
        peer.start();
        RErrMsg err{};
        ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
        ASSERT_NE(conn, nullptr);
        CollHandle handle{};
        ASSERT_EQ(rclOpenCollection(conn, "/z/c", c.flags, &handle), 0);
        std::vector<std::string> got;
        CollEnt ent{};
        while (rclReadCollection(conn, &handle, &ent) == 0) {
            EXPECT_EQ(ent.objType, DATA_OBJ_T);
            got.push_back(std::string(ent.dataName) + ":" + ent.resource);
            // The r1 row survives in both cases, so these checks run with and without grouping.
            // They show that the text cells of the page arrive as numbers.
            if (std::string(ent.resource) == "r1") {
                EXPECT_EQ(ent.replNum, 1);
                EXPECT_EQ(ent.replStatus, 1);
                EXPECT_EQ(ent.dataSize, 5);
                EXPECT_EQ(ent.dataMode, 420);
            }
        }
        EXPECT_EQ(got, c.expected) << "flags " << c.flags;
        releaseCollHandle(&handle);
        closeConnection(conn);
        peer.join();
    }
}

TEST_F(CollReaderPeer, MissingDataSizeColumnGivesMinusOneAndDataFirstOrder) {
    Page data{{COL_COLL_NAME, COL_DATA_NAME, COL_D_DATA_ID}, {{"/z/c", "f", "10"}}, 0};
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(pageReply(data));
    peer_.expectRequest().reply(pageReply(collPage(0, 1, 0)));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/z/c", DATA_QUERY_FIRST_FG, &handle_), 0);
    CollEnt ent{};
    ASSERT_EQ(rclReadCollection(conn_, &handle_, &ent), 0);
    EXPECT_EQ(ent.objType, DATA_OBJ_T);
    EXPECT_EQ(ent.dataSize, -1);
    EXPECT_STREQ(ent.chksum, "");
    ASSERT_EQ(rclReadCollection(conn_, &handle_, &ent), 0);
    EXPECT_EQ(ent.objType, COLL_OBJ_T);
    EXPECT_EQ(rclReadCollection(conn_, &handle_, &ent), CAT_NO_ROWS_FOUND);
}

// For a mount point, info1 becomes the physical path and info2 the resource, while the collection
// path comes from the row's own name. Turning the result back into a type name must give the text
// the row started with.
TEST_F(CollReaderPeer, MountPointEntry) {
    Page page = collPage(0, 1, 0);
    page.rows[0][4] = "mountPoint";
    page.rows[0][5] = "/phys/dir";
    page.rows[0][6] = "resc1";
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(pageReply(page));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/z/c", 0, &handle_), 0);
    CollEnt ent{};
    ASSERT_EQ(rclReadCollection(conn_, &handle_, &ent), 0);
    EXPECT_EQ(ent.specColl.collClass, MOUNTED_COLL);
    EXPECT_STREQ(ent.specColl.phyPath, "/phys/dir");
    EXPECT_STREQ(ent.specColl.resource, "resc1");
    EXPECT_STREQ(ent.specColl.collection, "/z/c/sub0");
    char type[NAME_LEN];
    ASSERT_EQ(getSpecCollTypeStr(&ent.specColl, type), 0);
    EXPECT_STREQ(type, "mountPoint");
}

// For a structured file, info2 holds three parts separated by ";;;": cache directory, resource and
// dirty flag. The second row lacks the flag, so its description cannot be parsed. It is listed as
// a plain collection, and the reading goes on.
TEST_F(CollReaderPeer, StructuredFileEntriesAndABadInfo2) {
    Page page = collPage(0, 2, 0);
    page.rows[0][4] = "tarStructFile";
    page.rows[0][5] = "/z/c/t.tar";
    page.rows[0][6] = "/cache;;;resc2;;;1";
    page.rows[1][4] = "tarStructFile";
    page.rows[1][5] = "/z/c/u.tar";
    page.rows[1][6] = "/cache;;;resc2";
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(pageReply(page));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/z/c", 0, &handle_), 0);
    CollEnt ent{};
    ASSERT_EQ(rclReadCollection(conn_, &handle_, &ent), 0);
    EXPECT_EQ(ent.specColl.collClass, STRUCT_FILE_COLL);
    EXPECT_EQ(ent.specColl.type, TAR_STRUCT_FILE_T);
    EXPECT_STREQ(ent.specColl.cacheDir, "/cache");
    EXPECT_STREQ(ent.specColl.resource, "resc2");
    EXPECT_EQ(ent.specColl.cacheDirty, 1);
    ASSERT_EQ(rclReadCollection(conn_, &handle_, &ent), 0) << "the bad entry is still listed";
    EXPECT_STREQ(ent.collName, "/z/c/sub1");
    EXPECT_EQ(ent.specColl.collClass, NO_SPEC_COLL);
    EXPECT_EQ(rclReadCollection(conn_, &handle_, &ent), CAT_NO_ROWS_FOUND);
}

// When the stat reply carries a special collection, both phases use a different request from the
// general query. The file page has no resource, owner or replica status, so the resource comes
// from the collection's description, the owner from the stat reply, and the status is 1.
TEST_F(CollReaderPeer, SpecialCollectionIsListedThroughItsOwnQuery) {
    SpecColl mounted{};
    mounted.collClass = MOUNTED_COLL;
    snprintf(mounted.collection, sizeof mounted.collection, "/z/m");
    snprintf(mounted.resource, sizeof mounted.resource, "mresc");
    Page subs{{COL_COLL_NAME}, {{"/z/m/d1"}}, 0};
    Page files{{COL_COLL_NAME, COL_DATA_NAME, COL_DATA_SIZE}, {{"/z/m", "x.txt", "3"}}, 0};
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T, &mounted));
    peer_.expectRequest().reply(pageReply(subs));
    peer_.expectRequest().reply(pageReply(files));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/z/m", 0, &handle_), 0);
    CollEnt ent{};
    ASSERT_EQ(rclReadCollection(conn_, &handle_, &ent), 0);
    EXPECT_EQ(ent.objType, COLL_OBJ_T);
    EXPECT_EQ(ent.specColl.collClass, MOUNTED_COLL) << "inherits the parent's description";
    ASSERT_EQ(rclReadCollection(conn_, &handle_, &ent), 0);
    EXPECT_EQ(ent.objType, DATA_OBJ_T);
    EXPECT_STREQ(ent.resource, "mresc");
    EXPECT_STREQ(ent.ownerName, "owner1");
    EXPECT_EQ(ent.replStatus, 1);
    EXPECT_EQ(rclReadCollection(conn_, &handle_, &ent), CAT_NO_ROWS_FOUND);

    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Request 1 lists the sub-collections and request 2 the data objects. Both name the opened
    // collection and differ in selObjType.
    for (int i : {1, 2}) {
        EXPECT_EQ(requests[i].header.intInfo, 645);
        RecordPtr<DataObjInp> inp(static_cast<DataObjInp*>(requests[i].unpack("DataObjInp_PI", PROT_NATIVE)));
        ASSERT_NE(inp, nullptr);
        EXPECT_STREQ(getKeyValue(&inp->condInput, "selObjType"), i == 1 ? "collection" : "dataObj");
        EXPECT_STREQ(inp->objPath, "/z/m");
    }
}

// The second page has no rows yet offers index 4. The reader must not follow it, or a server that
// keeps answering this way would hold it in an endless loop.
TEST_F(CollReaderPeer, EmptyPageOfferingMoreEndsThePhase) {
    Page first = collPage(0, 2, 3);
    Page empty = collPage(0, 0, 4);
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(pageReply(first));
    peer_.expectRequest().reply(pageReply(empty));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/z/c", 0, &handle_), 0);
    int status = 0;
    EXPECT_EQ(readAll(&status).size(), 2u);
    EXPECT_EQ(status, CAT_NO_ROWS_FOUND);
    // Closing and joining first makes sure that the disconnect is among the recorded requests.
    // conn_ is cleared so that TearDown does not close the same connection again. The five
    // requests are the stat, two collection pages, the data-object query and the disconnect.
    closeConnection(conn_);
    conn_ = nullptr;
    peer_.join();
    auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 5u);
    RecordPtr<GenQueryInp> data(static_cast<GenQueryInp*>(requests[3].unpack("GenQueryInp_PI", PROT_NATIVE)));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->options, RETURN_TOTAL_ROW_COUNT) << "the data-object query follows the empty page";
    EXPECT_STREQ(requests[4].header.type, "KOLT_DISCONNECT");
}

// The first open uses three replies: the stat and two queries without rows. The second open gets a
// stat that names a data object and fails there, without any listing query. The calls with null
// arguments have no reply queued, as they must fail before sending anything.
TEST_F(CollReaderPeer, EmptyCollectionAndDataObjectPath) {
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    peer_.expectRequest().reply(objStatReply(DATA_OBJ_T));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/z/empty", 0, &handle_), 0);
    CollEnt ent{};
    EXPECT_EQ(rclReadCollection(conn_, &handle_, &ent), CAT_NO_ROWS_FOUND);
    EXPECT_EQ(handle_.state, COLL_CLOSED);
    releaseCollHandle(&handle_);
    EXPECT_EQ(rclOpenCollection(conn_, "/z/file", 0, &handle_), CAT_UNKNOWN_COLLECTION);
    EXPECT_EQ(rclOpenCollection(nullptr, "/z/x", 0, &handle_), USER__NULL_INPUT_ERR);
    EXPECT_EQ(rclReadCollection(conn_, nullptr, &ent), USER__NULL_INPUT_ERR);
}

// A failed listing query is no empty listing: the other phase is still read
// and the failure ends the reading.
TEST_F(CollReaderPeer, FailedListingQueryEndsWithItsStatus) {
    const int failure = CAT_SQL_ERR;
    Page data{{COL_COLL_NAME, COL_DATA_NAME}, {{"/z/c", "f.txt"}}, 0};
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(FakeReply::status(failure));
    peer_.expectRequest().reply(pageReply(data));
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(pageReply(collPage(0, 1, 0)));
    peer_.expectRequest().reply(FakeReply::status(failure));
    connect();
    // Round 0 fails the collection query and still reads the one data object. Round 1 reads the
    // one sub-collection and then fails the data-object query. Either way one entry arrives before
    // the failure status.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rclOpenCollection(conn_, "/z/c", 0, &handle_), 0);
        int status = 0;
        EXPECT_EQ(readAll(&status).size(), 1u) << round;
        EXPECT_EQ(status, failure) << round;
        EXPECT_EQ(handle_.state, COLL_CLOSED);
        releaseCollHandle(&handle_);
    }
}

// A recursive listing matches the collection's own name by prefix instead of comparing its parent.
// The root is the edge case: its pattern has to be '/%', since appending "/%" to "/" would give
// '//%'. The very long form selects 14 data columns, against 7 when no flag is given.
TEST_F(CollReaderPeer, RecursiveQueriesUseTheSubtreeCondition) {
    peer_.expectRequest().reply(objStatReply(COLL_OBJ_T));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    peer_.expectRequest().reply(FakeReply::status(CAT_NO_ROWS_FOUND));
    connect();
    ASSERT_EQ(rclOpenCollection(conn_, "/", RECUR_QUERY_FG | VERY_LONG_METADATA_FG, &handle_), 0);
    CollEnt ent{};
    EXPECT_EQ(rclReadCollection(conn_, &handle_, &ent), CAT_NO_ROWS_FOUND);
    GenQueryInp* coll = request(1);
    ASSERT_NE(coll, nullptr);
    EXPECT_EQ(coll->sqlCondInp.inx[0], COL_COLL_NAME);
    EXPECT_STREQ(coll->sqlCondInp.svalue[0], " like '/%' ");
    GenQueryInp* data = request(2);
    EXPECT_EQ(data->selectInp.iiLen, 14);
}

// Covers the parsing of type, path and info2 without a server, and the way back from a parsed
// description to its type name.
TEST(SpecCollType, ResolveAndName) {
    SpecColl s{};
    ASSERT_EQ(resolveSpecCollType("tarStructFile", "/z/t", "/z/t.tar", "/cache/dir;;;resc9;;;1", &s), 0);
    EXPECT_EQ(s.collClass, STRUCT_FILE_COLL);
    EXPECT_EQ(s.type, TAR_STRUCT_FILE_T);
    EXPECT_STREQ(s.objPath, "/z/t.tar");
    EXPECT_STREQ(s.cacheDir, "/cache/dir");
    EXPECT_STREQ(s.resource, "resc9");
    EXPECT_EQ(s.cacheDirty, 1);
    char type[NAME_LEN];
    ASSERT_EQ(getSpecCollTypeStr(&s, type), 0);
    EXPECT_STREQ(type, "tarStructFile");

    // Two of the three info2 parts are a format error, but an entirely empty info2 is accepted and
    // leaves the cache directory empty.
    SpecColl bad{};
    EXPECT_EQ(resolveSpecCollType("haawStructFile", "/z/t", "/z/t.h", "/cache;;;resc", &bad),
              SYS_COLLINFO_2_FORMAT_ERR);
    SpecColl empty{};
    EXPECT_EQ(resolveSpecCollType("haawStructFile", "/z/t", "/z/t.h", "", &empty), 0);
    EXPECT_STREQ(empty.cacheDir, "");
    SpecColl link{};
    ASSERT_EQ(resolveSpecCollType("linkPoint", "/z/l", "/z/target", "", &link), 0);
    EXPECT_EQ(link.collClass, LINKED_COLL);
    EXPECT_STREQ(link.phyPath, "/z/target");

    // The class is set beforehand to show that a failed call resets it to NO_SPEC_COLL and does
    // not leave the old value behind.
    SpecColl unknown{};
    unknown.collClass = MOUNTED_COLL;
    EXPECT_EQ(resolveSpecCollType("weird", "/z/w", "", "", &unknown), SYS_UNMATCHED_SPEC_COLL_TYPE);
    EXPECT_EQ(unknown.collClass, NO_SPEC_COLL);
    EXPECT_EQ(resolveSpecCollType(nullptr, "/z/w", "", "", &unknown), SYS_UNMATCHED_SPEC_COLL_TYPE);
    EXPECT_EQ(resolveSpecCollType("mountPoint", "/z/w", "", "", nullptr), USER__NULL_INPUT_ERR);
    EXPECT_EQ(getSpecCollTypeStr(&unknown, type), SYS_UNMATCHED_SPEC_COLL_TYPE);
    // A valid class is not enough to get a name: a structured file whose type number is not a
    // known one is refused as well.
    SpecColl oddType{};
    oddType.collClass = STRUCT_FILE_COLL;
    oddType.type = 7;
    EXPECT_EQ(getSpecCollTypeStr(&oddType, type), SYS_UNMATCHED_SPEC_COLL_TYPE);
}

}  // namespace

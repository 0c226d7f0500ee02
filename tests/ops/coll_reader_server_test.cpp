#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/login.h"
#include "ops/coll_reader.h"
#include "ops/paths.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"

namespace {

// The state is static because the test framework builds a new fixture object for each test, while
// more than a thousand collections should be created only once.
class CollReaderServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release takes the grid out of its smart pointer; from here on TearDownTestSuite has to
        // delete it.
        grid_ = TestGrid::start({.users = {{"alice", "alice-pw"}}}).release();
        conn_ = login();
        ASSERT_NE(conn_, nullptr);
        char tmpl[] = "/tmp/nimbo-coll-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = new std::string(tmpl);
        // /home/alice/many: 1200 sub-collections (one with a child) and 3 data objects.
        many_ = new std::string(grid_->home("alice") + "/many");
        ASSERT_EQ(mkColl(conn_, many_->c_str()), 0);
        // The names run from c0 to c1199. With 500 rows to a page this takes three pages, so the
        // listing has to continue twice.
        for (int i = 0; i < 1200; ++i) ASSERT_EQ(mkColl(conn_, (*many_ + "/c" + std::to_string(i)).c_str()), 0);
        // Two levels below the large collection: a one-level listing must leave it out and a
        // recursive one must find it.
        ASSERT_EQ(mkColl(conn_, (*many_ + "/c7/inner").c_str()), 0);
        std::string local = *dir_ + "/f";
        // The temporary stream closes at the end of this statement, so the 5 bytes are on disk
        // before the first put reads the file.
        std::ofstream(local) << "12345";
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) ASSERT_EQ(put(local, *many_ + "/" + name), 0);
        ASSERT_EQ(put(local, *many_ + "/c7/inner/deep.txt"), 0);
    }
    static void TearDownTestSuite() {
        // The connection is closed while its server still exists, and the directory's name is
        // needed for the removal before the string is deleted.
        closeConnection(conn_);
        delete grid_;
        std::system(("rm -rf " + *dir_).c_str());
        delete dir_;
        delete many_;
    }
    // Returns null if either step fails. A connection that opened but could not log in is closed
    // here, so the caller never has to clean up after a failure.
    static ClientConn* login() {
        RErrMsg err{};
        ClientConn* conn = openConnection(grid_->host.c_str(), grid_->port, "alice", grid_->zone.c_str(), 0, &err);
        if (conn != nullptr && loginWithPassword(conn, "alice-pw") < 0) {
            closeConnection(conn);
            return nullptr;
        }
        return conn;
    }
    static int put(const std::string& local, const std::string& object) {
        DataObjInp inp{};
        snprintf(inp.objPath, sizeof inp.objPath, "%s", object.c_str());
        int status = rcDataObjPut(conn_, &inp, local.c_str());
        // The condition pairs are handed by a shallow copy to an otherwise empty query record so
        // that clearQueryInput can clear them. Both records then share the same pairs, so inp must
        // not be cleared as well.
        GenQueryInp holder{};
        holder.condInput = inp.condInput;
        clearQueryInput(&holder);
        return status;
    }
    // "c:<name>" and "d:<name>" entries in arrival order.
    static std::vector<std::string> list(const std::string& coll, int flags, int* finalStatus) {
        CollHandle handle{};
        std::vector<std::string> entries;
        *finalStatus = rclOpenCollection(conn_, coll.c_str(), flags, &handle);
        // A failed open also gives an empty list; the caller tells it from an empty collection by
        // finalStatus.
        if (*finalStatus < 0) return entries;
        CollEnt ent{};
        while ((*finalStatus = rclReadCollection(conn_, &handle, &ent)) == 0) {
            // For a sub-collection, collName is its own full path. For a data object it is the
            // parent's path, so the name is appended: "/x" and "a.txt" become "d:/x/a.txt".
            entries.push_back(ent.objType == COLL_OBJ_T ? "c:" + std::string(ent.collName)
                                                        : "d:" + std::string(ent.collName) + "/" + ent.dataName);
        }
        releaseCollHandle(&handle);
        return entries;
    }

    static TestGrid* grid_;
    static ClientConn* conn_;
    static std::string* dir_;
    static std::string* many_;
};
TestGrid* CollReaderServer::grid_ = nullptr;
ClientConn* CollReaderServer::conn_ = nullptr;
std::string* CollReaderServer::dir_ = nullptr;
std::string* CollReaderServer::many_ = nullptr;

TEST_F(CollReaderServer, OneLevelPagesThroughEverySubCollectionThenTheDataObjects) {
    int status = 0;
    std::vector<std::string> entries = list(*many_, 0, &status);
    EXPECT_EQ(status, CAT_NO_ROWS_FOUND);
    // 1200 sub-collections and 3 data objects. The size alone would not notice one entry lost and
    // another repeated at a page boundary; the set of the same size below does.
    ASSERT_EQ(entries.size(), 1203u);
    std::set<std::string> unique(entries.begin(), entries.end());
    EXPECT_EQ(unique.size(), 1203u);
    for (size_t i = 0; i < 1200; ++i) EXPECT_EQ(entries[i].substr(0, 2), "c:");
    EXPECT_EQ(entries[1200].substr(0, 2), "d:") << "data objects after the sub-collections";
    EXPECT_TRUE(unique.count("c:" + *many_ + "/c1199"));
    EXPECT_FALSE(unique.count("c:" + *many_ + "/c7/inner")) << "one level only";

    // The flag swaps the two phases, so a data object comes first while the total stays the same.
    entries = list(*many_, DATA_QUERY_FIRST_FG, &status);
    ASSERT_EQ(entries.size(), 1203u);
    EXPECT_EQ(entries[0].substr(0, 2), "d:");
}

TEST_F(CollReaderServer, RecursiveListingReachesEveryDepth) {
    int status = 0;
    // Only membership is checked here; exact recursive results are compared on the small
    // collections of the next test.
    std::vector<std::string> entries = list(*many_, RECUR_QUERY_FG, &status);
    std::set<std::string> unique(entries.begin(), entries.end());
    EXPECT_TRUE(unique.count("c:" + *many_ + "/c7/inner"));
    EXPECT_TRUE(unique.count("d:" + *many_ + "/c7/inner/deep.txt"));
    EXPECT_TRUE(unique.count("d:" + *many_ + "/a.txt"));
}

// Quotes and wildcard characters in collection names are plain characters:
// a listing of P holds P's entries only, never those of a look-alike.
TEST_F(CollReaderServer, NamesWithQuotesAndWildcardsListOnlyThemselves) {
    const std::string base = grid_->home("alice") + "/odd";
    ASSERT_EQ(mkColl(conn_, base.c_str()), 0);
    for (const char* name : {"o'neil", "o'neil/x'y", "50%", "50X", "50%/in", "50X/in", "a_b", "aXb", "aXb/in", "P",
                             "P/c", "P2", "P2/c", "b\\s", "bXs"}) {
        ASSERT_EQ(mkColl(conn_, (base + "/" + name).c_str()), 0) << name;
    }
    ASSERT_EQ(put(*dir_ + "/f", base + "/o'neil/x'y/it's"), 0);
    const struct {
        const char* coll;
        int flags;
        std::vector<std::string> entries;
    } cases[] = {
        {"o'neil", 0, {"c:o'neil/x'y"}},
        {"o'neil/x'y", 0, {"d:o'neil/x'y/it's"}},
        {"o'neil", RECUR_QUERY_FG, {"c:o'neil", "c:o'neil/x'y", "d:o'neil/x'y/it's"}},
        {"50%", RECUR_QUERY_FG, {"c:50%", "c:50%/in"}},
        {"a_b", RECUR_QUERY_FG, {"c:a_b"}},
        {"P", RECUR_QUERY_FG, {"c:P", "c:P/c"}},
        {"b\\s", RECUR_QUERY_FG, {"c:b\\s"}},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::vector<std::string> entries = list(base + "/" + c.coll, c.flags, &status);
        EXPECT_EQ(status, CAT_NO_ROWS_FOUND) << c.coll;
        std::vector<std::string> relative;
        for (const std::string& e : entries) relative.push_back(e.substr(0, 2) + e.substr(2 + base.size() + 1));
        std::sort(relative.begin(), relative.end());
        EXPECT_EQ(relative, c.entries) << c.coll;
    }
}

TEST_F(CollReaderServer, DataObjectEntriesCarrySizesAndLongFields) {
    CollHandle handle{};
    ASSERT_EQ(rclOpenCollection(conn_, (*many_ + "/c7/inner").c_str(), VERY_LONG_METADATA_FG, &handle), 0);
    CollEnt ent{};
    ASSERT_EQ(rclReadCollection(conn_, &handle, &ent), 0);
    EXPECT_EQ(ent.objType, DATA_OBJ_T);
    EXPECT_STREQ(ent.dataName, "deep.txt");
    // The uploaded file holds "12345". The resource and the id depend on the grid, so below they
    // are only required not to be empty.
    EXPECT_EQ(ent.dataSize, 5);
    EXPECT_STREQ(ent.ownerName, "alice");
    EXPECT_STRNE(ent.resource, "");
    EXPECT_STRNE(ent.dataId, "");
    EXPECT_GT(ent.replStatus, 0);
    EXPECT_EQ(rclReadCollection(conn_, &handle, &ent), CAT_NO_ROWS_FOUND);
    releaseCollHandle(&handle);
}

// Collection c0 has no children and ends as a normal empty listing, while the path of a data
// object is refused with a code of its own.
TEST_F(CollReaderServer, EmptyCollectionAndDataObjectPath) {
    int status = 0;
    EXPECT_TRUE(list(*many_ + "/c0", 0, &status).empty());
    EXPECT_EQ(status, CAT_NO_ROWS_FOUND);
    list(*many_ + "/a.txt", 0, &status);
    EXPECT_EQ(status, CAT_UNKNOWN_COLLECTION);
}

TEST_F(CollReaderServer, MountedAndLinkedCollections) {
    std::string mountDir = *dir_ + "/mounted";
    ASSERT_EQ(mkdir(mountDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((mountDir + "/subdir").c_str(), 0755), 0);
    std::ofstream(mountDir + "/m.txt") << "mounted";
    std::string mountColl = grid_->home("alice") + "/mnt";
    std::string output;
    // The directory is filled before it is mounted, so the file and the sub-directory are there
    // from the first listing on.
    ASSERT_EQ(grid_->admin({"mkmount", mountColl, mountDir}, "", &output), 0) << output;
    std::string linkColl = grid_->home("alice") + "/lnk";
    ASSERT_EQ(grid_->admin({"mklink", linkColl, *many_ + "/c7"}, "", &output), 0) << output;

    CollHandle handle{};
    ASSERT_EQ(rclOpenCollection(conn_, mountColl.c_str(), 0, &handle), 0);
    std::set<std::string> seen;
    CollEnt ent{};
    while (rclReadCollection(conn_, &handle, &ent) == 0) {
        // Both files and directories below a mount point carry the description of the mount.
        EXPECT_EQ(ent.specColl.collClass, MOUNTED_COLL);
        if (ent.objType == DATA_OBJ_T) {
            seen.insert(std::string("d:") + ent.dataName);
            // The length of the text "mounted" written above.
            EXPECT_EQ(ent.dataSize, 7);
            EXPECT_EQ(ent.replStatus, 1);
        } else {
            seen.insert(std::string("c:") + ent.collName);
        }
    }
    releaseCollHandle(&handle);
    EXPECT_TRUE(seen.count("d:m.txt"));
    // The sub-directory appears under its path in the grid, not under its path on the local disk.
    EXPECT_TRUE(seen.count("c:" + mountColl + "/subdir"));

    int status = 0;
    std::vector<std::string> linked = list(linkColl, 0, &status);
    ASSERT_FALSE(linked.empty());
    // The link leads to c7, whose only child is "inner". The check accepts the child under the
    // link's path or the target's, as it looks for the name alone.
    EXPECT_NE(linked[0].find("inner"), std::string::npos);
}

}  // namespace

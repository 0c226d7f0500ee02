#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/error_codes.h"
#include "ops/coll_reader.h"
#include "ops/put_util.h"
#include "ops/repl_util.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;

// Resources of every replica below a collection, by object path.
std::map<std::string, std::multiset<std::string>> replicaResources(ClientConn* conn, const std::string& coll) {
    std::map<std::string, std::multiset<std::string>> out;
    CollHandle handle{};
    EXPECT_EQ(rclOpenCollection(conn, coll.c_str(), RECUR_QUERY_FG | LONG_METADATA_FG | NO_TRIM_REPL_FG, &handle), 0);
    CollEnt entry;
    while (rclReadCollection(conn, &handle, &entry) >= 0)
        if (entry.objType == DATA_OBJ_T) out[std::string(entry.collName) + "/" + entry.dataName].insert(entry.resource);
    releaseCollHandle(&handle);
    return out;
}

TEST(ReplUtil, CollectionIntoSecondResourceThenAgain) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    TempDir vault;
    std::string output;
    ASSERT_EQ(grid->admin({"mkresc", "resc2", "--vault", vault.path()}, "", &output), 0) << output;
    Session s(*grid, "alice", "alice-pw");
    TempDir local;
    writeFile(local / "data/a", content("a", 10));
    writeFile(local / "data/sub/b", content("b", 20000));
    koltArgs put{};
    put.recurseFlag = 1;
    Paths upload;
    upload.src(local / "data", LOCAL_DIR_T, EXIST_ST).to(s.home, UNKNOWN_OBJ_T, UNKNOWN_ST, ".");
    ASSERT_EQ(putUtil(s.conn, &s.env, &put, upload.ptr()), 0);

    // The window's replicate: recurseFlag and the chosen resource.
    koltArgs args{};
    args.recurseFlag = 1;
    args.destRescFlag = 1;
    args.destRescText = "resc2";
    snprintf(s.env.nimboDefResource, NAME_LEN, "%s", "resc2");
    const std::string coll = s.home + "/data";
    // The second round starts with both replicas in place and must still return 0 without adding
    // one: a third replica would make the multiset unequal to the expected pair.
    for (int round = 0; round < 2; round++) {
        Paths paths;
        paths.src(coll);
        EXPECT_EQ(replUtil(s.conn, &s.env, &args, paths.ptr()), 0) << "round " << round;
        auto replicas = replicaResources(s.conn, coll);
        ASSERT_EQ(replicas.size(), 2u);
        for (const auto& [path, resources] : replicas)
            EXPECT_EQ(resources, (std::multiset<std::string>{GRID_RESOURCE, "resc2"})) << path;
    }
    expectSameTree(s.conn, local / "data", coll);

    // Everything but recurseFlag is copied, so the option error comes from the missing recursion
    // and not from the choice of resource.
    koltArgs noRecurse = args;
    noRecurse.recurseFlag = 0;
    Paths paths;
    paths.src(coll);
    EXPECT_EQ(replUtil(s.conn, &s.env, &noRecurse, paths.ptr()), USER_INPUT_OPTION_ERR);

    Paths missing;
    missing.src(s.home + "/no-such-thing");
    EXPECT_EQ(replUtil(s.conn, &s.env, &args, missing.ptr()), USER_INPUT_PATH_ERR);
}

}  // namespace

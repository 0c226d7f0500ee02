/*
 * Checks that emptying the trash addresses the right collection and leaves nothing in it. The
 * first part uses a scripted peer to look at the removal request itself, whose path depends on the
 * type of the zone. The second part uploads a small tree to a real server, removes it into the
 * trash and then empties that.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/error_codes.h"
#include "core/keywords.h"
#include "ops/put_util.h"
#include "ops/rm_util.h"
#include "ops/trash.h"
#include "tree_compare.h"

namespace {

using namespace treecmp;
using KeyWords = std::map<std::string, std::string>;

// ---- against the scripted peer ------------------------------------------------

// Empties alice's trash through a peer that reports the given zone type.
void emptyTrashWithZoneType(const std::string& zoneType, const std::string& expectedPath) {
    // With no source paths given, rmtrashUtil has to build the trash path itself. It asks for the
    // zone first, and any difference in expectedPath comes from the type in column 103.
    FakePeer peer;
    QueryPage zone({{102, {"demoZone"}}, {103, {zoneType}}});
    peer.expectRequest().reply(zone.reply());          // getZoneInfo
    peer.expectRequest().reply(FakeReply::status(0));  // the removal
    peer.start();
    ClientConn* conn = connectToPeer(peer);
    ASSERT_NE(conn, nullptr);
    koltArgs args{};
    koltPathInp noSources{};
    EXPECT_EQ(rmtrashUtil(conn, nullptr, &args, &noSources), 0);
    clearKoltPathInp(&noSources);
    closeConnection(conn);
    peer.join();

    std::vector<FakeReceived> requests = peer.requests();
    // Closing the connection may add a message of its own, so more than two requests are allowed.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.intInfo, 702);
    EXPECT_EQ(requests[1].header.intInfo, 679);
    auto* collInp = static_cast<CollInpNew*>(requests[1].unpack("CollInpNew_PI", PROT_NATIVE));
    ASSERT_NE(collInp, nullptr);
    EXPECT_EQ(collInp->collName, expectedPath);
    // Comparing whole maps also catches a keyword too many, while the order in the request does
    // not matter.
    EXPECT_EQ(keyWordsOf(collInp->condInput),
              (KeyWords{{FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}, {NIMBO_RMTRASH_KW, ""}}));
    freeRecord(collInp);
}

TEST(RmtrashUtilPeer, LocalZoneUserEmptiesOwnTrash) { emptyTrashWithZoneType("local", "/demoZone/trash/home/alice"); }

TEST(RmtrashUtilPeer, RemoteZoneUserTrashCarriesTheHomeZone) {
    emptyTrashWithZoneType("remote", "/demoZone/trash/home/alice#demoZone");
}

// ---- against a real server ----------------------------------------------------

TEST(RmtrashUtil, EmptyingTheTrashRemovesEverythingInIt) {
    auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
    Session s(*grid, "alice", "alice-pw");
    TempDir local;
    writeFile(local / "bin/a", content("a", 100));
    writeFile(local / "bin/sub/b", content("b", 200));
    writeFile(local / "loose.txt", content("c", 300));
    koltArgs put{};
    put.recurseFlag = 1;
    for (const char* name : {"bin", "loose.txt"}) {
        Paths paths;
        paths.src(local / name, std::string(name) == "bin" ? LOCAL_DIR_T : LOCAL_FILE_T, EXIST_ST)
            .to(s.home, UNKNOWN_OBJ_T, UNKNOWN_ST, ".");
        ASSERT_EQ(putUtil(s.conn, &s.env, &put, paths.ptr()), 0);
    }
    koltArgs rm{};
    // bin is a collection, so its removal needs the recursive flag. Without a force flag, the
    // entries move to the trash.
    rm.recurseFlag = 1;
    Paths doomed;
    doomed.src(s.home + "/bin").src(s.home + "/loose.txt");
    ASSERT_EQ(rmUtil(s.conn, &s.env, &rm, doomed.ptr()), 0);
    const std::string trash = grid->trash("alice");
    ASSERT_EQ(serverTree(s.conn, trash).size(), 5u) << "bin, bin/a, bin/sub, bin/sub/b and loose.txt";

    koltArgs args{};
    koltPathInp noSources{};
    EXPECT_EQ(rmtrashUtil(s.conn, &s.env, &args, &noSources), 0);
    clearKoltPathInp(&noSources);
    koltPath trashPath{};
    snprintf(trashPath.outPath, MAX_NAME_LEN, "%s", trash.c_str());
    // The server may keep the empty trash collection or drop it; both are fine, and the listing is
    // read only if it still exists.
    if (getPathObjType(s.conn, &trashPath) == EXIST_ST) {
        EXPECT_TRUE(serverTree(s.conn, trash).empty());
    }
    clearKoltPath(&trashPath);
}

}  // namespace

/*
 * Checks how the utilities prepare their work on the local side: making folders, joining paths,
 * folding many item results into one status, walking and sizing local trees, and turning koltArgs
 * and koltEnv into the keyword lists of a request. No test here opens a connection. The tests that
 * build keywords read each condInput back as a map through keyWords, compare the whole map with
 * the expected one and then release the list with clearKeyVal. The tests share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/env.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "ops/cp_util.h"
#include "ops/get_util.h"
#include "ops/prog_stat.h"
#include "ops/put_util.h"
#include "ops/query.h"
#include "ops/repl_util.h"
#include "ops/rm_util.h"
#include "ops/trash.h"
#include "ops/util_common.h"
#include "ops/util_local_dir.h"
#include "tree_compare.h"

namespace {

using treecmp::TempDir;
using treecmp::writeFile;
using KeyWords = std::map<std::string, std::string>;

// Comparing maps ignores the order in which a builder added its keywords, yet a missing or an
// unexpected keyword still fails the test. A keyword with a null value reads back as an empty
// text.
KeyWords keyWords(const KeyValPair& list) { return treecmp::keyWordsOf(list); }

// stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
// examined gives false.
bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(MkdirR, CreatesEveryMissingLevelBelowTheStart) {
    TempDir top;
    const std::string dest = top / "a/b/c";
    ASSERT_EQ(mkdirR(top.path().c_str(), dest.c_str(), 0750), 0);
    EXPECT_TRUE(isDir(top / "a") && isDir(top / "a/b") && isDir(dest));
    struct stat st;
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    // The umask may take bits away from the requested mode, so an exact comparison with 0750 would
    // depend on the environment. The mask leaves only the bits 027: a folder made with 0755 would
    // give 05 and fail, one made with 0700 passes.
    EXPECT_EQ(st.st_mode & 0777 & ~0750, 0u) << "never wider than asked";

    EXPECT_EQ(mkdirR(top.path().c_str(), dest.c_str(), 0750), 0) << "existing levels count as done";

    writeFile(top / "file", "x");
    const std::string underFile = top / "file/sub";
    // Here the file stands in the place of a parent folder, so no level below it can be made; only
    // the sign of the status is checked.
    EXPECT_LT(mkdirR(top.path().c_str(), underFile.c_str(), 0750), 0);
    const std::string onFile = top / "file";
    // The status combines the utility's base code with the system's errno by subtraction. An
    // EEXIST is therefore forgiven only when the thing that exists is a folder, as in the repeated
    // call above.
    EXPECT_EQ(mkdirR(top.path().c_str(), onFile.c_str(), 0750), UNIX_FILE_MKDIR_ERR - EEXIST)
        << "a file in the way is not a folder";
}

// The slash is added only when the first part does not already end in one, which covers the root
// as well as a folder name written with a trailing slash.
TEST(JoinPath, OneSlashBetween) {
    EXPECT_EQ(joinPath("/z/home", "f"), "/z/home/f");
    EXPECT_EQ(joinPath("/", "z"), "/z");
    EXPECT_EQ(joinPath("dir/", "f"), "dir/f");
}

// A failed item does not stop a listing, so the final status has to remember it. In the second
// case the items 0, -312000, 0, -27000, 0 give -27000: the later failure replaces the earlier one,
// and the closing 0 does not erase it.
TEST(UtilStatus, LastRememberedFailureElseNoRowsIsSuccess) {
    const struct {
        std::vector<int> items;
        int end;  // status that ended the listing, 1 for none
        // Turns exactly one ending status, SYS_SPEC_COLL_OBJ_NOT_EXIST, into success; the same
        // ending without it is returned as a failure.
        bool acceptSpecCollMissing;
        int expected;
    } cases[] = {
        {{0, 0}, 1, false, 0},
        {{0, -312000, 0, -27000, 0}, 1, false, -27000},
        {{0, 0}, CAT_NO_ROWS_FOUND, false, 0},
        {{-312000}, CAT_NO_ROWS_FOUND, false, -312000},
        {{0}, SYS_SPEC_COLL_OBJ_NOT_EXIST, false, SYS_SPEC_COLL_OBJ_NOT_EXIST},
        {{0}, SYS_SPEC_COLL_OBJ_NOT_EXIST, true, 0},
        {{0}, -313000, false, -313000},
        {{CAT_NO_ROWS_FOUND}, 1, false, CAT_NO_ROWS_FOUND},
        {{5}, 1, false, 5},
    };
    for (const auto& c : cases) {
        UtilStatus status;
        for (int item : c.items) status.note(item);
        // The ending is set after the items, as a listing loop would do it. CAT_NO_ROWS_FOUND is
        // harmless only here, as the normal end of a listing: noted for an item it stays a
        // failure, and as an ending it does not hide an item's -312000.
        if (c.end != 1) status.setLast(c.end);
        EXPECT_EQ(status.result(c.acceptSpecCollMissing), c.expected);
    }
    UtilStatus remembered;
    // A failure can also be stored without belonging to a listed item; the successful note that
    // follows must not clear it.
    remembered.remember(USER_INPUT_PATH_ERR);
    remembered.note(0);
    EXPECT_EQ(remembered.result(), USER_INPUT_PATH_ERR);
}

TEST(LocalWalk, LinksToDirectoriesAreNotFollowedAndLinksToFilesAreFiles) {
    TempDir top;
    writeFile(top / "f", "12345");
    std::filesystem::create_directory(top / "d");
    std::filesystem::create_symlink(top / "f", top / "to-file");
    std::filesystem::create_symlink(top / "d", top / "to-dir");
    // The target is never created. Making a link does not need its target, and the walk has to
    // report such an entry by its own kind instead of failing.
    std::filesystem::create_symlink(top / "missing", top / "dangling");
    const std::map<std::string, LocalEntryKind> expected = {
        {"f", LocalEntryKind::RegularFile},         {"d", LocalEntryKind::Directory},
        {"to-file", LocalEntryKind::RegularFile},   {"to-dir", LocalEntryKind::LinkToDirectory},
        {"dangling", LocalEntryKind::DanglingLink},
    };
    std::vector<std::string> names;
    ASSERT_EQ(listLocalDir("test", top.path(), names), 0);
    // The names are compared without sorting them first, so listLocalDir itself must deliver them
    // in byte order, and without the entries for the folder itself and its parent.
    EXPECT_EQ(names, (std::vector<std::string>{"d", "dangling", "f", "to-dir", "to-file"}));
    for (const auto& [name, kind] : expected) {
        LocalEntry entry;
        ASSERT_EQ(examineLocalEntry("test", top.path(), name, entry), 0) << name;
        EXPECT_EQ(entry.kind, kind) << name;
        if (name == "to-file") {
            // Five is the length of the content of f, so the stat record of a link to a file
            // describes the file it points to and not the link.
            EXPECT_EQ(entry.st.st_size, 5);
        }
    }
    EXPECT_EQ(listLocalDir("test", top / "nothing", names), USER_INPUT_PATH_ERR);
}

TEST(ProgStat, DirSizeCountsFilesOnceAndSkipsLinkedDirectories) {
    TempDir top;
    writeFile(top / "a", std::string(10, 'a'));
    writeFile(top / "sub/b", std::string(20, 'b'));
    writeFile(top / "sub/deeper/c", std::string(30, 'c'));
    std::filesystem::create_directory(top / "empty");
    std::filesystem::create_symlink(top.path(), top / "sub/loop");  // would loop forever
    std::filesystem::create_symlink(top / "a", top / "link-to-a");
    ProgressState state{};
    state.filesTotal = 1;  // counts add up
    state.bytesTotal = 1;
    ASSERT_EQ(getDirSizeForProgStat(top.path().c_str(), &state), 0);
    // The four files are a, sub/b, sub/deeper/c and link-to-a. Folders, the empty one included,
    // add nothing, and the 1 that was there before the call is kept.
    EXPECT_EQ(state.filesTotal, 1 + 4);
    // The last 10 is a counted a second time through link-to-a, because a link to a file counts as
    // a file of its own with the size of its target.
    EXPECT_EQ(state.bytesTotal, 1 + 10 + 20 + 30 + 10);
    EXPECT_EQ(getDirSizeForProgStat((top / "none").c_str(), &state), USER_INPUT_PATH_ERR);
}

// ---- condition builders ---------------------------------------------------

koltEnv envWithResource(const char* resource) {
    // Everything but the resource stays zero, so a resource name found in a keyword list can come
    // only from the options or from this field.
    koltEnv env{};
    snprintf(env.nimboDefResource, sizeof(env.nimboDefResource), "%s", resource);
    return env;
}

// Covers three choices of the put builder: a data type is always sent, "generic" when none is
// given; the short forms "t" and "tar" both become "tar file", while "image" passes unchanged; and
// a destination resource from the options displaces the default one of the environment, so
// DEF_RESC_NAME_KW is absent from the last case.
TEST(InitCondForPut, KeywordsFromOptions) {
    struct Case {
        const char* name;
        koltArgs args;
        const char* defResource;
        KeyWords expected;
    };
    koltArgs all{};
    all.allFlag = all.forceFlag = 1;
    all.dataTypeFlag = 1;
    all.dataTypeText = "tar";
    all.filePathFlag = 1;
    all.filePathText = "/vault/x";
    all.destRescFlag = 1;
    all.destRescText = "resc2";
    all.replNumFlag = 1;
    all.replNumText = "3";
    koltArgs typed{};
    typed.dataTypeFlag = 1;
    typed.dataTypeText = "t";
    koltArgs own{};
    own.dataTypeFlag = 1;
    own.dataTypeText = "image";
    const Case cases[] = {
        {"none", koltArgs{}, "", {{DATA_TYPE_KW, "generic"}}},
        {"default resource", koltArgs{}, "demoResc", {{DATA_TYPE_KW, "generic"}, {DEF_RESC_NAME_KW, "demoResc"}}},
        {"t", typed, "", {{DATA_TYPE_KW, "tar file"}}},
        {"own type", own, "", {{DATA_TYPE_KW, "image"}}},
        {"all options",
         all,
         "demoResc",
         {{ALL_KW, ""},
          {DATA_TYPE_KW, "tar file"},
          {FORCE_FLAG_KW, ""},
          {FILE_PATH_KW, "/vault/x"},
          {DEST_RESC_NAME_KW, "resc2"},
          {REPL_NUM_KW, "3"}}},
    };
    for (const Case& c : cases) {
        koltEnv env = envWithResource(c.defResource);
        koltArgs args = c.args;
        DataObjInp inp{};
        ASSERT_EQ(initCondForPut(nullptr, &env, &args, &inp), 0) << c.name;
        EXPECT_EQ(keyWords(inp.condInput), c.expected) << c.name;
        EXPECT_EQ(inp.oprType, PUT_OPR);
        // No case sets a thread option, and -1 is what the builder stores then.
        EXPECT_EQ(inp.numThreads, -1);
        EXPECT_EQ(inp.openFlags, 2);
        clearKeyVal(&inp.condInput);
    }
}

// Each koltArgs sets one flag and leaves the matching text null from the zero initialisation. The
// builders must notice this and return an error before they use the text.
TEST(InitCondBuilders, SetOptionWithoutItsTextIsRefused) {
    koltEnv env{};
    koltArgs noPath{};
    noPath.filePathFlag = 1;
    koltArgs noResc{};
    noResc.destRescFlag = 1;
    koltArgs noSrcResc{};
    noSrcResc.srcRescFlag = 1;
    // The calls share these records because only the return codes matter here; whatever a builder
    // added before refusing is released at the end.
    DataObjInp inp{};
    DataObjCopyInp copyInp{};
    EXPECT_EQ(initCondForPut(nullptr, &env, &noPath, &inp), USER__NULL_INPUT_ERR);
    EXPECT_EQ(initCondForPut(nullptr, &env, &noResc, &inp), USER__NULL_INPUT_ERR);
    EXPECT_EQ(initCondForGet(nullptr, &noResc, &inp), USER__NULL_INPUT_ERR);
    EXPECT_EQ(initCondForCp(nullptr, &env, &noPath, &copyInp), USER__NULL_INPUT_ERR);
    EXPECT_EQ(initCondForCp(nullptr, &env, &noResc, &copyInp), USER__NULL_INPUT_ERR);
    EXPECT_EQ(initCondForRepl(&env, &noSrcResc, &inp), USER__NULL_INPUT_ERR);
    EXPECT_EQ(initCondForRepl(&env, &noResc, &inp), USER__NULL_INPUT_ERR);
    clearKeyVal(&inp.condInput);
    clearKeyVal(&copyInp.dest.condInput);
}

TEST(InitCondForGet, KeywordsFromOptions) {
    koltArgs args{};
    args.forceFlag = args.verifyChksumFlag = 1;
    args.replNumFlag = 1;
    args.replNumText = "0";
    args.destRescFlag = 1;
    args.destRescText = "resc2";
    DataObjInp inp{};
    ASSERT_EQ(initCondForGet(nullptr, &args, &inp), 0);
    // For a download the destination resource option goes out as RESC_NAME_KW, not as
    // DEST_RESC_NAME_KW as in a put. The replica number travels as text, so "0" is a real choice
    // and not the same as no number.
    EXPECT_EQ(keyWords(inp.condInput),
              (KeyWords{{FORCE_FLAG_KW, ""}, {VERIFY_CHKSUM_KW, ""}, {REPL_NUM_KW, "0"}, {RESC_NAME_KW, "resc2"}}));
    EXPECT_EQ(inp.numThreads, -1);
    EXPECT_EQ(inp.openFlags, 0);
    clearKeyVal(&inp.condInput);
}

TEST(InitCondForCp, KeywordsGoToTheDestination) {
    const struct {
        // Despite its name threadsText is a number. The flag without a positive count, as in {1,
        // 0}, gives the same -1 as no flag at all; {1, 4} gives 4.
        int threadsFlag, threadsText;
        int expectedThreads;
    } threads[] = {{0, 0, -1}, {1, 0, -1}, {1, 4, 4}};
    for (const auto& t : threads) {
        koltArgs args{};
        args.forceFlag = args.regChksumFlag = args.verifyChksumFlag = 1;
        args.threadsFlag = t.threadsFlag;
        args.threadsText = t.threadsText;
        koltEnv env = envWithResource("demoResc");
        DataObjCopyInp inp{};
        ASSERT_EQ(initCondForCp(nullptr, &env, &args, &inp), 0);
        // No destination option is set, so the environment's resource fills in. A copy sends it as
        // DEST_RESC_NAME_KW, where a put uses DEF_RESC_NAME_KW.
        EXPECT_EQ(
            keyWords(inp.dest.condInput),
            (KeyWords{
                {FORCE_FLAG_KW, ""}, {REG_CHKSUM_KW, ""}, {VERIFY_CHKSUM_KW, ""}, {DEST_RESC_NAME_KW, "demoResc"}}));
        EXPECT_EQ(inp.src.condInput.ssLen, 0);
        EXPECT_EQ(inp.dest.numThreads, t.expectedThreads);
        EXPECT_EQ(inp.dest.createMode, 0700);
        EXPECT_EQ(inp.dest.openFlags, 1);
        clearKeyVal(&inp.dest.condInput);
    }
}

TEST(InitCondForRepl, KeywordsFromOptions) {
    koltArgs args{};
    args.replNumFlag = 1;
    args.replNumText = "2";
    args.allFlag = args.adminFlag = args.backupFlag = args.updateFlag = 1;
    args.srcRescFlag = 1;
    args.srcRescText = "src";
    koltEnv env = envWithResource("fallback");
    DataObjInp inp{};
    ASSERT_EQ(initCondForRepl(&env, &args, &inp), 0);
    // With the backup flag the one resource goes out under two keywords, as destination and as
    // backup resource. It comes from the environment because no destination option is set, while
    // the source option becomes RESC_NAME_KW.
    EXPECT_EQ(keyWords(inp.condInput), (KeyWords{{REPL_NUM_KW, "2"},
                                                 {ALL_KW, ""},
                                                 {NIMBO_ADMIN_KW, ""},
                                                 {RESC_NAME_KW, "src"},
                                                 {DEST_RESC_NAME_KW, "fallback"},
                                                 {BACKUP_RESC_NAME_KW, "fallback"},
                                                 {UPDATE_REPL_KW, ""}}));
    clearKeyVal(&inp.condInput);
}

TEST(InitCondForRm, KeywordsAndUnregister) {
    const struct {
        // These are flags, replNum too: the number itself is "1" in every case. As the text is set
        // even when the flag is 0, the first case also shows that a text without its flag adds
        // nothing.
        int force, recurse, replNum, update;
        KeyWords dataObj, coll;
        int oprType;
    } cases[] = {
        {0, 0, 0, 0, {}, {}, 0},
        {1, 0, 1, 0, {{FORCE_FLAG_KW, ""}, {REPL_NUM_KW, "1"}}, {{FORCE_FLAG_KW, ""}}, 0},
        {0, 0, 1, 0, {{REPL_NUM_KW, "1"}}, {}, 0},
        {0, 1, 0, 1, {{RECURSIVE_OPR_KW, ""}}, {{RECURSIVE_OPR_KW, ""}}, UNREG_OPR},
    };
    for (const auto& c : cases) {
        koltArgs args{};
        args.forceFlag = c.force;
        args.recurseFlag = c.recurse;
        args.replNumFlag = c.replNum;
        args.replNumText = "1";
        args.updateFlag = c.update;
        DataObjInp inp{};
        CollInpNew collInp{};
        ASSERT_EQ(initCondForRm(nullptr, &args, &inp, &collInp), 0);
        // The replica number belongs to data objects only, so the two lists differ in the second
        // and third case. The update flag adds no keyword; it changes the operation type of both
        // records to UNREG_OPR.
        EXPECT_EQ(keyWords(inp.condInput), c.dataObj);
        EXPECT_EQ(keyWords(collInp.condInput), c.coll);
        EXPECT_EQ(inp.oprType, c.oprType);
        EXPECT_EQ(collInp.oprType, c.oprType);
        clearKeyVal(&inp.condInput);
        clearKeyVal(&collInp.condInput);
    }
}

TEST(InitCondForRmtrash, AlwaysForcedAndRecursive) {
    const struct {
        int admin, zone;
        KeyWords expected;
    } cases[] = {
        {0, 0, {{FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}, {NIMBO_RMTRASH_KW, ""}}},
        {1, 1, {{FORCE_FLAG_KW, ""}, {RECURSIVE_OPR_KW, ""}, {NIMBO_ADMIN_RMTRASH_KW, ""}, {ZONE_KW, "otherZone"}}},
    };
    // Neither force nor recursion is set in the options, yet both keywords are expected in both
    // lists. Administrator mode replaces NIMBO_RMTRASH_KW by its own keyword instead of adding to
    // it.
    for (const auto& c : cases) {
        koltArgs args{};
        args.adminFlag = c.admin;
        args.zoneFlag = c.zone;
        args.zoneName = "otherZone";
        DataObjInp inp{};
        CollInpNew collInp{};
        ASSERT_EQ(initCondForRmtrash(nullptr, &args, &inp, &collInp), 0);
        EXPECT_EQ(keyWords(inp.condInput), c.expected);
        EXPECT_EQ(keyWords(collInp.condInput), c.expected);
        clearKeyVal(&inp.condInput);
        clearKeyVal(&collInp.condInput);
    }
}

TEST(BuildTrashPath, AdministratorModeNeedsNoServer) {
    // Only the user and the zone are filled in and the connection is never opened, so an attempt
    // to ask a server could not succeed.
    ClientConn conn{};
    snprintf(conn.clientUser.userName, NAME_LEN, "%s", "alice");
    snprintf(conn.clientUser.koltZone, NAME_LEN, "%s", "homeZone");
    const struct {
        int zoneFlag, userFlag;
        const char* expected;
    } cases[] = {
        {0, 0, "/homeZone/trash/home"},
        {1, 0, "/otherZone/trash/home"},
        {0, 1, "/homeZone/trash/home/bob"},
        {1, 1, "/otherZone/trash/home/bob"},
    };
    // The zone option replaces the zone of the connection. The user name is appended only with the
    // user option: without it the path ends at the home level, which covers all users, and alice
    // from the connection is not used.
    for (const auto& c : cases) {
        koltArgs args{};
        args.adminFlag = 1;
        args.zoneFlag = c.zoneFlag;
        args.zoneName = "otherZone";
        args.userFlag = c.userFlag;
        args.userName = "bob";
        char path[MAX_NAME_LEN];
        ASSERT_EQ(buildTrashPath(&conn, &args, path), 0);
        EXPECT_STREQ(path, c.expected);
    }
}

}  // namespace

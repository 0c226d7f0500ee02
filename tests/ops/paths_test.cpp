/*
 * Covers the path helpers, from splitting and cutting names to working out where each source of a
 * transfer ends up. The first tests call pure string functions and the growing source array. The
 * LocalTargets tests then build a koltPathInp with addSrcInPath, point it at a destination and let
 * resolveKoltTarget fill targPath. They work in a temporary folder and pass null for the
 * connection, so whatever they resolve has to be settled locally.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/error_codes.h"
#include "core/records.h"
#include "ops/paths.h"

namespace {

// A trailing mark is cut from the element: "c~" gives "c", and ".." gives nothing. Only one mark
// goes, so "...." leaves "..". A path that ends in a slash loses just that slash and keeps its
// folders.
TEST(LastPathElement, CutsTrailingMarks) {
    const struct {
        const char* path;
        const char* element;
    } cases[] = {
        {"a/b/c~", "c"},  {"a/b/", "a/b"},  {"a/..", ""},  {"/z/home/u/file.txt", "file.txt"},
        {"a\\b\\c", "c"}, {"name", "name"}, {"a/b.", "b"}, {"a/x^", "x"},
        {"a/....", ".."}, {"", ""},
    };
    for (const auto& c : cases) {
        char element[MAX_NAME_LEN];
        ASSERT_EQ(lastPathElement(c.path, element), 0);
        EXPECT_STREQ(element, c.element) << c.path;
    }
    // The buffer starts nonempty to show that a null path clears it.
    char element[MAX_NAME_LEN] = "x";
    lastPathElement(nullptr, element);
    EXPECT_STREQ(element, "");
}

// The split is at the last separator, which belongs to neither half, except that "/z" keeps "/" as
// its directory. A path without a separator is an error, while an empty path is not. The buffers
// start as junk to show that both are written in every case, failures included.
TEST(SplitPathByKey, DirectoryAndLastElement) {
    const struct {
        const char* path;
        int status;
        const char* dir;
        const char* file;
    } cases[] = {
        {"/z/home/u", 0, "/z/home", "u"},         {"/z", 0, "/", "z"},    {"", 0, "", ""},
        {"plain", SYS_INVALID_FILE_PATH, "", ""}, {"a/b/", 0, "a/b", ""},
    };
    for (const auto& c : cases) {
        char dir[MAX_NAME_LEN] = "junk", file[MAX_NAME_LEN] = "junk";
        EXPECT_EQ(splitPathByKey(c.path, dir, file, '/'), c.status) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(file, c.file) << c.path;
    }
    // This many characters leave no room for the terminator, so the length is refused and both
    // outputs are emptied.
    std::string tooLong(MAX_NAME_LEN, 'a');
    char dir[MAX_NAME_LEN] = "junk", file[MAX_NAME_LEN] = "junk";
    EXPECT_EQ(splitPathByKey(tooLong.c_str(), dir, file, '/'), USER_STRLEN_TOOLONG);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(file, "");
}

// Ten sources fit the first block and the eleventh moves the array, so a pointer into srcPath must
// not be used after another add. The entries are carried over, and targPath grows along with it:
// its slot 19 is already cleared although only 11 are in use.
TEST(AddSrcInPath, ArraysGrowTogetherInStepsOfTen) {
    koltPathInp inp{};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(addSrcInPath(&inp, ("/z/f" + std::to_string(i)).c_str()), 0);
    koltPath* firstSrc = inp.srcPath;
    ASSERT_EQ(addSrcInPath(&inp, "/z/f10"), 0);
    EXPECT_EQ(inp.numSrc, 11);
    EXPECT_NE(inp.srcPath, firstSrc);
    EXPECT_STREQ(inp.srcPath[3].inPath, "/z/f3");
    EXPECT_STREQ(inp.srcPath[10].inPath, "/z/f10");
    EXPECT_EQ(inp.targPath[10].objType, UNKNOWN_OBJ_T);
    EXPECT_EQ(inp.targPath[19].outPath[0], '\0');
    EXPECT_EQ(addSrcInPath(nullptr, "x"), USER__NULL_INPUT_ERR);
    EXPECT_EQ(addSrcInPath(&inp, nullptr), USER__NULL_INPUT_ERR);
    clearKoltPathInp(&inp);
    EXPECT_EQ(inp.numSrc, 0);
}

TEST(LocalNames, ServerNamesThatLeaveTheFolderAreRefused) {
    EXPECT_EQ(checkLocalNameFromServer("file.txt"), 0);
    EXPECT_EQ(checkLocalNameFromServer("..."), 0);
    EXPECT_EQ(checkLocalNameFromServer(".hidden"), 0);
    // The last name needs its explicit length of 3, because otherwise the view would end at the
    // embedded null byte and look like a plain "a".
    for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                 std::string_view("a/b"), std::string_view("/etc"), std::string_view("a\0b", 3)}) {
        EXPECT_EQ(checkLocalNameFromServer(bad), USER_INPUT_PATH_ERR) << std::string(bad);
    }
}

// Gives each test a fresh folder, removed afterwards with everything in it.
class LocalTargets : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nimbo-paths-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Fixes the mask so that the mode check does not depend on the caller's environment. 022
        // takes away nothing from 0750.
        umask(022);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // Leaves the kind open as UNKNOWN_FILE_T, so that the resolver has to look at the disk to find
    // it.
    koltPath localPath(const std::string& path) {
        koltPath p{};
        p.objType = UNKNOWN_FILE_T;
        snprintf(p.inPath, sizeof p.inPath, "%s", path.c_str());
        return p;
    }
    std::string dir_;
};

// Local sources onto local destinations need no server.
TEST_F(LocalTargets, FileIntoDirectoryAndOntoNewPath) {
    std::string file = dir_ + "/a.txt";
    ASSERT_EQ(system(("echo hi > " + file).c_str()), 0);
    koltPathInp inp{};
    addSrcInPath(&inp, file.c_str());
    inp.srcPath[0].objType = UNKNOWN_FILE_T;
    koltPath dest = localPath(dir_);
    inp.destPath = &dest;
    ASSERT_EQ(resolveKoltTarget(nullptr, nullptr, &inp, KOLT_OPR_PUT_GET_COPY), 0);
    EXPECT_EQ(inp.targPath[0].objType, LOCAL_FILE_T);
    EXPECT_EQ(std::string(inp.targPath[0].outPath), dir_ + "/a.txt");
    clearKoltPathInp(&inp);

    // Several sources need an existing directory to go into, so a missing destination is an error
    // here.
    koltPathInp two{};
    addSrcInPath(&two, file.c_str());
    addSrcInPath(&two, file.c_str());
    two.srcPath[0].objType = two.srcPath[1].objType = UNKNOWN_FILE_T;
    koltPath missing = localPath(dir_ + "/nope");
    two.destPath = &missing;
    EXPECT_EQ(resolveKoltTarget(nullptr, nullptr, &two, KOLT_OPR_PUT_GET_COPY), USER_FILE_DOES_NOT_EXIST);
    clearKoltPathInp(&two);
}

// The first pass creates dst/src and the second finds it there; both must report it as existing.
// The mode is 0750 even though the source directory has 0755.
TEST_F(LocalTargets, DirectoryIntoDirectoryCreatesSubdirectoryWithMode0750) {
    std::string src = dir_ + "/src";
    std::string dst = dir_ + "/dst";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    for (int pass = 0; pass < 2; ++pass) {  // an existing sub-directory is accepted
        koltPathInp inp{};
        addSrcInPath(&inp, src.c_str());
        inp.srcPath[0].objType = UNKNOWN_FILE_T;
        koltPath dest = localPath(dst);
        inp.destPath = &dest;
        ASSERT_EQ(resolveKoltTarget(nullptr, nullptr, &inp, KOLT_OPR_PUT_GET_COPY), 0);
        EXPECT_EQ(inp.targPath[0].objType, LOCAL_DIR_T);
        EXPECT_EQ(inp.targPath[0].objState, EXIST_ST);
        EXPECT_EQ(std::string(inp.targPath[0].outPath), dst + "/src");
        clearKoltPathInp(&inp);
    }
    struct stat st {};
    ASSERT_EQ(stat((dst + "/src").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(LocalTargets, MissingSourceAndFileDestinationForDirectory) {
    koltPathInp inp{};
    addSrcInPath(&inp, (dir_ + "/absent").c_str());
    inp.srcPath[0].objType = UNKNOWN_FILE_T;
    koltPath dest = localPath(dir_);
    inp.destPath = &dest;
    EXPECT_EQ(resolveKoltTarget(nullptr, nullptr, &inp, KOLT_OPR_PUT_GET_COPY), USER_INPUT_PATH_ERR);
    clearKoltPathInp(&inp);

    // A directory cannot be placed onto an existing regular file.
    std::string file = dir_ + "/f";
    ASSERT_EQ(system(("touch " + file).c_str()), 0);
    koltPathInp dirOntoFile{};
    addSrcInPath(&dirOntoFile, dir_.c_str());
    dirOntoFile.srcPath[0].objType = UNKNOWN_FILE_T;
    koltPath fileDest = localPath(file);
    dirOntoFile.destPath = &fileDest;
    EXPECT_EQ(resolveKoltTarget(nullptr, nullptr, &dirOntoFile, KOLT_OPR_PUT_GET_COPY), USER_INPUT_PATH_ERR);
    clearKoltPathInp(&dirOntoFile);
    EXPECT_EQ(resolveKoltTarget(nullptr, nullptr, nullptr, KOLT_OPR_PUT_GET_COPY), USER__NULL_INPUT_ERR);
}

TEST_F(LocalTargets, ServerNamesCannotLeaveTheLocalFolder) {
    // "...." loses its last two dots and would name the parent folder.
    for (const char* object : {"/z/home/u/....", "/z/home/u/good.txt"}) {
        koltPathInp inp{};
        addSrcInPath(&inp, object);
        // Type and state are filled in beforehand, so the resolver can treat the object as known
        // without asking a server.
        inp.srcPath[0].objType = DATA_OBJ_T;
        inp.srcPath[0].objState = EXIST_ST;
        koltPath dest = localPath(dir_);
        inp.destPath = &dest;
        int status = resolveKoltTarget(nullptr, nullptr, &inp, KOLT_OPR_PUT_GET_COPY);
        if (std::string(object).find("good") != std::string::npos) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(std::string(inp.targPath[0].outPath), dir_ + "/good.txt");
        } else {
            EXPECT_EQ(status, USER_INPUT_PATH_ERR);
        }
        clearKoltPathInp(&inp);
    }
}

}  // namespace

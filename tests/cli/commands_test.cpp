/*
 * Runs the nimbo command line against a test grid and checks exit status, standard output and
 * standard error. One grid serves the whole suite, so tests that store files work in a collection
 * named after themselves, and what a test changes on the server stays for the tests after it. The
 * runner belongs to the single test, so its environment, typed answers and terminal setting end
 * with it. Commands that must succeed go through ok(), which returns their output; where a test
 * looks at the status or the error text, it calls nimbo() or the runner itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <sys/time.h>

#include "core/scramble.h"
#include "nimbo_runner.h"
#include "support/server_fixture.h"

namespace {

using clitest::Result;
using clitest::Runner;
namespace fs = std::filesystem;

const std::string ALICE_PW = "alice-cli-pw";
const std::string BOB_PW = "bob-cli-pw";

// Splits at newlines. A final newline adds no empty last line, so "a\nb\n" gives two lines and
// empty output gives none, which lets tests compare whole listings.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at runs of white space, so the padding between columns does not matter; a value with a
// space in it would count as two fields.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// Makes the parent folders first, as ofstream does not. The temporary stream is closed at the end
// of its statement, so the data is on file before a command reads it.
void writeFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

class CliCommands : public ::testing::Test {
protected:
    // Runs once before the first test. release() gives the grid to the static pointer, which
    // TearDownTestSuite has to delete.
    static void SetUpTestSuite() {
        grid = TestGrid::start({.users = {{"alice", ALICE_PW}, {"bob", BOB_PW}, {"carol", "carol-cli-pw"}}}).release();
        grid->addSecondResourceAndGroup();
    }
    static void TearDownTestSuite() {
        delete grid;
        grid = nullptr;
    }
    // Sets alice's password, the default user of nimbo() and ok(). Those two change only the
    // --user option, so a test that acts as another user must change NIMBO_PASSWORD as well, and
    // set it back before acting as alice again.
    void SetUp() override {
        runner.env["NIMBO_PASSWORD"] = ALICE_PW;
        home = grid->home("alice");
    }

    // nimbo with the grid's connection options and the given user.
    Result nimbo(std::vector<std::string> args, const std::string& user = "alice", bool terminal = false) {
        // The connection options go before the command, whose own options and arguments follow
        // unchanged.
        std::vector<std::string> full = {"--host", grid->host, "--port", std::to_string(grid->port),
                                         "--user", user,       "--zone", grid->zone};
        full.insert(full.end(), args.begin(), args.end());
        return runner.run(full, terminal);
    }
    // Runs a command that must succeed; returns its standard output.
    std::string ok(const std::vector<std::string>& args, const std::string& user = "alice") {
        Result r = nimbo(args, user);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
        // command the test therefore goes on with whatever was printed.
        EXPECT_EQ(r.exitStatus, 0) << shown << "\n" << r.err;
        return r.out;
    }
    // The name of the running test, unique within the suite, used as a collection name relative to
    // the user's home. It works only while a test runs, as there is no current test otherwise.
    std::string testColl() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    static TestGrid* grid;
    Runner runner;
    std::string home;
};

TestGrid* CliCommands::grid = nullptr;

TEST_F(CliCommands, PutListGetRoundTrip) {
    const std::string coll = testColl();
    writeFile(runner.home + "/up/one.txt", "first");
    writeFile(runner.home + "/up/tree/a.txt", "aaa");
    writeFile(runner.home + "/up/tree/sub/b.txt", std::string(5000, 'b'));
    ok({"mkdir", coll});
    ok({"put", runner.home + "/up/one.txt", coll});
    ok({"put", "-r", runner.home + "/up/tree", coll});
    // Collections come before data objects and carry a slash: by name alone one.txt would precede
    // tree.
    EXPECT_EQ(linesOf(ok({"ls", coll})), (std::vector<std::string>{"tree/", "one.txt"}));
    EXPECT_EQ(linesOf(ok({"ls", home + "/" + coll + "/tree"})), (std::vector<std::string>{"sub/", "a.txt"}));
    // The path climbs back out: tree/sub/.. is tree and one more .. is the collection itself, so
    // both listings must be equal.
    EXPECT_EQ(ok({"ls", "./" + coll + "/tree/sub/../.."}), ok({"ls", coll + "/"}));

    fs::create_directories(runner.home + "/down");
    ok({"get", "-r", coll + "/tree", runner.home + "/down"});
    EXPECT_EQ(clitest::slurp(runner.home + "/down/tree/sub/b.txt"), std::string(5000, 'b'));
    ok({"get", coll + "/one.txt", runner.home + "/down"});
    EXPECT_EQ(clitest::slurp(runner.home + "/down/one.txt"), "first");

    // The get just before left one.txt in the folder, so this one would have to overwrite it.
    Result again = nimbo({"get", coll + "/one.txt", runner.home + "/down"});
    EXPECT_EQ(again.exitStatus, 1) << "no overwrite without -f";
    EXPECT_NE(again.err.find("OVERWITE_WITHOUT_FORCE_FLAG"), std::string::npos) << again.err;
    ok({"get", "-f", coll + "/one.txt", runner.home + "/down"});

    // A folder without -r is refused with status 2, unlike the failed get above, which ends with
    // 1.
    Result folderWithoutR = nimbo({"put", runner.home + "/up/tree", coll});
    EXPECT_EQ(folderWithoutR.exitStatus, 2);

    // A folder typed with trailing slashes (as shells complete it) is the folder itself.
    ok({"mkdir", coll + "/again"});
    ok({"put", "-r", runner.home + "/up/tree//", coll + "/again"});
    EXPECT_EQ(linesOf(ok({"ls", coll + "/again"})), (std::vector<std::string>{"tree/"}));
    EXPECT_EQ(linesOf(ok({"ls", coll + "/again/tree/sub"})), (std::vector<std::string>{"b.txt"}));
}

// Names and values from the server must not reach a terminal as commands to
// it: the title changes below (in C1 form in a name, with ESC in a value
// that another user may have set) are shown escaped; into a file or a pipe
// they go unchanged.
TEST_F(CliCommands, ControlCharactersFromTheServerAreEscapedOnATerminal) {
    const std::string coll = testColl();
    // The name is split into two literals because a hex escape takes every hex digit that follows:
    // "\x9d2" would be read as one escape, not as the byte 9d and the digit 2.
    const std::string name =
                          "t\xc2\x9d"
                          "2;owned\xc2\x9c.txt",
                      value = "\x1b]2;owned\x07";
    writeFile(runner.home + "/" + name, "x");
    ok({"mkdir", coll});
    ok({"put", runner.home + "/" + name, coll});
    ok({"meta", "add", "-d", coll + "/" + name, "title", value});
    // With stdoutTerminal still unset the bytes come out as they were stored, which also shows
    // that the server kept them intact.
    EXPECT_EQ(linesOf(ok({"ls", coll})), (std::vector<std::string>{name}));
    EXPECT_EQ(linesOf(ok({"meta", "ls", "-d", coll + "/" + name})), (std::vector<std::string>{"title " + value}));

    runner.stdoutTerminal = true;
    // Each escaped byte appears as a backslash, an x and two hex digits, so the two bytes c2 9d
    // become eight visible characters. The doubled backslashes here are single ones in the output.
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"ls", coll}, "t\\xc2\\x9d2;owned\\xc2\\x9c.txt"},
        {{"ls", "-l", coll}, "t\\xc2\\x9d2;owned\\xc2\\x9c.txt"},
        {{"meta", "ls", "-d", coll + "/" + name}, "title \\x1b]2;owned\\x07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = nimbo(c.args);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        // No ESC byte may appear at all, so these commands cannot colour their own output on a
        // terminal without failing here.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\xc2\x9d"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
}

TEST_F(CliCommands, LongListingHasOneLinePerReplica) {
    const std::string coll = testColl();
    writeFile(runner.home + "/r.bin", std::string(1234, 'r'));
    ok({"mkdir", coll});
    // The resource is named so that the replication below surely goes to a different one.
    ok({"put", "-R", "demoResc", runner.home + "/r.bin", coll});
    ok({"repl", "-R", "demoResc2", coll + "/r.bin"});
    EXPECT_EQ(linesOf(ok({"ls", coll})), (std::vector<std::string>{"r.bin"}));
    const auto lines = linesOf(ok({"ls", "-l", coll}));
    // One object with two replicas gives two lines with -l, but a single line in the plain listing
    // above.
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> resources;
    for (const std::string& line : lines) {
        const auto f = fieldsOf(line);
        // Asserted before the fields are read by index, as a shorter line would be read past its
        // end.
        ASSERT_EQ(f.size(), 8u) << line;
        EXPECT_EQ(f[0], "r.bin");
        EXPECT_EQ(f[2], "1234");
        EXPECT_EQ(f[3], "alice");
        EXPECT_EQ(f[5], "1");
        resources.push_back(f[6]);
    }
    // Sorted because the order of the replicas is not part of what is tested.
    std::sort(resources.begin(), resources.end());
    EXPECT_EQ(resources, (std::vector<std::string>{"demoResc", "demoResc2"}));
    EXPECT_EQ(linesOf(ok({"ls", "-l", coll + "/r.bin"})).size(), 2u);
}

TEST_F(CliCommands, FailedOperationPrintsTheReporterText) {
    const std::string missing = home + "/no-such-thing";
    // Each text is the start of an error line. Cases that end in a colon and a space leave the
    // rest of the message open; the others fix the error name too.
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"ls", "no-such-thing"}, "ls error for " + missing + ": USER_FILE_DOES_NOT_EXIST"},
        {{"repl", "-R", "demoResc2", missing}, "Replaicate operation error : "},
        {{"acl", "set", "read", "nobody", home}, "Get Dataset Access Control() error: CAT_INVALID_USER (no such user)"},
        {{"put", "/no-such-local-file", home},
         "Uploading File(s) error for /no-such-local-file: UNABLE_TO_STAT_FILE (no such local file or folder, or it "
         "cannot be read)"},
        {{"meta", "rm", "-c", home, "absent", "1"},
         "Delete Metadata() error for " + home +
             ": CAT_SUCCESS_BUT_WITH_NO_INFO (nothing to remove: attribute, value and unit "
             "must all match)"},
        {{"acl", "set", "null", "nobody", home}, "Remove Access Permission() error: "},
        {{"resource", "nothing"}, "Query error for nothing: "},
        // A prefix's own colon is not doubled.
        {{"sysmeta", missing}, "Query System Metadata error: USER_FILE_DOES_NOT_EXIST"},
        {{"mv", missing, home + "/x"}, "Move nimbo data/collection() error: USER_INPUT_PATH_ERR"},
        {{"cp", missing, home + "/x"}, "Paste nimbo data/collection() error: USER_INPUT_PATH_ERR"},
        {{"meta", "add", "-d", missing, "a", "1"}, "Add Metadata() error for " + missing + ": "},
        {{"meta", "ls", "-d", missing}, "Get Metadata() error for " + missing + ": USER_FILE_DOES_NOT_EXIST"},
        {{"meta", "ls", "-c", missing}, "Get Metadata() error for " + missing + ": USER_FILE_DOES_NOT_EXIST"},
        {{"meta", "ls", "-d", home}, "Get Metadata() error for " + home + ": USER_FILE_DOES_NOT_EXIST"},
    };
    for (const auto& c : cases) {
        Result r = nimbo(c.args);
        EXPECT_EQ(r.exitStatus, 1) << c.text;
        // rfind with position 0 matches only at the very start; the other half accepts the text
        // after a newline. Other lines may thus come first, but the message may not begin in the
        // middle of a line.
        EXPECT_TRUE(r.err.rfind(c.text, 0) == 0 || r.err.find("\n" + c.text) != std::string::npos) << r.err;
        // Nothing goes to standard output on failure, so a script that reads it does not take an
        // error for data.
        EXPECT_TRUE(r.out.empty()) << c.text;
    }

    // The login fails before the listing starts, so the message is the login's and not that of ls.
    runner.env["NIMBO_PASSWORD"] = "wrong";
    Result login = nimbo({"ls"});
    EXPECT_EQ(login.exitStatus, 1);
    EXPECT_NE(login.err.find("nimbo login error: CAT_INVALID_AUTHENTICATION"), std::string::npos) << login.err;
}

// The stored-password file, scrambled for the modification time it gets.
void writeStoredPassword(const std::string& home, const std::string& plain, mode_t mode) {
    const long long mtime = 1700000456;
    // As long as the plain password, since scrambleWithTime writes into this buffer.
    std::string scrambled(plain.size(), '\0');
    scrambleWithTime(plain.c_str(), mtime, 0, scrambled.data());
    const std::string path = home + "/.nimbo/.nimboA";
    writeFile(path, scrambled + "\n");
    chmod(path.c_str(), mode);
    // Set last, because writing the file gives it the present time, and the password is scrambled
    // for mtime. The first entry is the access time, the second the modification time.
    timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    utimes(path.c_str(), times);
}

// Calls the runner directly: nimbo() would pass host, port, user and zone as options, and the
// environment file would not be put to the test.
TEST_F(CliCommands, EnvironmentFileAndStoredPassword) {
    writeFile(runner.home + "/.nimbo/.nimboEnv", "nimboHost " + grid->host + "\nnimboPort " +
                                                     std::to_string(grid->port) + "\nnimboUserName alice\nnimboZone " +
                                                     grid->zone + "\n");
    writeStoredPassword(runner.home, ALICE_PW, 0600);
    // SetUp put the password there, and it would be used before the stored one.
    runner.env.erase("NIMBO_PASSWORD");
    Result r = runner.run({"whoami"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out.rfind("user: alice\n", 0), 0u) << r.out;

    // The stored password is still right, so only the variable can make this login fail.
    runner.env["NIMBO_PASSWORD"] = "not-the-password";
    EXPECT_EQ(runner.run({"whoami"}).exitStatus, 1) << "the variable comes before the file";
    runner.env.erase("NIMBO_PASSWORD");

    // The content is the same as before and only the mode differs: a file that group and others
    // can read is refused, even though its password is right.
    writeStoredPassword(runner.home, ALICE_PW, 0644);
    Result open = runner.run({"whoami"});
    EXPECT_EQ(open.exitStatus, 1);
    EXPECT_NE(open.err.find("nimbo stored password error: "), std::string::npos) << open.err;
}

// With neither the variable nor a terminal to ask on, the command has to end with an error instead
// of waiting for input.
TEST_F(CliCommands, NoPasswordWithoutTerminalFails) {
    runner.env.erase("NIMBO_PASSWORD");
    Result r = nimbo({"ls"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("NO_PASSWORD_ENTERED"), std::string::npos) << r.err;
}

TEST_F(CliCommands, ProgressOnlyOnATerminal) {
    const std::string coll = testColl();
    // 3 << 20 is 3145728 bytes, 3 MiB.
    writeFile(runner.home + "/big.bin", std::string(3 << 20, 'z'));
    ok({"mkdir", coll});
    Result plain = nimbo({"put", runner.home + "/big.bin", coll});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    // The carriage return, with which the bar is redrawn in place, stands for the progress
    // display; without a terminal neither it nor the file name may reach a log.
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("big.bin"), std::string::npos) << plain.err;

    // The file is in the collection since the first put, so -f is needed to send it again.
    Result shown = nimbo({"put", "-f", runner.home + "/big.bin", coll}, "alice", true);
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_NE(shown.err.find('\r'), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("big.bin"), std::string::npos) << shown.err;

    // Messages of a failed transfer start on a line of their own, not after the bar.
    Result refused = nimbo({"put", runner.home + "/big.bin", coll}, "alice", true);
    // Without -f the third put is refused, as the file is already there. This gives a failure
    // while the progress display is on.
    ASSERT_EQ(refused.exitStatus, 1) << refused.err;
    for (const std::string text : {"ERROR: putUtil", "Uploading File(s) error for "}) {
        const size_t at = refused.err.find(text);
        ASSERT_NE(at, std::string::npos) << refused.err;
        // The message must be the first thing printed or follow a newline directly.
        EXPECT_TRUE(at == 0 || refused.err[at - 1] == '\n') << refused.err;
    }
}

TEST_F(CliCommands, MetadataAclAndSearch) {
    const std::string coll = testColl();
    writeFile(runner.home + "/m.txt", "meta");
    ok({"mkdir", coll});
    ok({"put", runner.home + "/m.txt", coll});
    ok({"meta", "add", "-d", coll + "/m.txt", "colour", "green"});
    // The unit is optional: this entry is listed with three words, the one before it with two.
    ok({"meta", "add", "-d", coll + "/m.txt", "weight", "5", "kg"});
    ok({"meta", "add", "-c", coll, "project", "cli"});
    EXPECT_EQ(linesOf(ok({"meta", "ls", "-d", coll + "/m.txt"})),
              (std::vector<std::string>{"colour green", "weight 5 kg"}));
    EXPECT_EQ(linesOf(ok({"meta", "ls", "-c", coll})), (std::vector<std::string>{"project cli"}));
    ok({"meta", "rm", "-d", coll + "/m.txt", "colour", "green"});
    EXPECT_EQ(linesOf(ok({"meta", "ls", "-d", coll + "/m.txt"})), (std::vector<std::string>{"weight 5 kg"}));

    ok({"acl", "set", "read", "bob", coll + "/m.txt"});
    auto acl = linesOf(ok({"acl", "ls", coll + "/m.txt"}));
    // Sorted, since the order of the entries is not tested; sortedAcl below does the same.
    std::sort(acl.begin(), acl.end());
    EXPECT_EQ(acl, (std::vector<std::string>{"alice own", "bob read"}));
    runner.env["NIMBO_PASSWORD"] = BOB_PW;
    fs::create_directories(runner.home + "/bob");
    // Bob needs the full path, because a relative one would start from his own home. The get
    // succeeds only through the read access just given.
    ok({"get", home + "/" + coll + "/m.txt", runner.home + "/bob"}, "bob");
    runner.env["NIMBO_PASSWORD"] = ALICE_PW;
    // The level null takes the entry away, so bob is missing from the list afterwards instead of
    // standing there without rights.
    ok({"acl", "set", "null", "bob", coll + "/m.txt"});
    EXPECT_EQ(linesOf(ok({"acl", "ls", coll + "/m.txt"})), (std::vector<std::string>{"alice own"}));
    const auto sortedAcl = [&](const std::string& path) {
        auto lines = linesOf(ok({"acl", "ls", path}));
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // Set on the collection, but checked on the object inside it: -r has to reach what is already
    // there.
    ok({"acl", "set", "-r", "read", "bob", coll});
    EXPECT_EQ(sortedAcl(coll + "/m.txt"), (std::vector<std::string>{"alice own", "bob read"}));
    ok({"acl", "set", "-r", "write", "bob", coll + "/m.txt"});  // -r means nothing for a data object
    EXPECT_EQ(sortedAcl(coll + "/m.txt"), (std::vector<std::string>{"alice own", "bob write"}));

    const std::string full = home + "/" + coll + "/m.txt";
    // Without --op a part of the name is enough, here "m." for m.txt; with --op = the whole name
    // is given. -r searches below the collection too, so the object is found from the home.
    EXPECT_EQ(linesOf(ok({"search", "name", coll, "m."})), (std::vector<std::string>{full}));
    EXPECT_EQ(linesOf(ok({"search", "name", "--op", "=", coll, "m.txt"})), (std::vector<std::string>{full}));
    EXPECT_EQ(linesOf(ok({"search", "name", "-r", home, "m.t"})), (std::vector<std::string>{full}));
    // A search without a match succeeds with empty output, whereas ls of a missing path is an
    // error.
    EXPECT_TRUE(ok({"search", "name", coll, "zzz"}).empty());
    // Each operator comes before its operand: the first = belongs to the attribute name, the
    // second to the value.
    EXPECT_EQ(linesOf(ok({"search", "meta", "-r", home, "=", "weight", "=", "5"})), (std::vector<std::string>{full}));
}

TEST_F(CliCommands, AFileSharedAloneIsListedAndFound) {
    const std::string coll = testColl();
    writeFile(runner.home + "/report.txt", "report");
    ok({"mkdir", coll});
    ok({"put", runner.home + "/report.txt", coll});
    ok({"put", runner.home + "/report.txt", coll + "/other.txt"});
    // Read access goes to the one object and not to its collection, so bob has no right to list
    // what lies next to it.
    ok({"acl", "set", "read", "bob", coll + "/report.txt"});
    const std::string report = home + "/" + coll + "/report.txt";
    runner.env["NIMBO_PASSWORD"] = BOB_PW;
    EXPECT_EQ(linesOf(ok({"ls", report}, "bob")), (std::vector<std::string>{"report.txt"}));
    EXPECT_EQ(linesOf(ok({"ls", "-l", report}, "bob")).size(), 1u);
    EXPECT_EQ(linesOf(ok({"search", "name", "-r", home, "report"}, "bob")), (std::vector<std::string>{report}));
    // The rest of the collection stays hidden, and saying so is a failure.
    for (const std::string& hidden : {home + "/" + coll, home + "/" + coll + "/other.txt"}) {
        Result r = nimbo({"ls", hidden}, "bob");
        // A hidden path must give status 1 and not an empty listing, which would look like an
        // empty collection.
        EXPECT_EQ(r.exitStatus, 1) << hidden;
        EXPECT_NE(r.err.find("ls error for " + hidden), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CliCommands, ManageOnTheServer) {
    const std::string coll = testColl();
    writeFile(runner.home + "/x.txt", "x");
    ok({"mkdir", coll});
    ok({"mkdir", coll + "/dest"});
    ok({"put", runner.home + "/x.txt", coll});
    ok({"cp", coll + "/x.txt", coll + "/y.txt"});
    // The target is an existing collection, so the copy keeps the name x.txt inside it; the cp
    // before names a new object instead. The mv below works the same way for y.txt.
    ok({"cp", "-R", "demoResc2", coll + "/x.txt", coll + "/dest"});
    ok({"mv", coll + "/y.txt", coll + "/dest"});
    auto moved = linesOf(ok({"ls", coll + "/dest"}));
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"x.txt", "y.txt"}));
    // The object has a single replica and so a single line, and field 6 of it is the resource, as
    // in the long listing test.
    EXPECT_EQ(fieldsOf(ok({"ls", "-l", coll + "/dest/x.txt"}))[6], "demoResc2");

    // dest lies inside coll, so the copy would have to contain itself. It is refused with status
    // 2.
    Result intoItself = nimbo({"cp", coll, coll + "/dest"});
    EXPECT_EQ(intoItself.exitStatus, 2);
    EXPECT_NE(intoItself.err.find("cannot be pasted into itself or its descendant!"), std::string::npos);

    Result collWithoutR = nimbo({"rm", coll + "/dest"});
    EXPECT_EQ(collWithoutR.exitStatus, 2);
    ok({"rm", coll + "/x.txt"});
    ok({"rm", "-r", coll + "/dest"});
    // y.txt was moved into dest and went with it, so nothing is left once x.txt is removed too.
    EXPECT_TRUE(ok({"ls", coll}).empty());
    // rm without further options moves things to the trash, so they are still listed there until
    // it is emptied.
    EXPECT_FALSE(ok({"ls", grid->trash("alice")}).empty());
    ok({"trash", "empty"});
    EXPECT_TRUE(ok({"ls", grid->trash("alice")}).empty());
}

TEST_F(CliCommands, AccountResourcesAndSystemMetadata) {
    const auto who = linesOf(ok({"whoami"}));
    ASSERT_FALSE(who.empty());
    EXPECT_EQ(who[0], "user: alice");
    EXPECT_NE(std::find(who.begin(), who.end(), "zone: " + grid->zone), who.end());

    auto names = linesOf(ok({"resources"}));
    // The list is exact, so no other resource may exist yet. The last test adds farResc to the
    // shared grid and has to run after this one.
    EXPECT_EQ(names, (std::vector<std::string>{"demoResc", "demoResc2", "demoGroup"}));
    const std::string group = ok({"resource", "demoGroup"});
    EXPECT_NE(group.find("members: demoResc, demoResc2"), std::string::npos) << group;
    const std::string resc = ok({"resource", "demoResc2"});
    EXPECT_NE(resc.find("vault path: " + grid->root + "/vault2"), std::string::npos) << resc;

    const std::string coll = testColl();
    writeFile(runner.home + "/s.txt", "sys");
    ok({"mkdir", coll});
    ok({"put", runner.home + "/s.txt", coll});
    ok({"repl", "-R", "demoResc2", coll + "/s.txt"});
    const auto sys = linesOf(ok({"sysmeta", coll + "/s.txt"}));
    // One line for each replica: the put made the first, repl the second.
    EXPECT_EQ(std::count_if(sys.begin(), sys.end(), [](const std::string& l) { return l.rfind("replica: ", 0) == 0; }),
              2);
    EXPECT_NE(std::find(sys.begin(), sys.end(), "size: 3"), sys.end());
}

TEST_F(CliCommands, RulesRunListAndDelete) {
    // The value given with --in replaces *who in the rule's text, which gives "hello there".
    EXPECT_EQ(ok({"rule", "exec", "hi||echo(hello *who)|nop", "--in", "who=there"}), "hello there\n");
    // Delayed by 3600 seconds, so the rule is still waiting when it is listed and removed below.
    ok({"rule", "exec", "cliLater||after(3600, echo(later))|nop"});
    const std::string listed = ok({"rule", "ls"});
    ASSERT_EQ(listed.rfind("id: ", 0), 0u) << listed;
    EXPECT_EQ(listed.find('\r'), std::string::npos);
    EXPECT_NE(listed.find("name: cliLater"), std::string::npos);
    // The first line is "id: " and the number, so field 0 is the label and field 1 the id that
    // rule rm takes.
    const std::string id = fieldsOf(linesOf(listed)[0])[1];
    EXPECT_EQ(ok({"rule", "ls", "--name", "otherName"}), "");
    ok({"rule", "rm", id});
    // Empty only if no other test leaves a delayed rule of alice behind on the shared grid.
    EXPECT_EQ(ok({"rule", "ls"}), "");
    Result bad = nimbo({"rule", "exec", "broken||nosuch()|nop"});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_NE(bad.err.find("Execute Rule error: NO_RULE_OR_MSI_FUNCTION_FOUND_ERR"), std::string::npos) << bad.err;
}

TEST_F(CliCommands, PasswordsTypedOnTheTerminalAreNotEchoed) {
    runner.env.erase("NIMBO_PASSWORD");
    // One typed line for each prompt, in the order of the questions. whoami asks only for the
    // login password.
    runner.typed = {ALICE_PW};
    Result typed = nimbo({"whoami"}, "alice", true);
    EXPECT_EQ(typed.exitStatus, 0) << typed.err;
    EXPECT_EQ(typed.out.rfind("user: alice\n", 0), 0u) << typed.out;
    EXPECT_NE(typed.err.find("password: "), std::string::npos) << typed.err;
    // The prompt and what the terminal echoes both end up in err here, so a password that was
    // echoed would be found in it.
    EXPECT_EQ(typed.err.find(ALICE_PW), std::string::npos) << "echoed: " << typed.err;

    // The login password first, then the new one and its repetition, which differ on purpose.
    runner.typed = {ALICE_PW, "first-choice", "second-choice"};
    Result differ = nimbo({"passwd"}, "alice", true);
    EXPECT_EQ(differ.exitStatus, 1);
    EXPECT_NE(differ.err.find("The new password does not match the re-typed one!"), std::string::npos) << differ.err;
    EXPECT_EQ(differ.err.find("first-choice"), std::string::npos) << "echoed: " << differ.err;
    // The answers are set anew for the next command. A login with the old password shows that the
    // refused change altered nothing.
    runner.typed = {ALICE_PW};
    EXPECT_EQ(nimbo({"whoami"}, "alice", true).exitStatus, 0) << "the password is unchanged";
}

// Uses carol, whom no other test logs in as: the grid keeps the new password, and a change for
// alice or bob would break the tests that log in with their constants.
TEST_F(CliCommands, PasswordChangeThenLoginWithTheNewOne) {
    runner.env["NIMBO_PASSWORD"] = "carol-cli-pw";
    runner.env["NIMBO_NEW_PASSWORD"] = "carol-new-pw";
    ok({"passwd"}, "carol");
    // NIMBO_PASSWORD still holds the old password here, so this login has to fail.
    EXPECT_EQ(nimbo({"ls"}, "carol").exitStatus, 1) << "the old password is gone";
    runner.env["NIMBO_PASSWORD"] = "carol-new-pw";
    ok({"ls"}, "carol");
    // Without the variable, and with no terminal to type on, there is nowhere to take a new
    // password from. The login itself succeeds, so the error is that of passwd.
    runner.env.erase("NIMBO_NEW_PASSWORD");
    Result noNew = nimbo({"passwd"}, "carol");
    EXPECT_EQ(noNew.exitStatus, 1) << "no new password without a terminal";
    EXPECT_NE(noNew.err.find("Please enter the new password!"), std::string::npos) << noNew.err;
    EXPECT_NE(noNew.err.find("Change Password error: NO_PASSWORD_ENTERED"), std::string::npos) << noNew.err;
}

}  // namespace

namespace {

// A resource whose host has no running server: every put and replication
// onto it fails, saying which host does not answer, and the other
// resources go on.
TEST_F(CliCommands, AResourceWhoseHostDoesNotAnswerIsReportedAsDown) {
    // Asserted, because the cases below mean nothing without the resource. The vault path lies
    // under this grid's root, so a vault made here by mistake would be seen at the end.
    ASSERT_EQ(grid->admin({"mkresc", "farResc", "--vault", grid->root + "/far", "--host", "farhost"}), 0);
    const std::string coll = testColl();
    writeFile(runner.home + "/far.txt", "far away");
    ok({"mkdir", coll});
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"put", "-R", "farResc", runner.home + "/far.txt", coll + "/one.txt"}},
        {{"put", "-j", "1", "-R", "farResc", runner.home + "/far.txt", coll + "/two.txt"}},
    };
    for (const Case& c : cases) {
        // The second argument tells the cases apart: -R in the first, -j in the second.
        SCOPED_TRACE(c.args[1]);
        Result r = nimbo(c.args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("SYS_RESC_IS_DOWN"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("server: the resource's host farhost is down"), std::string::npos) << r.err;
    }
    // The same file without -R is stored as usual, which gives the replication below a good
    // replica to start from.
    ok({"put", runner.home + "/far.txt", coll + "/near.txt"});
    Result repl = nimbo({"repl", "-R", "farResc", coll + "/near.txt"});
    EXPECT_EQ(repl.exitStatus, 1);
    EXPECT_NE(repl.err.find("server: the resource's host farhost is down"), std::string::npos) << repl.err;
    // Neither one.txt nor two.txt is listed: a failed put must not leave an entry in the
    // catalogue.
    EXPECT_EQ(linesOf(ok({"ls", coll})), (std::vector<std::string>{"near.txt"}));
    EXPECT_FALSE(fs::exists(grid->root + "/far")) << "no vault of another host is made here";
}

}  // namespace

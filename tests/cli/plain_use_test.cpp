// nimbo used as a new user uses it: unusual names, plain messages, listings
// and downloads as scp and ls users expect.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nimbo_runner.h"
#include "support/server_fixture.h"

namespace {

using clitest::Result;
using clitest::Runner;
namespace fs = std::filesystem;

const std::string PASSWORD = "plain-cli-pw";

// Splits at newlines, and a final newline ends a line instead of starting another: "a\nb\n" gives
// two lines and empty output gives none. A size of 1 therefore means exactly one printed line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Missing parent folders are made first, and an existing file is overwritten. The stream is a
// temporary, closed and flushed by the end of the statement, so a command started next sees all
// the data.
void writeFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One grid serves the whole suite, while gtest builds a new fixture object for each test, so each
// has its own Runner, environment and local folder. What a test leaves on the grid is still there
// for the tests after it, so they work below collections named after themselves.
class PlainUse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite keeps a raw pointer: release() gives up the owner's claim, and
        // TearDownTestSuite has to delete the grid.
        grid = TestGrid::start({.users = {{"alice", PASSWORD}}}).release();
        const std::string vault2 = grid->root + "/vault2";
        // The vault folder exists before mkresc names it. demoResc2 is the second resource, the
        // one NamesWithQuotesWorkEndToEnd replicates to.
        fs::create_directories(vault2);
        ASSERT_EQ(grid->admin({"mkresc", "demoResc2", "--vault", vault2}), 0);
    }
    static void TearDownTestSuite() {
        delete grid;
        grid = nullptr;
    }
    void SetUp() override {
        // The password belongs to this test's runner, so a test can overwrite it without touching
        // the next one.
        runner.env["NIMBO_PASSWORD"] = PASSWORD;
        home = grid->home("alice");
        local = runner.home + "/work";
        fs::create_directories(local);
    }
    Result nimbo(std::vector<std::string> args) {
        // The connection options go in front, so args begins with the sub-command.
        std::vector<std::string> full = {"--host", grid->host, "--port", std::to_string(grid->port),
                                         "--user", "alice",    "--zone", grid->zone};
        full.insert(full.end(), args.begin(), args.end());
        return runner.run(full);
    }
    // Runs a command that has to succeed and hands back its standard output. The check is an
    // EXPECT because gtest's ASSERT macros need a function returning void, so after a failure the
    // test goes on with whatever output there was.
    std::string ok(const std::vector<std::string>& args) {
        Result r = nimbo(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exitStatus, 0) << shown << "\n" << r.err;
        return r.out;
    }
    // The running test's name serves as a collection name relative to the user's home. Expected
    // full paths are therefore built as home + "/" + name.
    std::string testColl() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    static TestGrid* grid;
    Runner runner;
    std::string home;
    std::string local;
};

TestGrid* PlainUse::grid = nullptr;

// Every operation works on collections and data objects whose names hold
// single quotes.
TEST_F(PlainUse, NamesWithQuotesWorkEndToEnd) {
    const std::string base = testColl();
    writeFile(local + "/it's.txt", "quoted");
    // The first name has a quote in its last part, the second in both a parent and the last part.
    // Both need -p, since the collection named after the test does not exist before the first
    // round.
    for (const std::string& coll : std::vector<std::string>{base + "/it's", base + "/o'neil/x'y"}) {
        SCOPED_TRACE(coll);
        ok({"mkdir", "-p", coll});
        ok({"put", local + "/it's.txt", coll});
        EXPECT_EQ(linesOf(ok({"ls", coll})), (std::vector<std::string>{"it's.txt"}));
        // The long listing prints a line per replica, so a freshly put object has one; after the
        // repl below the same listing has two.
        EXPECT_EQ(linesOf(ok({"ls", "-l", coll + "/it's.txt"})).size(), 1u);
        EXPECT_TRUE(contains(ok({"sysmeta", coll + "/it's.txt"}), "name: it's.txt"));
        ok({"meta", "add", "-d", coll + "/it's.txt", "kind", "quoted"});
        ok({"meta", "add", "-c", coll, "kind", "folder"});
        EXPECT_EQ(ok({"meta", "ls", "-d", coll + "/it's.txt"}), "kind quoted\n");
        EXPECT_EQ(ok({"meta", "ls", "-c", coll}), "kind folder\n");
        EXPECT_TRUE(contains(ok({"acl", "ls", coll}), "alice own"));
        EXPECT_TRUE(contains(ok({"acl", "ls", coll + "/it's.txt"}), "alice own"));
        ok({"repl", "-R", "demoResc2", coll});
        EXPECT_EQ(linesOf(ok({"ls", "-l", coll + "/it's.txt"})).size(), 2u) << "replicated";
        // The target name is new, so the copy holds the object directly and has no extra level
        // named after the source.
        ok({"cp", "-r", coll, coll + "-copy"});
        EXPECT_EQ(linesOf(ok({"ls", coll + "-copy"})), (std::vector<std::string>{"it's.txt"}));
        // The length of the name keeps the rounds apart without putting a quote into the folder's
        // own name: the test name has 27 characters, so the folders are down-32 and down-38.
        const std::string down = local + "/down-" + std::to_string(coll.size());
        fs::create_directories(down);
        ok({"get", "-r", coll, down});
        // The folder existed before the get, so the collection arrives inside it under its own
        // last name, as in down-32/it's/it's.txt.
        EXPECT_EQ(clitest::slurp(down + "/" + fs::path(coll).filename().string() + "/it's.txt"), "quoted");
        // The search text matches a part of the name. The "-copy" collection beside this one holds
        // an it's.txt too, so a single result also shows that the search stays inside coll.
        EXPECT_EQ(linesOf(ok({"search", "name", "-r", coll, "it"})),
                  (std::vector<std::string>{home + "/" + coll + "/it's.txt"}));
    }
    // Exit status 1 is a command that failed; a badly formed command line would give 2.
    Result typed = nimbo({"search", "name", base, "it's"});
    EXPECT_EQ(typed.exitStatus, 1) << "a typed search text keeps the quote refusal";
    EXPECT_TRUE(contains(typed.err, "USER_INPUT_OPTION_ERR")) << typed.err;
}

// '%' and '_' in names and search texts are plain characters.
TEST_F(PlainUse, WildcardCharactersAreLiteral) {
    const std::string base = testColl();
    writeFile(local + "/a.txt", "a");
    writeFile(local + "/a_b.txt", "ab");
    writeFile(local + "/aXb.txt", "aXb");
    // The names are paired so that a loose match shows up: "50%" taken as a pattern would also fit
    // "50X_off", and "P" is a prefix of "P2". Each collection holds an a.txt, which would appear
    // as an extra result.
    for (const std::string& coll : std::vector<std::string>{"50%", "50X_off", "P", "P2"}) {
        ok({"mkdir", "-p", base + "/" + coll});
        ok({"put", local + "/a.txt", base + "/" + coll});
    }
    ok({"put", local + "/a_b.txt", local + "/aXb.txt", base + "/P"});
    const std::string root = home + "/" + base;
    EXPECT_EQ(linesOf(ok({"search", "name", "-r", base + "/50%", "txt"})),
              (std::vector<std::string>{root + "/50%/a.txt"}));
    // "a.txt" is not part of a_b.txt or aXb.txt, so one row is right for P, and a second could
    // come from P2.
    EXPECT_EQ(linesOf(ok({"search", "name", "-r", base + "/P", "a.txt"})),
              (std::vector<std::string>{root + "/P/a.txt"}));
    // As a wildcard "_" would fit all three names in P; as a plain character it is found in
    // a_b.txt alone.
    EXPECT_EQ(linesOf(ok({"search", "name", base + "/P", "_"})), (std::vector<std::string>{root + "/P/a_b.txt"}));
    // With --op like the pattern covers the whole name and "_" stands for one character, so
    // a_b.txt and aXb.txt fit while a.txt is too short.
    EXPECT_EQ(linesOf(ok({"search", "name", "--op", "like", base + "/P", "a_b.txt"})).size(), 2u)
        << "like keeps its wildcards";
    fs::create_directories(local + "/down");
    ok({"get", "-r", base + "/P", local + "/down"});
    // The three are a.txt, a_b.txt and aXb.txt; anything fetched from P2 into the same folder
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(local + "/down/P"), fs::directory_iterator()), 3);
}

TEST_F(PlainUse, MessagesSayWhatHappened) {
    const std::string coll = testColl();
    // Neither the test's collection nor its child "a" exists yet. The explanation has to name the
    // direct parent of the wanted collection, and the client adds the hint about -p.
    Result missingParent = nimbo({"mkdir", coll + "/a/b"});
    EXPECT_EQ(missingParent.exitStatus, 1);
    EXPECT_TRUE(contains(missingParent.err, "CAT_UNKNOWN_COLLECTION")) << missingParent.err;
    EXPECT_TRUE(contains(missingParent.err, "\n  server: no collection " + home + "/" + coll + "/a"))
        << "the server's explanation\n"
        << missingParent.err;
    EXPECT_TRUE(contains(missingParent.err, "mkdir -p")) << missingParent.err;
    ok({"mkdir", "-p", coll + "/a/b"});
    // The repeat checks that mkdir -p accepts collections that are already there.
    ok({"mkdir", "-p", coll + "/a/b"});
    EXPECT_EQ(linesOf(ok({"ls", coll + "/a"})), (std::vector<std::string>{"b/"}));

    // The system's reason is not contradicted by the words of a missing file.
    writeFile(local + "/plain.txt", "p");
    ok({"put", local + "/plain.txt", coll});
    // The target lies below a regular file, so the system refuses the path with "Not a directory".
    Result underFile = nimbo({"get", coll + "/plain.txt", local + "/plain.txt/inside"});
    EXPECT_EQ(underFile.exitStatus, 1);
    // The newline in the expected text matters: it shows that no bracketed explanation follows the
    // system's reason, unlike the missing local file below.
    EXPECT_TRUE(contains(underFile.err, ": USER_FILE_DOES_NOT_EXIST Not a directory\n")) << underFile.err;
    Result missingLocal = nimbo({"put", local + "/absent.txt", coll});
    EXPECT_TRUE(contains(missingLocal.err, "(no such local file or folder")) << missingLocal.err;

    // nimbo() fixes the zone to the grid's own, so this command line is built by hand.
    Result otherZone = runner.run(
        {"--host", grid->host, "--port", std::to_string(grid->port), "--user", "alice", "--zone", "otherZone", "ls"});
    EXPECT_EQ(otherZone.exitStatus, 1);
    EXPECT_TRUE(contains(otherZone.err, "CAT_INVALID_ZONE (the server does not serve that zone)")) << otherZone.err;

    // This comes last because later calls through the same runner would fail to log in too.
    runner.env["NIMBO_PASSWORD"] = "wrong";
    Result login = nimbo({"ls"});
    EXPECT_EQ(login.exitStatus, 1);
    EXPECT_TRUE(contains(login.err, "nimbo login error: CAT_INVALID_AUTHENTICATION")) << login.err;
    EXPECT_TRUE(contains(login.err, "wrong user name or password")) << login.err;
}

TEST_F(PlainUse, ListingsAreSortedAndReadableByScripts) {
    const std::string coll = testColl();
    // 3000 bytes are 3000 / 1024 = 2.93 KiB, which the -h listing below rounds to 2.9KiB.
    writeFile(local + "/b.txt", std::string(3000, 'b'));
    writeFile(local + "/a.txt", "a");
    writeFile(local + "/say \"hi\"", "n");
    ok({"mkdir", "-p", coll + "/zeta"});
    // Collections and files are created out of alphabetical order, so a listing in order of
    // creation would fail the checks.
    ok({"mkdir", coll + "/alpha"});
    ok({"put", local + "/b.txt", local + "/a.txt", local + "/say \"hi\"", coll});
    // Collections come first with a trailing slash, then data objects, each group sorted by name.
    EXPECT_EQ(linesOf(ok({"ls", coll})), (std::vector<std::string>{"alpha/", "zeta/", "a.txt", "b.txt", "say \"hi\""}));
    const auto lines = linesOf(ok({"ls", "-l", "-h", coll}));
    // An ASSERT, because lines[3] is read next. In the sorted order alpha/, zeta/, a.txt, b.txt,
    // index 3 is the 3000-byte file.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3].rfind("b.txt", 0), 0u);
    EXPECT_TRUE(contains(lines[3], " 2.9KiB ")) << lines[3];

    const std::string json = ok({"ls", "--json", coll});
    EXPECT_EQ(json.rfind("{\"collection\":\"" + home + "/" + coll + "\"", 0), 0u) << json;
    // The quotes inside the name have to be escaped in JSON. The size is 1 because the file holds
    // the single byte "n".
    EXPECT_TRUE(contains(json, "{\"name\":\"say \\\"hi\\\"\",\"replicas\":[{\"number\":0,\"size\":1,")) << json;
    EXPECT_EQ(linesOf(json).size(), 1u) << "one line, whatever the names";

    ok({"meta", "add", "-d", coll + "/a.txt", "colour", "blue green", "nm"});
    EXPECT_EQ(ok({"meta", "ls", "--json", "-d", coll + "/a.txt"}),
              "[{\"attribute\":\"colour\",\"value\":\"blue green\",\"unit\":\"nm\"}]\n");
    EXPECT_TRUE(contains(ok({"acl", "ls", "--json", coll}),
                         "{\"user\":\"alice\",\"zone\":\"demoZone\",\"permission\":\"own\"}"));
    EXPECT_EQ(ok({"search", "name", "--json", coll, "a.txt"}), "[{\"collection\":\"" + home + "/" + coll +
                                                                   "\",\"name\":\"a.txt\",\"path\":\"" + home + "/" +
                                                                   coll + "/a.txt\"}]\n");
    EXPECT_TRUE(contains(ok({"whoami", "--json"}), "\"user\":\"alice\""));
    // Here the replica number is a JSON string, while ls --json above gives it as a number.
    // Scripts may depend on either form.
    EXPECT_TRUE(contains(ok({"sysmeta", "--json", coll + "/a.txt"}), "\"replicas\":[{\"replica\":\"0\""));
    // With no rules to list the output is still valid JSON, an empty array.
    EXPECT_EQ(ok({"rule", "ls", "--json"}), "[]\n");
}

TEST_F(PlainUse, GetAsScpUsersExpect) {
    const std::string coll = testColl();
    writeFile(local + "/one.txt", "one");
    writeFile(local + "/two.txt", "two");
    ok({"mkdir", coll});
    ok({"put", local + "/one.txt", local + "/two.txt", coll});
    // One round runs with a single job and one with four, and the results must be equal. The job
    // count is part of each local name, so the second round does not meet files of the first.
    for (const std::string& jobs : std::vector<std::string>{"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string name = local + "/renamed-" + jobs + ".txt";
        ok({"get", "-j", jobs, coll + "/one.txt", name});
        EXPECT_EQ(clitest::slurp(name), "one");
        const std::string folder = local + "/new-folder-" + jobs;
        // The folder does not exist yet, so two.txt lands directly in it. An existing folder would
        // have received the collection as a subfolder, as in NamesWithQuotesWorkEndToEnd.
        ok({"get", "-r", "-j", jobs, coll, folder});
        EXPECT_EQ(clitest::slurp(folder + "/two.txt"), "two") << "a collection onto a new name fills that folder";

        const std::string down = local + "/several-" + jobs;
        fs::create_directories(down);
        // The missing object stands between two good ones, to show that a failure neither stops
        // the later items nor is forgotten in the exit status.
        Result several = nimbo({"get", "-j", jobs, coll + "/one.txt", coll + "/missing.txt", coll + "/two.txt", down});
        EXPECT_EQ(several.exitStatus, 1);
        EXPECT_TRUE(contains(several.err, "missing.txt")) << several.err;
        EXPECT_EQ(clitest::slurp(down + "/one.txt"), "one");
        EXPECT_EQ(clitest::slurp(down + "/two.txt"), "two") << "the item after the failed one arrives";
    }
    // The target does not exist, and with two sources it can't be taken as a new file name, so
    // this counts as a usage error, status 2, instead of a failed transfer.
    Result notFolder = nimbo({"get", coll + "/one.txt", coll + "/two.txt", local + "/nowhere"});
    EXPECT_EQ(notFolder.exitStatus, 2) << "several sources need a folder";
}

TEST_F(PlainUse, SkippedFolderLinksAreTold) {
    const std::string coll = testColl();
    writeFile(local + "/tree/file.txt", "f");
    writeFile(local + "/elsewhere/hidden.txt", "h");
    // The link needs the tree folder to exist, which writing file.txt into it has ensured.
    fs::create_directory_symlink(local + "/elsewhere", local + "/tree/link");
    ok({"mkdir", coll});
    // nimbo() is used in place of ok() because the notice is on standard error, which ok() does
    // not return.
    Result put = nimbo({"put", "-r", local + "/tree", coll});
    EXPECT_EQ(put.exitStatus, 0) << put.err;
    // Comparing all lines shows that the notice is the whole of standard error. A skipped link is
    // told but does not count as a failure, so the status stays 0.
    EXPECT_EQ(linesOf(put.err), (std::vector<std::string>{"nimbo: skipped " + local +
                                                          "/tree/link (symbolic link to a folder, not followed)"}));
    // The collection existed already, so the tree arrives below it under its own name, without
    // link or anything behind it.
    EXPECT_EQ(linesOf(ok({"ls", coll + "/tree"})), (std::vector<std::string>{"file.txt"}));
}

TEST_F(PlainUse, MountedAndLinkedCollectionsAreListed) {
    const std::string coll = testColl();
    // The files are put in place on disk and reach the listing through the mount, not through a
    // put.
    const std::string mounted = runner.home + "/mounted";
    writeFile(mounted + "/m1.txt", "mounted file");
    writeFile(mounted + "/deeper/m2.txt", "m2");
    ok({"mkdir", coll});
    std::string output;
    // The admin command gets the full logical path, since the relative names used with nimbo start
    // from alice's home.
    ASSERT_EQ(grid->admin({"mkmount", home + "/" + coll + "/mnt", mounted}, "", &output), 0) << output;
    EXPECT_EQ(linesOf(ok({"ls", coll + "/mnt"})), (std::vector<std::string>{"deeper/", "m1.txt"}));
    const auto line = linesOf(ok({"ls", "-l", coll + "/mnt/m1.txt"}));
    ASSERT_EQ(line.size(), 1u);
    // "mounted file" is 12 bytes long. The spaces around the number keep it from matching inside a
    // longer one.
    EXPECT_TRUE(contains(line[0], " 12 ")) << line[0];

    writeFile(local + "/t.txt", "target");
    ok({"mkdir", "-p", coll + "/target/inner"});
    ok({"put", local + "/t.txt", coll + "/target"});
    ASSERT_EQ(grid->admin({"mklink", home + "/" + coll + "/lnk", home + "/" + coll + "/target"}, "", &output), 0)
        << output;
    // Listing the link shows what the target holds, with names relative to the link.
    EXPECT_EQ(linesOf(ok({"ls", coll + "/lnk"})), (std::vector<std::string>{"inner/", "t.txt"}));
}

// The runner gets no host, user or password, so each of these commands has to work without
// connection settings.
TEST(PlainCommandLine, CommandsVersionHelpCompletionAndManPage) {
    Runner runner;
    Result unknown = runner.run({"lss"});
    EXPECT_EQ(unknown.exitStatus, 2);
    // rfind with position 0 tests for a prefix: the message must begin this way, while the list of
    // commands may go on.
    EXPECT_EQ(unknown.err.rfind("nimbo: unknown command 'lss'\ncommands: ls, search, mkdir,", 0), 0u) << unknown.err;
    Result version = runner.run({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("nimbo ", 0), 0u) << version.out;
    Result help = runner.run({"help", "meta", "add"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(contains(help.out, "add an AVU")) << help.out;
    EXPECT_EQ(runner.run({"help", "lss"}).exitStatus, 2);
    Result overview = runner.run({"help"});
    EXPECT_EQ(overview.exitStatus, 0);
    EXPECT_EQ(
        overview.out.rfind("nimbo: command-line client of a Nimbo data grid\nUsage: nimbo [OPTIONS] SUBCOMMAND", 0), 0u)
        << "help alone is the help of nimbo\n"
        << overview.out;
    EXPECT_TRUE(contains(overview.out, "\n  mkdir ")) << overview.out;
    EXPECT_TRUE(contains(runner.run({"help", "ls"}).out, "\nUsage: nimbo ls [OPTIONS] [PATH]\n"));
    Result completion = runner.run({"completion", "bash"});
    EXPECT_EQ(completion.exitStatus, 0) << completion.err;
    // The script keeps a table from command path to its options, and these checks look at entries
    // of that table.
    EXPECT_TRUE(contains(completion.out, "[\"nimbo ls\"]=\"--help -l -h ")) << completion.out;
    EXPECT_TRUE(contains(completion.out, "[\"nimbo meta add\"]=\"-h --help -d -c\"")) << completion.out;
    EXPECT_TRUE(contains(completion.out, "complete -o default -F _nimbo nimbo"));
    const std::string script = runner.home + "/completion.bash";
    // The temporary stream closes here, so the script is complete on disk before bash reads it.
    std::ofstream(script) << completion.out;
    std::string completed;
    // Sets by hand what bash would set when Tab is pressed. COMP_CWORD=4 points at "a", the fifth
    // word, and _nimbo must skip "--host h" to see that the word belongs to meta; the answer is
    // then "add".
    ASSERT_EQ(runProgram({"/bin/bash", "-c",
                          "source " + script +
                              "; COMP_WORDS=(nimbo --host h meta a); COMP_CWORD=4; _nimbo; echo \"${COMPREPLY[*]}\""},
                         "", &completed),
              0)
        << completed;
    EXPECT_EQ(completed, "add\n") << "bash completes the sub-command after a connection option";
    Result man = runner.run({"man"});
    EXPECT_EQ(man.exitStatus, 0);
    EXPECT_EQ(man.out.rfind(".TH NIMBO 1", 0), 0u);
    // The man page is roff source, where the hyphen of an option is written as "\-".
    EXPECT_TRUE(contains(man.out, "\\fBmkdir\\fR [\\-p] COLL...")) << man.out;
}

TEST(PlainCommandLine, RefusedPortIsSaidSo) {
    int port = 0;
    {
        // Whole grids are started and stopped just for the port number, which has to be read
        // before the delete.
        TestGrid* unused = TestGrid::start().release();  // a port that is free once the grid is gone
        port = unused->port;
        delete unused;
    }
    Runner runner;
    // With the password given, the run goes on to the connection without asking for one.
    runner.env["NIMBO_PASSWORD"] = "pw";
    Result r =
        runner.run({"--host", "127.0.0.1", "--port", std::to_string(port), "--user", "alice", "--zone", "z", "ls"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.err, "USER_SOCK_CONNECT_ERR Connection refused (nothing listens there")) << r.err;
    // A refusal is an immediate answer, so the message must not suggest a timeout or a dead host.
    EXPECT_FALSE(contains(r.err, "TIMEDOUT")) << r.err;
    EXPECT_FALSE(contains(r.err, "probably down")) << r.err;
}

}  // namespace

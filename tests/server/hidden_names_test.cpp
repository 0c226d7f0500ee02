// A name the user may not see answers every request exactly as a name that
// does not exist: status and messages alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "catalogue_seed.h"
#include "core/api_table.h"
#include "core/rule_exec.h"
#include "grid_client.h"

namespace {

// A request's whole answer: its status and the messages of its error stack.
struct Answer {
    int status = 0;
    std::string messages;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) { *os << a.status << " [" << a.messages << "]"; }

std::string messagesOf(const ClientConn* conn) {
    std::string text;
    const RError* stack = conn->errorStack;
    for (int i = 0; stack != nullptr && i < stack->count; ++i) text += std::string(stack->rErrMsg[i]->msg) + "\n";
    return text;
}

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

DataObjInp objectInput(const std::string& path) {
    DataObjInp in{};
    std::snprintf(in.objPath, sizeof in.objPath, "%s", path.c_str());
    return in;
}

int copyObject(ClientConn* conn, const std::string& from, const std::string& to) {
    DataObjCopyInp in{};
    in.src = objectInput(from);
    in.src.oprType = 10;
    in.dest = objectInput(to);
    in.dest.oprType = 9;
    TransStat* stat = nullptr;
    int status = _apiDataObjCopy(conn, &in, &stat);
    std::free(stat);
    return status;
}

int deleteRule(ClientConn* conn, const std::string& id) {
    RULE_EXEC_DEL_INP in{};
    std::snprintf(in.ruleExecId, sizeof in.ruleExecId, "%s", id.c_str());
    return apiRuleExecDel(conn, &in);
}

class HiddenNamesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid = TestGrid::start({.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}).release();
        Conn alice = connectAs(*grid, "alice", "alice-pw");
        ASSERT_TRUE(alice);
        // hid: nothing of it is bob's to see. shared: bob may read it, not secret.txt in it.
        ASSERT_EQ(makeCollection(alice.get(), hidden()), 0);
        ASSERT_EQ(makeCollection(alice.get(), shared()), 0);
        seedDataObjects(*grid, hidden(), "alice", {{"obj.txt", 3, 1}});
        seedDataObjects(*grid, shared(), "alice", {{"secret.txt", 3, 1}});
        ASSERT_EQ(modifyAccess(alice.get(), "read", "bob", shared(), false), 0);
        // mnt: a mounted folder of alice's.
        const std::string dir = grid->root + "/mounted";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/a.txt") << "mounted";
        std::string out;
        ASSERT_EQ(grid->admin({"mkmount", mounted(), dir}, "", &out), 0) << out;
        Db db(grid->catalogue);
        db.exec("INSERT INTO pending_rules(rule_id, rule_name, user_name) VALUES(7001, 'alices', 'alice')");
        Conn bob = connectAs(*grid, "bob", "bob-pw");
        ASSERT_TRUE(bob);
        DataObjInp mine = objectInput(grid->home("bob") + "/mine.txt");
        ASSERT_EQ(putIncluded(bob.get(), mine, "bob's"), 0);
    }
    static void TearDownTestSuite() { delete grid; }
    static std::string hidden() { return grid->home("alice") + "/hid"; }
    static std::string shared() { return grid->home("alice") + "/shared"; }
    static std::string mounted() { return grid->home("alice") + "/mnt"; }
    static std::string mine() { return grid->home("bob") + "/mine.txt"; }

    static TestGrid* grid;
};
TestGrid* HiddenNamesTest::grid = nullptr;

TEST_F(HiddenNamesTest, HiddenAndMissingNamesAnswerAlike) {
    Conn bob = connectAs(*grid, "bob", "bob-pw");
    ASSERT_TRUE(bob);
    ClientConn* conn = bob.get();
    using Request = std::function<int(const std::string& name)>;
    const Request put = [&](const std::string& p) {
        DataObjInp in = objectInput(p);
        return putIncluded(conn, in, "planted");
    };
    const Request get = [&](const std::string& p) {
        std::string data;
        return getIncluded(conn, p, data);
    };
    const Request mkdir = [&](const std::string& p) { return makeCollection(conn, p); };
    const Request moveInto = [&](const std::string& p) { return renamePath(conn, mine(), p, 11); };
    const Request copyInto = [&](const std::string& p) { return copyObject(conn, mine(), p); };
    const Request copyFrom = [&](const std::string& p) { return copyObject(conn, p, grid->home("bob") + "/copy"); };
    const Request stat = [&](const std::string& p) { return statPath(conn, p); };
    const Request collMeta = [&](const std::string& p) { return modifyMetadata(conn, "add", "-c", p, "a", "v", ""); };
    const Request dataMeta = [&](const std::string& p) { return modifyMetadata(conn, "add", "-d", p, "a", "v", ""); };
    const Request acl = [&](const std::string& p) { return modifyAccess(conn, "read", "bob", p, false); };
    const Request rmColl = [&](const std::string& p) { return removeCollection(conn, p, false, true); };
    const Request ruleRm = [&](const std::string& id) { return deleteRule(conn, id); };
    const Request moveCollFrom = [&](const std::string& p) {
        return renamePath(conn, p, grid->home("bob") + "/c", 12);
    };
    const Request moveDataFrom = [&](const std::string& p) {
        return renamePath(conn, p, grid->home("bob") + "/d", 11);
    };
    const Request rm = [&](const std::string& p) {
        DataObjInp in = objectInput(p);
        return apiDataObjUnlink(conn, &in);
    };
    const Request repl = [&](const std::string& p) {
        DataObjInp in = objectInput(p);
        TransStat* stat = nullptr;
        int status = _apiDataObjRepl(conn, &in, &stat);
        std::free(stat);
        return status;
    };
    // The bulk calls: the status of their one line.
    const Request bulkPut = [&](const std::string& p) {
        DataObjInp in{};
        addKeyVal(&in.condInput, BULK_ENTRIES_KW, ("7 420 - " + p).c_str());
        char data[] = "planted";
        BytesBuf bytes{7, data};
        KeyValPair* failed = nullptr;
        int status = procApiRequest(conn, BULK_PUT_AN, &in, &bytes, reinterpret_cast<void**>(&failed), nullptr);
        clearKeyVal(&in.condInput);
        if (const char* line = failed != nullptr ? getValByKey(failed, "0") : nullptr) status = std::atoi(line);
        freeRecord(failed);
        return status;
    };
    const Request bulkGet = [&](const std::string& p) {
        DataObjInp in{};
        addKeyVal(&in.condInput, BULK_ENTRIES_KW, p.c_str());
        KeyValPair* answers = nullptr;
        BytesBuf bytes{0, nullptr};
        int status = procApiRequest(conn, BULK_GET_AN, &in, nullptr, reinterpret_cast<void**>(&answers), &bytes);
        clearKeyVal(&in.condInput);
        if (const char* line = answers != nullptr ? getValByKey(answers, BULK_ENTRIES_KW) : nullptr)
            status = std::atoi(line);
        freeRecord(answers);
        std::free(bytes.buf);
        return status;
    };
    const std::string missing = grid->home("alice") + "/none";
    struct Pair {
        const char* what;
        Request request;
        std::string hiddenName, missingName;
    };
    const std::vector<Pair> pairs = {
        {"put into hidden/NAME", put, hidden() + "/new.txt", missing + "/new.txt"},
        {"put over a hidden object", put, shared() + "/secret.txt", shared() + "/absent.txt"},
        {"put below a hidden object", put, hidden() + "/obj.txt/x", missing + "/obj.txt/x"},
        {"mkdir hidden/child", mkdir, hidden() + "/child", missing + "/child"},
        {"mkdir over a hidden object", mkdir, shared() + "/secret.txt", shared() + "/absent.txt"},
        {"mv into hidden/child", moveInto, hidden() + "/child", missing + "/child"},
        {"cp into hidden/child", copyInto, hidden() + "/child", missing + "/child"},
        {"get of a hidden collection", get, hidden(), missing},
        {"get of a hidden object", get, hidden() + "/obj.txt", missing + "/obj.txt"},
        {"cp from a hidden collection", copyFrom, hidden(), missing},
        {"cp from a hidden object", copyFrom, shared() + "/secret.txt", shared() + "/absent.txt"},
        {"stat of a hidden collection", stat, hidden(), missing},
        {"meta add -c", collMeta, hidden(), missing},
        {"meta add -d", dataMeta, hidden() + "/obj.txt", missing + "/obj.txt"},
        {"acl set", acl, hidden(), missing},
        {"rm -r", rmColl, hidden(), missing},
        {"rule rm of another user's rule", ruleRm, "7001", "7999"},
        {"mv of a hidden collection", moveCollFrom, hidden(), missing},
        {"mv of a hidden object", moveDataFrom, hidden() + "/obj.txt", missing + "/obj.txt"},
        {"rm of a hidden object", rm, hidden() + "/obj.txt", missing + "/obj.txt"},
        {"repl of a hidden object", repl, hidden() + "/obj.txt", missing + "/obj.txt"},
        {"put into a hidden mount", put, mounted() + "/new.txt", missing + "/new.txt"},
        {"put below a hidden mount", put, mounted() + "/sub/new.txt", missing + "/sub/new.txt"},
        {"mkdir in a hidden mount", mkdir, mounted() + "/sub", missing + "/sub"},
        {"get from a hidden mount", get, mounted() + "/a.txt", missing + "/a.txt"},
        {"stat in a hidden mount", stat, mounted() + "/a.txt", missing + "/a.txt"},
        {"rm in a hidden mount", rm, mounted() + "/a.txt", missing + "/a.txt"},
        {"bulk put into hidden/NAME", bulkPut, hidden() + "/new.txt", missing + "/new.txt"},
        {"bulk put over a hidden object", bulkPut, shared() + "/secret.txt", shared() + "/absent.txt"},
        {"bulk put into a hidden mount", bulkPut, mounted() + "/new.txt", missing + "/new.txt"},
        {"bulk get of a hidden collection", bulkGet, hidden(), missing},
        {"bulk get of a hidden object", bulkGet, hidden() + "/obj.txt", missing + "/obj.txt"},
        {"bulk get of an unreadable object", bulkGet, shared() + "/secret.txt", shared() + "/absent.txt"},
        {"bulk get from a hidden mount", bulkGet, mounted() + "/a.txt", missing + "/a.txt"},
    };
    for (const Pair& p : pairs) {
        Answer ofHidden{p.request(p.hiddenName), ""};
        ofHidden.messages = replaced(
            replaced(replaced(messagesOf(conn), p.hiddenName, p.missingName), hidden(), missing), mounted(), missing);
        Answer ofMissing{p.request(p.missingName), messagesOf(conn)};
        EXPECT_NE(ofMissing.status, 0) << p.what;
        EXPECT_EQ(ofHidden, ofMissing) << p.what;
    }
}

TEST_F(HiddenNamesTest, UnknownUsersFailAtThePasswordAsKnownOnesDo) {
    auto attempt = [&](const std::string& user) {
        RErrMsg err{};
        Conn conn(openConnection(grid->host.c_str(), grid->port, user.c_str(), grid->zone.c_str(), 0, &err));
        if (!conn) return std::pair{err.status, 0};
        return std::pair{0, loginWithPassword(conn.get(), "not-the-password")};
    };
    EXPECT_EQ(attempt("nobody"), attempt("alice"));
    EXPECT_EQ(attempt("alice"), (std::pair{0, CAT_INVALID_AUTHENTICATION}));
}

}  // namespace

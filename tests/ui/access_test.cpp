/*
 * Drives the access dialog with simulated clicks against a live server and compares the lines it
 * shows, the messages it raises and the grants the server then reports. The server is shared by
 * the suite, while each test gets a new session for alice and a collection and file of its own.
 * Grants are read back over the session's connection rather than from the dialog, so a list that
 * changed without the server would be noticed.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <map>
#include <memory>

#include "dialogs/access_ctrl.h"
#include "services/access.h"
#include "services/user_meta.h"
#include "support/grid_objects.h"
#include "support/ui_session.h"

namespace {

using Grants = std::map<std::string, std::string>;  // user -> permission

class AccessDialogTest : public uitest::GridSuite {
protected:
    static void SetUpTestSuite() {
        GridSuite::SetUpTestSuite();
        grid_->addUser("carol", "carol-ui-pw");
        grid_->addUser("dave", "dave-ui-pw");
    }
    void SetUp() override {
        session_ = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
        objects_ = std::make_unique<uitest::GridObjects>(session_->doc->conn);
        // Named after the running test, so grants and files left on the shared server by one test
        // do not reach another.
        coll_ = grid_->home("alice") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(objects_->mkcoll(coll_));
        ASSERT_TRUE(objects_->put(coll_, "data.txt"));
        dataPath_ = coll_ + "/data.txt";
    }
    void TearDown() override {
        // The dialog goes before the session whose doc and frame it was given. objects_ goes
        // before the session too, as it was built on the session's connection.
        dialog_.reset();
        session_->prompts.expectAllAnswered();
        objects_.reset();
        session_.reset();
    }

    // Each call replaces dialog_, so a reference returned by an earlier call is no longer valid.
    // The helpers below work on whichever dialog was opened last.
    CAccessCtrl& open(const std::string& path, int kind) {
        dialog_ = std::make_unique<CAccessCtrl>(session_->doc, path, kind, session_->frame);
        return *dialog_;
    }
    Grants collGrants(const std::string& path) {
        std::vector<std::string> users, zones, perms;
        nimboWinGetCollectionAccess(session_->doc->conn, path, users, zones, perms);
        return toGrants(users, perms);
    }
    Grants dataGrants(const std::string& path) {
        std::vector<std::string> users, perms;
        nimboWinGetDataAccess(session_->doc->conn, path, users, perms);
        return toGrants(users, perms);
    }
    // users and perms run in parallel, one entry per grant. A user listed twice would keep the
    // last permission; the map also makes comparisons independent of the order of the rows.
    static Grants toGrants(const std::vector<std::string>& users, const std::vector<std::string>& perms) {
        Grants grants;
        for (size_t i = 0; i < users.size(); ++i) grants[users[i]] = perms[i];
        return grants;
    }
    QStringList lines() const {
        QStringList out;
        for (int i = 0; i < dialog_->permissionList()->count(); ++i) out << dialog_->permissionList()->item(i)->text();
        return out;
    }
    void add(const QString& user, const QString& permission, bool recursive = false) {
        dialog_->userBox()->setCurrentText(user);
        dialog_->permissionBox()->setCurrentText(permission);
        dialog_->recursiveBox()->setChecked(recursive);
        QTest::mouseClick(dialog_->addButton(), Qt::LeftButton);
    }
    void selectLines(std::initializer_list<int> rows) {
        dialog_->permissionList()->clearSelection();
        for (int row : rows) dialog_->permissionList()->item(row)->setSelected(true);
    }

    std::unique_ptr<uitest::UiSession> session_;
    std::unique_ptr<uitest::GridObjects> objects_;
    std::unique_ptr<CAccessCtrl> dialog_;
    std::string coll_, dataPath_;
};

TEST_F(AccessDialogTest, ShowsThePermissionsAndTheZonesUsers) {
    CAccessCtrl& dlg = open(coll_, META_KIND_COLLECTION);
    EXPECT_FALSE(dlg.loadFailed());
    EXPECT_EQ(lines(), QStringList{"alice: own"});
    EXPECT_EQ(dlg.permissionBox()->count(), 3);
    for (const char* user : {"alice", "bob", "carol", "dave"}) EXPECT_GE(dlg.userBox()->findText(user), 0) << user;
    EXPECT_TRUE(dlg.userBox()->currentText().isEmpty());
    EXPECT_TRUE(session_->prompts.asked.empty());
}

TEST_F(AccessDialogTest, AddChangeAndTheirRefusals) {
    CAccessCtrl& dlg = open(coll_, META_KIND_COLLECTION);
    struct Step {
        const char* user;
        const char* permission;
        const char* said;  // a refusal, or null
        QStringList lines;
        Grants server;
    };
    // The steps share one dialog and build on each other: each one's lines and grants are the
    // state after it. The second "bob read" is refused as a duplicate, while "bob write" replaces
    // his entry instead of adding another.
    const Step steps[] = {
        {"", "read", "Please select both user and permission for this operation!", {"alice: own"}, {{"alice", "own"}}},
        {"bob", "", "Please select both user and permission for this operation!", {"alice: own"}, {{"alice", "own"}}},
        {"bob", "read", nullptr, {"alice: own", "bob: read"}, {{"alice", "own"}, {"bob", "read"}}},
        {"bob",
         "read",
         "The permission is already in list!",
         {"alice: own", "bob: read"},
         {{"alice", "own"}, {"bob", "read"}}},
        {"bob", "write", nullptr, {"alice: own", "bob: write"}, {{"alice", "own"}, {"bob", "write"}}},
        {"carol",
         "own",
         nullptr,
         {"alice: own", "bob: write", "carol: own"},
         {{"alice", "own"}, {"bob", "write"}, {"carol", "own"}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.user) + " " + s.permission);
        session_->prompts.clear();
        // Clearing both boxes makes an empty name in the table mean nothing selected, not the
        // choice of the step before.
        dlg.userBox()->setCurrentIndex(-1);
        dlg.permissionBox()->setCurrentIndex(-1);
        if (*s.user) dlg.userBox()->setCurrentText(s.user);
        if (*s.permission) dlg.permissionBox()->setCurrentText(s.permission);
        QTest::mouseClick(dlg.addButton(), Qt::LeftButton);
        EXPECT_EQ(session_->prompts.messages(), s.said ? QStringList{s.said} : QStringList{});
        EXPECT_EQ(lines(), s.lines);
        EXPECT_EQ(collGrants(coll_), s.server);
    }
}

TEST_F(AccessDialogTest, AFailedGrantIsReportedAsAGrant) {
    CAccessCtrl& dlg = open(coll_, META_KIND_COLLECTION);
    session_->prompts.clear();
    dlg.userBox()->setCurrentText("bob");
    dlg.permissionBox()->setCurrentText("read");
    // The server is away: the grant fails.
    grid_->stop();
    QTest::mouseClick(dlg.addButton(), Qt::LeftButton);
    // Restarted before the checks, because a failing ASSERT leaves the test at once and later
    // tests need the server.
    grid_->restart();
    ASSERT_EQ(session_->prompts.messages().size(), 1);
    EXPECT_TRUE(session_->prompts.messages().front().startsWith("Set Access Permission() error: "))
        << session_->prompts.messages().front().toStdString();
    EXPECT_EQ(lines(), QStringList{"alice: own"});
}

TEST_F(AccessDialogTest, RemoveWithdrawsTheSelectedUsers) {
    for (const char* user : {"bob", "carol", "dave"})
        ASSERT_GE(nimboWinModifyAccess(session_->doc->conn, grid_->zone, user, "read", coll_, false), 0);
    CAccessCtrl& dlg = open(coll_, META_KIND_COLLECTION);
    ASSERT_EQ(dlg.permittedUsers().size(), 4u);
    // The rows are looked up by name, so the test does not depend on the list's order. alice is
    // left out and keeps her own grant.
    std::vector<int> others;
    for (int i = 0; i < 4; ++i)
        if (dlg.permittedUsers()[static_cast<size_t>(i)] != "alice") others.push_back(i);

    QTest::mouseClick(dlg.removeButton(), Qt::LeftButton);  // nothing selected
    EXPECT_TRUE(session_->prompts.asked.empty());

    selectLines({others[0], others[1], others[2]});
    // Answering no leaves all four grants. The selection is not set again, so the next click works
    // on the same three rows.
    session_->prompts.answerNo();
    QTest::mouseClick(dlg.removeButton(), Qt::LeftButton);
    EXPECT_EQ(collGrants(coll_).size(), 4u);

    session_->prompts.answerYes();
    QTest::mouseClick(dlg.removeButton(), Qt::LeftButton);
    EXPECT_EQ(session_->prompts.asked.back().text,
              "Are you sure you want to delete the access permission for selected user(s)?");
    EXPECT_EQ(lines(), QStringList{"alice: own"});
    EXPECT_EQ(collGrants(coll_), (Grants{{"alice", "own"}}));
}

TEST_F(AccessDialogTest, RecursiveOnlyForCollections) {
    CAccessCtrl& data = open(dataPath_, META_KIND_DATAOBJ);
    data.show();
    EXPECT_FALSE(data.recursiveBox()->isVisible());
    add("bob", "read", true);  // the hidden box is not used
    EXPECT_EQ(dataGrants(dataPath_), (Grants{{"alice", "own"}, {"bob", "read"}}));
    EXPECT_EQ(lines(), (QStringList{"alice: own", "bob: read"}));

    // From here on data must not be used, since open destroys the dialog it refers to.
    CAccessCtrl& coll = open(coll_, META_KIND_COLLECTION);
    coll.show();
    EXPECT_TRUE(coll.recursiveBox()->isVisible());
    add("carol", "write", true);
    // data.txt lies in the collection, so the recursive grant to carol must reach it, while dave's
    // grant without the box must not.
    EXPECT_EQ(dataGrants(dataPath_).at("carol"), "write");
    add("dave", "read", false);
    EXPECT_FALSE(dataGrants(dataPath_).count("dave"));
}

// Permission rows the user may not see come back as "no rows": an empty
// list, and the dialog stays open.
TEST_F(AccessDialogTest, NoRowsIsAnEmptyListNotAFailure) {
    ClientConn* alice = session_->doc->conn;
    // bob's connection takes the place of alice's in the session's doc, so the dialog reads as a
    // user with no grant on the collection. alice's is kept aside and put back at the end.
    session_->doc->conn = uitest::connect(*grid_, "bob", uitest::BOB_PW);
    ASSERT_NE(session_->doc->conn, nullptr);
    {
        CAccessCtrl dlg(session_->doc, coll_, META_KIND_COLLECTION, session_->frame);
        EXPECT_FALSE(dlg.loadFailed());
        EXPECT_EQ(dlg.permissionList()->count(), 0);
        EXPECT_TRUE(session_->prompts.messages().isEmpty()) << session_->prompts.messages().join("|").toStdString();
        // The user list still loads, so the empty permission list does not come from a dialog that
        // read nothing at all.
        EXPECT_GE(dlg.userBox()->findText("alice"), 0);
        // Being visible when this answer runs shows that the dialog did not close itself over the
        // empty list.
        session_->prompts.answerDialog([](QDialog& d) {
            EXPECT_TRUE(d.isVisible());
            return QDialog::Rejected;
        });
        prompts().runDialog(dlg);
    }
    closeConnection(session_->doc->conn);
    session_->doc->conn = alice;
}

}  // namespace

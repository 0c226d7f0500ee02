/*
 * Drives the main window and the document against a test grid and checks what a user would notice:
 * error texts, the start-up login, closing, the cached listing, a modal dialog and the remembered
 * layout. Questions and dialogs are answered by ScriptedPrompts, so an answer has to be queued
 * before the action that asks for it. Tests of one suite share the grid in g_grid. The settings
 * are cleared around each fixture test, because login history and window layout are kept there and
 * would leak into the next test.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include "application/scanter_app.h"
#include "core/conn.h"
#include "dialogs/access_ctrl.h"
#include "dialogs/login.h"
#include "document/scanter_doc.h"
#include "frame/main_frame.h"
#include "platform/profile.h"
#include "platform/server_call.h"
#include "services/resources.h"
#include "support/scripted_prompts.h"
#include "support/ui_session.h"

namespace {

// Null outside a running suite. CloseTest inherits the suite hooks and so starts and stops a grid
// of its own through this same pointer, which works because suites run one after the other.
std::unique_ptr<TestGrid> g_grid;

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_grid = uitest::startGrid(); }
    static void TearDownTestSuite() { g_grid.reset(); }
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

// --- error reports ---

struct ErrorCase {
    const char* prefix;
    int status;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup and names the case by its status; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.status; }

class ReportErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReportErrorTest, TextIsPrefixNameSubNameAndPlainWords) {
    // Must exist before ReportError runs, since its constructor installs it as the receiver of
    // prompts.
    ScriptedPrompts prompts;
    CScanterDoc doc;
    doc.ReportError(GetParam().prefix, GetParam().status, nullptr);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].caption, "Error Message");
    EXPECT_EQ(prompts.asked[0].text.toStdString(), GetParam().text);
}

// The sub-name comes from what is left of the status after its base: -1005 is -1000 and errno 5,
// giving "Input/output error", and -310002 leaves 2, "No such file or directory". With nothing
// left over, as in -1000, the space after the name stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportErrorTest,
    ::testing::Values(
        ErrorCase{"Delete error", -1000, "Delete error: SYS_SOCK_OPEN_ERR "},
        ErrorCase{"Delete error", -1005, "Delete error: SYS_SOCK_OPEN_ERR Input/output error"},
        // A prefix's own colon is not doubled.
        ErrorCase{"Query System Metadata error: ", -808000, "Query System Metadata error: CAT_NO_ROWS_FOUND "},
        // A status with plain words gets them after its name.
        ErrorCase{"Cleaning Trash error:", -818000,
                  "Cleaning Trash error: CAT_NO_ACCESS_PERMISSION (permission denied)"},
        ErrorCase{"Login error", -826000, "Login error: CAT_INVALID_AUTHENTICATION (wrong user name or password)"},
        ErrorCase{"Delete error", -310002,
                  "Delete error: USER_FILE_DOES_NOT_EXIST No such file or directory (no such file, "
                  "data object or collection)"}));

// --- start-up ---

int fillAndConnect(QDialog& d, const TestGrid& grid, const std::string& password) {
    // The cast to a reference throws if a dialog other than the login comes up, so a wrong dialog
    // cannot pass unnoticed.
    auto& login = dynamic_cast<CLogin&>(d);
    login.nameBox()->setEditText("alice");
    login.hostBox()->setEditText(QString::fromStdString(grid.host));
    login.zoneBox()->setEditText(QString::fromStdString(grid.zone));
    login.portBox()->setEditText(QString::number(grid.port));
    login.passwordEdit()->setText(QString::fromStdString(password));
    QTest::mouseClick(login.connectButton(), Qt::LeftButton);
    // The click is handled before mouseClick returns, so the result is already final here; it is
    // still 0 when the login was refused and the dialog stayed open.
    return login.result();
}

TEST_F(ShellTest, StartUpLogsInThroughTheDialogBeforeTheWindowShows) {
    ScriptedPrompts prompts;
    CScanterApp app;
    // Starts as true so that the check below also fails when the script never runs.
    bool frameShownDuringLogin = true;
    prompts.answerDialog([&](QDialog& d) {
        frameShownDuringLogin = app.frame()->isVisible();
        // A wrong password first: the dialog stays open and says so.
        EXPECT_EQ(fillAndConnect(d, *g_grid, "wrong"), 0);
        return fillAndConnect(d, *g_grid, uitest::ALICE_PW);
    });
    ASSERT_TRUE(app.InitInstance());
    EXPECT_FALSE(frameShownDuringLogin);
    EXPECT_TRUE(app.frame()->isVisible());
    ASSERT_NE(app.document()->conn, nullptr);
    EXPECT_EQ(app.document()->loginPassword, uitest::ALICE_PW);
    // No history profile was picked in the dialog, which the index expresses as -1.
    EXPECT_EQ(app.document()->historyIndex, -1);
    EXPECT_EQ(app.frame()->windowTitle(),
              QString::fromStdString("Nimbo Explorer - alice@" + g_grid->zone + " - " + g_grid->home("alice")));
    // The one message belongs to the wrong password; the successful login adds none.
    EXPECT_EQ(prompts.messages().size(), 1);
    // The window is not closed in this test, so the flag is set and the connection dropped by hand
    // before the application object goes away.
    app.document()->closing = true;
    app.document()->Disconnect();
}

TEST_F(ShellTest, CancelInTheLoginEndsStartUpSilently) {
    ScriptedPrompts prompts;
    CScanterApp app;
    prompts.answerDialog([](QDialog& d) {
        QTest::mouseClick(dynamic_cast<CLogin&>(d).cancelButton(), Qt::LeftButton);
        // The click has already rejected the dialog, so its own result is passed on as the answer
        // to InitInstance.
        return d.result();
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(app.frame()->isVisible());
    EXPECT_EQ(app.document()->conn, nullptr);
    EXPECT_TRUE(prompts.messages().isEmpty());
}

// --- closing ---

struct CloseCase {
    const char* what;
    int historyIndex;
    std::string remembered;  // the document's defaultResource
    std::string chosen;      // selected in the resource box ("" for none)
    // An invalid QVariant is what QSettings returns for a missing key, so it stands for "nothing
    // was written".
    QVariant written;        // History/1/DefaultResource afterwards
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.what; }

// Takes its parameter through WithParamInterface because ShellTest already supplies the Test base
// class.
class CloseTest : public ShellTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, ConfirmedCloseRemembersTheChosenResourceAndDisconnects) {
    const CloseCase& c = GetParam();
    // SetUp has emptied the settings, so this profile becomes entry 1, the one that historyIndex 1
    // and the key History/1 refer to.
    loginHistory::append({"alice", "h", "z", "1", {}});
    auto session = std::make_unique<uitest::UiSession>(*g_grid, "alice", uitest::ALICE_PW);
    session->doc->historyIndex = c.historyIndex;
    session->doc->defaultResource = c.remembered;
    session->frame->FillResourceBox({"demoResc", "demoResc2"}, c.chosen);
    // close() asks its question before it returns, so the answer has to be waiting.
    session->prompts.answerYes();
    EXPECT_TRUE(session->frame->close());
    EXPECT_EQ(session->prompts.asked.back().text, "Are you sure you want to exit this program?");
    EXPECT_EQ(session->doc->conn, nullptr);
    EXPECT_TRUE(session->doc->closing);
    EXPECT_EQ(QSettings().value("History/1/DefaultResource"), c.written) << c.what;
}

// A write needs a profile, a choice and a difference from the remembered name. With index 1,
// "demoResc" remembered and "demoResc2" chosen, "demoResc2" is written; with index -1 the same
// kind of change writes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, CloseTest,
                         ::testing::Values(CloseCase{"a new choice", 1, "demoResc", "demoResc2",
                                                     QVariant(QString("demoResc2"))},
                                           CloseCase{"first choice", 1, "", "demoResc", QVariant(QString("demoResc"))},
                                           CloseCase{"unchanged", 1, "demoResc2", "demoResc2", QVariant()},
                                           CloseCase{"nothing chosen", 1, "demoResc", "", QVariant()},
                                           CloseCase{"no profile", -1, "", "demoResc", QVariant()}));

TEST_F(ShellTest, AnsweringNoKeepsTheWindowAndTheConnection) {
    uitest::UiSession session(*g_grid, "alice", uitest::ALICE_PW);
    // One answer is for the exit command and one for the direct close(); the count of 1 after the
    // trigger shows that the command asks only once.
    session.prompts.answerNo(2);
    session.app.router()->action(cmd::AppExit)->trigger();
    EXPECT_EQ(session.prompts.asked.size(), 1u);
    EXPECT_FALSE(session.frame->close());
    EXPECT_TRUE(session.frame->isVisible());
    EXPECT_FALSE(session.doc->closing);
    ASSERT_NE(session.doc->conn, nullptr);
    std::vector<std::string> names;
    // A non-null pointer alone would not prove that the connection still works, so a request is
    // sent over it.
    EXPECT_GE(ServerCall::run([&] { return nimboWinGetResources(session.doc->conn, names); }), 0);
    EXPECT_FALSE(names.empty());
}

TEST_F(ShellTest, TheListAndTheCountsShowTheCachedListingOfTheShownCollection) {
    uitest::UiSession session(*g_grid, "alice", uitest::ALICE_PW);
    const std::string home = g_grid->home("alice");
    ASSERT_EQ(session.doc->currentCollection, home);
    // A local copy: the additions below reach the list only through store().
    Listing listing = session.doc->shown();
    const int rows = session.list->rowCount();
    nimboWinCollection coll;
    coll.name = "added";
    coll.fullPath = home + "/added";
    nimboWinDataobj obj;
    obj.name = "added.txt";
    obj.parentColl = home;
    listing.colls.push_back(coll);
    listing.dataobjs.push_back(obj);
    session.doc->listings.store(home, listing);
    // One collection and one file were added, hence two rows. A listing that had 0 collections and
    // 2 files would now read "sub-collections: 1, files: 3".
    EXPECT_EQ(session.list->rowCount(), rows + 2);
    EXPECT_EQ(session.frame->countsText(),
              QStringLiteral("sub-collections: %1, files: %2").arg(listing.colls.size()).arg(listing.dataobjs.size()));
    // Another collection's listing leaves the list alone.
    session.doc->listings.store(home + "/added", {});
    EXPECT_EQ(session.list->rowCount(), rows + 2);
}

TEST_F(ShellTest, AccessDialogRunsModallyForThePath) {
    uitest::UiSession session(*g_grid, "alice", uitest::ALICE_PW);
    bool wasAccessDialog = false;
    // The script only inspects the dialog and rejects it. If no dialog is run, the flag stays
    // false and the test fails.
    session.prompts.answerDialog([&](QDialog& d) {
        wasAccessDialog = dynamic_cast<CAccessCtrl*>(&d) != nullptr && d.parentWidget() == session.frame;
        return QDialog::Rejected;
    });
    session.app.router()->routeFrom(session.app.router()->handlerOf(session.tree), cmd::AccessControl);
    EXPECT_TRUE(wasAccessDialog);
}

// Both runs sit in one test because TearDown clears the settings that carry the layout over. The
// inner block ends the first session before the second one starts.
TEST_F(ShellTest, WindowSizeAndSplitterAreRememberedAcrossRuns) {
    {
        uitest::UiSession session(*g_grid, "alice", uitest::ALICE_PW);
        session.frame->resize(900, 640);
        session.frame->splitter()->setSizes({220, 680});
        session.prompts.answerYes();
        ASSERT_TRUE(session.frame->close());
    }
    uitest::UiSession again(*g_grid, "alice", uitest::ALICE_PW);
    EXPECT_EQ(again.frame->size(), QSize(900, 640));
    EXPECT_EQ(again.frame->splitter()->sizes().value(0), 220);
}

// Relies on SetUp having cleared the settings; otherwise a layout stored by an earlier test would
// replace the defaults.
TEST_F(ShellTest, WithoutRememberedLayoutTheTreeIs300PixelsWide) {
    uitest::UiSession session(*g_grid, "alice", uitest::ALICE_PW);
    EXPECT_EQ(session.frame->size(), QSize(800, 600));
    EXPECT_EQ(session.frame->splitter()->sizes().value(0), 300);
}

}  // namespace

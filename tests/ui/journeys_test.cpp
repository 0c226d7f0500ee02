// Whole user journeys, each driven only through the widgets (mouse, keys,
// menus, drops) and checked against the server afterwards.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "application/scanter_app.h"
#include "core/conn.h"
#include "dialogs/access_ctrl.h"
#include "dialogs/change_passwd_dlg.h"
#include "dialogs/dialog_web_disp.h"
#include "dialogs/disp_text_dlg.h"
#include "dialogs/login.h"
#include "dialogs/meta_search_dlg.h"
#include "dialogs/metadata_dlg.h"
#include "dialogs/preference_dlg.h"
#include "dialogs/rule_status_dlg.h"
#include "dialogs/submit_rule_dlg.h"
#include "document/scanter_doc.h"
#include "journey_driver.h"
#include "platform/drop_data.h"
#include "platform/profile.h"
#include "services/access.h"
#include "services/account.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/rules.h"
#include "services/transfer.h"
#include "services/user_meta.h"
#include "support/ui_session.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

// Server names and paths are kept as std::string in UTF-8, while the widgets take QString;
// fromStdString decodes UTF-8, so names that are not ASCII survive the change.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Reads in binary mode, so bytes are compared without newline translation. A file that cannot be
// opened gives an empty string, the same as an empty file, which is why the journeys compare
// against content that is not empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the missing parent folders first, since ofstream creates only the file. An existing file
// is overwritten. The stream is a temporary that closes at the end of its statement, so the
// content can be read or uploaded as soon as this returns.
void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Content of a given size that differs along the file.
std::string pattern(size_t size, char seed) {
    std::string s(size, '\0');
    // The offset runs from 0 to 60 and shifts by one more at each 4096-byte step: i = 0 gives
    // seed, i = 1 gives seed + 31, i = 2 gives 62 % 61 = 1, so seed + 1. At i = 4096 the offset is
    // 126977 % 61 = 36, so neighbouring 4096-byte blocks differ and a block written at the wrong
    // place shows up in a comparison.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 31 + i / 4096) % 61);
    return s;
}

// Fixture for the journeys. The user's side is session_, driven through its widgets; the server is
// prepared and checked through helper_, a separate connection as alice, so a check does not depend
// on what the widgets display. Each journey works in a collection of its own below alice's home.
class Journeys : public uitest::GridSuite {
protected:
    void SetUp() override {
        // Settings outlast an application object, so they are cleared before and after each
        // journey. The first-start journey needs this: it expects the login dialog's history to be
        // empty.
        QSettings().clear();
        helper_ = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
        ASSERT_NE(helper_, nullptr);
        ASSERT_TRUE(local_.isValid());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The collection is named after the running test, for example
        // <home>/EditsUserMetadataSearchesByItAndByNameAndDeletesAHit. Some journeys use that
        // name: one types its beginning in the tree, another looks for it as a folder in the
        // trash, so renaming a test can mean changing its body.
        work_ = grid_->home("alice") + "/" + info->name();
        ASSERT_EQ(nimboWinCreateCollection(helper_, work_), 0);
    }
    void TearDown() override {
        // The prompts belong to the session, so leftover answers have to be looked for before
        // reset() destroys it. GoogleTest runs TearDown even when SetUp failed, and the login
        // journeys start no session, hence the null checks on both pointers.
        if (session_) session_->prompts.expectAllAnswered();
        session_.reset();
        if (helper_) closeConnection(helper_);
        QSettings().clear();
    }

    // A person's session as user; the previous one ends first.
    uitest::UiSession& start(const std::string& user = "alice", const std::string& pw = uitest::ALICE_PW) {
        if (session_) session_->prompts.expectAllAnswered();
        // The explicit reset matters: make_unique builds the new session before the assignment
        // would destroy the old one, so without it two sessions would exist at once. References
        // and widget pointers taken from the earlier session are invalid from here on.
        session_.reset();
        session_ = std::make_unique<uitest::UiSession>(*grid_, user, pw);
        return *session_;
    }
    // These shortcuts dereference session_, so they are valid only after start(). They look it up
    // at each call, so a lambda that calls start() again gets the widgets and prompts of the new
    // session.
    CLeftView* tree() { return session_->tree; }
    CScanterView* list() { return session_->list; }
    CMainFrame* frame() { return session_->frame; }
    ScriptedPrompts& prompts() { return session_->prompts; }

    // Picks a resource in the resource bar with the keyboard.
    void chooseResource(const QString& name) { typeInto(frame()->resourceBox(), name); }

    // --- the server, seen through a second connection ---
    void put(const std::string& coll, const std::string& name, const std::string& content) {
        // The upload call is given no object name, only this local path, so the file is created
        // under the name the object should have. The resource is fixed to demoResc, which the
        // replica journey relies on. A failed ASSERT in here leaves put() only, not the test that
        // called it.
        const std::string file = local_.filePath("put/" + qs(name)).toStdString();
        writeFile(file, content);
        nimboWinDataobj out;
        ASSERT_GE(nimboWinUploadFile(helper_, "demoResc", coll, file, true, out), 0) << coll << "/" << name;
    }
    void mkcoll(const std::string& path) { ASSERT_EQ(nimboWinCreateCollection(helper_, path), 0) << path; }
    std::vector<std::string> collNames(const std::string& coll) {
        std::vector<nimboWinCollection> out;
        nimboWinGetChildCollections(helper_, coll, out);
        std::vector<std::string> names;
        for (const auto& c : out) names.push_back(c.name);
        return names;
    }
    // Gives one entry per replica, not per object: an object stored on two resources appears twice
    // with different rescName values, which the replica journey uses.
    std::vector<nimboWinDataobj> dataobjs(const std::string& coll) {
        std::vector<nimboWinDataobj> out;
        nimboWinGetChildDataobjs(helper_, coll, out);
        return out;
    }
    bool hasData(const std::string& coll, const std::string& name) {
        for (const auto& d : dataobjs(coll))
            if (d.name == name) return true;
        return false;
    }
    // The object's bytes as the server holds them.
    std::string serverBytes(const std::string& path) {
        // Fetches the object through helper_ into a folder that is deleted on return, so the bytes
        // are read before that. The downloaded file carries the last component of the path as its
        // name. A failed download returns a marker that matches none of the expected contents, so
        // the comparison fails and can print it.
        QTemporaryDir into;
        if (nimboWinDownload(helper_, path, into.path().toStdString(), false, true) < 0) return "<missing>";
        return readFile(into.filePath(qs(fs::path(path).filename().string())).toStdString());
    }

    std::string localPath(const std::string& rel) { return local_.filePath(qs(rel)).toStdString(); }

    // Owned by the fixture although it is a raw pointer: opened in SetUp and closed in TearDown.
    // It stays open across start(), so the server can be checked whichever user's session is
    // running.
    ClientConn* helper_ = nullptr;
    // Lives as long as the fixture, so files named in a drop or a file dialog still exist while
    // the upload reads them. The folder is removed with the fixture.
    QTemporaryDir local_;
    // Full server path without a trailing slash; the journeys append "/name" to it.
    std::string work_;
    std::unique_ptr<uitest::UiSession> session_;
};

// --- 1 and 2: the login dialog at start-up ---

void fillLogin(CLogin& login, const TestGrid& grid, const QString& password) {
    // typeInto selects the old text first, so this also replaces values the dialog offers from its
    // history. It presses no button: the caller decides between adding, connecting and trying
    // another password.
    typeInto(login.nameBox(), "alice");
    typeInto(login.hostBox(), qs(grid.host));
    typeInto(login.zoneBox(), qs(grid.zone));
    typeInto(login.portBox(), QString::number(grid.port));
    typeInto(login.passwordEdit(), password);
}

TEST_F(Journeys, FirstStartSavesTheProfileAndTheNextStartOffersItWithItsResource) {
    {
        // The block ends the first application and its prompts before the second start, so what
        // the second dialog offers can only come from the stored settings.
        ScriptedPrompts prompts;
        CScanterApp app;
        // The handler is queued before InitInstance, because that call returns only after the
        // login dialog has ended. It plays the user inside the dialog, and its return value is the
        // dialog's result.
        prompts.answerDialog([&](QDialog& d) {
            auto& login = dynamic_cast<CLogin&>(d);
            EXPECT_EQ(login.historyList()->topLevelItemCount(), 0);
            fillLogin(login, *grid_, qs(uitest::ALICE_PW));
            click(login.addButton());
            EXPECT_EQ(login.historyList()->topLevelItemCount(), 1);
            click(login.connectButton());
            return login.result();
        });
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(selectedPath(app.frame()->GetLeftPane()), grid_->home("alice"));
        EXPECT_EQ(app.document()->currentCollection, grid_->home("alice"));
        EXPECT_TRUE(rowNames(app.frame()->GetRightPane())
                        .count("FirstStartSavesTheProfileAndTheNextStartOffersItWithItsResource"));
        // This choice is made after the login entry was added, so the stored entry has to be
        // updated by the time the application is gone. The checks after the block read it back
        // from the history.
        typeInto(app.frame()->resourceBox(), "demoResc2");
        prompts.answerYes();  // "Are you sure you want to exit this program?"
        EXPECT_TRUE(app.frame()->close());
        EXPECT_EQ(app.document()->conn, nullptr);
        prompts.expectAllAnswered();
    }
    // History entries count from 1 here: the first saved login is entry 1, and the second start is
    // expected to report the same number as its historyIndex.
    EXPECT_EQ(loginHistory::latest(), 1);
    EXPECT_EQ(loginHistory::entry(1).defaultResource, "demoResc2");

    ScriptedPrompts prompts;
    CScanterApp app;
    prompts.answerDialog([&](QDialog& d) {
        auto& login = dynamic_cast<CLogin&>(d);
        EXPECT_EQ(login.nameBox()->currentText(), "alice");
        EXPECT_EQ(login.hostBox()->currentText(), qs(grid_->host));
        EXPECT_EQ(login.portBox()->currentText(), QString::number(grid_->port));
        // Everything but the password is there: type it and press Enter.
        EXPECT_TRUE(login.passwordEdit()->hasFocus() || !login.isActiveWindow());
        // The characters go in without selecting the old text first, so the login succeeds only if
        // the dialog offers an empty password field.
        QTest::keyClicks(login.passwordEdit(), qs(uitest::ALICE_PW));
        QTest::keyClick(login.passwordEdit(), Qt::Key_Return);
        return login.result();
    });
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.document()->historyIndex, 1);
    EXPECT_EQ(app.frame()->GetDefaultResource(), "demoResc2");
    EXPECT_EQ(std::string(app.document()->conn->clientUser.userName), "alice");
    prompts.answerYes();
    app.frame()->close();
    prompts.expectAllAnswered();
}

TEST_F(Journeys, AWrongPasswordIsRefusedAndTheDialogStaysForTheRightOne) {
    ScriptedPrompts prompts;
    CScanterApp app;
    // Set inside the handler and checked outside it. Starting as false, it also makes the test
    // fail if the login dialog was not shown at all.
    bool stayedOpen = false;
    prompts.answerDialog([&](QDialog& d) {
        auto& login = dynamic_cast<CLogin&>(d);
        fillLogin(login, *grid_, "not-the-password");
        click(login.connectButton());
        // A result of 0 is what a QDialog holds while it is open, but also after being rejected,
        // so the null connection is checked too. The retry on the same dialog then shows that it
        // still accepts input.
        stayedOpen = login.result() == 0 && login.connection == nullptr;
        EXPECT_TRUE(prompts.saidMessage("nimbo login error: "));
        // Only the password is typed again, so the login also depends on the name, host, zone and
        // port having stayed as they were after the refusal.
        typeInto(login.passwordEdit(), qs(uitest::ALICE_PW));
        click(login.connectButton());
        return login.result();
    });
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(stayedOpen);
    ASSERT_NE(app.document()->conn, nullptr);
    EXPECT_EQ(app.document()->conn->authenticated, 1);
    // The document has to hold the password that was accepted, not the first one typed.
    EXPECT_EQ(app.document()->loginPassword, uitest::ALICE_PW);
    prompts.answerYes();
    app.frame()->close();
    prompts.expectAllAnswered();
}

// --- 3: the keyboard only ---

TEST_F(Journeys, BrowsesThreeLevelsDownAndBackUpWithTheKeyboardThenRefreshes) {
    const std::string l1 = work_ + "/level1", l2 = l1 + "/level2", l3 = l2 + "/level3";
    // Made from the top down, so each parent exists before its child is created.
    for (const auto& p : {l1, l2, l3}) mkcoll(p);
    put(l3, "deep.txt", "deep");
    start();
    tree()->setFocus(Qt::OtherFocusReason);
    // Into the work collection: open home, type the start of its name.
    if (!tree()->selectedNode()->isExpanded()) QTest::keyClick(tree(), Qt::Key_Right);
    // Typing in an item view jumps to a shown item whose text begins with the typed characters, so
    // the home node has to be open first. "BrowsesThree" is the start of this test's name and so
    // of the work collection's name.
    QTest::keyClicks(tree(), "BrowsesThree");
    ASSERT_EQ(selectedPath(tree()), work_);
    // Right opens a node, Right again goes to its first child.
    for (const std::string& level : {l1, l2}) {
        // For level1 the first press opens the work node and the second steps onto level1; for
        // level2 the same pair starts from level1. The loop stops at level2 because level3 is to
        // be opened from the list.
        QTest::keyClick(tree(), Qt::Key_Right);
        QTest::keyClick(tree(), Qt::Key_Right);
        ASSERT_EQ(selectedPath(tree()), level);
    }
    // F6 to the list, Down to the first row, Enter opens it.
    QTest::keyClick(tree(), Qt::Key_F6);
    ASSERT_TRUE(list()->hasFocus());
    // The list shows level2, whose only entry is level3, so the first row is known. Opening it
    // must move the tree's selection as well, which the next check reads.
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_EQ(selectedPath(tree()), l3);
    EXPECT_EQ(rowNames(list()), std::set<std::string>{"deep.txt"});

    // A file arrives from elsewhere; F5 shows it.
    put(l3, "late.txt", "late");
    QTest::keyClick(list(), Qt::Key_F5);
    EXPECT_EQ(rowNames(list()), (std::set<std::string>{"deep.txt", "late.txt"}));

    // Backspace goes up one level at a time.
    for (const std::string& up : {l2, l1, work_}) {
        // The key goes to whichever widget has the focus, as a real key press would, so the test
        // does not fix which pane has it after each step. Starting from level3, three presses
        // reach level2, level1 and the work collection.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        EXPECT_EQ(selectedPath(tree()), up);
    }
    EXPECT_TRUE(rowNames(list()).count("level1"));
}

// --- 4: uploads by drop and by menu ---

TEST_F(Journeys, UploadsAFolderByDropAndFilesByMenuWithProgressAndTheSameBytes) {
    const std::string big = pattern(40u << 20, 'a');  // large enough to go in blocks
    writeFile(localPath("drop/one.txt"), "one");
    writeFile(localPath("drop/sub/two.bin"), pattern(5000, 'k'));
    writeFile(localPath("drop/sub/big.bin"), big);
    start();
    chooseResource("demoResc");
    clickNode(tree(), work_);

    // The folder dropped from the desktop onto the work node.
    QMimeData files;
    // A desktop offers dropped files as local file URLs. Only the folder is listed, so the upload
    // itself has to find one.txt and the sub folder with its two files.
    files.setUrls({QUrl::fromLocalFile(qs(localPath("drop")))});
    prompts().answerYes();  // "Nimbo will upload selected local files and folders into ..."
    {
        // The watch covers just this block, so its findings belong to this upload alone. The
        // status is checked right after it without waiting, which relies on drop() returning only
        // when the upload is over.
        FrameWatch watch(frame());
        drop(tree(), nodePoint(tree(), nodeWithPath(tree(), work_)), &files);
        EXPECT_TRUE(watch.progressShown());
    }
    EXPECT_EQ(frame()->statusText(), "Upload file(s) or folder(s) finished.");
    EXPECT_FALSE(frame()->progressVisible());
    EXPECT_EQ(serverBytes(work_ + "/drop/one.txt"), "one");
    EXPECT_EQ(serverBytes(work_ + "/drop/sub/two.bin"), pattern(5000, 'k'));
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both 40 MiB strings
    // when they differ.
    EXPECT_TRUE(serverBytes(work_ + "/drop/sub/big.bin") == big);
    // Neither pane is refreshed by the test, so the list row and the tree node must come from the
    // upload itself.
    EXPECT_TRUE(rowNames(list()).count("drop"));
    EXPECT_NE(nodeWithPath(tree(), work_ + "/drop"), nullptr);

    // Two files through Nimbo > Upload > Upload Files ...
    writeFile(localPath("menu/a.txt"), "alpha");
    writeFile(localPath("menu/b.bin"), big);
    prompts().answerFiles({qs(localPath("menu/a.txt")), qs(localPath("menu/b.bin"))});
    // The work node is still selected in the tree, and with the focus there it is the target of
    // the menu's upload, as the paths checked below show.
    tree()->setFocus(Qt::OtherFocusReason);
    {
        FrameWatch watch(frame());
        chooseMenu(frame(), {"Nimbo", "Upload", "Upload Files ..."});
        EXPECT_TRUE(watch.progressShown());
        // By the end this text has been replaced by the final status, so only the set of texts
        // collected by the watch can still show it.
        EXPECT_TRUE(watch.saw("Uploading "));
    }
    EXPECT_EQ(frame()->statusText(), "Upload Local File(s) finished!");
    EXPECT_EQ(serverBytes(work_ + "/a.txt"), "alpha");
    EXPECT_TRUE(serverBytes(work_ + "/b.bin") == big);
    EXPECT_TRUE(rowNames(list()).count("a.txt"));
    EXPECT_TRUE(rowNames(list()).count("b.bin"));
}

// --- 5: downloads ---

TEST_F(Journeys, DownloadsACollectionToAChosenFolderAndOpensADataObject) {
    const std::string coll = work_ + "/reports";
    mkcoll(coll);
    mkcoll(coll + "/q1");
    put(coll, "summary.txt", "summary text");
    put(coll + "/q1", "jan.csv", "1,2,3");
    start();
    clickNode(tree(), coll);

    QTemporaryDir into;
    // The folder answer has to be waiting before the menu item is chosen, since the download asks
    // for it while rightClick() is still running. The collection becomes a folder of its own name
    // inside the chosen one.
    prompts().answerFolder(into.path());
    rightClick(tree(), nodePoint(tree(), nodeWithPath(tree(), coll)), {"Download..."});
    EXPECT_EQ(frame()->statusText(), "Download Collection finished.");
    EXPECT_EQ(readFile(into.filePath("reports/summary.txt").toStdString()), "summary text");
    EXPECT_EQ(readFile(into.filePath("reports/q1/jan.csv").toStdString()), "1,2,3");

    // A double-click downloads the object and hands it to the desktop.
    const int row = rowNamed(list(), "summary.txt");
    ASSERT_GE(row, 0);
    doubleClick(list(), rowPoint(list(), row));
    // Exactly one entry is expected: doubleClick() sends a plain click first, and that click must
    // not open the object.
    ASSERT_EQ(prompts().opened.size(), 1u);
    EXPECT_TRUE(prompts().opened[0].endsWith("/summary.txt"));
    EXPECT_EQ(readFile(prompts().opened[0].toStdString()), "summary text");
}

// A download that fails says so, and still ends with the status that the
// download is over.
TEST_F(Journeys, AFailedCollectionDownloadStillSaysItIsFinished) {
    const std::string coll = work_ + "/reports";
    mkcoll(coll);
    put(coll, "summary.txt", "summary text");
    QTemporaryDir into;
    // A plain file takes the name the download needs for its folder. Answering yes to the question
    // lets the download go on to the point where it fails, which is the case this journey is
    // about.
    writeFile(into.filePath("reports").toStdString(), "a file where the folder would go");
    start();
    clickNode(tree(), coll);

    prompts().answerFolder(into.path());
    prompts().answerYes();  // "The local folder already exists. Override?"
    rightClick(tree(), nodePoint(tree(), nodeWithPath(tree(), coll)), {"Download..."});
    EXPECT_TRUE(prompts().saidMessage(qs("Download error for " + coll)))
        << prompts().messages().join("|").toStdString();
    EXPECT_EQ(frame()->statusText(), "Download Collection finished.");
    EXPECT_FALSE(frame()->progressVisible());
}

// Into a folder that holds the collection already: after the folder's
// question, each file there is asked about by its path below the folder,
// and what it does not hold yet comes without a question.
TEST_F(Journeys, DownloadingACollectionAgainAsksPerNameInside) {
    const std::string coll = work_ + "/reports";
    mkcoll(coll);
    mkcoll(coll + "/q1");
    put(coll, "summary.txt", "summary text");
    put(coll, "notes.txt", "server notes");
    put(coll + "/q1", "jan.csv", "1,2,3");
    put(coll + "/q1", "feb.csv", "4,5,6");
    QTemporaryDir into;
    const std::string mine = into.filePath("reports").toStdString();
    // Puts the user's own version back into three of the four files. feb.csv is left out on
    // purpose: it is the one the folder does not hold before the first accepted download.
    auto ownFiles = [&] {
        for (const char* rel : {"/summary.txt", "/notes.txt", "/q1/jan.csv"}) writeFile(mine + rel, "mine");
    };
    ownFiles();
    start();
    clickNode(tree(), coll);
    auto download = [&] {
        // Drops the record of the previous round so that the checks see only this one. The yes/no
        // and overwrite answers are queued before download() is called, so the journey relies on
        // clear() keeping them and on answers being matched to questions by kind, since the folder
        // is asked for first.
        prompts().clear();
        prompts().answerFolder(into.path());
        rightClick(tree(), nodePoint(tree(), nodeWithPath(tree(), coll)), {"Download..."});
    };
    auto yesNoQuestions = [&] {
        QStringList texts;
        for (const auto& a : prompts().asked)
            if (a.kind == "yesno") texts << a.text;
        return texts;
    };
    // The names in path order, each starting with the collection's own name: notes.txt, then
    // q1/jan.csv, then summary.txt.
    const QStringList taken{"reports/notes.txt", "reports/q1/jan.csv", "reports/summary.txt"};

    // No: nothing changes.
    prompts().answerNo();
    download();
    EXPECT_EQ(yesNoQuestions(), QStringList{"The local folder already exists. Override?"});
    EXPECT_TRUE(prompts().overwriteNames().isEmpty());
    EXPECT_FALSE(fs::exists(mine + "/q1/feb.csv"));

    // Yes, then one answer per name, in the order of the paths.
    prompts().answerYes();
    prompts().answerOverwrite(Prompts::Overwrite::Replace);
    prompts().answerOverwrite(Prompts::Overwrite::Replace);
    prompts().answerOverwrite(Prompts::Overwrite::Skip);
    download();
    EXPECT_EQ(prompts().overwriteNames(), taken) << prompts().overwriteNames().join("|").toStdString();
    EXPECT_EQ(readFile(mine + "/notes.txt"), "server notes");
    EXPECT_EQ(readFile(mine + "/summary.txt"), "mine");
    EXPECT_EQ(readFile(mine + "/q1/jan.csv"), "1,2,3");
    EXPECT_EQ(readFile(mine + "/q1/feb.csv"), "4,5,6") << "a file the folder did not hold comes unasked";
    EXPECT_EQ(frame()->statusText(), "Download Collection finished.");

    // Skip all leaves every own file; Cancel replaces nothing.
    for (Prompts::Overwrite answer : {Prompts::Overwrite::SkipAll, Prompts::Overwrite::Cancel}) {
        // The round before replaced two of the files, so they are reset. feb.csv now exists as
        // well, but both answers tried here settle the rest at the first question, about
        // notes.txt, so one name is recorded.
        ownFiles();
        prompts().answerYes();
        prompts().answerOverwrite(answer);
        download();
        EXPECT_EQ(prompts().overwriteNames().size(), 1);
        for (const char* rel : {"/summary.txt", "/notes.txt", "/q1/jan.csv"}) EXPECT_EQ(readFile(mine + rel), "mine");
        EXPECT_TRUE(prompts().messages().isEmpty()) << prompts().messages().join("|").toStdString();
    }

    // Replace all holds for the names after it.
    prompts().answerYes();
    // No reset is needed: the Cancel round has just been checked to leave all three files as
    // "mine". One answer at notes.txt has to cover the later names, so only that name is asked
    // about.
    prompts().answerOverwrite(Prompts::Overwrite::ReplaceAll);
    download();
    EXPECT_EQ(prompts().overwriteNames(), QStringList{taken.front()})
        << prompts().overwriteNames().join("|").toStdString();
    EXPECT_EQ(readFile(mine + "/summary.txt"), "summary text");
    EXPECT_EQ(readFile(mine + "/q1/jan.csv"), "1,2,3");
}

// --- 6: copy, paste, move by drag ---

TEST_F(Journeys, CopiesAndPastesMovesByDraggingAndIsRefusedPastingIntoItself) {
    const std::string src = work_ + "/src", dst = work_ + "/dst";
    mkcoll(src);
    mkcoll(dst);
    mkcoll(src + "/movable");
    put(src, "note.txt", "note");
    put(src + "/movable", "inside.txt", "inside");
    start();
    chooseResource("demoResc");
    clickNode(tree(), src);

    // Ctrl+C on a list row, Ctrl+V on the target node.
    clickRow(list(), "note.txt");
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    clickNode(tree(), dst);
    QTest::keyClick(tree(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(frame()->statusText(), "Paste Buffered Data/Collection finished.");
    EXPECT_EQ(serverBytes(dst + "/note.txt"), "note");
    // The object must still be in src: a paste after Ctrl+C copies it and does not move it.
    EXPECT_TRUE(hasData(src, "note.txt"));

    // The collection row dragged onto the dst node moves it.
    clickNode(tree(), src);
    const int row = rowNamed(list(), "movable");
    ASSERT_GE(row, 0);
    const QPoint from = rowPoint(list(), row);
    QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, from);
    // Moves of 20, 40 and 60 pixels with the left button held, enough to count as a drag and not
    // as an unsteady click. NoButton is the button that changed, none in a move, while LeftButton
    // tells the view which one is down.
    for (int step = 1; step <= 3; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, step * 20)),
                         QPointF(list()->viewport()->mapToGlobal(from + QPoint(0, step * 20))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list()->viewport(), &move);
    }
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, from + QPoint(0, 60));
    // Starting the drag has to record exactly the pressed row in the document.
    ASSERT_EQ(session_->doc->copiedCollections.size(), 1u);
    // The caller owns the returned data, so it is held until the drop has been handled. drop()
    // then sends the enter, move and drop events to the tree itself, so the test does not depend
    // on a real drag running on the desktop.
    std::unique_ptr<QMimeData> dragged(listDragData());
    prompts().answerYes();  // "Are you sure you want to move the selected data into ..."
    drop(tree(), nodePoint(tree(), nodeWithPath(tree(), dst)), dragged.get());
    EXPECT_EQ(frame()->statusText(), "Move Data finished.");
    EXPECT_EQ(collNames(dst), std::vector<std::string>{"movable"});
    // Together with the check on dst this tells a move from a copy: the collection must be gone
    // from src, and further down its row must be gone from the list that still shows src.
    EXPECT_TRUE(collNames(src).empty());
    EXPECT_EQ(serverBytes(dst + "/movable/inside.txt"), "inside");
    EXPECT_FALSE(rowNames(list()).count("movable"));

    // dst copied and pasted into its own child: refused, nothing copied.
    clickNode(tree(), dst);
    QTest::keyClick(tree(), Qt::Key_C, Qt::ControlModifier);
    // movable now lies inside dst, so it is a descendant of the copied collection; pasting there
    // would put dst inside itself.
    clickNode(tree(), dst + "/movable");
    QTest::keyClick(tree(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(
        prompts().saidMessage("The collection, " + qs(dst) + ", cannot be pasted into itself or its descendant!"));
    EXPECT_EQ(collNames(dst + "/movable"), std::vector<std::string>{});
}

// --- 7: the trash ---

TEST_F(Journeys, DeletesIntoTheTrashLooksAtItThereAndEmptiesIt) {
    put(work_, "old.txt", "old");
    start();
    clickNode(tree(), work_);
    prompts().answerYes();  // "This will delete selected datasets ..."
    rightClick(list(), rowPoint(list(), rowNamed(list(), "old.txt")), {"Delete"});
    EXPECT_EQ(frame()->statusText(), "Delete Operation finished.");
    EXPECT_FALSE(hasData(work_, "old.txt"));
    // The trash keeps the collection the object came from: old.txt is expected in a folder named
    // after the work collection, below alice's trash.
    const std::string trashed = grid_->trash("alice") + "/" + fs::path(work_).filename().string();
    EXPECT_TRUE(hasData(trashed, "old.txt"));

    // The trash searched from Edit > Search ... shows the object there.
    list()->setFocus(Qt::OtherFocusReason);
    chooseMenu(frame(), {"Edit", "Search ..."});
    CMetaSearchDlg* search = frame()->searchDialog();
    ASSERT_NE(search, nullptr);
    clickTab(search->tabs(), CMetaSearchDlg::FilenameTab);
    typeInto(search->collectionEdit(), qs(grid_->trash("alice")));
    // A click toggles the box, so it is clicked only when unchecked. The search has to be
    // recursive because old.txt lies one level below the collection typed above.
    if (!search->recursiveBox()->isChecked()) click(search->recursiveBox());
    typeInto(search->row(0).nameOp, "=");
    typeInto(search->row(0).name, "old.txt");
    click(search->searchButton());
    ASSERT_EQ(search->hits().size(), 1u);
    EXPECT_EQ(search->hits().fullPath(0), trashed + "/old.txt");
    click(search->closeButton());

    // Nimbo > Preferences ... > Clean Trash.
    prompts().answerDialog([&](QDialog& d) {
        auto& prefs = dynamic_cast<CPreferenceDlg&>(d);
        // Queued from inside the dialog's handler, just before the click that raises the question.
        // The same nesting is used wherever a dialog opens a prompt of its own.
        prompts().answerYes();  // "Are you sure you want to permanently delete data in trash area?"
        click(prefs.cleanTrashButton());
        EXPECT_TRUE(prompts().saidMessage("Files/collections in trash area are cleaned!"));
        QTest::keyClick(&prefs, Qt::Key_Escape);
        return prefs.result();
    });
    chooseMenu(frame(), {"Nimbo", "Preferences ..."});
    // Both kinds of content are checked, and for alice's whole trash rather than for this
    // journey's folder alone.
    EXPECT_TRUE(collNames(grid_->trash("alice")).empty());
    EXPECT_TRUE(dataobjs(grid_->trash("alice")).empty());
}

// --- 8: replicas and the system metadata page ---

TEST_F(Journeys, ReplicatesToTheSecondResourceAndShowsBothReplicasAndTheirPage) {
    put(work_, "twice.dat", "twice");
    start();
    // put() stored the object on demoResc, so the other resource has to be chosen for a second
    // replica to appear.
    chooseResource("demoResc2");
    clickNode(tree(), work_);
    prompts().answerYes();  // "This will replicate the selected collections/datasets ..."
    rightClick(list(), rowPoint(list(), rowNamed(list(), "twice.dat")), {"Replicate"});
    std::set<std::string> resources;
    for (const auto& d : dataobjs(work_)) resources.insert(d.rescName);
    EXPECT_EQ(resources, (std::set<std::string>{"demoResc", "demoResc2"}));
    // Each replica has its own row under the same name, so the rows are told apart by replica
    // number: 0 for the uploaded one, 1 for the copy.
    const int first = rowNamed(list(), "twice.dat", 0), second = rowNamed(list(), "twice.dat", 1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    // The text is copied out inside the handler, because the dialog has ended by the time the
    // checks run.
    QString page;
    prompts().answerDialog([&](QDialog& d) {
        page = dynamic_cast<CDialogWebDisp&>(d).browser()->toPlainText();
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    rightClick(list(), rowPoint(list(), second), {"Metadata", "System Metadata ..."});
    EXPECT_TRUE(page.contains("twice.dat")) << page.toStdString();
    EXPECT_TRUE(page.contains("demoResc2")) << page.toStdString();
}

// --- 9: user metadata and searching ---

std::vector<std::string> avusOf(ClientConn* conn, const std::string& path) {
    // The server fills three parallel lists, joined here by index into "attribute=value unit", for
    // example "telescope=north site". An empty unit leaves a trailing space. Sorting makes the
    // result independent of the order the server returns.
    std::vector<std::string> a, v, u, out;
    nimboWinGetUserMetadata(conn, path, META_KIND_DATAOBJ, a, v, u);
    for (size_t i = 0; i < a.size(); ++i) out.push_back(a[i] + "=" + v[i] + " " + u[i]);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Journeys, EditsUserMetadataSearchesByItAndByNameAndDeletesAHit) {
    put(work_, "sample.fits", "stars");
    put(work_, "other.fits", "more stars");
    const std::string path = work_ + "/sample.fits";
    start();
    clickNode(tree(), work_);
    rightClick(list(), rowPoint(list(), rowNamed(list(), "sample.fits")), {"Metadata", "User Metadata ..."});
    ASSERT_EQ(frame()->metadataDialogs().size(), 1u);
    // This dialog does not block: the test goes on to the search window while it stays open and
    // uses the same pointer again until the close button is clicked.
    CMetadataDlg* meta = frame()->metadataDialogs()[0];

    // The mode values are one higher than the tab positions, hence the - 1 here and below. The
    // search dialog's tab values are used without it.
    clickTab(meta->tabs(), CMetadataDlg::AddMode - 1);
    typeInto(meta->attrEdit(), "telescope");
    typeInto(meta->valueEdit(), "north");
    typeInto(meta->unitEdit(), "site");
    click(meta->actionButton());
    EXPECT_EQ(avusOf(helper_, path), std::vector<std::string>{"telescope=north site"});

    QTest::mouseClick(meta->list()->viewport(), Qt::LeftButton, {},
                      meta->list()->visualItemRect(meta->list()->topLevelItem(0)).center());
    clickTab(meta->tabs(), CMetadataDlg::ModifyMode - 1);
    // Only the value is typed again, so the expected "telescope=south site" also shows that the
    // attribute and unit were kept.
    typeInto(meta->valueEdit(), "south");
    click(meta->actionButton());
    EXPECT_EQ(avusOf(helper_, path), std::vector<std::string>{"telescope=south site"});

    // Search by the metadata: Edit > Search ...
    list()->setFocus(Qt::OtherFocusReason);
    chooseMenu(frame(), {"Edit", "Search ..."});
    CMetaSearchDlg* search = frame()->searchDialog();
    ASSERT_NE(search, nullptr);
    // The search is expected to start in the collection that is open, so both searches of this
    // journey are limited to the work collection without typing it.
    EXPECT_EQ(search->collectionEdit()->text(), qs(work_));
    clickTab(search->tabs(), CMetaSearchDlg::MetadataTab);
    typeInto(search->row(0).nameOp, "=");
    typeInto(search->row(0).name, "telescope");
    typeInto(search->row(0).valueOp, "=");
    typeInto(search->row(0).value, "south");
    click(search->searchButton());
    ASSERT_EQ(search->hits().size(), 1u);
    EXPECT_EQ(search->hits().fullPath(0), path);

    // The metadata entry deleted again in the metadata dialog.
    clickTab(meta->tabs(), CMetadataDlg::ListMode - 1);
    QTest::mouseClick(meta->list()->viewport(), Qt::LeftButton, {},
                      meta->list()->visualItemRect(meta->list()->topLevelItem(0)).center());
    prompts().answerYes();  // "This will delete the selected metadata. Are you sure?"
    // The same button acts according to the chosen tab: it added and modified the entry before,
    // and on the list tab it deletes the selected one.
    click(meta->actionButton());
    EXPECT_TRUE(avusOf(helper_, path).empty());
    click(meta->closeButton());

    // By name, then Delete on the hit from its right-click menu.
    clickTab(search->tabs(), CMetaSearchDlg::FilenameTab);
    typeInto(search->row(0).nameOp, "contains");
    typeInto(search->row(0).name, "other");
    click(search->searchButton());
    ASSERT_EQ(search->hits().size(), 1u);
    QListView* hits = search->resultList();
    // Computed once, for the click that selects the hit and for the menu opened at the same place.
    const QPoint line = hits->visualRect(hits->model()->index(0, 0)).center();
    QTest::mouseClick(hits->viewport(), Qt::LeftButton, {}, line);
    prompts().answerYes();  // "This will delete selected dataset(s) and all related replica(s). ..."
    rightClick(hits, line, {"Delete"});
    EXPECT_TRUE(prompts().saidMessage("The selected file(s) has/have been deleted."));
    EXPECT_FALSE(hasData(work_, "other.fits"));
    EXPECT_TRUE(hasData(work_, "sample.fits"));
    click(search->closeButton());
    prompts().clear();
}

// --- 10: sharing with another user ---

TEST_F(Journeys, GrantsReadToBobWhoReadsTheObjectThenWithdrawsIt) {
    put(work_, "shared.txt", "for bob");
    // One helper for both directions: a permission such as "read" is granted, an empty string
    // withdraws bob's entry. Each call starts a new session as alice, which ends whichever session
    // was running.
    auto grant = [&](const QString& permission) {
        start();
        clickNode(tree(), work_);
        prompts().answerDialog([&](QDialog& d) {
            auto& access = dynamic_cast<CAccessCtrl&>(d);
            if (permission.isEmpty()) {
                QListWidget* rows = access.permissionList();
                const auto found = rows->findItems("bob", Qt::MatchStartsWith);
                EXPECT_EQ(found.size(), 1);
                // The handler returns a value, so the fatal ASSERT macros cannot be used in it;
                // this test keeps found[0] from being read when nothing matched.
                if (found.size() == 1)
                    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(found[0]).center());
                // The permission is set on the work collection, while the checks look at
                // shared.txt inside it, so the change has to apply recursively.
                click(access.recursiveBox());
                prompts().answerYes();  // "Are you sure you want to delete the access permission ..."
                click(access.removeButton());
            } else {
                typeInto(access.userBox(), "bob");
                typeInto(access.permissionBox(), permission);
                click(access.recursiveBox());
                click(access.addButton());
            }
            QTest::keyClick(&access, Qt::Key_Escape);
            return access.result();
        });
        // On the tree's node: Nimbo > Set > Access Control...
        tree()->setFocus(Qt::OtherFocusReason);
        chooseMenu(frame(), {"Nimbo", "Set", "Access Control..."});
    };
    grant("read");
    std::vector<std::string> users, perms;
    ASSERT_GE(nimboWinGetDataAccess(helper_, work_ + "/shared.txt", users, perms), 0);
    EXPECT_NE(std::find(users.begin(), users.end(), "bob"), users.end());

    // Bob's own run: through the home collection to alice's and the object.
    start("bob", uitest::BOB_PW);
    clickNode(tree(), "/" + grid_->zone + "/home");
    // Reloads the children of the home collection before clickNode() looks for alice's collections
    // below it.
    QTest::keyClick(tree(), Qt::Key_F5);
    clickNode(tree(), work_);
    const int row = rowNamed(list(), "shared.txt");
    ASSERT_GE(row, 0);
    doubleClick(list(), rowPoint(list(), row));
    ASSERT_EQ(prompts().opened.size(), 1u);
    EXPECT_EQ(readFile(prompts().opened[0].toStdString()), "for bob");

    grant(QString());
    users.clear();
    perms.clear();
    nimboWinGetDataAccess(helper_, work_ + "/shared.txt", users, perms);
    EXPECT_EQ(std::find(users.begin(), users.end(), "bob"), users.end());
    // Bob's session ended when grant() started one for alice, so his refusal is checked over a new
    // connection, which has to be closed by hand.
    ClientConn* bob = uitest::connect(*grid_, "bob", uitest::BOB_PW);
    ASSERT_NE(bob, nullptr);
    QTemporaryDir into;
    EXPECT_LT(nimboWinDownload(bob, work_ + "/shared.txt", into.path().toStdString(), false, true), 0);
    closeConnection(bob);
}

// --- 11: rules ---

TEST_F(Journeys, SubmitsARuleWithOutputAndADelayedOneListsAndDeletesIt) {
    start();
    QString output;
    prompts().answerDialog([&](QDialog& d) {
        auto& submit = dynamic_cast<CSubmitNimboRuleDlg&>(d);
        // The input *name=World fills the variable in the rule text, so the output to look for is
        // "Hello World".
        typeInto(submit.ruleEdit(), "greet||echo(Hello *name)|nop");
        typeInto(submit.inputEdit(), "*name=World");
        typeInto(submit.outputEdit(), "ruleExecOut");
        // The handler for the output window is queued while the submit dialog is still open,
        // because that window appears during the click on Submit.
        prompts().answerDialog([&](QDialog& shown) {
            output = dynamic_cast<CDispTextDlg&>(shown).edit()->toPlainText();
            return int(QDialog::Accepted);
        });
        click(submit.submitButton());
        // The delay keeps this rule waiting on the server long enough to be listed and deleted.
        // Its input and output fields are emptied, since they still hold the values of the first
        // rule.
        typeInto(submit.ruleEdit(), "later||after(3600, echo(an hour has passed))|nop");
        typeInto(submit.inputEdit(), "");
        typeInto(submit.outputEdit(), "");
        click(submit.submitButton());
        EXPECT_TRUE(prompts().saidMessage("The rule was submitted to Nimbo system."));
        QTest::keyClick(&submit, Qt::Key_Escape);
        return submit.result();
    });
    chooseMenu(frame(), {"Rule", "Submit an Nimbo Rule ..."});
    EXPECT_TRUE(output.contains("Hello World")) << output.toStdString();
    std::vector<std::string> ids, texts;
    ASSERT_GE(nimboWinListPendingRules(helper_, "alice", "", ids, texts), 0);
    // Exactly one rule may be pending: the first one ran at once, so this id is that of the
    // delayed rule.
    ASSERT_EQ(ids.size(), 1u);
    const QString id = qs(ids[0]);

    QString status;
    prompts().answerDialog([&](QDialog& d) {
        auto& pending = dynamic_cast<CRuleStatusDlg&>(d);
        click(pending.findButton());
        // Find alone has to select the only pending rule; nothing is picked by hand here or before
        // the deletion below, which uses the same dialog class.
        EXPECT_EQ(pending.idBox()->currentText(), id);
        status = pending.statusEdit()->toPlainText();
        QTest::keyClick(&pending, Qt::Key_Escape);
        return pending.result();
    });
    chooseMenu(frame(), {"Rule", "Check Status of Pending Rule(s) ..."});
    EXPECT_TRUE(status.contains("name: later")) << status.toStdString();

    prompts().answerDialog([&](QDialog& d) {
        auto& pending = dynamic_cast<CRuleStatusDlg&>(d);
        click(pending.findButton());
        prompts().answerYes();  // "Are you sure you want to delete rule ..."
        click(pending.deleteButton());
        QTest::keyClick(&pending, Qt::Key_Escape);
        return pending.result();
    });
    chooseMenu(frame(), {"Rule", "Delete Pending Rule(s) ..."});
    ids.clear();
    texts.clear();
    nimboWinListPendingRules(helper_, "alice", "", ids, texts);
    EXPECT_TRUE(ids.empty());
    prompts().clear();
}

// --- 12: a new password ---

TEST_F(Journeys, ChangesThePasswordAndLogsInAgainWithTheNewOne) {
    const QString fresh = "a-fresh-pw-12";
    start();
    prompts().answerDialog([&](QDialog& d) {
        auto& change = dynamic_cast<CChangePasswdDlg&>(d);
        typeInto(change.currentEdit(), qs(uitest::ALICE_PW));
        typeInto(change.newEdit(), fresh);
        typeInto(change.retypedEdit(), fresh);
        QTest::keyClick(change.retypedEdit(), Qt::Key_Return);
        return change.result();
    });
    chooseMenu(frame(), {"Nimbo", "User Account", "Change Password ..."});
    EXPECT_TRUE(prompts().saidMessage("Change Password succeeded."));
    // Ends the old session before the application starts. TearDown then finds no session, so the
    // login prompts below are kept in an object of their own.
    session_.reset();

    ScriptedPrompts again;
    CScanterApp app;
    again.answerDialog([&](QDialog& d) {
        auto& login = dynamic_cast<CLogin&>(d);
        fillLogin(login, *grid_, qs(uitest::ALICE_PW));
        click(login.connectButton());
        EXPECT_EQ(login.result(), 0);  // the old one no longer works
        typeInto(login.passwordEdit(), fresh);
        click(login.connectButton());
        return login.result();
    });
    // The result is kept in a variable and asserted last: an ASSERT here would leave the test
    // before the old password is restored, and later journeys could not log in.
    const bool in = app.InitInstance();
    if (in) {
        EXPECT_EQ(app.document()->loginPassword, fresh.toStdString());
        again.answerYes();
        app.frame()->close();
    }
    // Back to the suite's password for the journeys after this one.
    EXPECT_GE(nimboWinChangePassword(helper_, fresh.toStdString(), uitest::ALICE_PW), 0);
    ASSERT_TRUE(in);
}

}  // namespace

// Transfers in the background: queued from the menus, the drop, the paste
// and the search dialog, run on connections of their own while the user
// browses, followed in the Transfers pane with Cancel and Retry; and the
// preference that gives back the blocking form.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "dialogs/change_passwd_dlg.h"
#include "dialogs/meta_search_dlg.h"
#include "dialogs/preference_dlg.h"
#include "journey_driver.h"
#include "platform/server_call.h"
#include "services/account.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "support/ui_session.h"
#include "views/transfer_model.h"
#include "views/transfers_pane.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The size of an upload that must still be running while the window acts
// on the jobs behind it: on a fast machine 256 MiB was through before the
// sanitizer build's window had made its next two clicks.
constexpr int kStillRunningMib = 1024;

// Each test gets a collection named after it on the shared grid, a helper connection that looks at
// the server directly, and a window of its own. heard_ holds the job states the window was told
// of, while entries() reads the list itself; allEnded waits until the two agree.
class TransfersUi : public uitest::GridSuite {
protected:
    void SetUp() override {
        // Cleared before the window is made, so a preference saved by an earlier test cannot reach
        // this one.
        QSettings().clear();
        helper_ = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
        ASSERT_NE(helper_, nullptr);
        work_ = grid_->home("alice") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(nimboWinCreateCollection(helper_, work_), 0);
        ASSERT_EQ(nimboWinCreateCollection(helper_, work_ + "/other"), 0);
        start(uitest::Transfers::Background);
    }
    void TearDown() override {
        // SetUp may have stopped before start(), and one test ends its session itself, so there
        // may be no prompts to ask.
        if (session_) session_->prompts.expectAllAnswered();
        session_.reset();
        closeConnection(helper_);
    }
    void start(uitest::Transfers transfers) {
        session_ = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW, transfers);
        // Connected before any job is queued, so heard_ misses no change.
        QObject::connect(&doc()->transfers, &TransferList::changed,
                         [this](const TransferEntry& e) { heard_[e.id] = e.state; });
        typeInto(session_->frame->resourceBox(), "demoResc");
        clickNode(session_->tree, work_);
    }

    CMainFrame* frame() const { return session_->frame; }
    CScanterDoc* doc() const { return session_->doc; }
    ScriptedPrompts& prompts() const { return session_->prompts; }
    CTransfersPane* pane() const { return frame()->transfersPane(); }
    // A copy of the list at this moment: a stored entry's state does not follow the job, so later
    // checks go through stateOf.
    std::vector<TransferEntry> entries() const { return doc()->transfers.snapshot(); }

    // rel may contain folders, which are made first, and a file already there is overwritten.
    std::string localFile(const std::string& rel, size_t size, char fill = 'x') const {
        std::string path = local_.filePath(qs(rel)).toStdString();
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
        return path;
    }
    // A folder of small files.
    std::string manyFiles(const std::string& name, int count) const {
        for (int i = 0; i < count; ++i) localFile(name + "/f" + std::to_string(i), 512);
        return local_.filePath(qs(name)).toStdString();
    }
    // A file whose upload lasts a while (its blocks hold nothing).
    QString bigFile(const std::string& name, int mib = 256) const {
        QString path = local_.filePath(qs(name));
        QFile file(path);
        // Growing an empty file with resize sets its length without writing data. 256 MiB gives
        // 268,435,456 bytes; the cast makes the shift 64 bits wide, as 2048 << 20 would no longer
        // fit an int.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(mib) << 20));
        return path;
    }
    // Names of data objects alone; a collection below coll, such as other, does not appear.
    std::set<std::string> dataNames(const std::string& coll) const {
        std::vector<nimboWinDataobj> out;
        nimboWinGetChildDataobjs(helper_, coll, out);
        std::set<std::string> names;
        for (const auto& d : out) names.insert(d.name);
        return names;
    }
    // Waits until no job is queued or running and the window has heard of
    // every job's state.
    bool allEnded(int timeoutMs = 60000) const {
        return uitest::waitFor(
            [&] {
                // A list that is no longer busy is not enough: the window may not yet have been
                // told of the last change, and its status text would still be the old one.
                if (doc()->transfers.busy()) return false;
                for (const TransferEntry& e : entries())
                    if (heard_.count(e.id) == 0 || heard_.at(e.id) != e.state) return false;
                return true;
            },
            timeoutMs);
    }
    // The search dialog's hits of a name below the test's collection, as
    // the user asks for them.
    CMetaSearchDlg* searchByName(const char* name) {
        frame()->OpenSearchDialog(work_);
        CMetaSearchDlg* search = frame()->searchDialog();
        clickTab(search->tabs(), CMetaSearchDlg::FilenameTab);
        typeInto(search->collectionEdit(), qs(work_));
        // A click toggles, so a box that is already checked must be left alone.
        if (!search->recursiveBox()->isChecked()) click(search->recursiveBox());
        typeInto(search->row(0).nameOp, "=");
        typeInto(search->row(0).name, name);
        click(search->searchButton());
        return search;
    }
    // Uploads through Nimbo > Upload > Upload Files ...
    void uploadFiles(const QStringList& files) {
        prompts().answerFiles(files);
        chooseMenu(frame(), {"Nimbo", "Upload", "Upload Files ..."});
    }
    void uploadFolder(const std::string& folder) {
        prompts().answerFolder(qs(folder));
        chooseMenu(frame(), {"Nimbo", "Upload", "Upload a Folder ..."});
    }
    // A click on the pane's row of job id, as a person selects it.
    void selectJob(int id) {
        QTreeView* view = pane()->view();
        // Brings the rows up to date first, since a job queued just now may not be in the model
        // yet; rowOf gives a negative row for an id it lacks.
        pane()->refresh();
        const int row = pane()->model()->rowOf(id);
        ASSERT_GE(row, 0);
        const QRect at = view->visualRect(pane()->model()->index(row, 0));
        clickInWindow(view->viewport(), at.center());
    }
    TransferState stateOf(int id) const {
        for (const TransferEntry& e : entries())
            if (e.id == id) return e.state;
        // An id that is not in the list also reads as Queued, so a wait for Running or Finished
        // does not pass by mistake.
        return TransferState::Queued;
    }
    // With 1, a long first job keeps those behind it queued, which the tests on waiting jobs rely
    // on. It is set before the first job is queued.
    void setAtOnce(int n) { doc()->transfersAtOnce = n; }

    ClientConn* helper_ = nullptr;
    std::map<int, TransferState> heard_;
    std::string work_;
    QTemporaryDir local_;
    std::unique_ptr<uitest::UiSession> session_;
};

TEST_F(TransfersUi, QueuedUploadsRunInTheirOrderAndTheListFollows) {
    setAtOnce(1);
    std::vector<int> started;
    QObject::connect(&doc()->transfers, &TransferList::changed, [&](const TransferEntry& e) {
        if (e.state == TransferState::Running) started.push_back(e.id);
    });
    // The names are not in alphabetical order, so running in queue order can be told from running
    // in name order.
    uploadFiles({qs(localFile("c.txt", 10)), qs(localFile("a.txt", 20)), qs(localFile("b.txt", 30))});
    EXPECT_EQ(frame()->statusText(), "3 transfer(s) queued; the Transfers pane shows how they go.");
    EXPECT_TRUE(pane()->isVisible()) << "the pane shows itself for the queued jobs";
    EXPECT_TRUE(frame()->router()->action(cmd::ViewTransfers)->isChecked());
    ASSERT_TRUE(allEnded());
    std::vector<int> queued;
    for (const TransferEntry& e : entries()) queued.push_back(e.id);
    EXPECT_EQ(started, queued);
    // Four rows are the three files and the collection other. The list may catch up after the jobs
    // have ended, hence the wait.
    ASSERT_TRUE(uitest::waitFor([&] { return rowNames(session_->list).size() == 4; }));
    EXPECT_EQ(rowNames(session_->list), (std::set<std::string>{"other", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(frame()->statusText(), "Transfers finished: 3 done.");
    pane()->refresh();
    const TransferModel* model = pane()->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, TransferModel::Name).data().toString(), "c.txt");
    EXPECT_EQ(model->index(0, TransferModel::Direction).data().toString(), "Upload");
    EXPECT_EQ(model->index(0, TransferModel::Size).data().toString(), "10 Bytes");
    EXPECT_EQ(model->index(0, TransferModel::Progress).data().toString(), "100%");
    EXPECT_EQ(model->index(0, TransferModel::Status).data().toString(), "Finished");

    clickInWindow(pane()->clearButton());
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(TransfersUi, TwoRunAtOnceWhileTheUserBrowsesElsewhere) {
    setAtOnce(2);
    int mostRunning = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        int running = 0;
        for (const TransferEntry& e : entries()) running += e.state == TransferState::Running;
        // Keeps the highest count, because the two may overlap between the moments at which the
        // wait below looks.
        mostRunning = std::max(mostRunning, running);
    });
    sampler.start(5);
    // With two at once, the first file and the folder can start while third.bin waits for a free
    // place.
    uploadFiles({bigFile("first.bin")});
    uploadFolder(manyFiles("second", 20));
    uploadFiles({bigFile("third.bin")});
    ASSERT_TRUE(uitest::waitFor([&] { return mostRunning == 2; }, 20000));
    // The main connection is free: the list changes collection meanwhile.
    ASSERT_TRUE(doc()->transfers.busy());
    // No call holds the main connection, though jobs run on their own.
    EXPECT_FALSE(ServerCall::running());
    clickNode(session_->tree, grid_->home("alice"));
    EXPECT_EQ(doc()->currentCollection, grid_->home("alice"));
    clickNode(session_->tree, work_ + "/other");
    EXPECT_EQ(doc()->currentCollection, work_ + "/other");
    EXPECT_TRUE(doc()->transfers.busy()) << "the browsing happened while the transfers ran";
    ASSERT_TRUE(allEnded(120000));
    EXPECT_EQ(dataNames(work_), (std::set<std::string>{"first.bin", "third.bin"}));
    EXPECT_EQ(dataNames(work_ + "/second").size(), 20u);
}

// What the user gets: two uploads and a download running, each with its
// own progress, while the user browses and searches on the main connection.
TEST_F(TransfersUi, TwoUploadsAndADownloadRunWhileTheUserBrowsesAndSearches) {
    nimboWinDataobj out;
    // The helper puts the file there before the sampler starts, so this transfer is not a job in
    // the window's list.
    ASSERT_EQ(
        nimboWinUploadFile(helper_, "demoResc", work_ + "/other", bigFile("remote.bin", 512).toStdString(), false, out),
        0);
    const std::string into = local_.filePath("into").toStdString();
    fs::create_directories(into);
    setAtOnce(3);
    std::map<int, long long> movedWhileRunning;
    QTimer sampler;
    // Records a job only while it runs and has moved bytes, so three ids at the end mean that each
    // of the three reported progress before it finished.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        for (const TransferEntry& e : entries())
            if (e.state == TransferState::Running && e.moved > 0) movedWhileRunning[e.id] = e.moved;
    });
    sampler.start(5);
    // Both uploads must still run when the download starts, or the wait below for three at once
    // times out.
    uploadFiles({bigFile("up-one.bin", 320)});
    uploadFiles({bigFile("up-two.bin", 320)});
    clickNode(session_->tree, work_ + "/other");
    // From the row's own menu: the menu bar's commands go to the view
    // focused last.
    const int row = rowNamed(session_->list, "remote.bin");
    ASSERT_GE(row, 0);
    prompts().answerFolder(qs(into));
    rightClick(session_->list, journey::rowPoint(session_->list, row), {"Download..."});
    // Counts from a single snapshot, so the three are running at the same moment and not one after
    // another.
    ASSERT_TRUE(uitest::waitFor([&] {
        int running = 0;
        for (const TransferEntry& e : entries()) running += e.state == TransferState::Running;
        return running == 3;
    }));
    // Browsing and a search meanwhile, on the main connection.
    clickNode(session_->tree, work_);
    EXPECT_EQ(doc()->currentCollection, work_);
    CMetaSearchDlg* search = searchByName("remote.bin");
    EXPECT_EQ(search->hits().size(), 1u);
    click(search->closeButton());
    EXPECT_TRUE(doc()->transfers.busy()) << "the browsing and the search happened while the transfers ran";
    ASSERT_TRUE(allEnded(120000));
    for (const TransferEntry& e : entries()) EXPECT_EQ(e.state, TransferState::Finished) << transferName(e.job);
    EXPECT_EQ(movedWhileRunning.size(), 3u) << "each showed its own progress";
    // 512u << 20 is 536,870,912 bytes, the length given to remote.bin.
    EXPECT_EQ(fs::file_size(into + "/remote.bin"), 512u << 20);
    EXPECT_TRUE(dataNames(work_).count("up-one.bin") && dataNames(work_).count("up-two.bin"));
}

TEST_F(TransfersUi, CancelAndRetryActOnTheSelectedJob) {
    setAtOnce(1);
    uploadFiles({bigFile("long.bin", kStillRunningMib)});
    uploadFiles({qs(localFile("waiting.txt", 10))});
    const std::vector<TransferEntry> queued = entries();
    ASSERT_EQ(queued.size(), 2u);
    // Entries stand in the order they were queued, so 0 is the long upload and 1 the small file
    // behind it.
    const int running = queued[0].id;
    const int waiting = queued[1].id;
    ASSERT_TRUE(uitest::waitFor([&] { return stateOf(running) == TransferState::Running; }));

    selectJob(waiting);
    ASSERT_TRUE(pane()->cancelButton()->isEnabled());
    EXPECT_FALSE(pane()->retryButton()->isEnabled());
    clickInWindow(pane()->cancelButton());
    EXPECT_EQ(stateOf(waiting), TransferState::Cancelled);
    // Cancelling the waiting job must leave the one ahead of it alone.
    EXPECT_EQ(stateOf(running), TransferState::Running);

    selectJob(running);
    clickInWindow(pane()->cancelButton());
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(stateOf(running), TransferState::Cancelled);
    EXPECT_EQ(frame()->statusText(), "Transfers finished: 0 done, 1 cancelled.");
    EXPECT_TRUE(dataNames(work_).empty()) << "neither the cancelled upload nor the one that waited arrived";

    selectJob(waiting);
    ASSERT_TRUE(pane()->retryButton()->isEnabled());
    clickInWindow(pane()->retryButton());
    ASSERT_TRUE(allEnded());
    // Retry runs the same entry again, so the id from before the cancel still finds it.
    EXPECT_EQ(stateOf(waiting), TransferState::Finished);
    EXPECT_EQ(dataNames(work_).count("waiting.txt"), 1u);
}

TEST_F(TransfersUi, TheRightClickMenuDeleteAndDoubleClickActOnTheJobsToo) {
    setAtOnce(1);
    uploadFiles({bigFile("long.bin", kStillRunningMib)});
    uploadFiles({qs(localFile("waiting.txt", 10))});
    const int running = entries()[0].id;
    const int waiting = entries()[1].id;
    ASSERT_TRUE(uitest::waitFor([&] { return stateOf(running) == TransferState::Running; }));
    // Hides journey's function of that name and works on the pane: the row is looked up again at
    // each call, and the point is in the view's viewport.
    auto rowPoint = [&](int id) {
        return pane()->view()->visualRect(pane()->model()->index(pane()->model()->rowOf(id), 0)).center();
    };

    selectJob(waiting);
    // The key has to reach the pane's view, so the view takes the focus first.
    pane()->view()->setFocus();
    keyInWindow(pane()->view(), Qt::Key_Delete);
    EXPECT_EQ(stateOf(waiting), TransferState::Cancelled);

    selectJob(running);
    rightClick(pane()->view(), rowPoint(running), {"Cancel"});
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(stateOf(running), TransferState::Cancelled);

    selectJob(waiting);
    rightClick(pane()->view(), rowPoint(waiting), {"Retry"});
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(stateOf(waiting), TransferState::Finished);

    // Leaves work_ first; if it were still shown, the double click would have nothing to change
    // and the check would prove nothing.
    clickNode(session_->tree, work_ + "/other");
    doubleClick(pane()->view(), rowPoint(waiting));
    EXPECT_EQ(doc()->currentCollection, work_);
    EXPECT_TRUE(uitest::waitFor([&] { return rowNames(session_->list).count("waiting.txt") == 1; }));
}

TEST_F(TransfersUi, AFailedJobSaysWhyAndRetryRunsItAgain) {
    const std::string gone = localFile("gone.txt", 10);
    setAtOnce(1);
    // The file must exist when it is queued and be gone when its job runs: ahead.bin holds the
    // only running place while the test removes it.
    uploadFiles({bigFile("ahead.bin", 128)});
    uploadFiles({qs(gone)});
    fs::remove(gone);
    ASSERT_TRUE(allEnded());
    const int failed = entries().back().id;
    EXPECT_EQ(stateOf(failed), TransferState::Failed);
    pane()->refresh();
    // Row 1 is the second job queued. The reason after the prefix is left open.
    EXPECT_TRUE(pane()->model()->index(1, TransferModel::Status).data().toString().startsWith("Failed: "));
    EXPECT_EQ(frame()->statusText(), "Transfers finished: 0 done, 1 failed (see the Transfers pane).");

    // The job keeps its source path, so the file has to come back at the same place.
    localFile("gone.txt", 10);
    selectJob(failed);
    clickInWindow(pane()->retryButton());
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(stateOf(failed), TransferState::Finished);
    EXPECT_EQ(dataNames(work_).count("gone.txt"), 1u);
}

TEST_F(TransfersUi, AJobRunAfterAPasswordChangeLogsInWithTheNewOne) {
    const std::string later = local_.filePath("later.txt").toStdString();
    // Only the path exists, not the file, so this job is sure to fail and leaves something to
    // retry after the password change.
    uploadFiles({qs(later)});
    ASSERT_TRUE(allEnded());
    const int failed = entries()[0].id;
    ASSERT_EQ(stateOf(failed), TransferState::Failed);

    const QString fresh = QStringLiteral("a-new-pw-1");
    // The script takes the place of exec(): it drives the widgets and returns the result. The cast
    // to a reference throws if the command opens another dialog.
    prompts().answerDialog([&](QDialog& d) {
        auto& change = dynamic_cast<CChangePasswdDlg&>(d);
        typeInto(change.currentEdit(), qs(uitest::ALICE_PW));
        typeInto(change.newEdit(), fresh);
        typeInto(change.retypedEdit(), fresh);
        QTest::keyClick(change.retypedEdit(), Qt::Key_Return);
        return change.result();
    });
    chooseMenu(frame(), {"Nimbo", "User Account", "Change Password ..."});
    ASSERT_TRUE(prompts().saidMessage("Change Password succeeded."));

    localFile("later.txt", 8);
    selectJob(failed);
    clickInWindow(pane()->retryButton());
    // Kept in a variable instead of asserted here: a failed ASSERT would leave the test before the
    // password is put back, and the tests after it log in on the same grid with the old one.
    const bool ended = allEnded();
    // Back to the suite's password for the tests after this one.
    EXPECT_GE(nimboWinChangePassword(helper_, fresh.toStdString(), uitest::ALICE_PW), 0);
    ASSERT_TRUE(ended);
    EXPECT_EQ(stateOf(failed), TransferState::Finished);
    EXPECT_EQ(dataNames(work_).count("later.txt"), 1u);
}

TEST_F(TransfersUi, ANameTakenBeforeOrWhileQueuedIsAskedAboutOnTheWindowsThread) {
    nimboWinDataobj out;
    ASSERT_EQ(nimboWinUploadFile(helper_, "demoResc", work_, localFile("old/taken.txt", 3), false, out), 0);
    // The helper uploaded taken.txt without the window; going away and back makes the window show
    // work_ anew.
    clickNode(session_->tree, work_ + "/other");
    clickNode(session_->tree, work_);
    setAtOnce(1);
    // As long as this upload holds the single place, neither late.txt has arrived, so queuing the
    // second raises no question yet.
    uploadFiles({bigFile("ahead.bin", kStillRunningMib)});
    // Taken already: asked before the job is queued.
    prompts().answerOverwrite(Prompts::Overwrite::Replace);
    uploadFiles({qs(localFile("taken.txt", 7))});
    // Free when asked, taken by the time it runs: asked once it ends.
    uploadFiles({qs(localFile("first/late.txt", 5))});
    uploadFiles({qs(localFile("second/late.txt", 9))});
    // Queued after the uploads and still in time, because the question about late.txt comes when
    // its job has been run, during the wait below.
    prompts().answerOverwrite(Prompts::Overwrite::Replace);
    // The list may be idle between the end of the job and the question, so both conditions are
    // needed.
    ASSERT_TRUE(uitest::waitFor([&] { return prompts().overwriteNames().size() == 2 && !doc()->transfers.busy(); }));
    EXPECT_EQ(prompts().overwriteNames(), (QStringList{"taken.txt", "late.txt"}));
    std::vector<nimboWinDataobj> objs;
    nimboWinGetChildDataobjs(helper_, work_, objs);
    std::map<std::string, long long> sizes;
    for (const auto& d : objs) sizes[d.name] = d.size;
    // The sizes tell the versions apart: taken.txt goes from 3 bytes to 7, late.txt from 5 to 9.
    EXPECT_EQ(sizes["taken.txt"], 7);
    EXPECT_EQ(sizes["late.txt"], 9) << "the later upload replaced the first once the user said so";
}

// A collection downloaded into a folder that holds it: once the job is in,
// each file the folder had is asked about by its path below the folder,
// and Replace downloads it over the file.
TEST_F(TransfersUi, ACollectionDownloadedOverItsFolderAsksAboutEachFileItHad) {
    const std::string coll = work_ + "/reports";
    ASSERT_EQ(nimboWinCreateCollection(helper_, coll), 0);
    ASSERT_EQ(nimboWinCreateCollection(helper_, coll + "/q1"), 0);
    nimboWinDataobj out;
    for (const char* rel : {"notes.txt", "summary.txt", "q1/jan.csv", "q1/feb.csv"}) {
        const std::string local = localFile(std::string("src/") + rel, 6, 's');
        // For q1/jan.csv this is the collection reports/q1, which has to exist before the upload.
        const std::string into = fs::path(coll + "/" + rel).parent_path().string();
        ASSERT_EQ(nimboWinUploadFile(helper_, "demoResc", into, local, false, out), 0) << rel;
    }
    const std::string mine = local_.filePath("into/reports").toStdString();
    // The folder's own files are 2 bytes long and the server's 6, so a size shows which one is
    // there at the end.
    for (const char* rel : {"/notes.txt", "/q1/jan.csv"}) localFile("into/reports" + std::string(rel), 2, 'm');
    // The helper made the collections behind the window, so the tree needs a refresh before it has
    // a node to click.
    keyInWindow(session_->tree, Qt::Key_F5);
    ASSERT_TRUE(uitest::waitFor([&] { return nodeWithPath(session_->tree, coll) != nullptr; }));
    prompts().answerFolder(local_.filePath("into"));
    prompts().answerYes();
    // Answers are taken in order: Replace goes to notes.txt and Skip to q1/jan.csv.
    prompts().answerOverwrite(Prompts::Overwrite::Replace);
    prompts().answerOverwrite(Prompts::Overwrite::Skip);
    rightClick(session_->tree, nodePoint(session_->tree, nodeWithPath(session_->tree, coll)), {"Download..."});
    // Waits for the questions first, since the list may be idle while they are still to come;
    // allEnded then covers the download that Replace starts.
    ASSERT_TRUE(uitest::waitFor([&] { return prompts().overwriteNames().size() == 2; }));
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(prompts().overwriteNames(), (QStringList{"reports/notes.txt", "reports/q1/jan.csv"}));
    EXPECT_EQ(fs::file_size(mine + "/notes.txt"), 6u) << "replaced";
    EXPECT_EQ(fs::file_size(mine + "/q1/jan.csv"), 2u) << "skipped";
    EXPECT_EQ(fs::file_size(mine + "/summary.txt"), 6u);
    EXPECT_EQ(fs::file_size(mine + "/q1/feb.csv"), 6u);
    for (const TransferEntry& e : entries()) EXPECT_EQ(e.state, TransferState::Finished) << e.job.source;
}

TEST_F(TransfersUi, EveryWayOfStartingATransferQueuesIt) {
    const std::string into = local_.filePath("into").toStdString();
    fs::create_directories(into);
    nimboWinDataobj out;
    ASSERT_EQ(nimboWinUploadFile(helper_, "demoResc", work_, localFile("src/obj.dat", 64, 'o'), false, out), 0);
    clickNode(session_->tree, work_ + "/other");
    clickNode(session_->tree, work_);

    // A drop of a desktop file on the list.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(qs(localFile("dropped.txt", 12)))});
    prompts().answerYes();
    // The list shows just one object and one collection, so a point near the bottom edge is meant
    // to fall below the rows.
    drop(session_->list, QPoint(5, session_->list->viewport()->height() - 5), data);
    delete data;
    // A download of the selected row.
    clickRow(session_->list, "obj.dat");
    prompts().answerFolder(qs(into));
    chooseMenu(frame(), {"Nimbo", "Download..."});
    // A replica of it on the second resource.
    typeInto(frame()->resourceBox(), "demoResc2");
    // The row is clicked again so that the list is the view the command acts on.
    clickRow(session_->list, "obj.dat");
    prompts().answerYes();
    chooseMenu(frame(), {"Nimbo", "Replicate"});
    // A copy pasted into the other collection.
    clickRow(session_->list, "obj.dat");
    chooseMenu(frame(), {"Edit", "Copy"});
    typeInto(frame()->resourceBox(), "demoResc");
    clickNode(session_->tree, work_ + "/other");
    chooseMenu(frame(), {"Edit", "Paste"});

    ASSERT_TRUE(allEnded());
    std::vector<TransferKind> kinds;
    for (const TransferEntry& e : entries()) {
        kinds.push_back(e.job.kind);
        EXPECT_EQ(e.state, TransferState::Finished) << transferName(e.job);
    }
    // The kinds stand in queue order, whichever job ended first.
    EXPECT_EQ(kinds, (std::vector<TransferKind>{TransferKind::Upload, TransferKind::Download, TransferKind::Replicate,
                                                TransferKind::Copy}));
    EXPECT_TRUE(dataNames(work_).count("dropped.txt"));
    EXPECT_EQ(fs::file_size(into + "/obj.dat"), 64u);
    EXPECT_EQ(dataNames(work_ + "/other"), std::set<std::string>{"obj.dat"});
    ASSERT_TRUE(uitest::waitFor([&] { return rowNames(session_->list) == std::set<std::string>{"obj.dat"}; }))
        << "the shown collection follows the paste";

    // The containing collection of the download is the object's.
    selectJob(entries()[1].id);
    // Entry 1 is the download, whose collection is work_ while the window shows other.
    clickInWindow(pane()->openButton());
    EXPECT_EQ(doc()->currentCollection, work_);
    EXPECT_EQ(rowNamed(session_->list, "obj.dat", 1) >= 0, true) << "the replica is listed";
}

// Two hits of one name: the second would replace the first's download, and
// is asked about before anything is queued, as the blocking form asks.
TEST_F(TransfersUi, ASearchDialogDownloadIsQueuedAndAsksAboutNamesItRepeats) {
    nimboWinDataobj out;
    // Different lengths, 4 and 6 bytes, show at the end which of the two was downloaded.
    ASSERT_EQ(nimboWinUploadFile(helper_, "demoResc", work_, localFile("one/same.txt", 4, '1'), false, out), 0);
    ASSERT_EQ(nimboWinUploadFile(helper_, "demoResc", work_ + "/other", localFile("two/same.txt", 6, '2'), false, out),
              0);
    const std::string into = local_.filePath("into").toStdString();
    fs::create_directories(into);
    CMetaSearchDlg* search = searchByName("same.txt");
    ASSERT_EQ(search->hits().size(), 2u);
    search->resultList()->selectAll();
    prompts().answerFolder(qs(into));
    // The hit taken second is skipped, so one job is queued. If the last hit, index 1, is the one
    // in work_, the local file has 4 bytes, else 6.
    prompts().answerOverwrite(Prompts::Overwrite::Skip);
    // The menu is filled and its action triggered without being shown, so no popup blocks the
    // test.
    QMenu menu;
    ASSERT_TRUE(search->fillContextMenu(menu));
    actionNamed(&menu, "Download ...")->trigger();
    EXPECT_EQ(prompts().overwriteNames(), QStringList{"same.txt"});
    ASSERT_TRUE(allEnded());
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].job.kind, TransferKind::Download);
    EXPECT_EQ(entries()[0].state, TransferState::Finished);
    // The dialog takes the selected lines from the last.
    EXPECT_EQ(fs::file_size(into + "/same.txt"), search->hits().fullPath(1) == work_ + "/same.txt" ? 4u : 6u);
    click(search->closeButton());
}

TEST_F(TransfersUi, ThePreferenceOffGivesTheBlockingForm) {
    prompts().answerDialog([&](QDialog& d) {
        auto& prefs = dynamic_cast<CPreferenceDlg&>(d);
        EXPECT_TRUE(prefs.backgroundBox()->isChecked());
        EXPECT_EQ(prefs.atOnceBox()->value(), 2);
        // The box starts checked, so one click turns the background form off, and the number of
        // transfers at once is disabled with it.
        click(prefs.backgroundBox());
        EXPECT_FALSE(prefs.atOnceBox()->isEnabled());
        QTest::keyClick(&prefs, Qt::Key_Return);
        return prefs.result();
    });
    chooseMenu(frame(), {"Nimbo", "Preferences ..."});
    EXPECT_FALSE(doc()->backgroundTransfers);
    EXPECT_EQ(QSettings().value("Transfers/Background").toInt(), 0);

    {
        // The watch has to exist before the upload, which is over when uploadFiles returns; the
        // block ends it right after.
        FrameWatch watch(frame());
        uploadFiles({qs(localFile("blocking.txt", 10))});
        EXPECT_TRUE(watch.progressShown());
    }
    // The upload ended inside the command, with the window blocked.
    EXPECT_EQ(frame()->statusText(), "Upload Local File(s) finished!");
    EXPECT_EQ(dataNames(work_).count("blocking.txt"), 1u);
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(pane()->isVisible());

    // The next start keeps the preference.
    session_.reset();
    // A bare document, not a UiSession, because that sets backgroundTransfers from its own
    // argument and would hide the stored value.
    CScanterDoc fresh;
    EXPECT_FALSE(fresh.backgroundTransfers);
}

TEST_F(TransfersUi, ClosingWhileTransfersRunAsksAndCancelsThemCleanly) {
    setAtOnce(1);
    uploadFolder(manyFiles("some", 20));
    uploadFiles({bigFile("big.bin")});
    // With one at a time, big.bin running means that the folder's job is over, so the check for
    // all 20 files below is exact.
    ASSERT_TRUE(uitest::waitFor([&] { return stateOf(entries()[1].id) == TransferState::Running; }));

    prompts().answerNo();  // go on with them
    chooseMenu(frame(), {"Nimbo", "Close"});
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_TRUE(doc()->transfers.busy());

    prompts().answerYes();
    chooseMenu(frame(), {"Nimbo", "Close"});
    EXPECT_FALSE(frame()->isVisible());
    EXPECT_FALSE(doc()->transfers.busy());
    // The four are the folder chooser, the file chooser and the two questions on closing, so index
    // 2 is the first of these two.
    ASSERT_EQ(prompts().asked.size(), 4u);
    EXPECT_TRUE(prompts().asked[2].text.startsWith("Transfers are still running. Cancel them and exit?"));
    // Nothing half-written: what arrived arrived whole, the rest not at all.
    std::vector<nimboWinDataobj> objs;
    nimboWinGetChildDataobjs(helper_, work_ + "/some", objs);
    EXPECT_EQ(objs.size(), 20u);
    for (const auto& d : objs) EXPECT_EQ(d.size, 512) << d.name;
    // The upload cut off by closing leaves no object behind.
    EXPECT_EQ(dataNames(work_).count("big.bin"), 0u);
}

}  // namespace

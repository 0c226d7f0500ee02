// The Cancel button beside the progress bar, clicked while an upload or a
// download runs, on the block road and on the portal road.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

#include "journey_driver.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "support/ui_session.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Clicks Cancel as soon as it shows, as a person watching the bar does.
class CancelClicker {
public:
    // The click happens inside the transfer's own event processing, so the clicker must exist
    // before the transfer starts. The connection ends with timer_, a member, so the lambda cannot
    // outlive this object; the frame must outlive it.
    explicit CancelClicker(CMainFrame* frame) {
        QObject::connect(&timer_, &QTimer::timeout, [this, frame] {
            QPushButton* cancel = frame->cancelButton();
            // One click per object: once clicked_ is set, later transfers run undisturbed even
            // while the timer keeps firing.
            if (clicked_ || !cancel->isVisible() || !cancel->isEnabled()) return;
            QTest::mouseClick(cancel, Qt::LeftButton);
            clicked_ = true;
        });
        // With an interval of 0 the timer fires whenever the event queue has been worked off.
        timer_.start(0);
    }
    bool clicked() const { return clicked_; }

private:
    QTimer timer_;
    bool clicked_ = false;
};

// The parameter chooses the road: false for blocks, true for the portal. It is also the index into
// grids_.
class TransferCancelUi : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        for (bool portal : {false, true}) {
            auto grid = uitest::startGrid();
            if (portal) grid->turnPortalOn();
            // Both grids are started once for the suite. Ownership passes to the raw pointer here
            // and ends with the delete in TearDownTestSuite.
            grids_[portal] = grid.release();
        }
    }
    static void TearDownTestSuite() {
        // A reference to the pointer, so that the array slot itself is set to null.
        for (TestGrid*& g : grids_) {
            delete g;
            g = nullptr;
        }
    }
    void SetUp() override {
        QSettings().clear();
        grid_ = grids_[GetParam()];
        // A second connection as the same user, used to prepare and inspect the server apart from
        // the session under test.
        helper_ = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
        ASSERT_NE(helper_, nullptr);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = info->name();
        // Names of parameterized tests contain a slash, as in ".../portal", which would read as a
        // further collection level in the path.
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        work_ = grid_->home("alice") + "/" + leaf;
        ASSERT_EQ(nimboWinCreateCollection(helper_, work_), 0);
        // Past the first progress report of either road.
        big_ = local_.filePath("big.bin").toStdString();
        // The sizes are 136 MiB (142606336 bytes) for the portal and 48 MiB (50331648 bytes) for
        // blocks.
        std::ofstream(big_, std::ios::binary) << std::string(GetParam() ? 136u << 20 : 48u << 20, 'b');
        session_ = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
        typeInto(session_->frame->resourceBox(), "demoResc");
    }
    void TearDown() override {
        // Must come before the reset, because the prompts are a member of the session.
        session_->prompts.expectAllAnswered();
        session_.reset();
        closeConnection(helper_);
    }
    ScriptedPrompts& prompts() { return session_->prompts; }
    // Asks the server over helper_, so the answer does not depend on what the window shows.
    std::vector<nimboWinDataobj> dataobjs(const std::string& coll) {
        std::vector<nimboWinDataobj> out;
        nimboWinGetChildDataobjs(helper_, coll, out);
        return out;
    }

    static TestGrid* grids_[2];
    TestGrid* grid_ = nullptr;
    ClientConn* helper_ = nullptr;
    QTemporaryDir local_;
    std::string work_, big_;
    std::unique_ptr<uitest::UiSession> session_;
};

TestGrid* TransferCancelUi::grids_[2] = {nullptr, nullptr};

TEST_P(TransferCancelUi, CancelledUploadKeepsTheServersOldContentAndSaysSo) {
    // An older, small big.bin on the server: the cancelled upload replaces
    // nothing.
    const std::string old = local_.filePath("old/big.bin").toStdString();
    fs::create_directories(fs::path(old).parent_path());
    // Five bytes, which is the size expected on the server after the cancel.
    std::ofstream(old) << "older";
    nimboWinDataobj out;
    ASSERT_GE(nimboWinUploadFile(helper_, "demoResc", work_, old, true, out), 0);
    clickNode(session_->tree, work_);
    EXPECT_FALSE(session_->frame->cancelButton()->isVisible());

    // With this set the upload asks nothing; a yes/no question would fail the test, as no answer
    // is queued.
    session_->doc->overwriteOnUpload = 1;
    prompts().answerFiles({qs(big_)});
    CancelClicker clicker(session_->frame);
    // Returns only when the transfer has ended, so the results can be checked right after it.
    chooseMenu(session_->frame, {"Nimbo", "Upload", "Upload Files ..."});
    EXPECT_TRUE(clicker.clicked());
    EXPECT_TRUE(prompts().saidMessage("Uploading File(s) error for " + qs(work_) + ": USER_TRANSFER_CANCELLED"))
        << prompts().messages().join("|").toStdString();
    EXPECT_FALSE(session_->frame->cancelButton()->isVisible());
    EXPECT_FALSE(session_->frame->progressVisible());
    const auto objs = dataobjs(work_);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].size, 5);

    // The next upload runs to its end: the cancel does not linger.
    prompts().clear();
    // The clicker is still alive but has used its one click, so it leaves this upload alone.
    prompts().answerFiles({qs(big_)});
    chooseMenu(session_->frame, {"Nimbo", "Upload", "Upload Files ..."});
    EXPECT_EQ(session_->frame->statusText(), "Upload Local File(s) finished!");
    EXPECT_EQ(dataobjs(work_)[0].size, static_cast<long long>(fs::file_size(big_)));
}

TEST_P(TransferCancelUi, CancelledDownloadLeavesNoPartialLocalFile) {
    nimboWinDataobj out;
    ASSERT_GE(nimboWinUploadFile(helper_, "demoResc", work_, big_, true, out), 0);
    // Selected after the upload, so that the list is filled with the new object in it.
    clickNode(session_->tree, work_);
    // A folder of its own, so whatever is found in it came from the download.
    QTemporaryDir into;
    prompts().answerFolder(into.path());
    CancelClicker clicker(session_->frame);
    const QPoint row = rowPoint(session_->list, rowNamed(session_->list, "big.bin"));
    // The download acts on the selection, so the row is clicked before the menu is used.
    QTest::mouseClick(session_->list->viewport(), Qt::LeftButton, {}, row);
    chooseMenu(session_->frame, {"Nimbo", "Download..."});
    EXPECT_TRUE(clicker.clicked());
    EXPECT_TRUE(prompts().saidMessage("Downlod Operation error : USER_TRANSFER_CANCELLED"))
        << prompts().messages().join("|").toStdString();
    // Hidden entries are included, so a leftover temporary file with a leading dot would be
    // noticed too.
    EXPECT_TRUE(QDir(into.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(session_->frame->cancelButton()->isVisible());
}

// The generator gives the instances readable endings, "blocks" for false and "portal" for true.
INSTANTIATE_TEST_SUITE_P(Roads, TransferCancelUi, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "portal" : "blocks"); });

}  // namespace

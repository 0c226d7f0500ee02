// The Cancel button beside the progress bar, clicked while an upload or a
// download runs, on the block road and on the portal road.
#include <gtest/gtest.h>

#include <QDir>
#include <QLayout>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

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

// Presses Cancel as soon as it shows, as a person watching the bar does:
// a click on the window at the button's place, or Escape.
class CancelPresser {
public:
    enum class By { Click, Escape };
    // A 0 ms timer fires whenever the event loop is idle, so the press happens from inside the
    // blocking command that the test starts. The presser must exist before chooseMenu or drop is
    // called, because these return after the transfer is over.
    explicit CancelPresser(CMainFrame* frame, By by = By::Click) {
        QObject::connect(&timer_, &QTimer::timeout, [this, frame, by] {
            QPushButton* cancel = frame->cancelButton();
            if (pressed_ || !cancel->isVisible() || !cancel->isEnabled()) return;
            // Just shown: it takes its place at once, as a person sees it.
            if (QLayout* bar = cancel->parentWidget()->layout()) bar->activate();
            // childAt gives the topmost widget at the button's centre. While something else lies
            // there, a click would miss the button, so this tick gives up and a later one tries
            // again.
            if (frame->childAt(cancel->mapTo(frame, cancel->rect().center())) != cancel) return;
            // Set before the press, because handling it may run events and fire this timer again;
            // the flag keeps it to one press.
            pressed_ = true;
            if (by == By::Click)
                clickInWindow(cancel);
            else
                keyInWindow(frame, Qt::Key_Escape);
            // Read right after the press: by the time the command returns, the button is hidden
            // and its state no longer tells.
            disabledAfter_ = !cancel->isEnabled();
        });
        timer_.start(0);
    }
    bool pressed() const { return pressed_; }
    // Whether the button took the press (it disables itself).
    bool taken() const { return disabledAfter_; }

private:
    // The lambda on this timer holds the presser's this; as a member the timer ends with the
    // presser and cannot fire after it.
    QTimer timer_;
    bool pressed_ = false;
    bool disabledAfter_ = false;
};

// Runs each test on two grids, chosen by the parameter: false is the block road, true the portal
// road. The suite shares the grids, while the collection, the local files and the window are made
// anew for each test.
class TransferCancelUi : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        for (bool portal : {false, true}) {
            auto grid = uitest::startGrid();
            if (portal) grid->turnPortalOn();
            // The bool serves as the index, 0 for blocks and 1 for the portal. release() passes
            // ownership to the array, and TearDownTestSuite deletes what it holds.
            grids_[portal] = grid.release();
        }
    }
    static void TearDownTestSuite() {
        for (TestGrid*& g : grids_) {
            delete g;
            g = nullptr;
        }
    }
    void SetUp() override {
        QSettings().clear();
        grid_ = grids_[GetParam()];
        helper_ = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
        ASSERT_NE(helper_, nullptr);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = info->name();
        // A parameterised test's name carries a slash, as in TheBarShowsTheShareDone/portal. In a
        // collection path that would name a child of a missing parent, so it becomes
        // TheBarShowsTheShareDone_portal.
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        work_ = grid_->home("alice") + "/" + leaf;
        ASSERT_EQ(nimboWinCreateCollection(helper_, work_), 0);
        // Past the first progress report of either road.
        big_ = local_.filePath("big.bin").toStdString();
        std::ofstream(big_, std::ios::binary) << std::string(GetParam() ? 136u << 20 : 48u << 20, 'b');
        session_ = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
        typeInto(session_->frame->resourceBox(), "demoResc");
    }
    void TearDown() override {
        session_->prompts.expectAllAnswered();
        session_.reset();
        closeConnection(helper_);
    }
    ScriptedPrompts& prompts() { return session_->prompts; }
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
    std::ofstream(old) << "older";
    nimboWinDataobj out;
    ASSERT_GE(nimboWinUploadFile(helper_, "demoResc", work_, old, true, out), 0);
    clickNode(session_->tree, work_);
    EXPECT_FALSE(session_->frame->cancelButton()->isVisible());

    // No overwrite answer is queued, so with this at 1 the upload has to go ahead without asking;
    // a question would fail the test.
    session_->doc->overwriteOnUpload = 1;
    prompts().answerFiles({qs(big_)});
    CancelPresser presser(session_->frame);
    chooseMenu(session_->frame, {"Nimbo", "Upload", "Upload Files ..."});
    EXPECT_TRUE(presser.pressed());
    EXPECT_TRUE(presser.taken());
    EXPECT_TRUE(prompts().messages().isEmpty()) << prompts().messages().join("|").toStdString();
    EXPECT_EQ(session_->frame->statusText(), "Upload cancelled; nothing was changed on the server.");
    EXPECT_FALSE(session_->frame->cancelButton()->isVisible());
    EXPECT_FALSE(session_->frame->progressVisible());
    const auto objs = dataobjs(work_);
    ASSERT_EQ(objs.size(), 1u);
    // Five bytes is the length of "older", so the server still has the old content's size.
    EXPECT_EQ(objs[0].size, 5);

    // The next upload runs to its end: the cancel does not linger.
    prompts().clear();
    prompts().answerFiles({qs(big_)});
    // The presser is still alive and its timer still ticks, but pressed_ is already set, so it
    // leaves this upload alone.
    chooseMenu(session_->frame, {"Nimbo", "Upload", "Upload Files ..."});
    EXPECT_EQ(session_->frame->statusText(), "Upload Local File(s) finished!");
    EXPECT_EQ(dataobjs(work_)[0].size, static_cast<long long>(fs::file_size(big_)));
}

TEST_P(TransferCancelUi, EscapeCancelsAnUploadAndOtherKeysStayBlocked) {
    clickNode(session_->tree, work_);
    prompts().answerFiles({qs(big_)});
    // The key goes to the frame and not to the button; taken() then shows that the button was
    // disabled by it all the same.
    CancelPresser presser(session_->frame, CancelPresser::By::Escape);
    chooseMenu(session_->frame, {"Nimbo", "Upload", "Upload Files ..."});
    EXPECT_TRUE(presser.pressed());
    EXPECT_TRUE(presser.taken());
    EXPECT_EQ(session_->frame->statusText(), "Upload cancelled; nothing was changed on the server.");
    EXPECT_TRUE(dataobjs(work_).empty());
}

// The press can come when the first small file is already through, so one object on the server is
// allowed and the status text is checked by its beginning alone. A second object would mean that
// the drop went on after the cancel.
TEST_P(TransferCancelUi, OneCancelStopsTheRestOfADropOfSeveralFiles) {
    clickNode(session_->tree, work_);
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        const QString path = local_.filePath(QStringLiteral("drop/f%1.txt").arg(i));
        fs::create_directories(fs::path(path.toStdString()).parent_path());
        std::ofstream(path.toStdString()) << std::string(4096, 'x');
        files << path;
    }
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& f : files) urls << QUrl::fromLocalFile(f);
    data->setUrls(urls);
    prompts().answerYes();
    CancelPresser presser(session_->frame);
    // The point lies 5 pixels above the bottom edge of an empty list, so the files land on the
    // shown collection and not on a row.
    drop(session_->list, QPoint(5, session_->list->viewport()->height() - 5), data);
    delete data;
    EXPECT_TRUE(presser.pressed());
    EXPECT_LE(dataobjs(work_).size(), 1u);
    EXPECT_TRUE(prompts().messages().isEmpty()) << prompts().messages().join("|").toStdString();
    EXPECT_TRUE(session_->frame->statusText().startsWith("Upload cancelled;"))
        << session_->frame->statusText().toStdString();
}

// The bar grows with the bytes moved, and the status text says the same share.
TEST_P(TransferCancelUi, TheBarShowsTheShareDone) {
    clickNode(session_->tree, work_);
    std::vector<std::pair<int, QString>> seen;
    QTimer sampler;
    // Samples from the event loop that runs during the blocking upload, taking the bar and the
    // text at the same moment so that they can be compared.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (session_->frame->progressVisible())
            seen.emplace_back(session_->frame->progressPosition(), session_->frame->statusText());
    });
    sampler.start(0);
    prompts().answerFiles({qs(big_)});
    chooseMenu(session_->frame, {"Nimbo", "Upload", "Upload Files ..."});
    sampler.stop();
    EXPECT_EQ(session_->frame->statusText(), "Upload Local File(s) finished!");
    ASSERT_GE(seen.size(), 2u);
    const QRegularExpression percent(QStringLiteral("(\\d+)% done"));
    bool sawShare = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(seen[i].first, seen[i - 1].first) << "the bar went back at sample " << i;
        }
        const QRegularExpressionMatch m = percent.match(seen[i].second);
        if (!m.hasMatch() || seen[i].first == 100) continue;
        // The bar takes each report before the text does: it may be one
        // report ahead, never behind.
        const int shown = m.captured(1).toInt();
        // For "42% done" the bar must stand at 41 or more, and 60 would pass; for "100% done" the
        // text counts as 99, so 98 is enough.
        EXPECT_GE(seen[i].first, std::min(shown, 99) - 1) << seen[i].second.toStdString();
        // Being ahead is allowed above, so at least one sample must agree within 1; otherwise a
        // bar that jumped ahead at once would pass.
        if (std::abs(seen[i].first - std::min(shown, 99)) <= 1) sawShare = true;
    }
    EXPECT_TRUE(sawShare);
}

TEST_P(TransferCancelUi, CancelledDownloadLeavesNoPartialLocalFile) {
    nimboWinDataobj out;
    ASSERT_GE(nimboWinUploadFile(helper_, "demoResc", work_, big_, true, out), 0);
    clickNode(session_->tree, work_);
    QTemporaryDir into;
    prompts().answerFolder(into.path());
    CancelPresser presser(session_->frame);
    const QPoint row = rowPoint(session_->list, rowNamed(session_->list, "big.bin"));
    QTest::mouseClick(session_->list->viewport(), Qt::LeftButton, {}, row);
    chooseMenu(session_->frame, {"Nimbo", "Download..."});
    EXPECT_TRUE(presser.pressed());
    EXPECT_TRUE(presser.taken());
    EXPECT_TRUE(prompts().messages().isEmpty()) << prompts().messages().join("|").toStdString();
    EXPECT_EQ(session_->frame->statusText(), kDownloadCancelled);
    // Hidden entries are listed too, so a part file under a dot name would also be found.
    EXPECT_TRUE(QDir(into.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(session_->frame->cancelButton()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Roads, TransferCancelUi, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "portal" : "blocks"); });

}  // namespace

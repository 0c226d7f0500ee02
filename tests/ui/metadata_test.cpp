#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <memory>
#include <tuple>

#include "core/gcc12_restrict.h"
#include "dialogs/dialog_web_disp.h"
#include "dialogs/metadata_dlg.h"
#include "services/user_meta.h"
#include "support/grid_objects.h"
#include "support/ui_session.h"

namespace {

using Avu = std::tuple<std::string, std::string, std::string>;

class MetadataDialogTest : public uitest::GridSuite {
protected:
    void SetUp() override {
        session_ = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
        objects_ = std::make_unique<uitest::GridObjects>(session_->doc->conn);
        // Using the test's name keeps the collections of different tests apart on the grid they
        // share.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        coll_ = grid_->home("alice") + "/" + name;
        ASSERT_TRUE(objects_->mkcoll(coll_));
        ASSERT_TRUE(objects_->put(coll_, "data.txt"));
        path_ = coll_ + "/data.txt";
    }
    // The order matters: the dialog was given the session's document and objects_ its connection,
    // so both go before the session that provides them.
    void TearDown() override {
        dialog_.reset();
        session_->prompts.expectAllAnswered();
        objects_.reset();
        session_.reset();
    }

    // The assertion returns from this helper only. The calling test records the failure but
    // carries on.
    void addOnServer(const Avu& avu) {
        ASSERT_GE(nimboWinAddUserMetadata(session_->doc->conn, path_, META_KIND_DATAOBJ, std::get<0>(avu),
                                          std::get<1>(avu), std::get<2>(avu)),
                  0);
    }
    // The server fills three parallel lists, and index i of each makes up one entry. EXPECT is
    // used because ASSERT cannot return from a function that yields a value.
    std::vector<Avu> onServer() {
        std::vector<std::string> attrs, values, units;
        EXPECT_GE(nimboWinGetUserMetadata(session_->doc->conn, path_, META_KIND_DATAOBJ, attrs, values, units), 0);
        std::vector<Avu> avus;
        for (size_t i = 0; i < attrs.size(); ++i) avus.emplace_back(attrs[i], values[i], units[i]);
        std::sort(avus.begin(), avus.end());
        return avus;
    }
    // Reads the visible columns of the list, not the dialog's stored names and values, so a list
    // that was not refreshed is noticed.
    std::vector<Avu> inDialog() const {
        std::vector<Avu> avus;
        for (int row = 0; row < dialog_->list()->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = dialog_->list()->topLevelItem(row);
            avus.emplace_back(item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString());
        }
        std::sort(avus.begin(), avus.end());
        return avus;
    }

    // The last argument is the dialog's number, which it reports when it closes; the close test
    // expects this 7.
    CMetadataDlg& open() {
        dialog_ = std::make_unique<CMetadataDlg>(session_->doc, path_, META_KIND_DATAOBJ, 7);
        dialog_->show();
        return *dialog_;
    }
    // Clearing first means that exactly the given rows end up selected. Rows must exist, since the
    // item pointer is used unchecked.
    void select(std::initializer_list<int> rows) {
        dialog_->list()->clearSelection();
        for (int row : rows) dialog_->list()->topLevelItem(row)->setSelected(true);
    }
    // Fills the boxes only; nothing is sent until clickAction(). The boxes are those of the Add
    // and Modify tabs.
    void edit(const std::string& attr, const std::string& value, const std::string& unit) {
        dialog_->attrEdit()->setText(QString::fromStdString(attr));
        dialog_->valueEdit()->setPlainText(QString::fromStdString(value));
        dialog_->unitEdit()->setText(QString::fromStdString(unit));
    }
    void clickAction() { QTest::mouseClick(dialog_->actionButton(), Qt::LeftButton); }

    std::unique_ptr<uitest::UiSession> session_;
    std::unique_ptr<uitest::GridObjects> objects_;
    std::unique_ptr<CMetadataDlg> dialog_;
    std::string coll_, path_;
};

TEST_F(MetadataDialogTest, OpensWithTheObjectsEntriesAndTheTemplatesButtonText) {
    addOnServer({"colour", "blue", "tone"});
    addOnServer({"size", "9", ""});
    CMetadataDlg& dlg = open();
    EXPECT_EQ(dlg.windowTitle(), "Metadata Dialog");
    // Without a parent the dialog is a window of its own, and dialog_ is its only owner.
    EXPECT_EQ(dlg.parentWidget(), nullptr);
    EXPECT_EQ(inDialog(), onServer());
    EXPECT_EQ(dlg.actionButton()->text(), "Detele");
    EXPECT_EQ(dlg.tabMode(), CMetadataDlg::ListMode);
    EXPECT_TRUE(dlg.htmlButton()->isVisible());
}

TEST_F(MetadataDialogTest, AddTrimsTheTextsAndRefusesAnEmptyAttributeOrValue) {
    // The stored triple is read only for accepted input, so refused cases leave it empty.
    struct Case {
        Avu typed;
        bool refused;
        Avu stored;
    };
    // Trimming comes before the check for emptiness: " \n " is reduced to nothing and refused.
    // Only the unit may be empty.
    const Case cases[] = {
        {{"  owner ", " alice  ", " team "}, false, {"owner", "alice", "team"}},
        {{"nounit", "v", ""}, false, {"nounit", "v", ""}},
        {{"   ", "v", "u"}, true, {}},
        {{"a", " \n ", "u"}, true, {}},
        {{"", "", ""}, true, {}},
    };
    CMetadataDlg& dlg = open();
    dlg.tabs()->setCurrentIndex(1);
    ASSERT_EQ(dlg.tabMode(), CMetadataDlg::AddMode);
    EXPECT_EQ(dlg.actionButton()->text(), "Add");
    std::vector<Avu> expected;
    // The cases share one object, so expected grows with each accepted entry. A refused case must
    // leave both the server and the list as the previous case left them.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::get<0>(c.typed) + "/" + std::get<1>(c.typed));
        session_->prompts.clear();
        edit(std::get<0>(c.typed), std::get<1>(c.typed), std::get<2>(c.typed));
        clickAction();
        if (c.refused) {
            ASSERT_EQ(session_->prompts.asked.size(), 1u);
            EXPECT_EQ(session_->prompts.asked[0].caption, "No Inout Warning");
            EXPECT_EQ(session_->prompts.asked[0].text, "Neither Attribute nor Value can be null!");
        } else {
            EXPECT_TRUE(session_->prompts.asked.empty());
            EXPECT_EQ(dlg.resultLine()->text(), "The metadata was successfully created.");
            expected.push_back(c.stored);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(onServer(), expected);
        EXPECT_EQ(inDialog(), expected);
    }
    // A text longer than the catalogue keeps is the server side's refusal.
    session_->prompts.clear();
    edit(std::string(1024, 'a'), "v", "");
    clickAction();
    // The refusal must be reported with the object's path, and the check below shows that no
    // shortened entry was stored.
    EXPECT_TRUE(session_->prompts.saidMessage("Add Metadata() error for " + QString::fromStdString(path_)));
    EXPECT_EQ(onServer(), expected);
}

TEST_F(MetadataDialogTest, ModifyAddsTheNewEntryBeforeDeletingTheOldOne) {
    addOnServer({"stage", "draft", "v"});
    addOnServer({"other", "kept", ""});
    CMetadataDlg& dlg = open();
    // The order in which the server returns entries is not assumed. There are only two, so if
    // "stage" is not first it is in row 1.
    const int row = dlg.attrNames()[0] == "stage" ? 0 : 1;
    // The row must be selected before the tab changes, because the Modify tab takes the entry to
    // edit from the selection.
    select({row});
    dlg.tabs()->setCurrentIndex(2);
    ASSERT_EQ(dlg.tabMode(), CMetadataDlg::ModifyMode);
    EXPECT_EQ(dlg.valueEdit()->toPlainText(), "draft");

    // Twice without opening the tab again: the second modify replaces the
    // first one's result.
    edit("stage", "review", "v");
    clickAction();
    EXPECT_EQ(dlg.resultLine()->text(), "The metadata was successfully modified.");
    // The old entry is now stage/review/v, not the draft that was first selected. The dialog must
    // have moved on to it, or the delete would look for an entry that is gone. The unit " v2 " is
    // stored trimmed.
    edit("stage", "final", " v2 ");
    clickAction();
    const std::vector<Avu> modified = {{"other", "kept", ""}, {"stage", "final", "v2"}};
    EXPECT_EQ(onServer(), modified);
    EXPECT_EQ(inDialog(), modified);
    EXPECT_TRUE(session_->prompts.asked.empty());

    struct Refusal {
        Avu typed;
        const char* caption;
        const char* text;
    };
    // The first three leave the attribute or value empty after trimming. The last equals the
    // current entry, which the dialog reports itself instead of sending an add that would clash
    // with it.
    const Refusal refusals[] = {
        {{"stage", "", "v2"}, "No Inout Warning", "Neither Attribute nor Value can be null!"},
        {{"stage", "   ", "v2"}, "No Inout Warning", "Neither Attribute nor Value can be null!"},
        {{"", "final", "v2"}, "No Inout Warning", "Neither Attribute nor Value can be null!"},
        {{"stage", "final", "v2"}, "Modify Metadata", "Noting has been modified!"},
    };
    for (const Refusal& r : refusals) {
        session_->prompts.clear();
        edit(std::get<0>(r.typed), std::get<1>(r.typed), std::get<2>(r.typed));
        clickAction();
        ASSERT_EQ(session_->prompts.asked.size(), 1u);
        EXPECT_EQ(session_->prompts.asked[0].caption, r.caption);
        EXPECT_EQ(session_->prompts.asked[0].text, r.text);
        EXPECT_EQ(onServer(), modified);
    }

    // An add the server refuses (the entry exists) leaves the old entry.
    session_->prompts.clear();
    // other/kept already exists, so the add fails and the delete is not carried out. If the delete
    // came first, stage/final/v2 would be lost at this point.
    edit("other", "kept", "");
    clickAction();
    EXPECT_TRUE(session_->prompts.saidMessage("Modify Metadata() error for " + QString::fromStdString(path_)));
    EXPECT_EQ(onServer(), modified);
    EXPECT_EQ(inDialog(), modified);
}

TEST_F(MetadataDialogTest, ModifyChangesOnlyWhatTheUserChangedAndForgetsAnEarlierSuccess) {
    addOnServer({"spaced", "  padded  ", "u"});
    CMetadataDlg& dlg = open();
    select({0});
    dlg.tabs()->setCurrentIndex(2);
    ASSERT_EQ(dlg.tabMode(), CMetadataDlg::ModifyMode);
    // Nothing touched: nothing to modify, although the value has spaces.
    clickAction();
    ASSERT_EQ(session_->prompts.asked.size(), 1u);
    EXPECT_EQ(session_->prompts.asked[0].text, "Noting has been modified!");
    EXPECT_EQ(onServer(), (std::vector<Avu>{{"spaced", "  padded  ", "u"}}));

    // Only the unit changed: the value keeps its spaces.
    session_->prompts.clear();
    dlg.unitEdit()->setText("w");
    clickAction();
    EXPECT_EQ(dlg.resultLine()->text(), "The metadata was successfully modified.");
    EXPECT_EQ(onServer(), (std::vector<Avu>{{"spaced", "  padded  ", "w"}}));

    // A refused modify does not leave the earlier success beside its error.
    addOnServer({"taken", "t", ""});
    edit("taken", "t", "");
    clickAction();
    EXPECT_TRUE(session_->prompts.saidMessage("Modify Metadata() error for " + QString::fromStdString(path_)));
    EXPECT_NE(dlg.resultLine()->text(), "The metadata was successfully modified.");
}

TEST_F(MetadataDialogTest, ModifyAndViewTabsNeedExactlyOneRow) {
    addOnServer({"a", "1", ""});
    addOnServer({"b", "2", ""});
    CMetadataDlg& dlg = open();
    for (int tab : {2, 3}) {
        for (const auto& rows : {std::vector<int>{}, std::vector<int>{0, 1}}) {
            session_->prompts.clear();
            dlg.list()->clearSelection();
            for (int r : rows) dlg.list()->topLevelItem(r)->setSelected(true);
            dlg.tabs()->setCurrentIndex(tab);
            EXPECT_EQ(session_->prompts.messages(), QStringList{"Please select only one item for this operation."});
            EXPECT_EQ(dlg.tabs()->currentIndex(), 0);
            EXPECT_EQ(dlg.tabMode(), CMetadataDlg::ListMode);
            EXPECT_TRUE(dlg.list()->isVisible());
        }
    }
    select({1});
    dlg.tabs()->setCurrentIndex(3);
    EXPECT_EQ(dlg.tabMode(), CMetadataDlg::ViewMode);
    EXPECT_TRUE(dlg.attrEdit()->isReadOnly());
    EXPECT_FALSE(dlg.actionButton()->isVisible());
    EXPECT_FALSE(dlg.htmlButton()->isVisible());
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
TEST_F(MetadataDialogTest, DeleteRemovesTheSelectedRowsHighestFirst) {
    for (int i = 0; i < 5; ++i) addOnServer({"k" + std::to_string(i), "v" + std::to_string(i), ""});
    CMetadataDlg& dlg = open();
    std::vector<Avu> kept;
    for (int row : {0, 2, 4}) kept.emplace_back(dlg.attrNames()[row], dlg.attrValues()[row], dlg.attrUnits()[row]);
    std::sort(kept.begin(), kept.end());

    select({1, 3});
    session_->prompts.answerNo();
    clickAction();
    EXPECT_EQ(onServer().size(), 5u);

    session_->prompts.answerYes();
    clickAction();
    EXPECT_EQ(session_->prompts.asked.back().caption, "Delete Data Confirmation");
    EXPECT_EQ(onServer(), kept);
    EXPECT_EQ(inDialog(), kept);
    EXPECT_EQ(dlg.resultLine()->text(), "The metadata was succcessfully deleted.");
}
NIMBO_GCC12_FALSE_RESTRICT_END

TEST_F(MetadataDialogTest, ViewAsHtmlShowsHostileValuesAsText) {
    // The value mixes tags, an image reference and a bare ampersand, and the unit is already an
    // entity. Each must come out in the page exactly as written here.
    const std::string hostile = "<b>bold</b><img src=\"http://127.0.0.1:1/x\"> & <script>alert(1)</script>";
    addOnServer({"<i>attr</i>", hostile, "&amp;"});
    CMetadataDlg& dlg = open();
    QString shownText, html;
    session_->prompts.answerDialog([&](QDialog& d) {
        // The cast to a reference throws if another kind of dialog opens, so the test cannot read
        // a wrong object.
        auto& page = dynamic_cast<CDialogWebDisp&>(d);
        shownText = page.browser()->toPlainText();
        html = page.browser()->toHtml();
        return QDialog::Accepted;
    });
    QTest::mouseClick(dlg.htmlButton(), Qt::LeftButton);
    EXPECT_TRUE(shownText.contains(QString::fromStdString(hostile))) << shownText.toStdString();
    EXPECT_TRUE(shownText.contains("<i>attr</i>"));
    EXPECT_TRUE(shownText.contains("&amp;"));
    EXPECT_TRUE(shownText.contains(QString::fromStdString(path_)));
    // Escaped text appears as "&lt;img" in toHtml(), so a literal "<img" would mean that the
    // browser had built a real image from the value.
    EXPECT_FALSE(html.contains("<img")) << html.toStdString();
    EXPECT_FALSE(dlg.metadataHtml().contains("<b>bold"));
}

TEST_F(MetadataDialogTest, ViewAsHtmlDoesNothingWithoutEntries) {
    // Neither a page nor a message is expected, since a dialog of either kind would be recorded in
    // the prompts.
    CMetadataDlg& dlg = open();
    QTest::mouseClick(dlg.htmlButton(), Qt::LeftButton);
    EXPECT_TRUE(session_->prompts.asked.empty());
}

TEST_F(MetadataDialogTest, CollectionEntriesAndAFailedLoad) {
    ASSERT_GE(nimboWinAddUserMetadata(session_->doc->conn, coll_, META_KIND_COLLECTION, "project", "x", ""), 0);
    // These dialogs are built directly because open() is tied to data.txt and the data object
    // kind.
    CMetadataDlg coll(session_->doc, coll_, META_KIND_COLLECTION, 3);
    EXPECT_EQ(coll.attrNames(), std::vector<std::string>{"project"});

    CMetadataDlg missing(session_->doc, coll_ + "/no-such-object", META_KIND_DATAOBJ, 4);
    EXPECT_TRUE(missing.attrNames().empty());
    EXPECT_TRUE(session_->prompts.messages().isEmpty()) << "an object without entries is no error";
}

TEST_F(MetadataDialogTest, CloseHidesTheDialogAndTellsItsNumber) {
    CMetadataDlg& dlg = open();
    QSignalSpy closed(&dlg, &CMetadataDlg::closedWithKey);
    QTest::mouseClick(dlg.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_TRUE(uitest::waitFor([&] { return closed.count() == 1; }));
    EXPECT_EQ(closed.at(0).at(0).toInt(), 7);
    // Enter does nothing.
    dlg.show();
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MetadataDialogTest, TheFrameKeepsOneDialogPerPathUntilItCloses) {
    addOnServer({"a", "1", ""});
    // Here the frame creates and tracks the dialogs, so dialog_ stays empty and open() is not
    // used.
    CMainFrame* frame = session_->frame;
    frame->OpenMetadataDialog(path_, META_KIND_DATAOBJ);
    frame->OpenMetadataDialog(path_, META_KIND_DATAOBJ);
    ASSERT_EQ(frame->metadataDialogs().size(), 1u);
    CMetadataDlg* first = frame->metadataDialogs()[0];
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->attrNames(), std::vector<std::string>{"a"});
    // The key is copied before closing, because the pointer is not to be relied on once the frame
    // has dropped the dialog.
    const int firstKey = first->key();

    QTest::mouseClick(first->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(frame->metadataDialogs().empty());
    frame->OpenMetadataDialog(path_, META_KIND_DATAOBJ);
    ASSERT_EQ(frame->metadataDialogs().size(), 1u);
    // A reopened path gets a fresh number, so it cannot be confused with the dialog that was
    // closed.
    EXPECT_NE(frame->metadataDialogs()[0]->key(), firstKey);
    // Closing this one too leaves the frame without open dialogs when the session is torn down.
    QTest::mouseClick(frame->metadataDialogs()[0]->closeButton(), Qt::LeftButton);
}

}  // namespace

// One listing per collection: what the tree and the list show after a
// refresh, a failed read, a drop onto an ancestor and an upload is what the
// server holds, and the tree keeps its shape.
#include "browse_fixture.h"
#include "platform/drop_data.h"

namespace {

using ListingTest = BrowseFixture;

TEST_F(ListingTest, F5KeepsTheTreeOpenAndTheArrowsOfUnreadCollections) {
    mkcoll(work + "/a");
    mkcoll(work + "/a/deep");
    mkcoll(work + "/b");
    openWork();
    node(work)->setExpanded(true);
    clickPath(work + "/a");
    node(work + "/a")->setExpanded(true);
    ASSERT_NE(node(work + "/a/deep"), nullptr);
    clickPath(work);
    ASSERT_TRUE(run(tree(), cmd::Refresh));
    EXPECT_NE(node(work + "/a/deep"), nullptr) << "the read subtree stays";
    EXPECT_TRUE(node(work)->isExpanded());
    ASSERT_NE(node(work + "/a"), nullptr);
    EXPECT_TRUE(node(work + "/a")->isExpanded());
    // b was never read: it may have children, so it keeps its arrow.
    ASSERT_NE(node(work + "/b"), nullptr);
    EXPECT_EQ(node(work + "/b")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_F(ListingTest, AFailedReadKeepsTheSelectionOnTheListedCollection) {
    put(work, "kept.txt", "k");
    mkcoll(work + "/unread");
    openWork();
    node(work)->setExpanded(true);
    grid_->stop();
    clickPath(work + "/unread");
    grid_->restart();
    EXPECT_EQ(asked().messages().size(), 1);
    EXPECT_EQ(doc()->currentCollection, work);
    EXPECT_EQ(tree()->selectedNode(), node(work));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"unread", "kept.txt"}));
}

TEST_F(ListingTest, AMoveOntoAnAncestorLeavesTheListOnItsCollectionWithoutTheMovedRow) {
    mkcoll(work + "/inner");
    put(work + "/inner", "up.txt", "u");
    put(work + "/inner", "stays.txt", "s");
    openWork();
    node(work)->setExpanded(true);
    clickPath(work + "/inner");
    list()->selectRows({rowOf("up.txt")});
    list()->StartDrag();
    asked().answerYes();
    std::unique_ptr<QMimeData> data(listDragData());
    ASSERT_TRUE(dropOn(tree()->viewport(), centreOf(node(work)), data.get()));
    EXPECT_EQ(dataNames(work), std::vector<std::string>{"up.txt"});
    EXPECT_EQ(doc()->currentCollection, work + "/inner");
    EXPECT_EQ(rowNames(), std::vector<std::string>{"stays.txt"});
    EXPECT_EQ(session->frame->countsText(), "sub-collections: 0, files: 1");
}

TEST_F(ListingTest, RowsAfterAnUploadAndANewCollectionAreTheServersRows) {
    openWork();
    asked().answerFiles({QString::fromStdString(localFile("up/new.txt", "fresh"))});
    ASSERT_TRUE(run(tree(), cmd::UploadFiles));
    asked().answerText("made");
    ASSERT_TRUE(run(tree(), cmd::NewCollection));
    const std::vector<nimboWinDataobj> server = dataobjs(work);
    ASSERT_EQ(server.size(), 1u);
    const int row = rowOf("new.txt");
    ASSERT_GE(row, 0);
    const nimboWinDataobj* shown = rows()->dataobjAt(row);
    EXPECT_EQ(shown->modifyTime, server[0].modifyTime);
    EXPECT_FALSE(shown->modifyTime.empty());
    EXPECT_EQ(shown->replStatus, server[0].replStatus);
    EXPECT_EQ(shown->owner, server[0].owner);
    ASSERT_GE(rowOf("made"), 0);
    EXPECT_EQ(session->frame->countsText(), "sub-collections: 1, files: 1");
}

}  // namespace

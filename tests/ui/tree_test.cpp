
/*
 * Drives the collection tree by clicks and commands and checks after each step that the server,
 * the tree's nodes, the cached listings and the list's rows agree. Contents are put on the server
 * through a connection of the test's own, so the window learns of them only when it reads. A node
 * that has been read answers from its cached listing until a refresh, which is why the order of
 * put, click and Refresh decides what a test sees. Answers for dialogs are queued before the
 * command that asks, and the recorded questions and messages are checked afterwards.
 */
#include <QClipboard>
#include <QContextMenuEvent>

#include "browse_fixture.h"

namespace {

using TreeTest = BrowseFixture;

// Direct children only, in the order the tree shows them; a node without children gives an empty
// vector.
std::vector<std::string> childTexts(QTreeWidgetItem* node) {
    std::vector<std::string> texts;
    for (int i = 0; i < node->childCount(); ++i) texts.push_back(node->child(i)->text(0).toStdString());
    return texts;
}

TEST_F(TreeTest, InitialNodesListHomeAndCachedNodesAskNothing) {
    const std::string zone = "/" + grid_->zone;
    QTreeWidgetItem* root = tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "/");
    EXPECT_EQ(childTexts(root), std::vector<std::string>{grid_->zone});
    EXPECT_EQ(childTexts(node(zone)), std::vector<std::string>{"home"});
    EXPECT_EQ(childTexts(node(zone + "/home")), std::vector<std::string>{"alice"});
    EXPECT_EQ(tree()->selectedNode(), node(home()));
    EXPECT_EQ(doc()->currentCollection, home());
    EXPECT_EQ(doc()->listShowsCollection, 1);

    // home is marked read at start: only alice's own collection, although bob's exists.
    clickPath(zone + "/home");
    EXPECT_EQ(rowNames(), std::vector<std::string>{"alice"});
    EXPECT_EQ(doc()->shown().dataobjs.size(), 0u);

    // Refresh asks the server despite the read mark, so bob's collection appears. Other users may
    // be listed as well, hence a search for bob and not a comparison with a fixed list.
    tree()->Refresh();
    std::vector<std::string> names = rowNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "bob"), names.end());
    // The counts can be compared because /home holds collections only, and each of them is both a
    // row and a node.
    EXPECT_EQ(childTexts(node(zone + "/home")).size(), names.size());
}

// Closing the windows moves the focus through widgets being destroyed; no
// command handler may be asked about its commands then.
TEST_F(TreeTest, ShutdownWithAViewFocusedAsksNoHandlerBeingDestroyed) {
    openWork();
    for (QWidget* view : {static_cast<QWidget*>(list()), static_cast<QWidget*>(tree())}) {
        // A widget gets the focus only in the active window, and activation comes through the
        // event loop; hence the order here and the wait below.
        session->frame->activateWindow();
        view->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(uitest::waitFor([&] { return view->hasFocus(); }, 2000));
    }
    session.reset();
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(TreeTest, SecondSelectionShowsTheCacheUntilRefresh) {
    // Put before the node is first read, so that one.txt is in the cached listing and two.txt, put
    // later, is not.
    put(work, "one.txt", "1");
    openWork();
    EXPECT_EQ(rowNames(), std::vector<std::string>{"one.txt"});
    EXPECT_TRUE((listing(work) != nullptr));

    // Another client adds an object and a collection: the read node does not ask again.
    put(work, "two.txt", "2");
    mkcoll(work + "/sub");
    // Going to home and back makes work a fresh selection; clicking the node that is already
    // selected would prove nothing about the cache.
    clickPath(home());
    clickPath(work);
    EXPECT_EQ(rowNames(), std::vector<std::string>{"one.txt"});
    EXPECT_EQ(node(work)->childCount(), 0);

    ASSERT_TRUE(run(tree(), cmd::Refresh));
    // Collections come before data objects, so "sub" leads although "one.txt" sorts before it by
    // name.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"sub", "one.txt", "two.txt"}));
    EXPECT_EQ(childTexts(node(work)), std::vector<std::string>{"sub"});
    EXPECT_EQ(doc()->shown().colls.size(), 1u);
    EXPECT_EQ(doc()->shown().dataobjs.size(), 2u);
}

// Each change is checked on the server and in the window without a Refresh in between, so the
// window has to correct its own nodes and listings.
TEST_F(TreeTest, NewRenameDeleteKeepServerTreeAndListInStep) {
    openWork();
    // The blanks around the name are cut off: the collection becomes "proj".
    asked().answerText("  proj  ");
    ASSERT_TRUE(run(tree(), cmd::NewCollection));
    EXPECT_EQ(collNames(work), std::vector<std::string>{"proj"});
    EXPECT_EQ(rowNames(), std::vector<std::string>{"proj"});
    ASSERT_NE(node(work + "/proj"), nullptr);

    // Put before proj is first selected, so the read finds it, and the row can show that a rename
    // keeps the listing.
    put(work + "/proj", "inside.txt", "x");
    clickPath(work + "/proj");
    asked().answerText("renamed");
    ASSERT_TRUE(run(tree(), cmd::Rename));
    EXPECT_EQ(collNames(work), std::vector<std::string>{"renamed"});
    // Nodes are found by path, so the old path must lead nowhere and the new one to the renamed
    // node.
    EXPECT_EQ(node(work + "/proj"), nullptr);
    ASSERT_NE(node(work + "/renamed"), nullptr);
    EXPECT_EQ(node(work + "/renamed")->text(0), "renamed");
    EXPECT_EQ(doc()->currentCollection, work + "/renamed");
    EXPECT_EQ(rowNames(), std::vector<std::string>{"inside.txt"});
    clickPath(work);
    // The parent's listing was read before the rename, so this row shows that the cached entry was
    // renamed too.
    EXPECT_EQ(rowNames(), std::vector<std::string>{"renamed"});

    clickPath(work + "/renamed");
    asked().answerYes();
    ASSERT_TRUE(run(tree(), cmd::Delete));
    ASSERT_EQ(asked().asked.back().kind, "yesno");
    EXPECT_TRUE(asked().asked.back().text.contains(QString::fromStdString(work + "/renamed")));
    EXPECT_TRUE(collNames(work).empty());
    EXPECT_EQ(node(work + "/renamed"), nullptr);
    // With its node gone the selection moves up to the parent, whose cached listing must have lost
    // the entry as well.
    EXPECT_EQ(tree()->selectedNode(), node(work));
    EXPECT_TRUE(rowNames().empty());
    EXPECT_TRUE(listing(work)->colls.empty());
}

// Each refusal must leave exactly one message, or one per command, and change neither the server
// nor the node.
TEST_F(TreeTest, RefusalsComeBeforeAnyServerCall) {
    openWork();
    struct Case {
        int command;
        QString typed;
        QString message;
    };
    const Case cases[] = {
        {cmd::NewCollection, "   ", "The input collection name is invalid!"},
        {cmd::NewCollection, "a/b", "A collection name cannot contain '/' character(s)!"},
        {cmd::Rename, "", "The input collection name is invalid!"},
        {cmd::Rename, "x/y", "A collection name cannot contain '/' character(s)!"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the comparison below also catches a second message. The
        // three blanks count as an empty name once trimmed.
        asked().clear();
        asked().answerText(c.typed);
        run(tree(), c.command);
        EXPECT_EQ(asked().messages(), QStringList{c.message}) << c.typed.toStdString();
    }
    EXPECT_TRUE(collNames(work).empty());
    EXPECT_EQ(node(work)->text(0).toStdString(), work.substr(work.rfind('/') + 1));

    // A top-level node is refused before the question and the server.
    asked().clear();
    click(tree()->topLevelItem(0));
    run(tree(), cmd::Delete);
    EXPECT_EQ(asked().messages(), QStringList{"An unknow error occured!"});
    // The message is itself recorded in asked, so a size of 1 means that no yes/no question came
    // before it.
    EXPECT_EQ(asked().asked.size(), 1u);

    // Commands that need a default resource say so.
    clickPath(work);
    // Index -1 leaves the box with no resource chosen.
    session->frame->resourceBox()->setCurrentIndex(-1);
    asked().clear();
    run(tree(), cmd::Replicate);
    run(tree(), cmd::UploadFiles);
    // Two equal messages, one from Replicate and one from UploadFiles.
    EXPECT_EQ(asked().messages(), QStringList(2, "Please select a deafult resource for this operation!"));
}

TEST_F(TreeTest, NewCollectionBelowTheRootHasNoDoubleSlash) {
    // A user cannot create in "/"; the server's refusal names the single-slash path.
    click(tree()->topLevelItem(0));
    asked().answerText("topname");
    run(tree(), cmd::NewCollection);
    ASSERT_EQ(asked().messages().size(), 1);
    // Only the start is compared: the path must be "/" and the name joined as /topname, not
    // //topname. What follows is the reason for the failure.
    EXPECT_TRUE(asked().messages().front().startsWith("mkColl() error for /topname: "))
        << asked().messages().front().toStdString();
}

TEST_F(TreeTest, RightClickSelectsTheNodeUnderThePointerFirst) {
    mkcoll(work + "/a");
    mkcoll(work + "/b");
    openWork();
    clickPath(work + "/a");
    // b has a place in the viewport only while its parent is expanded, and centreOf needs that
    // place.
    node(work)->setExpanded(true);
    QTreeWidgetItem* b = node(work + "/b");
    const QPoint pos = centreOf(b);
    // The event carries the point twice: in viewport coordinates to find the node, and in screen
    // coordinates for the menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree()->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree()->viewport(), &event);
    EXPECT_EQ(tree()->selectedNode(), b);
    EXPECT_EQ(doc()->currentCollection, work + "/b");

    QMenu* menu = openPopup();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, (QStringList{"New", "Delete", "Rename...", "Replicate", "Download...", "Upload", "-",
                                  "Copy Nimbo Path to Clipboard", "-", "Copy", "Paste", "-", "Refresh"}));
    // Nothing has been copied in this test, so there is nothing to paste.
    EXPECT_FALSE(actionNamed(menu, "Paste")->isEnabled());
    asked().answerNo();
    actionNamed(menu, "Delete")->trigger();
    menu->close();
    ASSERT_EQ(asked().asked.back().kind, "yesno");
    // The question names b, not a, which was selected before the right click: the command follows
    // the new selection.
    EXPECT_TRUE(asked().asked.back().text.endsWith(QString::fromStdString(work + "/b")));
    EXPECT_EQ(collNames(work), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TreeTest, CopyPathPutsTheNodePathOnTheClipboard) {
    openWork();
    ASSERT_TRUE(run(tree(), cmd::CopyPath));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), work);
}

TEST_F(TreeTest, FailedReadLeavesListingAndListAlone) {
    put(work, "kept.txt", "k");
    mkcoll(work + "/unread");
    openWork();
    node(work)->setExpanded(true);
    const auto before = rowNames();
    // The server is away: the read fails, and so does connecting again.
    grid_->stop();
    clickPath(work + "/unread");
    // Restarted before the first ASSERT, since a failing one returns at once and would leave the
    // server stopped.
    grid_->restart();
    ASSERT_EQ(asked().messages().size(), 1);
    EXPECT_TRUE(asked().messages().front().startsWith(
        QString::fromStdString("Get Child Collections() error for " + work + "/unread: ")));
    EXPECT_EQ(rowNames(), before);
    ASSERT_EQ(doc()->shown().dataobjs.size(), 1u);
    EXPECT_EQ(doc()->shown().dataobjs.front().name, "kept.txt");
    // No listing may be stored for the failed read; an empty one would look like a collection that
    // was read and holds nothing.
    EXPECT_FALSE((listing(work + "/unread") != nullptr));
}

TEST_F(TreeTest, JumpToParentAndOpenSubCollection) {
    mkcoll(work + "/deeper");
    openWork();
    doc()->OpenSubCollection(work + "/deeper");
    EXPECT_EQ(doc()->currentCollection, work + "/deeper");
    // The command is routed from the document's own commands, so no view needs the focus for it.
    ASSERT_TRUE(session->app.router()->routeFrom(session->app.docCommands(), cmd::JumpToParent));
    EXPECT_EQ(doc()->currentCollection, work);
    EXPECT_EQ(rowNames(), std::vector<std::string>{"deeper"});
}

}  // namespace

/*
 * Drives the object list through its commands and context menu, then checks that the list rows,
 * the tree, the document's listing and the server's contents agree. Server data that a test needs
 * from the start is created before openWork, since the window shows what is there when it opens.
 * Answers for prompts are queued on asked() before the command that raises them, and the same
 * recorder is read afterwards for questions and messages. The last test stands apart: it needs no
 * fixture and builds a metadata page straight from a filled struct.
 */
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTextBrowser>

#include "browse_fixture.h"
#include "dialogs/dialog_web_disp.h"
#include "views/system_metadata_page.h"

namespace {

using ListTest = BrowseFixture;

// Takes the top-level entries only: a submenu counts as one entry under its title, and separators
// become "-", so one list comparison pins texts, order and grouping together.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    return texts;
}

TEST_F(ListTest, ColumnsAndOneRowPerReplicaInListingOrder) {
    mkcoll(work + "/coll");
    put(work, "two.txt", "hello");
    // The upload leaves replica 0 on demoResc; this adds replica 1 on demoResc2, so a single
    // object must fill two rows.
    ASSERT_EQ(nimboWinReplicate(helper, {work + "/two.txt"}, "demoResc2"), 0);
    openWork();

    const QStringList titles{"Name",          "Replica",      "Size",     "Owner",
                             "Modified Time", "Repl. Status", "Resource", "Resource Group"};
    // Lower bounds rather than exact widths, so a section stretched to fill the view still passes.
    const int widths[] = {200, 75, 75, 75, 125, 75, 75, 100};
    for (int c = 0; c < titles.size(); ++c) {
        EXPECT_EQ(rows()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
        EXPECT_GE(list()->header()->sectionSize(c), widths[c]);
    }
    // Listing order until a header is clicked.
    EXPECT_EQ(list()->header()->sortIndicatorSection(), -1);
    // Qt then takes one row's height for all rows instead of measuring each, which matters in long
    // listings.
    EXPECT_TRUE(list()->uniformRowHeights());
    EXPECT_EQ(list()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list()->selectionBehavior(), QAbstractItemView::SelectRows);

    ASSERT_EQ(rowNames(), (std::vector<std::string>{"coll", "two.txt", "two.txt"}));
    auto cell = [&](int r, int c) { return rows()->index(r, c).data().toString(); };
    // Replica and owner belong to data objects, so a collection row leaves these cells blank.
    EXPECT_EQ(cell(0, ObjectListModel::Replica), "");
    EXPECT_EQ(cell(0, ObjectListModel::Owner), "");
    // Rows are looked up by name and replica number. The assertions must come before the cell
    // checks, because a negative row gives an invalid index whose data reads as empty text.
    const int r0 = rowOf("two.txt", 0), r1 = rowOf("two.txt", 1);
    ASSERT_GE(r0, 0);
    ASSERT_GE(r1, 0);
    // "hello" is five bytes long.
    EXPECT_EQ(cell(r0, ObjectListModel::Size), "5 Bytes");
    EXPECT_EQ(cell(r0, ObjectListModel::Owner), "alice");
    EXPECT_EQ(cell(r0, ObjectListModel::Resource), "demoResc");
    EXPECT_EQ(cell(r1, ObjectListModel::Resource), "demoResc2");
    EXPECT_EQ(cell(r1, ObjectListModel::Replica), "1");
    EXPECT_FALSE(cell(r0, ObjectListModel::ModifiedTime).isEmpty());

    // Both replica rows copied: one buffered object.
    list()->selectRows({r0, r1});
    ASSERT_TRUE(run(list(), cmd::Copy));
    ASSERT_EQ(doc()->copiedDataobjs.size(), 1u);
    EXPECT_TRUE(doc()->copiedCollections.empty());
}

TEST_F(ListTest, EnablingFollowsTheSelection) {
    mkcoll(work + "/coll");
    put(work, "f.txt", "f");
    openWork();
    // Rows to select, then command ids that must be enabled and ids that must be disabled. An id
    // in neither list is not checked for that case.
    struct Case {
        std::vector<int> selected;
        std::vector<int> on, off;
    };
    // Row 0 is the collection and row 1 the data object. Rename, for instance, is on for either
    // row alone but off for both together.
    const Case cases[] = {
        // Nothing selected: the commands that put something somewhere act on
        // the collection shown.
        {{},
         {cmd::SelectAll, cmd::Refresh, cmd::NewCollection, cmd::UploadFiles, cmd::UploadFolder},
         {cmd::Delete, cmd::Rename, cmd::Copy, cmd::Download, cmd::CopyPath}},
        {{0},
         {cmd::Delete, cmd::Rename, cmd::NewCollection, cmd::UploadFiles, cmd::UploadFolder, cmd::CopyPath},
         {cmd::SystemMetadata, cmd::Paste}},
        {{1},
         {cmd::Rename, cmd::SystemMetadata, cmd::UserMetadata},
         {cmd::NewCollection, cmd::UploadFiles, cmd::Paste}},
        {{0, 1},
         {cmd::Delete, cmd::Replicate, cmd::Download, cmd::Copy},
         {cmd::Rename, cmd::CopyPath, cmd::SystemMetadata}},
    };
    // Nothing has been copied yet, which is why Paste is expected off even on the collection row;
    // the copy has to stay after this loop.
    for (const Case& c : cases) {
        list()->selectRows(c.selected);
        for (int id : c.on) EXPECT_TRUE(enabled(list(), id)) << id << " with " << c.selected.size();
        for (int id : c.off) EXPECT_FALSE(enabled(list(), id)) << id << " with " << c.selected.size();
    }
    // Paste on a collection row once something is buffered.
    list()->selectRows({1});
    // The copy acts on the file row selected just before. Selecting the collection afterwards
    // turns it into the paste target.
    run(list(), cmd::Copy);
    list()->selectRows({0});
    EXPECT_TRUE(enabled(list(), cmd::Paste));
}

TEST_F(ListTest, MultiRowDeleteKeepsTreeAndListingInStep) {
    mkcoll(work + "/gone");
    put(work, "a.txt", "a");
    put(work, "b.txt", "b");
    openWork();
    // Expanding makes the child's node exist before the delete. Without it, the null check at the
    // end would hold even if the tree were never updated.
    node(work)->setExpanded(true);
    ASSERT_NE(node(work + "/gone"), nullptr);
    list()->selectRows({0, 1, 2});
    asked().answerYes();
    ASSERT_TRUE(run(list(), cmd::Delete));
    // A single question covers the whole selection and must name every path in it.
    const QString question = asked().asked.back().text;
    for (const char* leaf : {"/gone", "/a.txt", "/b.txt"})
        EXPECT_TRUE(question.contains(QString::fromStdString(work + leaf)));
    // The server is checked first, then each client-side view of it: rows, tree node, the
    // document's shown contents and the listing held for this path.
    EXPECT_TRUE(collNames(work).empty());
    EXPECT_TRUE(dataNames(work).empty());
    EXPECT_EQ(rows()->count(), 0);
    EXPECT_EQ(node(work + "/gone"), nullptr);
    EXPECT_TRUE(doc()->shown().colls.empty());
    EXPECT_TRUE(doc()->shown().dataobjs.empty());
    EXPECT_TRUE(listing(work)->dataobjs.empty());
    EXPECT_FALSE(session->frame->progressVisible());
    // Deleted into the trash, not for good.
    EXPECT_FALSE(dataNames(grid_->trash("alice") + work.substr(home().size())).empty());
}

TEST_F(ListTest, DeletingOneOfTwoReplicasKeepsTheOther) {
    put(work, "r.txt", "rr");
    ASSERT_EQ(nimboWinReplicate(helper, {work + "/r.txt"}, "demoResc2"), 0);
    openWork();
    // Selects the row of replica 1 alone, so replica 0 must survive with its number unchanged.
    list()->selectRows({rowOf("r.txt", 1)});
    asked().answerYes();
    run(list(), cmd::Delete);
    const auto left = dataobjs(work);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().replNum, 0);
    EXPECT_EQ(rows()->count(), 1);
    EXPECT_EQ(rows()->dataobjAt(0)->replNum, 0);
    EXPECT_EQ(doc()->shown().dataobjs.size(), 1u);
}

TEST_F(ListTest, RenameTakesEveryReplicaRowAndRefusesBadNames) {
    put(work, "old.txt", "o");
    ASSERT_EQ(nimboWinReplicate(helper, {work + "/old.txt"}, "demoResc2"), 0);
    mkcoll(work + "/dir");
    openWork();
    node(work)->setExpanded(true);

    // One name with a path separator and one of blanks only; both must be refused.
    for (const QString& bad : {QString("a/b"), QString("  ")}) {
        list()->selectRows({rowOf("old.txt", 1)});
        // Drops the previous pass's message, so the count of one below applies to this name alone.
        asked().clear();
        asked().answerText(bad);
        run(list(), cmd::Rename);
        EXPECT_EQ(asked().messages().size(), 1);
    }
    EXPECT_EQ(asked().messages(), QStringList{"The input collection or dataset name is invalid!"});
    EXPECT_EQ(dataNames(work), (std::vector<std::string>{"old.txt", "old.txt"}));

    // No new selection is made: the command acts on the replica 1 row chosen in the loop. The name
    // belongs to the object, so both replicas change.
    asked().answerText("new.txt");
    run(list(), cmd::Rename);
    EXPECT_EQ(dataNames(work), (std::vector<std::string>{"new.txt", "new.txt"}));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"dir", "new.txt", "new.txt"}));
    for (const auto& d : listing(work)->dataobjs) EXPECT_EQ(d.name, "new.txt");

    list()->selectRows({rowOf("dir")});
    asked().answerText("folder");
    run(list(), cmd::Rename);
    EXPECT_EQ(collNames(work), std::vector<std::string>{"folder"});
    // The row must carry the new full path, not just a new label, since later commands on it work
    // from that path.
    EXPECT_EQ(rows()->collectionAt(0)->fullPath, work + "/folder");
    ASSERT_NE(node(work + "/folder"), nullptr);
    EXPECT_EQ(node(work + "/folder")->text(0), "folder");
    EXPECT_EQ(doc()->shown().colls.front().fullPath, work + "/folder");
}

TEST_F(ListTest, NewCollectionGoesIntoTheSelectedRow) {
    mkcoll(work + "/row");
    openWork();
    list()->selectRows({0});
    asked().answerText("inner");
    ASSERT_TRUE(run(list(), cmd::NewCollection));
    EXPECT_EQ(collNames(work + "/row"), std::vector<std::string>{"inner"});
    EXPECT_EQ(asked().messages(), QStringList{"The new sub-collection is created."});
    // The new collection lies one level below the one shown, so the visible rows stay as they
    // were.
    EXPECT_EQ(rowNames(), std::vector<std::string>{"row"});
}

TEST_F(ListTest, WithNothingSelectedNewCollectionAndUploadGoIntoTheCollectionShown) {
    openWork();
    // With no row to serve as target, both commands fall back to the collection on display.
    list()->clearSelection();
    asked().answerText("fresh");
    ASSERT_TRUE(run(list(), cmd::NewCollection));
    EXPECT_EQ(collNames(work), std::vector<std::string>{"fresh"});
    // localFile creates the file and returns its path; only the last part, u.txt, becomes the
    // object's name.
    asked().answerFiles({QString::fromStdString(localFile("up/u.txt", "u"))});
    ASSERT_TRUE(run(list(), cmd::UploadFiles));
    EXPECT_EQ(dataNames(work), std::vector<std::string>{"u.txt"});
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"fresh", "u.txt"}));
    // Still one message after two commands: a successful upload reports nothing.
    EXPECT_EQ(asked().messages(), QStringList{"The new sub-collection is created."});
}

TEST_F(ListTest, DownloadAsksPerNameBeforeReplacingLocalFiles) {
    put(work, "x.txt", "xx");
    put(work, "y.txt", "yy");
    ASSERT_EQ(nimboWinReplicate(helper, {work + "/x.txt"}, "demoResc2"), 0);
    openWork();
    const QString into = local.filePath("down");
    QDir().mkpath(into);
    list()->selectRows({0, 1, 2});  // x twice (replicas) and y
    asked().answerFolder(into);
    ASSERT_TRUE(run(list(), cmd::Download));
    EXPECT_EQ(asked().asked.front().caption, "Place downloads in folder:");
    // The two replica rows of x.txt end up as one local file.
    EXPECT_EQ(readAll(into + "/x.txt"), "xx");
    EXPECT_EQ(readAll(into + "/y.txt"), "yy");
    EXPECT_TRUE(asked().messages().isEmpty());

    // Each name the folder holds is asked about, in the list's order.
    localFile("down/x.txt", "mine");
    localFile("down/y.txt", "mine");
    // Forgets the first download's prompts, so the names checked next come from this run only. The
    // three rows remain selected throughout.
    asked().clear();
    asked().answerFolder(into);
    // Answers are used in the order queued: Skip goes to x.txt and Replace to y.txt. Although
    // x.txt is selected twice, it is asked about once.
    asked().answerOverwrite(Prompts::Overwrite::Skip);
    asked().answerOverwrite(Prompts::Overwrite::Replace);
    run(list(), cmd::Download);
    EXPECT_EQ(asked().overwriteNames(), (QStringList{"x.txt", "y.txt"}));
    EXPECT_EQ(readAll(into + "/x.txt"), "mine");
    EXPECT_EQ(readAll(into + "/y.txt"), "yy");

    // Cancel replaces nothing and says so.
    localFile("down/y.txt", "mine");
    // Both files hold "mine" again here: x.txt was skipped last time, and y.txt has just been
    // rewritten.
    asked().clear();
    asked().answerFolder(into);
    asked().answerOverwrite(Prompts::Overwrite::Cancel);
    run(list(), cmd::Download);
    // Cancelling at the first name ends the questions, so y.txt never comes up.
    EXPECT_EQ(asked().overwriteNames(), QStringList{"x.txt"});
    EXPECT_EQ(readAll(into + "/x.txt"), "mine");
    EXPECT_EQ(readAll(into + "/y.txt"), "mine");
    EXPECT_TRUE(asked().messages().isEmpty());

    // Replace all holds for the rest of the download.
    asked().clear();
    asked().answerFolder(into);
    // One queued answer has to serve both files, as both still hold "mine" after the cancel.
    asked().answerOverwrite(Prompts::Overwrite::ReplaceAll);
    run(list(), cmd::Download);
    EXPECT_EQ(asked().overwriteNames(), QStringList{"x.txt"});
    EXPECT_EQ(readAll(into + "/x.txt"), "xx");
    EXPECT_EQ(readAll(into + "/y.txt"), "yy");
    // Conflicts go through the overwrite prompt, so no plain yes/no question may appear in this
    // run.
    EXPECT_EQ(std::count_if(asked().asked.begin(), asked().asked.end(), [](auto& a) { return a.kind == "yesno"; }), 0);
}

// A collection whose folder is there already: Replace merges with the
// folder, asking about each file it holds.
TEST_F(ListTest, ReplacingACollectionsFolderAsksAboutEachFileInIt) {
    mkcoll(work + "/box");
    put(work + "/box", "a.txt", "server a");
    put(work + "/box", "b.txt", "server b");
    openWork();
    const QString into = local.filePath("down");
    // Creates the folder box along with a.txt, giving two conflicts. b.txt has no local
    // counterpart and must arrive without a question.
    localFile("down/box/a.txt", "mine");
    list()->selectRows({rowOf("box")});
    asked().answerFolder(into);
    asked().answerOverwrite(Prompts::Overwrite::Replace);
    asked().answerOverwrite(Prompts::Overwrite::Skip);
    ASSERT_TRUE(run(list(), cmd::Download));
    // The folder is asked about first, then its file, named relative to the download folder.
    EXPECT_EQ(asked().overwriteNames(), (QStringList{"box", "box/a.txt"}));
    EXPECT_EQ(readAll(into + "/box/a.txt"), "mine");
    EXPECT_EQ(readAll(into + "/box/b.txt"), "server b");
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
}

TEST_F(ListTest, DoubleClickOnACollectionRowEntersIt) {
    mkcoll(work + "/enter");
    put(work + "/enter", "in.txt", "i");
    openWork();
    doubleClickRow(0);
    EXPECT_EQ(doc()->currentCollection, work + "/enter");
    EXPECT_EQ(tree()->selectedNode(), node(work + "/enter"));
    EXPECT_EQ(rowNames(), std::vector<std::string>{"in.txt"});

    // Back up, and in again with the keyboard: Down to the row, Enter.
    ASSERT_TRUE(session->app.router()->routeFrom(session->app.docCommands(), cmd::JumpToParent));
    list()->setFocus();
    // With the selection empty, Down has to pick the row itself before Return can enter it.
    list()->clearSelection();
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(doc()->currentCollection, work + "/enter");
}

TEST_F(ListTest, ContextMenuHasThreeShapes) {
    mkcoll(work + "/c");
    put(work, "d.txt", "d");
    openWork();
    struct Case {
        std::vector<int> selected;
        QStringList texts;
    };
    // The ending shared by both single-row menus. The multi-row menu lacks the path and Paste
    // entries, so its list is written out in full.
    const QStringList tail{"-",      "Copy Nimbo Path to Clipboard", "-", "Copy", "Paste", "-", "Select All", "-",
                           "Refresh"};
    const Case cases[] = {
        {{1}, QStringList{"Metadata", "Delete", "Rename...", "Replicate", "Download..."} + tail},
        {{0}, QStringList{"Metadata", "Delete", "Rename...", "Replicate", "Download...", "Upload"} + tail},
        {{0, 1}, {"Delete", "Replicate", "Download...", "-", "Copy", "-", "Select All", "-", "Refresh"}},
    };
    for (const Case& c : cases) {
        list()->selectRows(c.selected);
        const QPoint pos = rowCentre(c.selected.front());
        QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, list()->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(list()->viewport(), &event);
        // The menu is looked up after sendEvent has returned, so the handler must show it without
        // blocking; a nested menu loop would stall the test here.
        QMenu* menu = openPopup();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menuTexts(menu), c.texts);
        // The multi-row menu has no Paste entry, hence the guard. Where it exists it is disabled,
        // because nothing was copied.
        if (QAction* paste = actionNamed(menu, "Paste")) {
            EXPECT_FALSE(paste->isEnabled());
        }
        // Holds for the lone collection row. These entries sit inside submenus, so the list of
        // top-level texts cannot show them.
        if (c.selected.front() == 0 && c.selected.size() == 1) {
            EXPECT_FALSE(actionNamed(menu, "System Metadata ...")->isEnabled());
            EXPECT_NE(actionNamed(menu, "Upload files..."), nullptr);
        }
        menu->close();
        // Lets the closed menu finish its pending events before the next one opens.
        QApplication::processEvents();
    }
    list()->clearSelection();
    // Only the context menu event is sent, with no mouse press that could select a row first, so
    // the selection stays empty and no menu may open.
    QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(5, 5), list()->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(list()->viewport(), &none);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(ListTest, SystemMetadataPageShowsServerValuesLiterally) {
    // Tags and an entity inside the name: if the page inserted it unescaped, the browser's plain
    // text would lose the tags and turn "&amp;" into "&".
    const std::string hostile = "<b>bold<i>&amp;.txt";
    put(work, hostile, "abc");
    openWork();
    list()->selectRows({0});
    QString shown;
    // The callback runs while the dialog is up, so the text is copied out there for the checks
    // that follow.
    asked().answerDialog([&](QDialog& d) {
        shown = static_cast<CDialogWebDisp&>(d).browser()->toPlainText();
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(run(list(), cmd::SystemMetadata));
    EXPECT_TRUE(shown.contains(QString::fromStdString("System Metadata for Object: " + work + "/" + hostile)))
        << shown.toStdString();
    // Headings count from 1, although the object's first replica is number 0.
    EXPECT_TRUE(shown.contains("Replica #1"));
    EXPECT_TRUE(shown.contains("demoResc"));
}

TEST(SystemMetadataPage, ShortReplicaListsShowEmptyValues) {
    nimboWinSystemMetadata meta;
    meta.collPath = "/z/c";
    meta.dataName = "n";
    // Two replica numbers but a single resource name: the page must still have a second section,
    // with an empty cell where the value runs out.
    meta.replNums = {"0", "1"};
    meta.rescNames = {"r0"};
    const QString page = systemMetadataPage(meta);
    EXPECT_TRUE(page.contains("<p>Replica #2<br>"));
    EXPECT_TRUE(page.contains("<tr><td>Storage Resource</td> <td>r0</td></tr>\n"));
    EXPECT_TRUE(page.contains("<tr><td>Storage Resource</td> <td></td></tr>\n"));
    EXPECT_TRUE(page.endsWith("</table></p><br></body></html>"));
}

}  // namespace

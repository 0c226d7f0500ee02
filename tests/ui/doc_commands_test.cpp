/*
 * Checks the document's commands from both ends: a command, drop or double-click goes in through
 * the window, and its result is read on the server through the helper connection as well as from
 * the rows, tree nodes and cached listings. The fixture tests prepare server data, call openWork()
 * and expand nodes where they need the children on screen to click or drop on. Answers to
 * questions are queued before the action that asks them. The plain TEST cases need no server and
 * check path rules and page text on objects built in place.
 */
#include <sys/stat.h>

#include <QStandardPaths>
#include <QTextBrowser>

#include "browse_fixture.h"
#include "dialogs/dialog_web_disp.h"
#include "document/account_page.h"
#include "platform/drop_data.h"

namespace {

using DocCommandsTest = BrowseFixture;

// lstat() reports on a link itself and not on its target. The mask drops the file type, so a
// regular file with owner read and write gives 0600; -1 means the path could not be read.
int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0) return -1;
    return st.st_mode & 07777;
}

TEST(PasteTarget, ComparesPathComponents) {
    CScanterDoc doc;
    nimboWinCollection a, other;
    a.fullPath = "/z/home/a";
    other.fullPath = "/z/x";
    // The collection that most cases are about comes second, so the check has to go past an entry
    // that does not match.
    doc.copiedCollections = {other, a};
    struct Case {
        const char* target;
        int expected;
    };
    // The result is 0 for a target unrelated to the buffer, 1 for a copied collection itself and 2
    // for a place below one. "/z/home/ab" begins with the characters of "/z/home/a", but no '/'
    // follows them, so it gives 0; "/z/home/a/b" gives 2.
    const Case cases[] = {
        {"/z/home/a", 1}, {"/z/home/a/b", 2}, {"/z/home/a/b/c", 2}, {"/z/home/ab", 0},
        {"/z/home", 0},   {"/z/home/a.b", 0}, {"/z/x/a", 2},        {"/z/xa", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(doc.CheckPasteTarget(c.target), c.expected) << c.target;
    doc.copiedCollections.clear();
    // The same target gave 1 above; with an empty buffer nothing can clash.
    EXPECT_EQ(doc.CheckPasteTarget("/z/home/a"), 0);
}

TEST(TrashPath, SecondLevelNamedTrash) {
    struct Case {
        const char* path;
        bool trash;
    };
    // The second component must be exactly "trash", in lower case, with something below it. So
    // "/zone/trash" itself is not a trash path, and neither is "/zone/home/trash/x", where the
    // word comes third.
    const Case cases[] = {
        {"/zone/trash/home/u", true},
        {"/zone/trash/x", true},
        {"/zone/trash", false},
        {"/zone/home/u", false},
        {"/zone/Trash/a", false},
        {"/zone/home/trash/x", false},
        {"", false},
        {"/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CScanterDoc::IsTrashPath(c.path), c.trash) << c.path;
}

TEST_F(DocCommandsTest, CopyAndPasteInTheTreeAndRefusalIntoItself) {
    mkcoll(work + "/src");
    put(work + "/src", "f.txt", "f");
    mkcoll(work + "/dst");
    mkcoll(work + "/src2");
    openWork();
    // The children are clicked below, so their items have to be on screen.
    node(work)->setExpanded(true);
    // Nothing has been copied yet in this session, so Paste starts out disabled.
    EXPECT_FALSE(enabled(tree(), cmd::Paste));

    clickPath(work + "/src");
    ASSERT_TRUE(run(tree(), cmd::Copy));
    EXPECT_TRUE(enabled(tree(), cmd::Paste));
    clickPath(work + "/dst");
    ASSERT_TRUE(run(tree(), cmd::Paste));
    EXPECT_EQ(collNames(work + "/dst"), std::vector<std::string>{"src"});
    EXPECT_EQ(dataNames(work + "/dst/src"), std::vector<std::string>{"f.txt"});
    // dst was clicked and is therefore the listed collection, so its rows must show the paste
    // without a refresh by hand.
    EXPECT_EQ(rowNames(), std::vector<std::string>{"src"});
    EXPECT_EQ(doc()->copiedCollections.size(), 1u);  // a paste keeps the buffer

    // Into itself or below: refused; a sibling whose name begins the same is fine.
    mkcoll(work + "/src/below");
    // "below" was made through the helper connection, so the tree does not know it until src is
    // read again and expanded.
    clickPath(work + "/src");
    tree()->Refresh();
    node(work + "/src")->setExpanded(true);
    clickPath(work + "/src/below");
    run(tree(), cmd::Paste);
    // Exactly one message: the earlier paste into dst went through without any.
    EXPECT_EQ(asked().messages(),
              QStringList{QString::fromStdString("The collection, " + work +
                                                 "/src, cannot be pasted into itself or its descendant!")});
    // Checked on the server too, as a message alone would not prove that nothing was copied.
    EXPECT_TRUE(collNames(work + "/src/below").empty());
    clickPath(work + "/src2");
    run(tree(), cmd::Paste);
    EXPECT_EQ(collNames(work + "/src2"), std::vector<std::string>{"src"});
}

TEST_F(DocCommandsTest, PasteFromTheListIntoACollectionRow) {
    mkcoll(work + "/target");
    put(work, "p.txt", "pp");
    openWork();
    list()->selectRows({rowOf("p.txt")});
    run(list(), cmd::Copy);
    // The selected row decides the target: the paste goes into "target" and not into work, which
    // is the listed collection.
    list()->selectRows({rowOf("target")});
    ASSERT_TRUE(run(list(), cmd::Paste));
    EXPECT_EQ(dataNames(work + "/target"), std::vector<std::string>{"p.txt"});
    // The source is still in work and no second copy appeared there.
    EXPECT_EQ(dataNames(work), std::vector<std::string>{"p.txt"});
}

TEST_F(DocCommandsTest, DesktopDropsUploadFilesAndFoldersAsCopies) {
    mkcoll(work + "/dropzone");
    openWork();
    node(work)->setExpanded(true);
    const std::string file = localFile("desk/file.txt", "file bytes");
    localFile("desk/folder/inner.txt", "inner");
    const QString folder = local.filePath("desk/folder");

    // Onto a tree node that is not selected: it is read again, the list stays.
    QMimeData* data = desktopDrop({QString::fromStdString(file), folder});
    // Queued first, because the drop asks for confirmation while its event is still being handled.
    asked().answerYes();
    // Starts as a value the drop must change, so the check below cannot pass by accident.
    Qt::DropAction action = Qt::IgnoreAction;
    ASSERT_TRUE(dropOn(tree()->viewport(), centreOf(node(work + "/dropzone")), data, Qt::NoModifier, &action));
    EXPECT_EQ(action, Qt::CopyAction);
    EXPECT_TRUE(asked().asked.back().text.contains(QString::fromStdString("'" + work + "/dropzone'")));
    EXPECT_EQ(dataNames(work + "/dropzone"), std::vector<std::string>{"file.txt"});
    EXPECT_EQ(dataNames(work + "/dropzone/folder"), std::vector<std::string>{"inner.txt"});
    // A copy leaves the desktop's own file where it was.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    // The list still shows work, whose only child is dropzone; the uploaded names would be here if
    // the drop had switched the list to its target.
    EXPECT_EQ(rowNames(), std::vector<std::string>{"dropzone"});
    EXPECT_TRUE((listing(work + "/dropzone") != nullptr));
    ASSERT_NE(node(work + "/dropzone/folder"), nullptr);
    delete data;

    // Onto the empty part of the list: into the listed collection, then refreshed.
    data = desktopDrop({QString::fromStdString(localFile("desk/second.txt", "2"))});
    asked().answerYes();
    // Five pixels above the bottom edge lies below the few rows, so the drop hits no collection
    // row.
    ASSERT_TRUE(dropOn(list()->viewport(), QPoint(5, list()->viewport()->height() - 5), data));
    EXPECT_EQ(dataNames(work), std::vector<std::string>{"second.txt"});
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"dropzone", "second.txt"}));
    delete data;

    // Web links alone are no drop.
    data = new QMimeData;
    data->setUrls({QUrl("https://example.org/x")});
    // The enter event itself is refused, so dropOn() sends no drop.
    EXPECT_FALSE(dropOn(tree()->viewport(), centreOf(node(work)), data));
    EXPECT_FALSE(dropOn(list()->viewport(), QPoint(5, 5), data));
    delete data;
}

TEST_F(DocCommandsTest, PrivateFormatFromElsewhereIsRefused) {
    mkcoll(work + "/other");
    put(work, "m.txt", "m");
    openWork();
    node(work)->setExpanded(true);
    list()->selectRows({rowOf("m.txt")});
    // The copy fills the document's buffer, so a drop taken by mistake would have something to
    // move and the server checks below would show it.
    run(list(), cmd::Copy);
    // A drop event not started by this process's list (no drag source).
    auto* data = new QMimeData;
    data->setData(kClipFormat, "nimbo");
    EXPECT_FALSE(dropOn(tree()->viewport(), centreOf(node(work + "/other")), data));
    // dropOn() stops at the refused enter, so this sends the drop alone and puts the drop handler
    // to the test by itself.
    QDropEvent drop(centreOf(node(work + "/other")), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree()->viewport(), &drop);
    EXPECT_TRUE(asked().asked.empty());
    EXPECT_EQ(dataNames(work), std::vector<std::string>{"m.txt"});
    EXPECT_TRUE(dataNames(work + "/other").empty());
    delete data;
}

// Ends a drag out of the list on a tree node, as the drag's own loop does.
struct DragTest : DocCommandsTest {
    void dragOnto(const std::string& path, Qt::KeyboardModifiers mods) {
        // Call StartDrag() on the list first: the dropped data goes with the selection it buffers
        // in the document.
        std::unique_ptr<QMimeData> data(listDragData());
        Qt::DropAction action = Qt::IgnoreAction;
        ASSERT_TRUE(dropOn(tree()->viewport(), centreOf(node(path)), data.get(), mods, &action));
        EXPECT_EQ(action, Qt::CopyAction);  // never reported as moved
    }
};

TEST_F(DragTest, DragsFromTheListMoveOrCopyWithCtrl) {
    mkcoll(work + "/into");
    put(work, "moved.txt", "mv");
    put(work, "copied.txt", "cp");
    openWork();
    node(work)->setExpanded(true);

    // A drag start buffers the selection (the drop side reads the buffer).
    list()->selectRows({rowOf("moved.txt")});
    list()->StartDrag();
    ASSERT_EQ(doc()->copiedDataobjs.size(), 1u);
    EXPECT_EQ(doc()->copiedDataobjs.front().name, "moved.txt");

    asked().answerYes();
    dragOnto(work + "/into", Qt::NoModifier);
    EXPECT_EQ(asked().asked.back().text,
              QString::fromStdString("Are you sure you want to move the selected data into '" + work + "/into'?"));
    // The move shows on both sides: moved.txt is in the target and gone from work.
    EXPECT_EQ(dataNames(work + "/into"), std::vector<std::string>{"moved.txt"});
    EXPECT_EQ(dataNames(work), std::vector<std::string>{"copied.txt"});
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"into", "copied.txt"}));
    ASSERT_NE(node(work + "/into"), nullptr);

    list()->selectRows({rowOf("copied.txt")});
    list()->StartDrag();
    asked().answerYes();
    dragOnto(work + "/into", Qt::ControlModifier);
    EXPECT_TRUE(asked().asked.back().text.startsWith("Are you sure you want to copy the selected data into '"));
    // moved.txt from the first drag and copied.txt from this one; the copy also stays in work, as
    // the next line checks.
    EXPECT_EQ(dataNames(work + "/into").size(), 2u);
    EXPECT_EQ(dataNames(work), std::vector<std::string>{"copied.txt"});

    // A collection moved below itself is refused in the status bar only.
    list()->selectRows({rowOf("into")});
    list()->StartDrag();
    asked().clear();
    asked().answerYes();
    dragOnto(work + "/into", Qt::NoModifier);
    // The collection is still directly below work, so nothing was moved.
    EXPECT_EQ(collNames(work), std::vector<std::string>{"into"});

    // Back onto the node it came from: only a status text.
    asked().clear();
    dragOnto(work, Qt::NoModifier);
    // No answer is queued here, since no question may come up.
    EXPECT_TRUE(asked().asked.empty());
}

// The paste rebuilds the listed collection's child nodes, the drop target
// among them: the target is read again as the node now in the tree.
TEST_F(DragTest, CtrlDragCopyOntoAChildNodeReadsTheNodeNowInTheTree) {
    mkcoll(work + "/into");
    // Gives the target a child of its own, so that the child count below shows whether the new
    // node was filled.
    mkcoll(work + "/into/deeper");
    put(work, "c.txt", "c");
    openWork();
    node(work)->setExpanded(true);

    list()->selectRows({rowOf("c.txt")});
    list()->StartDrag();
    asked().answerYes();
    dragOnto(work + "/into", Qt::ControlModifier);
    EXPECT_EQ(dataNames(work + "/into"), std::vector<std::string>{"c.txt"});
    // Looked up after the drop, because the paste replaces the items and an earlier pointer would
    // be dangling.
    QTreeWidgetItem* into = node(work + "/into");
    ASSERT_NE(into, nullptr);
    const Listing* read = listing(work + "/into");
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->dataobjs.size(), 1u);
    EXPECT_EQ(read->dataobjs.front().name, "c.txt");
    ASSERT_EQ(into->childCount(), 1);
    EXPECT_EQ(into->child(0)->text(0), "deeper");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"into", "c.txt"}));
}

TEST_F(DocCommandsTest, MenuUploadsAndTheirRefusals) {
    openWork();
    const std::string a = localFile("up/a.txt", "aaa");
    const std::string b = localFile("up/b.txt", "bbbb");
    // The answer stands in for the file chooser and carries both paths, so one command uploads two
    // files.
    asked().answerFiles({QString::fromStdString(a), QString::fromStdString(b)});
    ASSERT_TRUE(run(tree(), cmd::UploadFiles));
    EXPECT_EQ(asked().asked.front().caption, "Upload Files");
    EXPECT_EQ(dataNames(work), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    // The cached listing must agree with the rows and the server, since later reads of this
    // collection may come from it.
    EXPECT_EQ(listing(work)->dataobjs.size(), 2u);

    localFile("up/tree/leaf.txt", "leaf");
    asked().answerFolder(local.filePath("up/tree"));
    ASSERT_TRUE(run(tree(), cmd::UploadFolder));
    EXPECT_EQ(collNames(work), std::vector<std::string>{"tree"});
    EXPECT_EQ(dataNames(work + "/tree"), std::vector<std::string>{"leaf.txt"});
    // The rows are the server's listing: collections first.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"tree", "a.txt", "b.txt"}));
    ASSERT_NE(node(work + "/tree"), nullptr);

    // Into the trash: refused before any chooser.
    asked().clear();
    const std::string trash = grid_->trash("alice");
    std::vector<nimboWinDataobj> out;
    // Called on the document directly, with no chooser answer queued: the refusal has to come
    // before one is needed.
    EXPECT_EQ(doc()->UploadFiles(trash + "/x", out), -1);
    nimboWinCollection coll;
    EXPECT_EQ(doc()->UploadFolder(trash + "/x", coll), -1);
    // This constructor makes a list of two equal strings, one for each refused call.
    EXPECT_EQ(asked().messages(), QStringList(2, "The upload operation is not allowed in trash area!"));
}

// Names taken at the target are asked about one by one: Replace, Skip,
// Replace all, Skip all or Cancel, for drops, menu uploads and pastes.
TEST_F(DocCommandsTest, TakenNamesAreAskedAboutOneByOne) {
    put(work, "a.txt", "o");
    put(work, "b.txt", "o");
    openWork();
    // The sizes tell which version is there: the first upload "o" has 1 byte and the local "newer"
    // has 5. A missing name gives -1, which no file can have.
    auto sizeOf = [&](const std::string& coll, const std::string& name) {
        for (const nimboWinDataobj& d : dataobjs(coll))
            if (d.name == name) return d.size;
        return -1LL;
    };
    // Keeps only the questions about taken names, so the confirmation of the drop itself does not
    // count.
    auto overwriteQuestions = [&] {
        QStringList names;
        for (const auto& a : asked().asked)
            if (a.kind == "overwrite") names << a.text;
        return names;
    };
    const QString a = QString::fromStdString(localFile("d/a.txt", "newer"));
    const QString b = QString::fromStdString(localFile("d/b.txt", "newer"));
    const QString c = QString::fromStdString(localFile("d/c.txt", "newer"));

    // A drop: a is skipped, b replaced, c is new and not asked about.
    asked().answerYes();
    // Answers are used in the order they are queued, so Skip goes to a.txt and Replace to b.txt.
    asked().answerOverwrite(Prompts::Overwrite::Skip);
    asked().answerOverwrite(Prompts::Overwrite::Replace);
    std::unique_ptr<QMimeData> data(desktopDrop({a, b, c}, false));
    ASSERT_TRUE(dropOn(list()->viewport(), QPoint(5, list()->viewport()->height() - 5), data.get()));
    EXPECT_EQ(overwriteQuestions(), (QStringList{"a.txt", "b.txt"}));
    // The skipped file keeps its 1 byte, while the other two have the 5 bytes of the local files.
    EXPECT_EQ(sizeOf(work, "a.txt"), 1);
    EXPECT_EQ(sizeOf(work, "b.txt"), 5);
    EXPECT_EQ(sizeOf(work, "c.txt"), 5);

    // A menu upload: Replace all answers for the rest.
    asked().clear();
    asked().answerFiles({a, c});
    asked().answerOverwrite(Prompts::Overwrite::ReplaceAll);
    ASSERT_TRUE(run(tree(), cmd::UploadFiles));
    // Both a.txt and c.txt are taken by now, but after Replace all for the first there is no
    // question about the second.
    EXPECT_EQ(overwriteQuestions(), QStringList{"a.txt"});
    EXPECT_EQ(sizeOf(work, "a.txt"), 5);
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();

    // A paste: Cancel copies nothing.
    mkcoll(work + "/other");
    put(work + "/other", "a.txt", "xx");
    asked().clear();
    // The buffer is filled by hand with the 2-byte a.txt of the other collection, so no listing
    // has to change first. Had the paste gone through, the size in work would be 2 and not 5.
    doc()->copiedDataobjs = {dataobjs(work + "/other").front()};
    doc()->copiedCollections.clear();
    asked().answerOverwrite(Prompts::Overwrite::Cancel);
    doc()->PasteCopy(work);
    EXPECT_EQ(overwriteQuestions(), QStringList{"a.txt"});
    EXPECT_EQ(sizeOf(work, "a.txt"), 5);
    EXPECT_TRUE(asked().messages().isEmpty()) << asked().messages().join("|").toStdString();
}

TEST_F(DocCommandsTest, ChoosersSayWhatTheyAreForAndStartWhereTheLastOneEnded) {
    openWork();
    localFile("pick/tree/leaf.txt", "leaf");
    asked().answerFolder(local.filePath("pick/tree"));
    ASSERT_TRUE(run(tree(), cmd::UploadFolder));
    ASSERT_EQ(asked().asked.front().kind, "folder");
    EXPECT_EQ(asked().asked.front().caption, "Upload a folder:");
    // For a chooser the recorded text is the folder it starts in; with no earlier choice in this
    // session that is the home directory.
    EXPECT_EQ(asked().asked.front().text, QDir::homePath());
    // The next chooser starts beside the folder uploaded.
    asked().clear();
    // An empty answer is a chooser closed without a choice; only the place where it starts matters
    // here.
    asked().answerFolder({});
    ASSERT_TRUE(run(tree(), cmd::Download));
    EXPECT_EQ(asked().asked.front().caption, "Place downloads in folder:");
    // "pick/tree" was uploaded, so the start is its parent "pick", even though this chooser is for
    // downloads.
    EXPECT_EQ(asked().asked.front().text, local.filePath("pick"));
}

TEST_F(DocCommandsTest, DownloadAndOpenIsPrivateAndAsksForScripts) {
    put(work, "notes.txt", "plain notes");
    // The upper-case extension shows that the check for scripts does not depend on case.
    put(work, "run.SH", "#!/bin/sh\necho hi\n");
    openWork();

    doc()->DownloadAndOpen(work, "notes.txt");
    ASSERT_EQ(asked().opened.size(), 1u);
    const QString opened = asked().opened.front();
    EXPECT_EQ(readAll(opened), "plain notes");
    // Only the owner may read the copy, and only the owner may enter the folder that holds it.
    EXPECT_EQ(modeOf(opened), 0600);
    EXPECT_EQ(modeOf(QFileInfo(opened).path()), 0700);
    EXPECT_TRUE(QFileInfo(opened).path().startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));

    // Opening again replaces the earlier copy without asking.
    put(work, "notes.txt", "newer notes");
    // No answer is queued, so a question about the existing copy would show up as a failure.
    doc()->DownloadAndOpen(work, "notes.txt");
    EXPECT_EQ(readAll(asked().opened.back()), "newer notes");

    asked().answerNo();
    doc()->DownloadAndOpen(work, "run.SH");
    // Still two: after No, nothing is handed to a program.
    EXPECT_EQ(asked().opened.size(), 2u);
    EXPECT_TRUE(asked().asked.back().text.startsWith("Wanring: The selected file is an executable."));

    asked().answerYes();
    // The double-click takes the same way as the direct call, with the same question, and this
    // time Yes lets the file be opened.
    doubleClickRow(rowOf("run.SH"));
    ASSERT_EQ(asked().opened.size(), 3u);
    // Even an accepted script is saved without the execute bit.
    EXPECT_EQ(modeOf(asked().opened.back()), 0600);
    EXPECT_TRUE(asked().messages().isEmpty());
}

TEST_F(DocCommandsTest, AFileNoProgramOpensIsSaidWithWhereItWasSaved) {
    put(work, "data.zz9", "bytes");
    openWork();
    // The attempt is still recorded in opened, which gives the path to compare with the message.
    asked().openSucceeds = false;
    doubleClickRow(rowOf("data.zz9"));
    ASSERT_EQ(asked().opened.size(), 1u);
    ASSERT_EQ(asked().messages().size(), 1);
    EXPECT_TRUE(asked().messages().front().startsWith("data.zz9 could not be opened"));
    EXPECT_TRUE(asked().messages().front().contains(asked().opened.front()));
    // The copy is left in place after the failure, so the path in the message leads to a real
    // file.
    EXPECT_EQ(readAll(asked().opened.front()), "bytes");
}

TEST_F(DocCommandsTest, AccountPageShowsHostileGroupNamesLiterally) {
    // Taken as markup, the tags would vanish from the plain text and "&amp;" would shrink to "&".
    // The name comes back unchanged only if the page escapes it.
    const std::string group = "<b>crew<i>&amp;";
    ASSERT_EQ(grid_->admin({"mkgroup", group}), 0);
    ASSERT_EQ(grid_->admin({"addtogroup", group, "alice"}), 0);
    QString shown, html;
    // The page is read inside the answer, while the dialog is open; the text is copied out for the
    // checks after it has closed.
    asked().answerDialog([&](QDialog& d) {
        shown = static_cast<CDialogWebDisp&>(d).browser()->toPlainText();
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(session->app.router()->routeFrom(session->app.docCommands(), cmd::UserInfo));
    EXPECT_TRUE(shown.contains("Nimbo User Account Info"));
    EXPECT_TRUE(shown.contains("alice"));
    EXPECT_TRUE(shown.contains(QString::fromStdString(group))) << shown.toStdString();
}

TEST(AccountPage, RowsInOrderAndNoGroupsEndsTheTable) {
    // Filled by hand and never connected: the page is built from the fields alone.
    ClientConn conn{};
    std::snprintf(conn.clientUser.userName, sizeof conn.clientUser.userName, "u&<x>");
    std::snprintf(conn.clientUser.koltZone, sizeof conn.clientUser.koltZone, "z");
    std::snprintf(conn.host, sizeof conn.host, "h");
    conn.portNum = 1247;
    // Without groups, the row with the modify time has to be followed directly by the end of the
    // table.
    nimboWinUserInfo info;
    info.modifyTime = "m";
    const QString page = accountPage(conn, info);
    EXPECT_TRUE(page.startsWith("<html><body bgcolor=#CCCC99><h1>Nimbo User Account Info</h1>\n"));
    // User text is escaped, so "u&<x>" becomes "u&amp;&lt;x&gt;", while the page's own tags stay
    // as they are.
    EXPECT_TRUE(page.contains("<tr><td>Nimbo User Name</td><td><I>u&amp;&lt;x&gt;</I></td></tr>\n"));
    EXPECT_TRUE(page.contains("<tr><td>Nimbo Port</td><td><I>1247</I></td></tr>\n"));
    EXPECT_TRUE(page.endsWith("<tr><td>Modify Time</td><td><I>m</I></td></tr>\n</table></body></html>"));
}

}  // namespace

/*
 * Tests the search dialog on a small tree of collections whose names and metadata values contain
 * the wildcards _ and %, so that a search that escapes or scopes badly returns extra hits. The
 * suite builds the tree once, and each dialog test opens its own session and dialog on it.
 * Searches, menu commands and clicks go through the widgets, and results are read back from the
 * result list, the hits behind it, the recorded prompts and the server. Tests that need more
 * objects add collections under names of their own, because the tree is shared and some tests
 * count hits across all of it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "dialogs/meta_search_dlg.h"
#include "dialogs/metadata_dlg.h"
#include "services/browse.h"
#include "services/user_meta.h"
#include "support/grid_objects.h"
#include "support/ui_session.h"
#include "views/object_list_model.h"

namespace {

using Paths = std::set<std::string>;

// One grid for the suite with a tree where wildcards and name prefixes
// could pull in hits from outside the searched collection:
//   p_j/{a_1.txt, a%1.txt, ab1.txt, sub/a_1.txt}, p_j2/a_1.txt, pxj/a_1.txt
class SearchDialogTest : public uitest::GridSuite {
protected:
    // Hides the base class's function of the same name, so it must call that one first: the grid
    // has to exist before anything connects to it. It uses a connection of its own, as no session
    // exists yet.
    static void SetUpTestSuite() {
        GridSuite::SetUpTestSuite();
        ClientConn* conn = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
        ASSERT_NE(conn, nullptr);
        uitest::GridObjects objects(conn);
        base_ = grid_->home("alice") + "/search";
        // The empty string makes the base collection itself, and parents come before their
        // children.
        for (const char* coll : {"", "/p_j", "/p_j/sub", "/p_j2", "/pxj"}) ASSERT_TRUE(objects.mkcoll(base_ + coll));
        for (const char* name : {"a_1.txt", "a%1.txt", "ab1.txt"}) ASSERT_TRUE(objects.put(base_ + "/p_j", name));
        for (const char* coll : {"/p_j/sub", "/p_j2", "/pxj"}) ASSERT_TRUE(objects.put(base_ + coll, "a_1.txt"));
        // The three objects share one value, but just one of them lies under p_j. The copy in
        // p_j/sub gets no metadata. The value vx1 on ab1.txt matches v_1 only when the underscore
        // acts as a wildcard.
        for (const char* obj : {"/p_j/a_1.txt", "/p_j2/a_1.txt", "/pxj/a_1.txt"})
            ASSERT_GE(nimboWinAddUserMetadata(conn, base_ + obj, META_KIND_DATAOBJ, "key", "v_1", ""), 0);
        ASSERT_GE(nimboWinAddUserMetadata(conn, base_ + "/p_j/ab1.txt", META_KIND_DATAOBJ, "key", "vx1", ""), 0);
        closeConnection(conn);
    }
    void SetUp() override {
        session_ = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
        // The dialog gets the doc but no parent window, so it is not deleted along with the frame
        // and TearDown must reset it before the session.
        dialog_ = std::make_unique<CMetaSearchDlg>(session_->doc, base_ + "/p_j");
        dialog_->show();
    }
    void TearDown() override {
        dialog_.reset();
        session_->prompts.expectAllAnswered();
        session_.reset();
    }

    // Uses the first row only and leaves the other rows as they are. The click runs the search to
    // its end, so the hits can be read as soon as this returns.
    void searchName(const std::string& coll, bool recursive, const QString& op, const std::string& text) {
        dialog_->tabs()->setCurrentIndex(CMetaSearchDlg::FilenameTab);
        dialog_->collectionEdit()->setText(QString::fromStdString(coll));
        dialog_->recursiveBox()->setChecked(recursive);
        dialog_->row(0).nameOp->setCurrentText(op);
        dialog_->row(0).name->setText(QString::fromStdString(text));
        QTest::mouseClick(dialog_->searchButton(), Qt::LeftButton);
    }
    // Reads the model behind the list, which is what the user sees. A set drops order and
    // duplicates, so tests that care about a hit listed twice also compare hits().size().
    Paths listed() const {
        Paths paths;
        const QAbstractItemModel* model = dialog_->resultList()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            paths.insert(model->index(row, 0).data().toString().toStdString());
        return paths;
    }
    // Turns paths relative to the base collection into full ones, as the list shows them.
    Paths under(std::initializer_list<const char*> rel) const {
        Paths paths;
        for (const char* r : rel) paths.insert(base_ + r);
        return paths;
    }
    // Replaces the selection with the given rows. They are selected one after the other, so {2, 0,
    // 1} also tests that a command does not depend on the order of selection.
    void selectLines(std::initializer_list<int> rows) {
        QItemSelectionModel* selection = dialog_->resultList()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(dialog_->resultList()->model()->index(row, 0), QItemSelectionModel::Select);
    }
    // An empty result means that the dialog offers no menu, as with nothing selected.
    QStringList menuTexts() {
        QMenu menu;
        dialog_->fillContextMenu(menu);
        QStringList texts;
        for (QAction* action : menu.actions()) texts << action->text();
        return texts;
    }
    // Finds the item by its exact text. The command runs inside trigger(), while the local menu
    // that holds the action still exists.
    void runMenu(const QString& text) {
        QMenu menu;
        ASSERT_TRUE(dialog_->fillContextMenu(menu));
        for (QAction* action : menu.actions())
            if (action->text() == text) return action->trigger();
        FAIL() << "no menu item " << text.toStdString();
    }

    // Static because SetUpTestSuite fills it before the first fixture object exists.
    static std::string base_;
    std::unique_ptr<uitest::UiSession> session_;
    std::unique_ptr<CMetaSearchDlg> dialog_;
};

std::string SearchDialogTest::base_;

// Checks the path functions alone, so it needs neither a grid nor a dialog.
TEST(SearchScope, WholePathComponentsOnly) {
    struct Case {
        const char* hit;
        const char* searched;
        bool recursive;
        bool in;
    };
    // Without recursion only the searched path itself is in scope; with it, paths below count too.
    // A shared prefix is not enough: /z/home/a2 starts with /z/home/a but is a sibling. The root
    // needs cases of its own because it already ends in the slash that separates components. A
    // parent is never within its child.
    const Case cases[] = {
        {"/z/home/a", "/z/home/a", false, true},
        {"/z/home/a/b", "/z/home/a", false, false},
        {"/z/home/a/b", "/z/home/a", true, true},
        {"/z/home/a2", "/z/home/a", true, false},
        {"/z/home/a2/b", "/z/home/a", true, false},
        {"/z/home/a", "/", true, true},
        {"/", "/", false, true},
        {"/z/home", "/z/home/a", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hitInScope(c.hit, c.searched, c.recursive), c.in) << c.hit << " in " << c.searched;
    // Trailing slashes are removed, but the root must not shrink to an empty string.
    EXPECT_EQ(searchCollection("/z/home/a//"), "/z/home/a");
    EXPECT_EQ(searchCollection("/"), "/");
}

TEST_F(SearchDialogTest, StartsOnTheFilenameTabWithContainsAndRecursive) {
    EXPECT_EQ(dialog_->windowTitle(), "Search Nimbo");
    EXPECT_EQ(dialog_->parentWidget(), nullptr);
    EXPECT_EQ(dialog_->collectionEdit()->text().toStdString(), base_ + "/p_j");
    EXPECT_TRUE(dialog_->recursiveBox()->isChecked());
    // The rows must start alike whichever tab is open, and the value operators are there even
    // while their fields are hidden.
    for (int i = 0; i < CMetaSearchDlg::kRows; ++i) {
        EXPECT_EQ(dialog_->row(i).nameOp->currentText(), "contains");
        EXPECT_EQ(dialog_->row(i).valueOp->count(), 3);
    }
    EXPECT_EQ(dialog_->row(0).nameLabel->text(), "File Name:");
    EXPECT_FALSE(dialog_->row(0).value->isVisible());
    EXPECT_FALSE(dialog_->row(1).box->isVisible());
    dialog_->tabs()->setCurrentIndex(CMetaSearchDlg::MetadataTab);
    // Both tabs use the same row widgets: changing the tab changes the label and shows the value
    // fields and further rows.
    EXPECT_EQ(dialog_->row(0).nameLabel->text(), "Attribute Name:");
    EXPECT_TRUE(dialog_->row(3).value->isVisible());
}

TEST_F(SearchDialogTest, FileNameSearchListsOnlyLiteralMatchesInTheChosenSubtree) {
    struct Case {
        const char* coll;
        bool recursive;
        const char* op;
        const char* text;
        Paths expected;
    };
    // With = and contains, _ and % stand for themselves: "_1" must not find ab1.txt or a%1.txt.
    // With like, the underscore matches any one character, so a_1.txt finds all three names in p_j
    // and the copy in sub. The collection name is taken literally as well: p_j must bring in
    // neither pxj, which fits it as a pattern, nor p_j2, which fits it as a prefix. The last case
    // searches the whole base and finds all four copies.
    const Case cases[] = {
        {"/p_j", true, "=", "a_1.txt", under({"/p_j/a_1.txt", "/p_j/sub/a_1.txt"})},
        {"/p_j/", true, "=", "a_1.txt", under({"/p_j/a_1.txt", "/p_j/sub/a_1.txt"})},
        {"/p_j", true, "contains", "_1", under({"/p_j/a_1.txt", "/p_j/sub/a_1.txt"})},
        {"/p_j", true, "contains", "%1", under({"/p_j/a%1.txt"})},
        {"/p_j", false, "contains", "1.txt", under({"/p_j/a_1.txt", "/p_j/a%1.txt", "/p_j/ab1.txt"})},
        {"/p_j", true, "like", "a_1.txt", under({"/p_j/a_1.txt", "/p_j/a%1.txt", "/p_j/ab1.txt", "/p_j/sub/a_1.txt"})},
        {"/p_j2", true, "=", "a_1.txt", under({"/p_j2/a_1.txt"})},
        {"", true, "=", "a_1.txt", under({"/p_j/a_1.txt", "/p_j/sub/a_1.txt", "/p_j2/a_1.txt", "/pxj/a_1.txt"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coll) + " " + c.op + " " + c.text);
        session_->prompts.clear();
        searchName(base_ + c.coll, c.recursive, c.op, c.text);
        EXPECT_EQ(listed(), c.expected);
        EXPECT_TRUE(session_->prompts.asked.empty());
        // The set in listed() would hide an object found twice; this count does not.
        EXPECT_EQ(dialog_->hits().size(), c.expected.size());
    }
}

TEST_F(SearchDialogTest, ANameWithAnApostropheIsFound) {
    uitest::GridObjects objects(session_->doc->conn);
    const std::string coll = base_ + "/quoted";
    ASSERT_TRUE(objects.mkcoll(coll));
    ASSERT_TRUE(objects.put(coll, "it's.txt"));
    // An apostrophe can end a quoted string in a query. Each operator is tried because each turns
    // the typed text into a different condition.
    const std::pair<const char*, const char*> searches[] = {{"=", "it's.txt"}, {"contains", "t's"}, {"like", "it's%"}};
    for (const auto& [op, text] : searches) {
        SCOPED_TRACE(op);
        session_->prompts.clear();
        searchName(coll, false, op, text);
        EXPECT_TRUE(session_->prompts.asked.empty()) << session_->prompts.messages().join("|").toStdString();
        ASSERT_EQ(dialog_->hits().size(), 1u);
        EXPECT_EQ(dialog_->hits().names[0], "it's.txt");
    }
}

TEST_F(SearchDialogTest, MetadataSearchKeepsToTheChosenSubtree) {
    struct Case {
        const char* valueOp;
        const char* value;
        Paths expected;
    };
    // The value "_" with contains finds v_1 but not vx1; taken as a wildcard it would match both.
    // With like, v_1 matches vx1 as well. The objects in p_j2 and pxj also carry v_1 and must stay
    // out.
    const Case cases[] = {
        {"=", "v_1", under({"/p_j/a_1.txt"})},
        {"contains", "_", under({"/p_j/a_1.txt"})},
        {"like", "v_1", under({"/p_j/a_1.txt", "/p_j/ab1.txt"})},
    };
    dialog_->tabs()->setCurrentIndex(CMetaSearchDlg::MetadataTab);
    dialog_->collectionEdit()->setText(QString::fromStdString(base_ + "/p_j"));
    dialog_->row(0).nameOp->setCurrentText("=");
    dialog_->row(0).name->setText("key");
    // A row with a name but no value is left out of the query. If it counted as a condition, no
    // object would match.
    dialog_->row(2).name->setText("ignored: no value");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.valueOp) + " " + c.value);
        dialog_->row(0).valueOp->setCurrentText(c.valueOp);
        dialog_->row(0).value->setText(c.value);
        QTest::mouseClick(dialog_->searchButton(), Qt::LeftButton);
        EXPECT_EQ(listed(), c.expected);
    }
    EXPECT_TRUE(session_->prompts.asked.empty());
}

TEST_F(SearchDialogTest, RefusalsAndEmptyResults) {
    struct Case {
        int tab;
        const char* coll;
        const char* name;
        const char* value;
        const char* said;
    };
    // The first case lacks both name and collection, and the message shows that the name is
    // checked first. A collection of blanks counts as missing. On the metadata tab a name without
    // a value is not enough to search.
    const Case cases[] = {
        {CMetaSearchDlg::FilenameTab, "", "", "", "The query input is invalid!"},
        {CMetaSearchDlg::FilenameTab, "  ", "a", "", "Please enter a collection name to start a search."},
        {CMetaSearchDlg::MetadataTab, "", "key", "v_1", "Please enter a collection name to start a search."},
        {CMetaSearchDlg::MetadataTab, "/p_j", "key", "", "The query input(s) is/are invalid!"},
        {CMetaSearchDlg::FilenameTab, "/p_j", "nothing-like-this", "", "No result was found."},
        {CMetaSearchDlg::MetadataTab, "/p_j", "key", "no-such-value", "No result was found."},
    };
    // Puts two hits in the list first, so that the empty list at the end shows they were cleared
    // and not that there was never anything there.
    searchName(base_ + "/p_j", true, "=", "a_1.txt");
    ASSERT_EQ(dialog_->hits().size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        session_->prompts.clear();
        dialog_->tabs()->setCurrentIndex(c.tab);
        // Only a case that starts with a slash gets the base in front; the empty and blank ones go
        // in as typed. For an empty string, the character tested is the terminating null.
        dialog_->collectionEdit()->setText(c.coll[0] == '/' ? QString::fromStdString(base_ + c.coll) : QString(c.coll));
        dialog_->row(0).name->setText(c.name);
        dialog_->row(0).value->setText(c.value);
        QTest::mouseClick(dialog_->searchButton(), Qt::LeftButton);
        ASSERT_EQ(session_->prompts.asked.size(), 1u);
        EXPECT_EQ(session_->prompts.asked[0].caption, "Dialog");
        EXPECT_EQ(session_->prompts.asked[0].text.toStdString(), c.said);
    }
    EXPECT_TRUE(listed().empty());
}

TEST_F(SearchDialogTest, ShowingAgainKeepsTheHitsOnlyForTheSameCollection) {
    // Three names directly in p_j contain a 1: a_1.txt, a%1.txt and ab1.txt. The copy in sub is
    // left out because the search is not recursive.
    searchName(base_ + "/p_j", false, "contains", "1");
    ASSERT_EQ(dialog_->hits().size(), 3u);
    dialog_->setSearchPath(base_ + "/p_j");
    EXPECT_EQ(dialog_->hits().size(), 3u);
    // Hits from p_j would be misleading beside another collection's path, so a new path drops
    // them, while setting the same path again keeps them.
    dialog_->setSearchPath(base_ + "/pxj");
    EXPECT_EQ(dialog_->hits().size(), 0u);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(dialog_->collectionEdit()->text().toStdString(), base_ + "/pxj");
}

TEST_F(SearchDialogTest, ContextMenuFollowsTheSelectionAndCopiesPaths) {
    searchName(base_ + "/p_j", false, "contains", "1");
    ASSERT_EQ(dialog_->hits().size(), 3u);
    EXPECT_TRUE(menuTexts().isEmpty());
    selectLines({1});
    EXPECT_EQ(menuTexts(), (QStringList{"Download ...", "Metadata ...", "Copy Nimbo Path to Clipboard", "Delete"}));
    // The metadata item needs exactly one hit, so it goes away with three selected. The rows are
    // selected out of order, but the paths below must be copied in list order, separated by
    // newlines with none at the end.
    selectLines({2, 0, 1});
    EXPECT_EQ(menuTexts(), (QStringList{"Download ...", "Copy Nimbo Path to Clipboard", "Delete"}));
    runMenu("Copy Nimbo Path to Clipboard");
    const QString expected = QString::fromStdString(dialog_->hits().fullPath(0) + "\n" + dialog_->hits().fullPath(1) +
                                                    "\n" + dialog_->hits().fullPath(2));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
}

TEST_F(SearchDialogTest, OneHitOpensItsMetadataOrItselfOnDoubleClick) {
    searchName(base_ + "/p_j", false, "=", "a_1.txt");
    ASSERT_EQ(dialog_->hits().size(), 1u);
    selectLines({0});
    runMenu("Metadata ...");
    const std::string path = base_ + "/p_j/a_1.txt";
    // The metadata dialog belongs to the main window and not to the search dialog, so it is looked
    // up on the frame.
    EXPECT_EQ(session_->frame->metadataDialogPaths(), std::vector<std::string>{path});
    ASSERT_EQ(session_->frame->metadataDialogs().size(), 1u);
    EXPECT_EQ(session_->frame->metadataDialogs()[0]->attrValues(), std::vector<std::string>{"v_1"});

    // The position of a line is known only after the view has laid out its items, and the clicks
    // below need it.
    dialog_->resultList()->doItemsLayout();
    const QRect line = dialog_->resultList()->visualRect(dialog_->resultList()->model()->index(0, 0));
    // The view accepts a double-click only on the item that was pressed before it, so a plain
    // click comes first.
    QTest::mouseClick(dialog_->resultList()->viewport(), Qt::LeftButton, {}, line.center());
    QTest::mouseDClick(dialog_->resultList()->viewport(), Qt::LeftButton, {}, line.center());
    ASSERT_EQ(session_->prompts.opened.size(), 1u);
    EXPECT_TRUE(session_->prompts.opened[0].endsWith("/a_1.txt"));
}

TEST_F(SearchDialogTest, DownloadAsksPerNameBeforeReplacingLocalFiles) {
    uitest::GridObjects local(session_->doc->conn);
    const std::string folder = local.localDir();
    searchName(base_, true, "=", "a_1.txt");
    ASSERT_EQ(dialog_->hits().size(), 4u);

    // Four hits of one leaf name: the first is downloaded, the others
    // would replace it and are asked about; Skip all keeps it.
    selectLines({0, 1, 2, 3});
    session_->prompts.answerFolder(QString::fromStdString(folder));
    session_->prompts.answerOverwrite(Prompts::Overwrite::SkipAll);
    runMenu("Download ...");
    // Three of the four hits collide with the file already downloaded, but Skip all answers for
    // the rest after the first question, so one name is recorded and not three.
    EXPECT_EQ(session_->prompts.overwriteNames(), QStringList{"a_1.txt"});
    EXPECT_TRUE(std::filesystem::exists(folder + "/a_1.txt"));
    // Empties the folder again so that the next download meets no existing file.
    std::filesystem::remove(folder + "/a_1.txt");

    // One hit into an empty folder: nothing to ask.
    selectLines({0});
    session_->prompts.clear();
    session_->prompts.answerFolder(QString::fromStdString(folder));
    runMenu("Download ...");
    EXPECT_TRUE(std::filesystem::exists(folder + "/a_1.txt"));
    EXPECT_TRUE(session_->prompts.saidMessage("The selected file(s) has/have been downloaded."));

    // The same hit again would replace it: asked, Skip keeps the local
    // file, Replace replaces it.
    std::ofstream(folder + "/a_1.txt") << "local edits";
    session_->prompts.clear();
    session_->prompts.answerFolder(QString::fromStdString(folder));
    session_->prompts.answerOverwrite(Prompts::Overwrite::Skip);
    runMenu("Download ...");
    // Eleven bytes is the length of "local edits", so Skip left the local file alone. The
    // downloaded object has just one byte, which tells the two apart by size.
    EXPECT_EQ(std::filesystem::file_size(folder + "/a_1.txt"), 11u);
    session_->prompts.clear();
    session_->prompts.answerFolder(QString::fromStdString(folder));
    session_->prompts.answerOverwrite(Prompts::Overwrite::Replace);
    runMenu("Download ...");
    EXPECT_EQ(std::filesystem::file_size(folder + "/a_1.txt"), 1u);
    EXPECT_EQ(session_->prompts.overwriteNames(), QStringList{"a_1.txt"});
    // Replacing files has a prompt of its own with more choices, so no plain yes-or-no question
    // may appear beside it.
    EXPECT_EQ(std::count_if(session_->prompts.asked.begin(), session_->prompts.asked.end(),
                            [](const auto& a) { return a.kind == "yesno"; }),
              0);
}

TEST_F(SearchDialogTest, DeleteRemovesTheSelectedHitsFromTheLastUp) {
    uitest::GridObjects objects(session_->doc->conn);
    const std::string coll = base_ + "/doomed";
    ASSERT_TRUE(objects.mkcoll(coll));
    for (const char* name : {"d1", "d2", "d3", "d4"}) ASSERT_TRUE(objects.put(coll, name));
    searchName(coll, true, "contains", "d");
    ASSERT_EQ(dialog_->hits().size(), 4u);
    // The paths are saved now because the rows move once hits are deleted.
    const std::string second = dialog_->hits().fullPath(1), fourth = dialog_->hits().fullPath(3);

    // Two rows with a gap show why deletion runs from the last up: removing row 1 first would move
    // the hit at row 3 to row 2, and the next removal would miss it.
    selectLines({1, 3});
    session_->prompts.answerNo();
    runMenu("Delete");
    EXPECT_EQ(dialog_->hits().size(), 4u);

    session_->prompts.answerYes();
    runMenu("Delete");
    EXPECT_TRUE(session_->prompts.saidMessage("The selected file(s) has/have been deleted."));
    EXPECT_EQ(dialog_->hits().size(), 2u);
    EXPECT_FALSE(listed().count(second));
    EXPECT_FALSE(listed().count(fourth));
    for (const std::string& gone : {second, fourth}) {
        // A missing object is not an error to this call: it succeeds and sets the type to 0.
        // Starting from -1 shows that the 0 came from the server.
        int type = -1;
        ASSERT_GE(nimboWinGetObjType(session_->doc->conn, gone, type), 0);
        EXPECT_EQ(type, 0) << gone;
    }
    int type = -1;
    // Row 0 was not selected, so its object must still exist on the server and not just in the
    // list.
    ASSERT_GE(nimboWinGetObjType(session_->doc->conn, dialog_->hits().fullPath(0), type), 0);
    EXPECT_NE(type, 0);
}

TEST_F(SearchDialogTest, DeletedHitsLeaveTheMainWindowsList) {
    uitest::GridObjects objects(session_->doc->conn);
    const std::string coll = base_ + "/shown";
    ASSERT_TRUE(objects.mkcoll(coll));
    for (const char* name : {"s1", "s2"}) ASSERT_TRUE(objects.put(coll, name));
    // The main window shows the same collection that is searched, so the deletion in the dialog
    // has to reach its list without a refresh by the test.
    ASSERT_TRUE(session_->doc->ShowCollection(coll));
    ASSERT_EQ(session_->list->rowCount(), 2);
    searchName(coll, false, "contains", "s");
    ASSERT_EQ(dialog_->hits().size(), 2u);
    selectLines({0});
    session_->prompts.answerYes();
    runMenu("Delete");
    ASSERT_EQ(session_->list->rowCount(), 1);
    // Compares names and not just counts: both lists must have lost the same object.
    EXPECT_EQ(session_->list->objectModel()->dataobjAt(0)->name, dialog_->hits().names[0]);
}

TEST_F(SearchDialogTest, CloseOnlyHides) {
    searchName(base_ + "/p_j", false, "contains", "1");
    // Closing hides the dialog without destroying it, so the hits can still be read and are there
    // when it is shown again.
    QTest::mouseClick(dialog_->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->hits().size(), 3u);
}

}  // namespace

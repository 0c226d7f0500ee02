// Finding and arranging in the explorer's window: the title, the address
// bar with back and forward, the list's filter and its sorting by a
// column, all driven by keys and clicks delivered to the window.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QToolButton>

#include "browse_fixture.h"
#include "document/path_opening.h"
#include "services/access.h"
#include "views/address_bar.h"
#include "views/natural_order.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Three rules are pinned here: runs of digits compare by value, so file2 precedes file10; letter
// case does not part names, so a precedes B; and numbers that differ only in leading zeros still
// have an order, x01 before x1 whichever way round they are given.
TEST(NaturalOrder, NamesAsPeopleReadThem) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"file2", "file10", -1},
        {"File1", "file2", -1},
        {"a", "B", -1},
        {"x01", "x1", -1},
        {"x1", "x01", 1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"10", "9", 1},
        {"a10b", "a10c", -1},
        {"Zeta", "alpha", 1},
        {"img12.png", "img12.jpg", 1},
    };
    for (const auto& c : cases) {
        const int got = naturalCompare(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// A text without a leading slash is put below home and one with it starts at the root; then empty
// parts, dots and double dots are resolved. So ../bob/x turns into /z/home/alice/../bob/x and then
// /z/home/bob/x, while going up from the root stays at the root.
TEST(AbsolutePath, TypedTextsBelowHomeOrFromTheRoot) {
    const std::string home = "/z/home/alice";
    const struct {
        const char* typed;
        const char* path;
    } cases[] = {
        {"docs", "/z/home/alice/docs"},
        {"/z/home/bob/", "/z/home/bob"},
        {"/z//home/./bob", "/z/home/bob"},
        {"../bob/x", "/z/home/bob/x"},
        {"/../..", "/"},
        {"/", "/"},
        {".", "/z/home/alice"},
    };
    for (const auto& c : cases) EXPECT_EQ(absolutePath(c.typed, home), c.path) << c.typed;
}

class FindingTest : public BrowseFixture {
protected:
    CMainFrame* frame() const { return session->frame; }
    AddressBar* bar() const { return frame()->addressBar(); }
    QWindow* window() const { return frame()->windowHandle(); }

    // Keys go to the window and not to a chosen widget, so they land where the focus is or fire a
    // shortcut, as with a real keyboard.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(window(), k, mods); }
    void type(const std::string& text) {
        // One key click for each byte, so the text has to be ASCII: a UTF-8 character of two bytes
        // would arrive as two keys.
        for (char c : text) QTest::keyClick(window(), c);
    }
    // Ctrl+L, the text over what the bar held, Enter.
    void goTo(const std::string& typed) {
        // Nothing is deleted here, so the shortcut has to leave the old path selected for the
        // typing to replace it.
        key(Qt::Key_L, Qt::ControlModifier);
        ASSERT_TRUE(bar()->pathEdit()->hasFocus());
        type(typed);
        key(Qt::Key_Return);
    }
    void filterBy(const QString& text) {
        key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(bar()->filterEdit()->hasFocus());
        key(Qt::Key_A, Qt::ControlModifier);
        // Typing replaces the selected text, but an empty text has no key to do so; Delete removes
        // the selection instead.
        if (text.isEmpty())
            key(Qt::Key_Delete);
        else
            type(text.toStdString());
    }
    void clickHeader(int column) {
        QHeaderView* header = list()->header();
        // The middle of the section, in the coordinates of the header's viewport: a section at 200
        // that is 100 wide gives x = 250. The click goes to the window, so the point is mapped to
        // the frame before use.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(window(), Qt::LeftButton, {}, header->viewport()->mapTo(frame(), at));
    }
    std::string selectedRowName() const {
        const int row = list()->singleRow();
        return row < 0 ? std::string() : rows()->index(row, 0).data().toString().toStdString();
    }
    // Needs work to lie below home. The added 1 skips the slash: with home /z/home/alice, 13
    // characters long, the result starts at index 14.
    std::string relativeWork() const { return work.substr(home().size() + 1); }
};

TEST_F(FindingTest, TitleNamesTheUserTheZoneAndTheCollection) {
    const QString lead = qs("Nimbo Explorer - alice@" + grid_->zone + " - ");
    EXPECT_EQ(frame()->windowTitle(), lead + qs(home()));
    openWork();
    EXPECT_EQ(frame()->windowTitle(), lead + qs(work));
}

TEST_F(FindingTest, TypedPathsOpenCollectionsAndSelectDataObjects) {
    mkcoll(work + "/sub");
    put(work, "f.txt", "f");
    EXPECT_EQ(bar()->pathEdit()->text(), qs(home()));

    goTo(relativeWork() + "/sub");
    EXPECT_EQ(doc()->currentCollection, work + "/sub");
    EXPECT_EQ(tree()->selectedNode(), node(work + "/sub"));
    EXPECT_EQ(bar()->pathEdit()->text(), qs(work + "/sub"));
    EXPECT_TRUE(list()->hasFocus());

    // Resolves to f.txt in work. Since that is a data object, its collection opens and its row is
    // selected.
    goTo(work + "/./sub/../f.txt");
    EXPECT_EQ(doc()->currentCollection, work);
    EXPECT_EQ(selectedRowName(), "f.txt");

    goTo(work + "/missing");
    EXPECT_EQ(doc()->currentCollection, work);
    EXPECT_TRUE(asked().saidMessage(qs("No collection or data object is found at " + work + "/missing.")));
}

// bob shares one file, and nothing around it, with alice: she reaches it
// by its path, and the tree shows the way down to it.
TEST_F(FindingTest, ASharedFileBelowUnreadableCollectionsIsReachable) {
    ClientConn* bob = uitest::connect(*grid_, "bob", uitest::BOB_PW);
    ASSERT_NE(bob, nullptr);
    const std::string inner = grid_->home("bob") + "/" + relativeWork() + "/inner";
    ASSERT_EQ(nimboWinCreateCollection(bob, grid_->home("bob") + "/" + relativeWork()), 0);
    ASSERT_EQ(nimboWinCreateCollection(bob, inner), 0);
    const std::string file = localFile("bob/shared.txt", "for alice");
    nimboWinDataobj out;
    ASSERT_EQ(nimboWinUploadFile(bob, "demoResc", inner, file, true, out), 0);
    ASSERT_EQ(nimboWinUploadFile(bob, "demoResc", inner, localFile("bob/private.txt", "mine"), true, out), 0);
    ASSERT_GE(nimboWinModifyAccess(bob, grid_->zone, "alice", "read", inner + "/shared.txt", false), 0);
    closeConnection(bob);

    goTo(inner + "/shared.txt");
    EXPECT_EQ(doc()->currentCollection, inner);
    EXPECT_EQ(selectedRowName(), "shared.txt");
    EXPECT_EQ(rowOf("private.txt"), -1);
    ASSERT_NE(node(inner), nullptr);
    EXPECT_EQ(tree()->selectedNode(), node(inner));
    // Climbs from the parent of inner until parent() is null at the top; a collapsed item on the
    // way would hide the selected node.
    for (QTreeWidgetItem* above = node(inner)->parent(); above; above = above->parent())
        EXPECT_TRUE(above->isExpanded()) << CLeftView::collectionOf(above)->fullPath;
    EXPECT_NE(node(grid_->home("bob")), nullptr);
    EXPECT_NE(node(home()), nullptr);
}

TEST_F(FindingTest, BackAndForwardGoOverTheCollectionsShown) {
    mkcoll(work + "/sub");
    openWork();
    goTo(work + "/sub");
    EXPECT_TRUE(bar()->backButton()->isEnabled());
    EXPECT_FALSE(bar()->forwardButton()->isEnabled());

    // The visits so far are home, work and sub. Going back must move along them without counting
    // as a visit, or the way forward would be lost.
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(doc()->currentCollection, work);
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(doc()->currentCollection, home());
    EXPECT_TRUE(bar()->forwardButton()->isEnabled());
    key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(doc()->currentCollection, work);
    EXPECT_EQ(tree()->selectedNode(), node(work));
    EXPECT_EQ(bar()->pathEdit()->text(), qs(work));

    // A new visit drops what lay ahead.
    clickPath(home());
    EXPECT_FALSE(bar()->forwardButton()->isEnabled());
    // The visits are now home, work, home, so one step back is work and not sub.
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(doc()->currentCollection, work);
}

// The filter works on what was listed: an object the server has since
// gained is not shown until the collection is read again.
TEST_F(FindingTest, TheFilterShowsNamesHoldingItsTextWithoutAskingTheServer) {
    mkcoll(work + "/Txt notes");
    put(work, "Alpha.TXT", "a");
    put(work, "beta.txt", "b");
    put(work, "gamma.dat", "g");
    openWork();
    put(work, "alpaca.txt", "new");

    filterBy("txt");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Txt notes", "Alpha.TXT", "beta.txt"}));
    // alpaca.txt holds this text too and is on the server by now; its absence shows that the
    // earlier listing is being filtered.
    filterBy("ALP");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Alpha.TXT"}));
    filterBy("");
    EXPECT_EQ(rowNames().size(), 4u);

    // Another collection starts unfiltered.
    filterBy("gamma");
    clickPath(home());
    EXPECT_TRUE(bar()->filterEdit()->text().isEmpty());
    // The box and the model are checked apart, as clearing one need not clear the other.
    EXPECT_EQ(rows()->filter(), QString());
}

TEST_F(FindingTest, AHeaderClickSortsByItsColumnAndIsRemembered) {
    mkcoll(work + "/zcoll");
    put(work, "file10.txt", "1234567890");
    put(work, "file2.txt", "12");
    put(work, "File1.txt", "1234");
    openWork();

    clickHeader(ObjectListModel::Name);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"zcoll", "File1.txt", "file2.txt", "file10.txt"}));
    clickHeader(ObjectListModel::Name);
    // The second click on a column turns the order round, but collections stay above the data
    // objects.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"zcoll", "file10.txt", "file2.txt", "File1.txt"}));
    clickHeader(ObjectListModel::Size);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"zcoll", "file2.txt", "File1.txt", "file10.txt"}));
    // Filtering keeps the order.
    filterBy("file1");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"File1.txt", "file10.txt"}));

    const QSettings settings;
    // Read while the first session is still open, so the column must be stored at the click and
    // not on closing.
    EXPECT_EQ(settings.value("MainWindow/ListSortColumn").toInt(), int(ObjectListModel::Size));
    // Ends the first session before the second is built; make_unique alone would construct the new
    // one while the old still lived.
    session.reset();
    session = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
    openWork();
    EXPECT_EQ(list()->header()->sortIndicatorSection(), int(ObjectListModel::Size));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"zcoll", "file2.txt", "File1.txt", "file10.txt"}));
}

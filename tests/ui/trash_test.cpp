// The trash in the list: Restore puts rows back where they were removed
// from, Empty Trash says what goes before it deletes it, driven through
// the list's context menu.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "browse_fixture.h"
#include "journey_driver.h"
#include "services/helpers.h"
#include "services/manage.h"
#include "services/trash_restore.h"
#include "views/address_bar.h"

// Everything is put and trashed through helper, a connection apart from the window's own, so the
// tests compare what the window shows with what the server holds.
class TrashTest : public BrowseFixture {
protected:
    std::string trashRoot() const { return nimboWinTrashRoot(grid_->zone, "alice"); }
    // Where a removal of the work collection's item puts it.
    std::string inTrash(const std::string& name) const {
        // The trash mirrors the tree below home: with work at home + "/w", "a.txt" maps to
        // trashRoot() + "/w/a.txt". An empty name gives the collection itself, without a trailing
        // slash. This holds only while work lies below home().
        return trashRoot() + work.substr(home().size()) + (name.empty() ? "" : "/" + name);
    }
    // A negative status is a failure. ASSERT in a void helper ends only the helper, so the calling
    // test runs on after the failure is recorded.
    void trash(const std::string& name, bool collection = false) {
        const std::string path = work + "/" + name;
        if (collection)
            ASSERT_GE(nimboWinDeleteCollection(helper, path, false, true), 0);
        else
            ASSERT_GE(nimboWinDeleteDataobj(helper, path, path, -1, false), 0);
    }
    // Types the path into the address bar as a person does.
    void open(const std::string& path) {
        QWindow* window = session->frame->windowHandle();
        // The keys go to the window and not to a widget, so Ctrl+L has to move the focus before
        // the path is typed. The path goes byte by byte and so must be plain ASCII.
        QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
        for (char c : path) QTest::keyClick(window, c);
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_EQ(doc()->currentCollection, path);
    }
    // The left click comes first to make this row the whole selection, so the menu's command acts
    // on it alone.
    void rightClickRow(const std::string& name, const QStringList& choice) {
        journey::clickRow(list(), name);
        journey::rightClick(list(), journey::rowPoint(list(), journey::rowNamed(list(), name)), choice);
    }
};

TEST_F(TrashTest, RestorePutsRowsBackAndRefusesWhereTheNameIsTaken) {
    mkcoll(work + "/dir");
    put(work + "/dir", "inner.txt", "inner");
    put(work, "a.txt", "a");
    put(work, "b.txt", "b");
    trash("a.txt");
    trash("b.txt");
    trash("dir", true);
    put(work, "b.txt", "new b");
    // Two, not three: inner.txt went along inside dir, and only objects directly in the collection
    // are named.
    ASSERT_EQ(dataNames(inTrash("")).size(), 2u);
    openWork();
    open(inTrash(""));

    journey::clickRow(list(), "a.txt");
    journey::clickRow(list(), "dir", Qt::ControlModifier);
    // Called directly, since rightClickRow's plain left click would drop dir from the selection.
    journey::rightClick(list(), journey::rowPoint(list(), journey::rowNamed(list(), "a.txt")), {"Restore"});
    const std::vector<std::string> back = dataNames(work);
    EXPECT_EQ(std::set<std::string>(back.begin(), back.end()), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(collNames(work), (std::vector<std::string>{"dir"}));
    EXPECT_EQ(dataNames(work + "/dir"), (std::vector<std::string>{"inner.txt"}));
    EXPECT_EQ(journey::rowNames(list()), (std::set<std::string>{"b.txt"}));

    // A refused row has to stay in the trash, and the newer object in its way must not be
    // overwritten.
    rightClickRow("b.txt", {"Restore"});
    EXPECT_TRUE(asked().saidMessage(
        QString::fromStdString("Cannot restore " + inTrash("b.txt") + ": " + work + "/b.txt is taken now.")));
    EXPECT_EQ(dataNames(inTrash("")), (std::vector<std::string>{"b.txt"}));
    for (const nimboWinDataobj& d : dataobjs(work)) {
        if (d.name != "b.txt") continue;
        // "new b" has 5 bytes and the removed "b" only 1, so the size tells which of the two is
        // there.
        EXPECT_EQ(d.size, 5) << "the b.txt put after the removal stays";
    }

    // The work collection, shown before, is listed again with what came back.
    clickPath(work);
    EXPECT_NE(rowOf("a.txt"), -1);
    EXPECT_NE(rowOf("dir"), -1);
}

TEST_F(TrashTest, EmptyTrashAsksWithTheCountAndSizeOfWhatGoes) {
    mkcoll(work + "/dir");
    put(work + "/dir", "inner.txt", "12345");
    put(work, "a.txt", "1234567890");
    trash("a.txt");
    trash("dir", true);
    openWork();
    open(inTrash(""));
    nimboWinTreeSize before;
    // Measured over the whole trash root before the question comes up, as the question counts
    // everything in the trash and not just the collection on show.
    ASSERT_EQ(nimboWinMeasureTree(helper, trashRoot(), before), 0);

    // No is answered first: the question can be read, and a.txt must still be in the trash
    // afterwards.
    asked().answerNo();
    rightClickRow("a.txt", {"Empty Trash..."});
    ASSERT_FALSE(asked().asked.empty());
    const QString question = asked().asked.back().text;
    std::string size;
    nimboWinFormatSize(static_cast<double>(before.bytes), size);
    EXPECT_EQ(question, QStringLiteral("Permanently delete everything in the trash: %1 data object(s) and %2 "
                                       "collection(s), %3?")
                            .arg(before.dataobjs)
                            .arg(before.collections)
                            .arg(QString::fromStdString(size)));
    // Lower bounds, because the root may hold more than this test removed: a.txt with 10 bytes and
    // inner.txt with 5 make 2 objects and 15 bytes.
    EXPECT_GE(before.dataobjs, 2);
    EXPECT_GE(before.bytes, 15);
    EXPECT_EQ(dataNames(inTrash("")), (std::vector<std::string>{"a.txt"}));

    asked().answerYes();
    rightClickRow("a.txt", {"Empty Trash..."});
    nimboWinTreeSize after;
    nimboWinMeasureTree(helper, trashRoot(), after);
    EXPECT_EQ(after.dataobjs, 0);
    EXPECT_EQ(rowOf("a.txt"), -1);
    // Emptying deletes; nothing may come back to where it was removed from.
    EXPECT_EQ(dataNames(work), std::vector<std::string>{});
}

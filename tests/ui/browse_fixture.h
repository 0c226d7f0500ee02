/*
 * Two connections meet here: session drives the real widgets as a user would, while helper reaches
 * the same server beside it, so a test can prepare data and check results without going through
 * the explorer. SetUp creates work through helper, so the window learns of it only when openWork()
 * refreshes the home node. Data made with put() or mkcoll() before openWork() is listed by it;
 * data made later needs another read. The tree and list helpers turn paths and names into items,
 * rows and viewport points, and the drop helpers send their events straight to a viewport.
 */
#pragma once
// A logged-in explorer per test over one grid per suite, with a fresh work
// collection below alice's home and helpers that act as a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "core/conn.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "support/ui_session.h"
#include "views/object_list_model.h"

class BrowseFixture : public uitest::GridSuite {
protected:
    // A failed ASSERT leaves SetUp early and skips the test body, but TearDown still runs; that is
    // why it checks session and helper for null.
    void SetUp() override {
        session = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
        helper = uitest::connect(*grid_, "alice", uitest::ALICE_PW);
        ASSERT_NE(helper, nullptr);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together keep tests apart on the grid they share: the test
        // PasteFromTheListIntoACollectionRow works in home +
        // "/DocCommandsTest_PasteFromTheListIntoACollectionRow".
        work = grid_->home("alice") + "/" + info->test_suite_name() + "_" + info->name();
        ASSERT_EQ(nimboWinCreateCollection(helper, work), 0);
        ASSERT_TRUE(local.isValid());
        chooseResource("demoResc");
    }

    void TearDown() override {
        // The prompts are reached through session, so they have to be checked before it is reset.
        if (session) session->prompts.expectAllAnswered();
        session.reset();
        if (helper) closeConnection(helper);
    }

    CScanterDoc* doc() const { return session->doc; }
    CLeftView* tree() const { return session->tree; }
    CScanterView* list() const { return session->list; }
    ScriptedPrompts& asked() const { return session->prompts; }
    ObjectListModel* rows() const { return session->list->objectModel(); }
    const std::string& home() const { return doc()->homePath; }

    void chooseResource(const QString& name) {
        QComboBox* box = session->frame->resourceBox();
        // findText() gives -1 for a name the box does not hold, which leaves the box with no
        // selection.
        box->setCurrentIndex(box->findText(name));
    }

    // --- the server through a second connection ---
    std::vector<std::string> collNames(const std::string& coll) const {
        std::vector<nimboWinCollection> out;
        // ASSERT needs a void function, so here a failed call is only recorded and the test goes
        // on with whatever out holds.
        EXPECT_EQ(nimboWinGetChildCollections(helper, coll, out), 0);
        std::vector<std::string> names;
        for (const auto& c : out) names.push_back(c.name);
        return names;
    }
    std::vector<nimboWinDataobj> dataobjs(const std::string& coll) const {
        std::vector<nimboWinDataobj> out;
        EXPECT_EQ(nimboWinGetChildDataobjs(helper, coll, out), 0);
        return out;
    }
    std::vector<std::string> dataNames(const std::string& coll) const {
        std::vector<std::string> names;
        for (const auto& d : dataobjs(coll)) names.push_back(d.name);
        return names;
    }
    // Writes below the temporary directory, creating parent folders and replacing an earlier file
    // of that name. The file is closed on return, so the bytes are there for the caller to upload.
    std::string localFile(const std::string& relPath, const std::string& bytes) const {
        const QString path = local.filePath(QString::fromStdString(relPath));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path.toStdString();
    }
    // The upload gets no separate object name, so the local file must carry it. A failed ASSERT
    // ends only this helper, not the calling test.
    void put(const std::string& coll, const std::string& name, const std::string& bytes) {
        const std::string path = localFile("src/" + name, bytes);
        nimboWinDataobj out;
        ASSERT_EQ(nimboWinUploadFile(helper, "demoResc", coll, path, true, out), 0);
    }
    void mkcoll(const std::string& path) { ASSERT_EQ(nimboWinCreateCollection(helper, path), 0); }
    static std::string readAll(const QString& path) {
        QFile f(path);
        // A text instead of an empty string, so that a missing file is not mistaken for an empty
        // one.
        if (!f.open(QIODevice::ReadOnly)) return "<missing>";
        return f.readAll().toStdString();
    }

    // --- the tree as a user clicks it ---
    QTreeWidgetItem* node(const std::string& path) const {
        // Walks items under collapsed nodes too. The result is null for a collection the tree has
        // not read, and a pointer must be looked up again after anything that rebuilds the nodes.
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if (CLeftView::collectionOf(*it)->fullPath == path) return *it;
        return nullptr;
    }
    QPoint centreOf(QTreeWidgetItem* item) const {
        // Scrolling comes first because the rectangle is in viewport coordinates and moves with
        // the contents.
        tree()->scrollToItem(item);
        return tree()->visualItemRect(item).center();
    }
    void click(QTreeWidgetItem* item) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, centreOf(item));
    }
    void clickPath(const std::string& path) {
        QTreeWidgetItem* item = node(path);
        ASSERT_NE(item, nullptr) << path;
        click(item);
    }
    // Makes the work collection appear in the tree and lists it.
    void openWork() {
        // Refresh() has to act on the home node, whose children gain work by it; otherwise there
        // would be no node to click.
        clickPath(home());
        tree()->Refresh();
        clickPath(work);
        ASSERT_EQ(doc()->currentCollection, work);
    }
    // A command as the view's context menu gives it.
    bool run(QWidget* view, int id) { return session->app.router()->routeFrom(commandsOf(view), id); }
    bool enabled(QWidget* view, int id) {
        bool on = false;
        // The view's own handler answers first. Only when it does not know the command is on
        // ignored and the router asked.
        if (commandsOf(view)->updateCommand(id, on)) return on;
        return session->app.router()->isEnabled(id);
    }
    CommandHandler* commandsOf(QWidget* view) const { return session->app.router()->handlerOf(view); }
    // What the cache holds of path; null when it was never read.
    const Listing* listing(const std::string& path) const { return doc()->listings.find(path); }

    // --- the list ---
    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (int r = 0; r < rows()->count(); ++r)
            names.push_back(rows()->index(r, ObjectListModel::Name).data().toString().toStdString());
        return names;
    }
    // With the default replica the first row of that name wins; rowOf("f.txt", 1) passes over a
    // row whose replNum is 0. Rows without a data object match only when no replica is asked for,
    // and -1 means no row.
    int rowOf(const std::string& name, int replica = -1) const {
        for (int r = 0; r < rows()->count(); ++r) {
            if (rows()->index(r, 0).data().toString().toStdString() != name) continue;
            const nimboWinDataobj* d = rows()->dataobjAt(r);
            if (replica < 0 || (d && d->replNum == replica)) return r;
        }
        return -1;
    }
    // Unlike centreOf() this does not scroll, so the row must already be in view.
    QPoint rowCentre(int row) const { return list()->visualRect(rows()->index(row, 0)).center(); }
    // A double-click on a row: a click, then the second press as a double-click.
    void doubleClickRow(int row) {
        const QPoint pos = rowCentre(row);
        QWidget* vp = list()->viewport();
        QTest::mouseClick(vp, Qt::LeftButton, {}, pos);
        QMouseEvent press(QEvent::MouseButtonDblClick, pos, vp->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(vp, &press);
        // The button going up no longer counts as held, hence NoButton for the state.
        QMouseEvent release(QEvent::MouseButtonRelease, pos, vp->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(vp, &release);
    }

    // Desktop files as a drag carries them.
    static QMimeData* desktopDrop(const QStringList& paths, bool withWebLink = true) {
        // The caller owns the result.
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        // The link rides along so that a drop also shows that only local files are taken.
        if (withWebLink) urls << QUrl("https://example.org/page.html");
        data->setUrls(urls);
        return data;
    }
    // Enter, move and drop at pos on a view's viewport; returns whether the
    // enter was accepted and the action of the drop.
    static bool dropOn(QWidget* viewport, const QPoint& pos, QMimeData* data,
                       Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::DropAction* action = nullptr) {
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(pos, offered, data, Qt::LeftButton, mods);
        QApplication::sendEvent(viewport, &enter);
        // Only a refused enter ends the sequence; action then keeps the value the caller gave it.
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(pos, offered, data, Qt::LeftButton, mods);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(pos, offered, data, Qt::LeftButton, mods);
        QApplication::sendEvent(viewport, &drop);
        // Read after delivery, because the view settles the action while handling the drop.
        if (action) *action = drop.dropAction();
        return true;
    }

    // The popup a context-menu event opened, and its item texts.
    static QMenu* openPopup() {
        // The popup may open later than the event that asks for it. After two seconds without a
        // menu the result is null.
        uitest::waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Searches depth first for the exact text, '&' included; a submenu's own title is compared
    // before its entries.
    static QAction* actionNamed(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions()) {
            if (a->text() == text) return a;
            if (a->menu())
                if (QAction* inner = actionNamed(a->menu(), text)) return inner;
        }
        return nullptr;
    }

    std::unique_ptr<uitest::UiSession> session;
    ClientConn* helper = nullptr;
    std::string work;
    QTemporaryDir local;
};

#pragma once
// Drives the explorer's widgets as a person does: clicks, keys, right-click
// menus, the menu bar and drops, all as events sent to the widgets.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/main_frame.h"
#include "views/left_view.h"
#include "views/object_list_model.h"
#include "views/scanter_view.h"

namespace journey {

inline QString plain(QString text) { return text.remove('&').section('\t', 0, 0).trimmed(); }

inline QAction* actionNamed(QWidget* holder, const QString& text) {
    for (QAction* a : holder->actions())
        if (plain(a->text()) == text) return a;
    return nullptr;
}

// Clicks the items of an open popup menu along path (submenus first).
inline void chooseInPopup(QMenu* menu, const QStringList& path) {
    for (int i = 0; i < path.size(); ++i) {
        ASSERT_NE(menu, nullptr) << "no menu open for " << path[i].toStdString();
        QAction* item = actionNamed(menu, path[i]);
        ASSERT_NE(item, nullptr) << "no menu item " << path[i].toStdString();
        ASSERT_TRUE(item->isEnabled()) << "disabled menu item " << path[i].toStdString();
        const QPoint at = menu->actionGeometry(item).center();
        if (i + 1 < path.size()) {
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            QMenu* sub = item->menu();
            ASSERT_NE(sub, nullptr);
            // The submenu opens after a delay: Right opens it at once, as
            // the submenu of this menu, so that choosing in it closes both.
            if (!sub->isVisible()) {
                menu->setActiveAction(item);
                QTest::keyClick(menu, Qt::Key_Right);
            }
            ASSERT_TRUE(sub->isVisible()) << "submenu " << path[i].toStdString() << " did not open";
            menu = sub;
        } else {
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        }
    }
}

// Right-clicks the view's viewport at pos and chooses along path.
inline void rightClick(QAbstractScrollArea* view, const QPoint& pos, const QStringList& path) {
    QWidget* port = view->viewport();
    QTest::mouseClick(port, Qt::RightButton, {}, pos);
    // The menu may run its own loop (exec) or just open (popup): the choice
    // is made from the event loop either way.
    bool chosen = false;
    QTimer::singleShot(0, [&] {
        chooseInPopup(qobject_cast<QMenu*>(QApplication::activePopupWidget()), path);
        chosen = true;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, port->mapToGlobal(pos));
    QApplication::sendEvent(port, &event);
    for (int i = 0; i < 100 && !chosen; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(chosen);
}

// Opens a menu of the menu bar with a click and chooses along path.
inline void chooseMenu(CMainFrame* frame, const QStringList& path) {
    QMenuBar* bar = frame->menuBar();
    QAction* top = actionNamed(bar, path.front());
    ASSERT_NE(top, nullptr) << path.front().toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    QMenu* menu = top->menu();
    if (!menu->isVisible()) menu->popup(bar->mapToGlobal(bar->actionGeometry(top).bottomLeft()));
    chooseInPopup(menu, path.mid(1));
}

// --- the tree ---

inline QTreeWidgetItem* nodeWithPath(QTreeWidget* tree, const std::string& path) {
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it)
        if (const nimboWinCollection* c = CLeftView::collectionOf(*it); c && c->fullPath == path) return *it;
    return nullptr;
}

inline QPoint nodePoint(QTreeWidget* tree, QTreeWidgetItem* node) {
    tree->scrollToItem(node);
    return tree->visualItemRect(node).center();
}

// Clicks the node of path; its parents' nodes are opened by clicking them
// from the deepest one shown.
inline void clickNode(CLeftView* tree, const std::string& path) {
    std::vector<std::string> chain{path};
    while (!nodeWithPath(tree, chain.back())) {
        const std::string& p = chain.back();
        const size_t slash = p.rfind('/');
        ASSERT_NE(slash, std::string::npos) << path;
        chain.push_back(slash == 0 ? "/" : p.substr(0, slash));
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        QTreeWidgetItem* node = nodeWithPath(tree, *it);
        ASSERT_NE(node, nullptr) << "no tree node " << *it;
        if (node->parent()) node->parent()->setExpanded(true);  // the arrow a person clicks
        const QPoint at = nodePoint(tree, node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
}

inline std::string selectedPath(CLeftView* tree) {
    const nimboWinCollection* c = tree->selectedNode() ? CLeftView::collectionOf(tree->selectedNode()) : nullptr;
    return c ? c->fullPath : std::string();
}

// --- the list ---

inline int rowNamed(CScanterView* list, const std::string& name, int replica = -1) {
    ObjectListModel* m = list->objectModel();
    for (int row = 0; row < m->count(); ++row) {
        if (const nimboWinCollection* c = m->collectionAt(row); c && c->name == name) return row;
        if (const nimboWinDataobj* d = m->dataobjAt(row);
            d && d->name == name && (replica < 0 || d->replNum == replica))
            return row;
    }
    return -1;
}

inline QPoint rowPoint(CScanterView* list, int row) {
    const QModelIndex index = list->objectModel()->index(row, 0);
    list->scrollTo(index);
    return list->visualRect(index).center();
}

inline void clickRow(CScanterView* list, const std::string& name, Qt::KeyboardModifiers mods = {}) {
    const int row = rowNamed(list, name);
    ASSERT_GE(row, 0) << "no list row " << name;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, rowPoint(list, row));
}

inline std::set<std::string> rowNames(CScanterView* list) {
    std::set<std::string> names;
    ObjectListModel* m = list->objectModel();
    for (int row = 0; row < m->count(); ++row) {
        if (const nimboWinCollection* c = m->collectionAt(row)) names.insert(c->name);
        if (const nimboWinDataobj* d = m->dataobjAt(row)) names.insert(d->name);
    }
    return names;
}

// --- other widgets ---

// Types into a line edit after selecting what it holds.
inline void typeInto(QWidget* edit, const QString& text) {
    edit->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

inline void typeInto(QComboBox* box, const QString& text) {
    if (box->isEditable()) {
        typeInto(box->lineEdit(), text);
        return;
    }
    // A closed list box: Home, then Down until the item shows.
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < box->count() && box->currentText() != text; ++i) QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentText(), text);
}

// The first click of a double-click arrives as a click of its own.
inline void doubleClick(QAbstractScrollArea* view, const QPoint& pos) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pos);
}

inline void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

// A click as the platform delivers it: to the top-level window, at the
// widget's place (the centre unless given), so that it passes every filter
// on the way.
inline void clickInWindow(QWidget* widget, QPoint pos = {}) {
    QWidget* top = widget->window();
    if (pos.isNull()) pos = widget->rect().center();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, pos));
}

// A key as the platform delivers it: to the top-level window of widget.
inline void keyInWindow(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(widget->window()->windowHandle(), key, mods);
}

inline void clickTab(QTabBar* tabs, int tab) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
}

// Sends a drag over pos and its drop to the view's viewport.
inline void drop(QAbstractScrollArea* view, const QPoint& pos, QMimeData* data, Qt::KeyboardModifiers mods = {}) {
    QWidget* port = view->viewport();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(port, &enter);
    QDragMoveEvent move(pos, actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(port, &move);
    QDropEvent dropped(QPointF(pos), actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(port, &dropped);
}

// Watches the frame while a command runs: whether the progress bar showed
// and which status texts passed. It looks before every event the
// application delivers, so a text set by one queued update is seen even when
// the next update follows in the same batch of posted events.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(CMainFrame* frame) : frame_(frame) {
        look();
        qApp->installEventFilter(this);
    }
    ~FrameWatch() override { qApp->removeEventFilter(this); }
    bool progressShown() const { return progressShown_; }
    const std::set<QString>& texts() const { return texts_; }
    bool saw(const QString& part) const {
        for (const QString& t : texts_)
            if (t.contains(part)) return true;
        return false;
    }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        look();
        return false;
    }

private:
    void look() {
        if (frame_->progressVisible()) progressShown_ = true;
        texts_.insert(frame_->statusText());
    }
    CMainFrame* frame_;
    bool progressShown_ = false;
    std::set<QString> texts_;
};

}  // namespace journey

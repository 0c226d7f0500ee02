// What a desktop user expects of every window beyond its own job: a first
// focus on the first thing to type, Tab reaching every control, names for
// controls that have no visible label, the system palette, icons that stay
// sharp when scaled, long names shortened in the middle, and a layout that
// is remembered.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTabBar>
#include <QTest>

#include <functional>
#include <memory>
#include <set>

#include "dialogs/about_dlg.h"
#include "dialogs/access_ctrl.h"
#include "dialogs/change_passwd_dlg.h"
#include "dialogs/hyperlink.h"
#include "dialogs/login.h"
#include "dialogs/meta_search_dlg.h"
#include "dialogs/metadata_dlg.h"
#include "dialogs/preference_dlg.h"
#include "dialogs/rule_status_dlg.h"
#include "dialogs/submit_rule_dlg.h"
#include "journey_driver.h"
#include "services/manage.h"
#include "services/user_meta.h"
#include "support/ui_session.h"

namespace {

// Shared by the whole suite: SetUpTestSuite takes it out of its unique_ptr, and TearDownTestSuite
// deletes it.
TestGrid* g_grid = nullptr;

// Widgets Tab stops at, in the window's focus chain order.
std::vector<QWidget*> tabStops(QWidget* window) {
    std::vector<QWidget*> stops;
    QWidget* w = window;
    // The focus chain is a ring, so the walk ends when it is back at the window, which is never
    // counted itself.
    do {
        w = w->nextInFocusChain();
        // The chain can hold widgets of other windows, hidden ones and ones that take focus by
        // click only; none of these is a stop for Tab here.
        if (w != window && w->window() == window && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) &&
            w->isEnabled())
            stops.push_back(w);
    } while (w != window);
    return stops;
}

bool hasWords(QString text) {
    // The '&' only marks the shortcut letter. "&Add" has words, while "..." or "&+" has none and
    // needs another name.
    text.remove('&');
    for (QChar c : text)
        if (c.isLetterOrNumber()) return true;
    return false;
}

// A name a screen reader can say: the control's own words, a label that
// points at it, or an accessible name.
bool named(QWidget* w) {
    // The edit of an editable box is named with its box.
    if (auto* box = qobject_cast<QComboBox*>(w->parentWidget()); box && box->lineEdit() == w) w = box;
    // From here w may be the box instead of its edit, so an accessible name or a label given to
    // the box counts for the edit too.
    if (!w->accessibleName().isEmpty()) return true;
    if (auto* label = qobject_cast<QLabel*>(w); label && hasWords(label->text())) return true;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && hasWords(b->text())) return true;
    if (qobject_cast<QTabBar*>(w)) return true;  // its tabs carry the words
    // A label knows its buddy but the buddy does not know the label, so all labels of the window
    // are searched.
    for (QLabel* label : w->window()->findChildren<QLabel*>())
        if (label->buddy() == w && hasWords(label->text())) return true;
    return false;
}

std::string describe(QWidget* w) {
    return std::string(w->metaObject()->className()) + " '" + w->objectName().toStdString() + "' in '" +
           w->window()->windowTitle().toStdString() + "'";
}

// Focus checks need an active window: QApplication::focusWidget() names no widget of a window that
// has not become active.
void showActive(QWidget* window) {
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << window->windowTitle().toStdString();
}

class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_grid = uitest::startGrid().release(); }
    static void TearDownTestSuite() {
        delete g_grid;
        g_grid = nullptr;
    }
    void SetUp() override {
        // Clears what an earlier test left, such as a remembered layout. Within a test the
        // settings stay, which the test of two runs in a row needs.
        QSettings().clear();
        ClientConn* helper = uitest::connect(*g_grid, "alice", uitest::ALICE_PW);
        ASSERT_NE(helper, nullptr);
        work_ = g_grid->home("alice") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name must stay the same as the one looked up in the test of shortened names.
        const std::string longName = "calibration-run-2026-12-21-detector-north-array-final-corrected-version-two.dat";
        // EXPECT instead of ASSERT, so that the helper connection is closed even when a creation
        // fails.
        EXPECT_EQ(nimboWinCreateCollection(helper, work_), 0);
        EXPECT_EQ(nimboWinCreateCollection(helper, work_ + "/" + longName), 0);
        closeConnection(helper);
        // Opened last, so that the collections already exist when the explorer first reads the
        // home collection.
        session_ = std::make_unique<uitest::UiSession>(*g_grid, "alice", uitest::ALICE_PW);
    }
    void TearDown() override { session_.reset(); }

    struct Window {
        std::string name;
        // A factory instead of a finished window, so each dialog is built when a test wants it and
        // under the palette and session of that moment.
        std::function<std::unique_ptr<QWidget>()> make;
        // The control the first focus belongs on.
        std::function<QWidget*(QWidget&)> first;
    };

    // The factories hold the session's document pointer, so the list is good only while session_
    // lives; call this again after replacing the session. An entry without a first function is not
    // checked for its first focus.
    std::vector<Window> windows() {
        CScanterDoc* doc = session_->doc;
        const std::string coll = work_;
        return {
            {"login", [] { return std::make_unique<CLogin>(); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CLogin&>(w).nameBox(); }},
            {"change password", [doc] { return std::make_unique<CChangePasswdDlg>(doc); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CChangePasswdDlg&>(w).currentEdit(); }},
            {"preferences", [doc] { return std::make_unique<CPreferenceDlg>(doc); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CPreferenceDlg&>(w).overwriteOnUploadBox(); }},
            {"about", [] { return std::make_unique<CAboutDlg>(nullptr); }, nullptr},
            {"access control", [doc, coll] { return std::make_unique<CAccessCtrl>(doc, coll, 2, nullptr); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CAccessCtrl&>(w).userBox(); }},
            {"submit rule", [doc] { return std::make_unique<CSubmitNimboRuleDlg>(doc, nullptr); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CSubmitNimboRuleDlg&>(w).ruleEdit(); }},
            {"rule status",
             [doc] { return std::make_unique<CRuleStatusDlg>(doc, "Pending Rule Status Dialog", nullptr); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CRuleStatusDlg&>(w).ruleNameEdit(); }},
            {"metadata", [doc, coll] { return std::make_unique<CMetadataDlg>(doc, coll, META_KIND_COLLECTION, 99); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CMetadataDlg&>(w).list(); }},
            {"search", [doc, coll] { return std::make_unique<CMetaSearchDlg>(doc, coll); },
             [](QWidget& w) -> QWidget* { return dynamic_cast<CMetaSearchDlg&>(w).row(0).name; }},
        };
    }

    std::unique_ptr<uitest::UiSession> session_;
    std::string work_;
};

TEST_F(Desktop, EveryWindowFocusesItsFirstInputAndNamesEveryControl) {
    for (const Window& spec : windows()) {
        SCOPED_TRACE(spec.name);
        std::unique_ptr<QWidget> window = spec.make();
        showActive(window.get());
        if (spec.first) {
            QWidget* focused = QApplication::focusWidget();
            // An editable box hands the focus to its inner edit. That is mapped back to the box,
            // because the first functions return the box.
            if (auto* box = focused ? qobject_cast<QComboBox*>(focused->parentWidget()) : nullptr;
                box && box->lineEdit() == focused)
                focused = box;
            EXPECT_EQ(focused, spec.first(*window)) << (focused ? describe(focused) : "no focus");
        }
        const std::vector<QWidget*> stops = tabStops(window.get());
        EXPECT_FALSE(stops.empty());
        for (QWidget* w : stops) EXPECT_TRUE(named(w)) << "no name for " << describe(w);
        window->hide();
    }
    // The main window: its panes and controls without words of their own.
    showActive(session_->frame);
    for (QWidget* w : tabStops(session_->frame)) EXPECT_TRUE(named(w)) << "no name for " << describe(w);
    // The progress bar is checked by itself, whether or not Tab stops at it.
    EXPECT_FALSE(session_->frame->findChild<QProgressBar*>()->accessibleName().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), session_->tree);
}

TEST_F(Desktop, EveryMenuOpensFromTheKeyboardWithItsOwnLetter) {
    std::set<QChar> letters;
    for (QAction* top : session_->frame->menuBar()->actions()) {
        const QString text = top->text();
        const int amp = text.indexOf('&');
        ASSERT_GE(amp, 0) << text.toStdString() << " has no Alt letter";
        // insert() reports false for a letter already taken. Lower case makes 'F' and 'f' collide,
        // as they do on the keyboard: of "&File" and "&find", the second would fail.
        EXPECT_TRUE(letters.insert(text.at(amp + 1).toLower()).second) << text.toStdString();
    }
}

TEST_F(Desktop, TabReachesTheInputsInReadingOrderInTheSearchDialog) {
    CMetaSearchDlg search(session_->doc, work_);
    showActive(&search);
    const std::vector<QWidget*> stops = tabStops(&search);
    // Gives the position in the Tab order; a widget that is no stop gets stops.size(), which is
    // beyond every real position.
    auto at = [&](QWidget* w) { return std::find(stops.begin(), stops.end(), w) - stops.begin(); };
    // Conditions first, then the collection, the buttons, the results.
    EXPECT_LT(at(search.row(0).nameOp), at(search.row(0).name));
    EXPECT_LT(at(search.row(0).name), at(search.collectionEdit()));
    EXPECT_LT(at(search.collectionEdit()), at(search.searchButton()));
    EXPECT_LT(at(search.searchButton()), at(search.resultList()));
}

TEST_F(Desktop, ADarkSystemPaletteReachesEveryWidget) {
    // The application palette belongs to the whole process, so it is kept here and set back at the
    // end for the tests that follow.
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    // Without a colour group, setColor() fills the active, inactive and disabled groups alike, so
    // the comparison below holds for disabled widgets too.
    dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x15, 0x16, 0x18));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x30, 0x32, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    // The desktop's dark theme is there before the program starts.
    session_.reset();
    QApplication::setPalette(dark);
    session_ = std::make_unique<uitest::UiSession>(*g_grid, "alice", uitest::ALICE_PW);
    // Keeps all the dialogs alive together until the colours have been compared.
    std::vector<std::unique_ptr<QWidget>> open;
    for (const Window& spec : windows()) open.push_back(spec.make());
    std::vector<QWidget*> tops{session_->frame};
    for (auto& w : open) tops.push_back(w.get());
    for (QWidget* top : tops) {
        // Covers nested widgets as well, but not the top window itself.
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (qobject_cast<CHyperLink*>(w)) continue;  // the link colours are its own
            for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text}) {
                EXPECT_EQ(w->palette().color(role), dark.color(role))
                    << describe(w) << " keeps its own colour for role " << role;
            }
        }
    }
    // The dialogs go first, as they were built on the session's document.
    open.clear();
    session_.reset();
    QApplication::setPalette(saved);
}

TEST_F(Desktop, EveryBundledIconIsScalableArtworkSharpAtTwiceTheSize) {
    QDirIterator it(":/icons", {"*"}, QDir::Files);
    int icons = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(file.endsWith(".svg"));
        EXPECT_EQ(QImageReader(file).format(), "svg");
        const QIcon icon(file);
        // 32 by 32 at a ratio of 2.0 asks for 64 by 64 real pixels. QIcon does not enlarge a
        // bitmap beyond its own size, so a small one would come back smaller and fail.
        const QPixmap doubled = icon.pixmap(QSize(32, 32), 2.0);
        EXPECT_EQ(doubled.size(), QSize(64, 64));
        EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
        ++icons;
    }
    // If the resource folder were missing, the loop would run zero times and pass; the minimum
    // catches that.
    EXPECT_GE(icons, 10);
}

TEST_F(Desktop, LongNamesAreShortenedInTheMiddleWithTheFullPathAsTooltip) {
    const std::string name = "calibration-run-2026-12-21-detector-north-array-final-corrected-version-two.dat";
    // Lists work_, whose one child is the collection with the long name.
    journey::clickNode(session_->tree, work_);
    CScanterView* list = session_->list;
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    // The row is found by its full name, since the shortening happens in painting and the model's
    // text stays whole.
    const int row = journey::rowNamed(list, name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(list->model()->index(row, 0).data(Qt::ToolTipRole).toString().toStdString(), work_ + "/" + name);
}

TEST_F(Desktop, WindowSizeSplitterAndColumnWidthsAreRememberedAcrossRuns) {
    session_->frame->resize(1020, 700);
    session_->frame->splitter()->setSizes({260, 760});
    session_->list->header()->resizeSection(0, 333);
    // Read back because the splitter fits the requested 260 and 760 to the room it has; the next
    // run is compared with the sizes really used.
    const QList<int> panes = session_->frame->splitter()->sizes();
    // The answer must be waiting before close(), which asks the question while it runs.
    session_->prompts.answerYes();  // "Are you sure you want to exit this program?"
    ASSERT_TRUE(session_->frame->close());
    // The reset must be a step of its own: a plain assignment would build the new session before
    // destroying the old one, and the two would overlap.
    session_.reset();

    session_ = std::make_unique<uitest::UiSession>(*g_grid, "alice", uitest::ALICE_PW);
    EXPECT_EQ(session_->frame->size(), QSize(1020, 700));
    EXPECT_EQ(session_->frame->splitter()->sizes(), panes);
    EXPECT_EQ(session_->list->header()->sectionSize(0), 333);
}

}  // namespace

/*
 * Drives the explorer's main frame in real sessions with a test grid and checks its menus, bars,
 * resource box, progress display and dialogs. The suite starts one grid and each test signs in to
 * it as alice with a new session, so changes on the server outlast a test while the window does
 * not. Tests act through events, triggered actions or direct calls on the frame, then read the
 * widgets back. Scripted prompts stand in for the user: they answer dialogs and collect messages,
 * so an answer has to be set before the click that opens the dialog.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>

#include <atomic>

#include "core/conn.h"

#include "dialogs/dialog_web_disp.h"
#include "dialogs/meta_search_dlg.h"
#include "dialogs/metadata_dlg.h"
#include "frame/resource_page.h"
#include "platform/server_call.h"
#include "services/status_display.h"
#include "support/ui_session.h"

namespace {

// Shared by the tests of the suite. It is released in TearDownTestSuite(), after the last session
// has ended in TearDown(), so no session outlives its server.
std::unique_ptr<TestGrid> g_grid;

class FrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Cleared once, before the first session, so settings left by an earlier run cannot change
        // what the tests see; settings written by one test do reach the next.
        QSettings().clear();
        g_grid = uitest::startGrid();
    }
    static void TearDownTestSuite() { g_grid.reset(); }
    void SetUp() override { session = std::make_unique<uitest::UiSession>(*g_grid, "alice", uitest::ALICE_PW); }
    void TearDown() override { session.reset(); }

    CMainFrame& frame() { return *session->frame; }
    ScriptedPrompts& prompts() { return session->prompts; }

    std::unique_ptr<uitest::UiSession> session;
};

// A menu as text: items separated by "|", separators as "-", submenus as
// "Title[items]".
QString describe(const QMenu* menu) {
    QStringList parts;
    // Recurses into submenus, so a New menu with one entry becomes Ne&w[&Collection...]. The
    // mnemonic marks and the shortcut after a tab stay in the text and are compared too.
    for (QAction* act : menu->actions()) {
        if (act->isSeparator())
            parts << "-";
        else if (act->menu())
            parts << act->text() + "[" + describe(act->menu()) + "]";
        else
            parts << act->text();
    }
    return parts.join("|");
}

TEST_F(FrameTest, MenusHaveTheirItemsAndSeparatorsInOrder) {
    const std::vector<std::pair<QString, QString>> expected = {
        {"&Nimbo",
         "Ne&w[&Collection...]|&Delete|Rena&me...|&Replicate|&Set[&Access Control...]|-|Do&wnload...|"
         "&Upload[Upload Files ...|Upload a Folder ...]|-|User Account[User Info|Change Password ...]|"
         "Preferences ...|-|&Close"},
        {"&Edit",
         "Copy Nimbo Path to Clipboard|-|&Copy\tCtrl+C|&Paste\tCtrl+V|-|Select &All\tCtrl+A|-|"
         "Metadata[System Metadata ...|User Metadata ...]|-|Search ..."},
        {"&View", "T&oolbar|S&tatus Bar|T&ransfers|-|Refresh"},
        {"&Rule", "Submit an Nimbo Rule ...|Check Status of Pending Rule(s) ...|Delete Pending Rule(s) ..."},
        {"&Help", "&About Nimbo Explorer..."},
    };
    const QList<QAction*> menus = frame().menuBar()->actions();
    ASSERT_EQ(menus.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(menus[i]->text(), expected[i].first);
        EXPECT_EQ(describe(menus[i]->menu()).toStdString(), expected[i].second.toStdString());
    }
}

TEST_F(FrameTest, ToolbarButtonsHaveIconsTooltipsAndPrompts) {
    // A row with id 0 stands for a separator; its texts are not looked at.
    struct Button {
        int id;
        const char* tooltip;
        const char* prompt;
    };
    const Button expected[] = {
        {cmd::NewCollection, "Create Collection", "Create a new collection."},
        {cmd::AccessControl, "Access Control", "Specify access control for selected item(s)."},
        {cmd::Replicate, "Replicate", "Replicate dataset(s) in the default resource."},
        {cmd::Refresh, "Refresh", "Refresh"},
        {cmd::JumpToParent, "Jump to Parent", "Jumps up to the parent of this node."},
        {0, "", ""},
        {cmd::Metadata, "Metadata", "View or edit metadata"},
        {cmd::Download, "Download", "Download items to your workstation."},
        {cmd::UploadFiles, "Upload File(s)", "Upload local files into Nimbo"},
        {cmd::UploadFolder, "Upload Folder", "Upload a local folder into Nimbo"},
        {0, "", ""},
        {cmd::Search, "Search", "Search "},
    };
    const QList<QAction*> actions = frame().toolBar()->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Button& b = expected[i];
        if (b.id == 0) {
            EXPECT_TRUE(actions[i]->isSeparator()) << i;
            continue;
        }
        EXPECT_EQ(actions[i]->data().toInt(), b.id);
        EXPECT_EQ(actions[i]->toolTip(), b.tooltip);
        EXPECT_EQ(actions[i]->statusTip(), b.prompt);
        EXPECT_FALSE(actions[i]->icon().pixmap(20, 20).isNull()) << b.tooltip;
    }
    // Every button has a name for assistive technology.
    for (QAction* a : actions) {
        if (a->isSeparator()) continue;
        QWidget* button = frame().toolBar()->widgetForAction(a);
        // Fails only when both names are missing: the button's accessible name and the action's
        // text without its mnemonic marks. text() returns a copy, so remove() leaves the action as
        // it is.
        EXPECT_FALSE(button->accessibleName().isEmpty() && a->text().remove('&').isEmpty())
            << a->toolTip().toStdString();
    }
    // The metadata button opens the user metadata of the selection.
    session->tree->setFocus(Qt::OtherFocusReason);
    // A disabled action ignores trigger(), so the states are brought up to date after the focus
    // moves and checked first.
    session->app.router()->updateAll();
    QAction* metadata = session->app.router()->action(cmd::Metadata);
    ASSERT_TRUE(metadata->isEnabled());
    metadata->trigger();
    EXPECT_EQ(frame().metadataDialogPaths(), std::vector<std::string>{g_grid->home("alice")});
}

TEST_F(FrameTest, ShiftF10OpensTheFocusedPanesContextMenu) {
    QWidget* tree = session->tree;
    frame().activateWindow();
    tree->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(uitest::waitFor([&] { return tree->hasFocus(); }, 2000));
    QTest::keyClick(frame().windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    // The menu may open later than the key click returns, so the test polls for the popup for up
    // to two seconds and reads it while it is open.
    ASSERT_TRUE(
        uitest::waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_TRUE(texts.contains("Refresh")) << texts.join("|").toStdString();
    menu->close();
}

TEST_F(FrameTest, BarsShowTheirFixedTextsAndTheViewMenuTogglesThem) {
    EXPECT_EQ(frame().resourceBar()->findChild<QLabel*>()->text(), "Storage Resource:");
    EXPECT_EQ(frame().resourceInfoButton()->text(), "...");
    EXPECT_FALSE(frame().progressVisible());
    QAction* toolbar = session->app.router()->action(cmd::ViewToolbar);
    QAction* statusBar = session->app.router()->action(cmd::ViewStatusBar);
    EXPECT_TRUE(toolbar->isChecked());
    toolbar->trigger();
    // isHidden() reports the explicit hiding of the bar itself, whereas isVisible() would also be
    // false when the window is not shown.
    EXPECT_TRUE(frame().toolBar()->isHidden());
    EXPECT_FALSE(toolbar->isChecked());
    statusBar->trigger();
    EXPECT_TRUE(frame().statusBar()->isHidden());
    toolbar->trigger();
    statusBar->trigger();
    EXPECT_FALSE(frame().toolBar()->isHidden());
    EXPECT_FALSE(frame().statusBar()->isHidden());
}

TEST_F(FrameTest, CommandPromptsShowInPaneZeroThenTheIdleText) {
    frame().ShowStatus(QString("sub-collections: 2, files: 3"));
    frame().statusBar()->showMessage("Delete an item.");
    EXPECT_EQ(frame().statusBar()->currentMessage(), "Delete an item.");
    frame().statusBar()->clearMessage();
    // Once the prompt is cleared the pane goes back to the idle text, not to the status set before
    // the prompt.
    EXPECT_EQ(frame().statusText(), "For Help, press F1");
    Q_EMIT frame().statusLine("from the named message");
    EXPECT_EQ(frame().statusText(), "from the named message");
    frame().ShowCounts("sub-collections: 1, files: 0");
    EXPECT_EQ(frame().countsText(), "sub-collections: 1, files: 0");
    frame().ClearStatus();
    EXPECT_EQ(frame().statusText(), "");
}

struct ProgressStep {
    const char* op;
    double fraction;
    int position;
};

// The rows run on one frame, so each starts from the position the last one left. Start gives 10
// and a step adds 10, but from 90 or 100 it goes round to 10. A fraction strictly between 0 and 1
// is cut to whole percent, 0.999 giving 99 and not 100; 0, 1 and values outside that range give
// 10.
TEST_F(FrameTest, ProgressOperationsMoveThePositionAsDocumented) {
    const ProgressStep steps[] = {
        {"start", 0, 10},      {"step", 0, 20},     {"fraction", 0.5, 50}, {"fraction", 0.999, 99},
        {"fraction", 1, 10},   {"fraction", 0, 10}, {"fraction", 1.5, 10}, {"fraction", -0.2, 10},
        {"fraction", 0.9, 90}, {"step", 0, 10},     {"step", 0, 20},       {"complete", 0, 100},
        {"step", 0, 10},       {"start", 0, 10},
    };
    for (const ProgressStep& s : steps) {
        const std::string op = s.op;
        if (op == "start") frame().StartProgress();
        if (op == "step") frame().StepProgress();
        if (op == "fraction") frame().SetProgressFraction(s.fraction);
        if (op == "complete") frame().CompleteProgress();
        EXPECT_EQ(frame().progressPosition(), s.position) << op << " " << s.fraction;
        EXPECT_TRUE(frame().progressVisible());
    }
    frame().StopProgress();
    EXPECT_FALSE(frame().progressVisible());
}

struct BoxCase {
    std::vector<std::string> names;
    std::string defaultResource;
    QStringList shown;
    std::string chosen;
};

// Names sort without regard to case, since byte order would put Zeta before alpha. The default has
// to match a whole name in the same case: DEMO, a missing name and an empty one leave nothing
// chosen, and demo is not mistaken for demo2.
TEST_F(FrameTest, ResourceBoxSortsAndSelectsOnlyAnExactDefault) {
    const BoxCase cases[] = {
        {{"demo2", "Zeta", "demo", "alpha"}, "demo", {"alpha", "demo", "demo2", "Zeta"}, "demo"},
        {{"demo", "demo2"}, "demo2", {"demo", "demo2"}, "demo2"},
        {{"demo", "demo2"}, "gone", {"demo", "demo2"}, ""},
        {{"demo", "demo2"}, "DEMO", {"demo", "demo2"}, ""},
        {{"demo", "demo2"}, "", {"demo", "demo2"}, ""},
    };
    for (const BoxCase& c : cases) {
        frame().FillResourceBox(c.names, c.defaultResource);
        QStringList shown;
        for (int i = 0; i < frame().resourceBox()->count(); ++i) shown << frame().resourceBox()->itemText(i);
        EXPECT_EQ(shown, c.shown) << c.defaultResource;
        EXPECT_EQ(frame().GetDefaultResource(), c.chosen) << c.defaultResource;
    }
}

QString pageShownFor(uitest::UiSession& s, const std::string& chosen) {
    s.frame->FillResourceBox({"demoResc", "demoResc2", "demoGroup"}, chosen);
    QString text;
    // The answer runs during the click below, which is why it may hold text by reference. If no
    // dialog opens, text stays empty and the caller's contains() checks fail.
    s.prompts.answerDialog([&](QDialog& d) {
        text = dynamic_cast<CDialogWebDisp&>(d).browser()->toPlainText();
        return QDialog::Accepted;
    });
    QTest::mouseClick(s.frame->resourceInfoButton(), Qt::LeftButton);
    return text;
}

TEST_F(FrameTest, ResourceButtonShowsTheDescriptionPage) {
    const QString single = pageShownFor(*session, "demoResc2");
    EXPECT_TRUE(single.contains("Info for the Resource: demoResc2")) << single.toStdString();
    for (const char* label : {"Name", "ID", "Zone", "Type", "Class", "Location", "Vault", "Free Space", "Status",
                              "info", "comment", "Create Time", "Modify Time"})
        EXPECT_TRUE(single.contains(label)) << label;
    EXPECT_TRUE(single.contains(QString::fromStdString(g_grid->root + "/vault2")));

    const QString group = pageShownFor(*session, "demoGroup");
    EXPECT_TRUE(group.contains("It is a group resouce and includes following resouces:")) << group.toStdString();
    EXPECT_TRUE(group.contains("Resource #1")) << group.toStdString();
    EXPECT_TRUE(group.contains("Resource #2")) << group.toStdString();
    EXPECT_TRUE(prompts().messages().isEmpty());
}

TEST_F(FrameTest, FailedResourceQueryIsReportedWithTheName) {
    // The server is away: the query fails, and so does connecting again.
    g_grid->stop();
    // The names are passed in, so the box can be filled while the server is away; only the click
    // needs a query.
    frame().FillResourceBox({"demoResc"}, "demoResc");
    QTest::mouseClick(frame().resourceInfoButton(), Qt::LeftButton);
    // Restarted before the first assertion, because a failed ASSERT returns at once and would
    // leave the later tests without a server.
    g_grid->restart();
    ASSERT_EQ(prompts().messages().size(), 1);
    EXPECT_TRUE(prompts().messages()[0].startsWith("Query error for demoResc: "))
        << prompts().messages()[0].toStdString();
    EXPECT_EQ(prompts().asked[0].caption, "Error Message");
    // No override cursor may be left behind when the query fails, or the application would go on
    // showing it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(FrameTest, ResourceButtonWithNothingChosenDoesNothing) {
    // An empty default matches no name, so the box has an entry but no choice.
    frame().FillResourceBox({"demoResc"}, "");
    QTest::mouseClick(frame().resourceInfoButton(), Qt::LeftButton);
    EXPECT_TRUE(prompts().asked.empty());
}

TEST_F(FrameTest, ServerValuesOnTheResourcePageShowAsText) {
    nimboWinResourceInfo info;
    info.name = "<b>x</b>";
    info.comment = "<img src=\"http://example.invalid/a.png\">";
    info.location = "a & b";
    // The browser parses the page as HTML, so a name put in unescaped would come back from
    // toPlainText() as x, without its tags; escaped, it comes back letter for letter.
    CDialogWebDisp page(resourcePageHtml("<b>x</b>", info), nullptr);
    const QString text = page.browser()->toPlainText();
    EXPECT_TRUE(text.contains("Info for the Resource: <b>x</b>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<img src=\"http://example.invalid/a.png\">"));
    EXPECT_TRUE(text.contains("a & b"));

    nimboWinResourceInfo group;
    group.isGroup = true;
    group.members = {"<i>member</i>"};
    CDialogWebDisp groupPage(resourcePageHtml("g", group), nullptr);
    EXPECT_TRUE(groupPage.browser()->toPlainText().contains("<i>member</i>"));
}

// Dialogs are found by path and closed by key. Keys count up from 1 and are not given out again:
// after key 1 is closed, the same path gets key 3.
TEST_F(FrameTest, MetadataDialogsAreKeptOnePerPath) {
    const std::string home = g_grid->home("alice");
    frame().OpenMetadataDialog(home, 2);
    frame().OpenMetadataDialog(home, 2);
    EXPECT_EQ(frame().metadataDialogKeys(), std::vector<int>{1});
    frame().OpenMetadataDialog(g_grid->home("bob"), 2);
    EXPECT_EQ(frame().metadataDialogKeys(), (std::vector<int>{1, 2}));
    EXPECT_EQ(frame().metadataDialogPaths(), (std::vector<std::string>{home, g_grid->home("bob")}));
    EXPECT_TRUE(frame().metadataDialogs()[0]->isVisible());
    EXPECT_EQ(frame().metadataDialogs()[0]->parentWidget(), nullptr);

    Q_EMIT frame().MetadataDlgClose(99);
    EXPECT_EQ(frame().metadataDialogKeys().size(), 2u);
    QPointer<CMetadataDlg> first = frame().metadataDialogs()[0];
    Q_EMIT frame().MetadataDlgClose(1);
    EXPECT_EQ(frame().metadataDialogKeys(), std::vector<int>{2});
    // Deferred deletion waits for the event loop, which the test does not run here, so it is
    // forced; the QPointer then turns null by itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    frame().OpenMetadataDialog(home, 2);
    EXPECT_EQ(frame().metadataDialogKeys(), (std::vector<int>{2, 3}));
    // Closing a dialog window tells the frame by itself.
    frame().metadataDialogs()[0]->close();
    EXPECT_EQ(frame().metadataDialogKeys(), std::vector<int>{3});
}

TEST_F(FrameTest, SearchDialogIsMadeOnceAndShownAgain) {
    frame().OpenSearchDialog(g_grid->home("alice"));
    CMetaSearchDlg* first = frame().searchDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    first->hide();
    frame().OpenSearchDialog(g_grid->home("bob"));
    // The same pointer for another path shows that the dialog was hidden and reused, not built
    // again.
    EXPECT_EQ(frame().searchDialog(), first);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(FrameTest, F6MovesTheFocusBetweenThePanes) {
    QApplication::setActiveWindow(&frame());
    // Widgets get the keyboard focus only in an active window, so hasFocus() would fail without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame()));
    session->tree->setFocus();
    QTest::keyClick(&frame(), Qt::Key_F6);
    EXPECT_TRUE(session->list->hasFocus());
    QTest::keyClick(&frame(), Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_TRUE(session->tree->hasFocus());
}

// Counts paint events of a widget and remembers the text it painted last.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QLabel* label) : label_(label) { label->installEventFilter(this); }
    // Written on the user-interface thread and read by the worker in the test below, hence atomic.
    std::atomic<int> paints{0};
    QString lastText;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            lastText = label_->text();
            ++paints;
        }
        // False lets the event go on to the label; true would swallow the paint and the text would
        // not be drawn.
        return false;
    }

private:
    QLabel* label_;
};

TEST_F(FrameTest, WindowRepaintsWhileALongCallRuns) {
    auto* label = frame().statusBar()->findChildren<QLabel*>().value(0);
    ASSERT_NE(label, nullptr);
    PaintWatch watch(label);
    frame().StartProgress();
    std::atomic<int> shownSteps{0};
    // The call waits on the worker until the window has painted each status
    // it sent, which only happens when the user-interface thread keeps
    // painting meanwhile.
    ServerCall::run([&] {
        StatusDisplay* display = nimboWinGetStatusDisplay();
        for (int step = 1; step <= 5; ++step) {
            // Read before the status is sent; read afterwards, it could already include the paint
            // being waited for, and the loop would run to its end.
            const int before = watch.paints.load();
            display->ShowStatus("step " + std::to_string(step));
            display->SetProgressFraction(step / 10.0);
            // Gives up after 20000 waits of a millisecond, at least 20 seconds a step, so a window
            // that does not paint makes the count fall short instead of hanging the test.
            for (int spin = 0; spin < 20000 && watch.paints.load() == before; ++spin)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (watch.paints.load() > before) ++shownSteps;
        }
    });
    EXPECT_EQ(shownSteps.load(), 5);
    EXPECT_EQ(frame().statusText(), "step 5");
    // The last step sent 5 / 10.0 = 0.5, which stands at 50.
    EXPECT_EQ(frame().progressPosition(), 50);
}

}  // namespace

/*
 * Drives the rule submission dialog and the pending-rule dialog through their widgets against a
 * test grid, then checks the prompts, the boxes and the pending rules that the server itself
 * reports. A test gets a new session and submission dialog, but the grid and its queue of delayed
 * rules outlive it, so tests that count pending rules from zero empty the queue first. Answers to
 * prompts must be queued before the click that raises them, because the click returns when the
 * dialog has finished its work.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <memory>

#include "dialogs/disp_text_dlg.h"
#include "dialogs/rule_status_dlg.h"
#include "dialogs/submit_rule_dlg.h"
#include "services/browse.h"
#include "services/rules.h"
#include "support/grid_objects.h"
#include "support/ui_session.h"

namespace {

class RuleDialogTest : public uitest::GridSuite {
protected:
    // The dialog takes its doc and frame from the session, so the session comes first. The dialog
    // is shown because later visibility checks depend on it.
    void SetUp() override {
        session_ = std::make_unique<uitest::UiSession>(*grid_, "alice", uitest::ALICE_PW);
        objects_ = std::make_unique<uitest::GridObjects>(session_->doc->conn);
        submit_ = std::make_unique<CSubmitNimboRuleDlg>(session_->doc, session_->frame);
        submit_->show();
    }
    // Goes backwards through SetUp: the dialog and the helper use the session's doc and connection
    // and must be gone before it. The prompts are checked while the session that owns them still
    // exists.
    void TearDown() override {
        submit_.reset();
        session_->prompts.expectAllAnswered();
        objects_.reset();
        session_.reset();
    }

    // Sets all three boxes on every call, so the defaults also clear input and output left by an
    // earlier rule in the same test.
    void typeRule(const QString& rule, const QString& input = {}, const QString& output = {}) {
        submit_->ruleEdit()->setPlainText(rule);
        submit_->inputEdit()->setPlainText(input);
        submit_->outputEdit()->setPlainText(output);
    }
    void clickSubmit() { QTest::mouseClick(submit_->submitButton(), Qt::LeftButton); }
    // Submits and returns the shown output (empty when none was shown).
    QString submitShowingOutput() {
        QString shown;
        // The handler runs inside clickSubmit() below, while shown is still in scope, so capturing
        // it by reference works. The cast is to a reference, so a dialog of another type throws
        // and fails the test instead of giving an empty text.
        session_->prompts.answerDialog([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Results of Excuting the Rule");
            shown = dynamic_cast<CDispTextDlg&>(d).edit()->toPlainText();
            return QDialog::Accepted;
        });
        clickSubmit();
        return shown;
    }
    // Asks the server rather than a dialog, which makes it an independent check of what the
    // dialogs claim. The ids are text, and callers that need numeric order sort them themselves.
    std::vector<std::string> pendingIds() {
        std::vector<std::string> ids, texts;
        EXPECT_GE(nimboWinListPendingRules(session_->doc->conn, "alice", "", ids, texts), 0);
        return ids;
    }
    // Tops the queue up and does not add a fixed number: with 3 rules pending and atLeast 10, it
    // submits 7. The delay of 3600 seconds keeps the rules pending while the test runs. A failed
    // submission leaves the loop through the ASSERT, which returns from this helper only, not from
    // the calling test.
    void queueDelayedRules(int atLeast) {
        while (pendingIds().size() < static_cast<size_t>(atLeast)) {
            std::string out;
            ASSERT_GE(nimboWinExecRule(session_->doc->conn, "later||after(3600, echo(hi))|nop", "", "null", out), 0);
        }
    }
    void deleteAllPending() {
        for (const std::string& id : pendingIds()) nimboWinDeletePendingRule(session_->doc->conn, id);
    }

    // Members are destroyed in reverse order, so the session goes last here too, as in TearDown.
    std::unique_ptr<uitest::UiSession> session_;
    std::unique_ptr<uitest::GridObjects> objects_;
    std::unique_ptr<CSubmitNimboRuleDlg> submit_;
};

TEST_F(RuleDialogTest, SubmitShowsWhatTheRulePrinted) {
    // The blanks around the rule and around the input must not reach the server as part of either.
    // Each echo ends its own line, hence the two newlines in the expected text.
    typeRule("  greet||echo(Hello *name); echo(second line)|nop  ", " *name=World ");
    EXPECT_EQ(submitShowingOutput(), "Hello World\nsecond line\n");
    EXPECT_TRUE(submit_->isVisible());  // stays open after a submission
    // Output labels empty means "null": nothing is asked for.
    typeRule("quiet||assign(*r, done)|nop");
    clickSubmit();
    // The list holds this one message, so the first submission, which had output to show, did not
    // add a message of its own.
    EXPECT_EQ(session_->prompts.messages(), QStringList{"The rule was submitted to Nimbo system."});
}

TEST_F(RuleDialogTest, RefusedBeforeAnythingIsSent) {
    deleteAllPending();
    struct Case {
        const char* rule;
        const char* said;
    };
    // A complete rule has four parts and so three bars, as in later||after(60, echo(x))|nop. The
    // cases have two bars, four bars and none. The first two of these carry a delayed action, so
    // if one were sent and accepted it would turn up in the queue checked at the end.
    const Case cases[] = {
        {"   ", "Please enter a rule."},
        {"later|after(60, echo(x))|nop", "The rule has syntax error!"},
        {"later||after(60, echo(x))|nop|", "The rule has syntax error!"},
        {"later", "The rule has syntax error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        session_->prompts.clear();
        typeRule(c.rule);
        clickSubmit();
        EXPECT_EQ(session_->prompts.messages(), QStringList{c.said});
    }
    EXPECT_TRUE(pendingIds().empty());
}

TEST_F(RuleDialogTest, AServerFailureIsReported) {
    // The rule has its three bars and passes the dialog's own syntax check, so the error has to
    // come from running an action that does not exist.
    typeRule("bad||noSuchAction(1)|nop");
    clickSubmit();
    ASSERT_EQ(session_->prompts.messages().size(), 1);
    EXPECT_TRUE(session_->prompts.messages()[0].startsWith("Execute Rule error: "));
}

TEST_F(RuleDialogTest, ADelayedRuleIsQueued) {
    // The count of exactly one below holds only if rules queued by earlier tests on the same grid
    // are gone.
    deleteAllPending();
    typeRule("later||after(3600, echo(an hour has passed))|nop");
    clickSubmit();
    EXPECT_EQ(session_->prompts.messages(), QStringList{"The rule was submitted to Nimbo system."});
    EXPECT_EQ(pendingIds().size(), 1u);
}

TEST_F(RuleDialogTest, ARuleUploadsTheFileItNames) {
    const std::string coll = grid_->home("alice") + "/ruled";
    ASSERT_TRUE(objects_->mkcoll(coll));
    const std::string local = objects_->localFile("notes.txt", "uploaded by a rule");
    typeRule(QString::fromStdString("backup||clientPut(" + coll + "/notes.txt, " + local + ")|echo(upload failed)"));
    clickSubmit();
    EXPECT_EQ(session_->prompts.messages(), QStringList{"The rule was submitted to Nimbo system."});
    std::vector<nimboWinDataobj> objs;
    ASSERT_GE(nimboWinGetChildDataobjs(session_->doc->conn, coll, objs), 0);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].name, "notes.txt");
    // The text "uploaded by a rule" is 18 bytes long, so the size shows that the whole content
    // arrived and not just an empty object.
    EXPECT_EQ(objs[0].size, 18);
}

TEST_F(RuleDialogTest, ImportReadsWholeLines) {
    // The longest line that import accepts is 20479 characters. The cases below try exactly that
    // length and then one character more.
    const std::string longest(20479, 'r');
    struct Case {
        std::string name;
        std::string content;  // null file when "-"
        QStringList boxes;    // expected rule, input, output
        const char* said;     // message start, or null
    };
    // Lines one to three fill the rule, input and output boxes, a fourth is ignored, and missing
    // lines give empty boxes. CRLF endings leave no carriage return behind, and a last line needs
    // no newline. In long.rule the first line is good and the second has 20480 characters: the
    // import is refused as a whole, so the rule box must not have taken line one.
    const Case cases[] = {
        {"three.rule", "r||nop|nop\n*a=1\nout\nignored\n", {"r||nop|nop", "*a=1", "out"}, nullptr},
        {"crlf.rule", "r||nop|nop\r\n*a=1\r\n", {"r||nop|nop", "*a=1", ""}, nullptr},
        {"one.rule", "only||nop|nop", {"only||nop|nop", "", ""}, nullptr},
        {"longest.rule", longest + "\nin\n", {QString::fromStdString(longest), "in", ""}, nullptr},
        {"long.rule", "r||nop|nop\n" + longest + "x\nout\n", {"keep", "keep", "keep"}, "Line 2 of '"},
        {"empty.rule", "", {"keep", "keep", "keep"}, "Reading '"},
        {"missing.rule", "-", {"keep", "keep", "keep"}, "Failed to open file '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_->prompts.clear();
        // The marker text tells a box that was left alone from one that was emptied, which matters
        // for the refused files.
        typeRule("keep", "keep", "keep");
        const std::string path =
            c.content == "-" ? objects_->localDir() + "/" + c.name : objects_->localFile(c.name, c.content);
        session_->prompts.answerFiles({QString::fromStdString(path)});
        QTest::mouseClick(submit_->importButton(), Qt::LeftButton);
        // The file selection is recorded in asked but not in messages(), which is why a good
        // import can have an entry here and still no messages below.
        EXPECT_EQ(session_->prompts.asked[0].caption, "Select a Rule File");
        EXPECT_EQ(submit_->ruleEdit()->toPlainText(), c.boxes[0]);
        EXPECT_EQ(submit_->inputEdit()->toPlainText(), c.boxes[1]);
        EXPECT_EQ(submit_->outputEdit()->toPlainText(), c.boxes[2]);
        if (c.said) {
            ASSERT_EQ(session_->prompts.messages().size(), 1);
            EXPECT_TRUE(session_->prompts.messages()[0].startsWith(c.said))
                << session_->prompts.messages()[0].toStdString();
        } else {
            EXPECT_TRUE(session_->prompts.messages().isEmpty());
        }
    }
}

// A fresh grid, so that the pending rules get the ids 1 to 10.
class PendingRuleDialogTest : public RuleDialogTest {};

TEST_F(PendingRuleDialogTest, ShowAndDeleteTheSelectedId) {
    // Ten rules are needed because 9 and 10 are the first neighbouring ids whose text order is the
    // reverse of their numeric order: "10" sorts before "9".
    queueDelayedRules(10);
    std::vector<std::string> ids = pendingIds();
    ASSERT_NE(std::find(ids.begin(), ids.end(), "9"), ids.end());
    ASSERT_NE(std::find(ids.begin(), ids.end(), "10"), ids.end());

    CRuleStatusDlg dlg(session_->doc, "Delete Pending Rule Dialog", session_->frame);
    EXPECT_EQ(dlg.windowTitle(), "Delete Pending Rule Dialog");
    EXPECT_EQ(dlg.userNameEdit()->text(), "alice");
    dlg.userNameEdit()->clear();  // empty means the logged-in user
    QTest::mouseClick(dlg.findButton(), Qt::LeftButton);
    ASSERT_EQ(dlg.idBox()->count(), static_cast<int>(ids.size()));
    // Two ids that sort differently as text and as numbers.
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
    QStringList inBox, inNumericOrder;
    for (int i = 0; i < dlg.idBox()->count(); ++i) inBox << dlg.idBox()->itemText(i);
    for (const std::string& id : ids) inNumericOrder << QString::fromStdString(id);
    EXPECT_EQ(inBox, inNumericOrder);
    const std::string nine = "9", ten = "10";
    // Filling the box selects the first id and shows its status. The newline in the expected start
    // matters, since "id: 1" alone would also match "id: 10".
    EXPECT_TRUE(dlg.statusEdit()->toPlainText().startsWith(QString::fromStdString("id: " + ids.front() + "\n")));
    // Goes up and then back down, so the status must follow the selection each time and not just
    // the first time.
    for (const std::string& id : {nine, ten, nine}) {
        dlg.idBox()->setCurrentText(QString::fromStdString(id));
        EXPECT_TRUE(dlg.statusEdit()->toPlainText().startsWith(QString::fromStdString("id: " + id + "\n")))
            << dlg.statusEdit()->toPlainText().toStdString();
    }

    dlg.idBox()->setCurrentText(QString::fromStdString(ten));
    // Answering no must leave the server's queue as it was; the same click with yes then deletes
    // the rule.
    session_->prompts.answerNo();
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(pendingIds().size(), ids.size());
    session_->prompts.answerYes();
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
    // The question is still the last thing asked, so a successful delete adds no message after it.
    EXPECT_EQ(session_->prompts.asked.back().text, "Are you sure you want to delete rule '10'?");
    std::vector<std::string> left = pendingIds();
    EXPECT_TRUE(std::find(left.begin(), left.end(), ten) == left.end());
    EXPECT_TRUE(std::find(left.begin(), left.end(), nine) != left.end());
    EXPECT_EQ(dlg.idBox()->findText(QString::fromStdString(ten)), -1);
    EXPECT_EQ(dlg.idBox()->count(), static_cast<int>(left.size()));

    // A find that returns nothing empties both lists.
    session_->prompts.clear();
    // The user name box is still empty here, so the rule name alone makes the search come back
    // with nothing.
    dlg.ruleNameEdit()->setText("no-such-rule");
    QTest::mouseClick(dlg.findButton(), Qt::LeftButton);
    EXPECT_EQ(session_->prompts.messages(), QStringList{"No pending rule is found."});
    EXPECT_EQ(dlg.idBox()->count(), 0);
    EXPECT_TRUE(dlg.statusEdit()->toPlainText().isEmpty());
}

TEST_F(RuleDialogTest, DeletingTheLastPendingRuleEmptiesTheDialog) {
    deleteAllPending();
    queueDelayedRules(1);
    CRuleStatusDlg dlg(session_->doc, "Pending Rule Status Dialog", session_->frame);
    QTest::mouseClick(dlg.findButton(), Qt::LeftButton);
    ASSERT_EQ(dlg.idBox()->count(), 1);
    session_->prompts.answerYes();
    // With no neighbour left to select, the box and the status text must both end up empty and not
    // keep showing the deleted rule.
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.idBox()->count(), 0);
    EXPECT_TRUE(dlg.idBox()->currentText().isEmpty());
    EXPECT_TRUE(dlg.statusEdit()->toPlainText().isEmpty());
    EXPECT_TRUE(pendingIds().empty());
    // Enter does nothing; Delete without a rule asks nothing.
    dlg.show();
    // Calls accept() directly, which is where Enter would lead in a dialog. The dialog has to be
    // shown first, or the visibility check would prove nothing.
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
}

}  // namespace

/*
 * Answers the program's prompts from queues that a test fills beforehand and keeps a log of what
 * was asked. Each kind of answer has its own first-in, first-out queue, so order matters within a
 * kind but not between kinds. A request is logged first and then takes the front answer. If none
 * is left, the test is marked as failed and a refusing or empty answer is returned, so the code
 * under test runs on instead of waiting for a user.
 */
#include "support/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QDialog>

// Installs itself for the whole process and uninstalls in the destructor, so instances must not
// overlap: the end of one would also remove the other.
ScriptedPrompts::ScriptedPrompts() { setPrompts(this); }

ScriptedPrompts::~ScriptedPrompts() { setPrompts(nullptr); }

void ScriptedPrompts::answerYes(int times) { yesNo_.insert(yesNo_.end(), times, true); }
void ScriptedPrompts::answerNo(int times) { yesNo_.insert(yesNo_.end(), times, false); }
void ScriptedPrompts::answerFolder(const QString& folder) { folders_.push_back(folder); }
void ScriptedPrompts::answerFiles(const QStringList& files) { files_.push_back(files); }
// The flag tells OK from Cancel, so an accepted empty text remains distinct from a cancelled
// input.
void ScriptedPrompts::answerText(const QString& text) { texts_.emplace_back(true, text); }
void ScriptedPrompts::answerTextCancel() { texts_.emplace_back(false, QString()); }
void ScriptedPrompts::answerOverwrite(Overwrite answer, int times) {
    overwrites_.insert(overwrites_.end(), times, answer);
}
void ScriptedPrompts::answerDialog(std::function<int(QDialog&)> script) { dialogs_.push_back(std::move(script)); }

QStringList ScriptedPrompts::messages() const {
    QStringList out;
    for (const Asked& a : asked)
        if (a.kind == "message") out << a.text;
    return out;
}

bool ScriptedPrompts::saidMessage(const QString& part) const {
    for (const QString& m : messages())
        if (m.contains(part)) return true;
    return false;
}

// Forgets only the log; queued answers stay and are still used by later prompts.
void ScriptedPrompts::clear() {
    asked.clear();
    opened.clear();
}

// A message needs no answer, so it cannot fail the test by itself; tests look at the log instead.
void ScriptedPrompts::message(QWidget*, const QString& caption, const QString& text, Icon) {
    asked.push_back({"message", caption, text});
}

bool ScriptedPrompts::askYesNo(QWidget*, const QString& caption, const QString& text) {
    asked.push_back({"yesno", caption, text});
    if (yesNo_.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    bool answer = yesNo_.front();
    yesNo_.pop_front();
    return answer;
}

QStringList ScriptedPrompts::overwriteNames() const {
    QStringList names;
    for (const Asked& a : asked)
        if (a.kind == "overwrite") names << a.text;
    return names;
}

// The name goes into the text field of the log entry, which is where overwriteNames() reads it.
Prompts::Overwrite ScriptedPrompts::askOverwrite(QWidget*, const QString& name) {
    asked.push_back({"overwrite", {}, name});
    if (overwrites_.empty()) {
        ADD_FAILURE() << "unexpected overwrite question: " << name.toStdString();
        return Overwrite::Cancel;
    }
    const Overwrite answer = overwrites_.front();
    overwrites_.pop_front();
    return answer;
}

QString ScriptedPrompts::chooseFolder(QWidget*, const QString& title, const QString& startDir) {
    asked.push_back({"folder", title, startDir});
    if (folders_.empty()) {
        ADD_FAILURE() << "unexpected folder chooser: " << title.toStdString();
        return {};
    }
    QString answer = folders_.front();
    folders_.pop_front();
    return answer;
}

QStringList ScriptedPrompts::chooseFiles(QWidget*, const QString& title, const QString& startDir) {
    asked.push_back({"files", title, startDir});
    if (files_.empty()) {
        ADD_FAILURE() << "unexpected file chooser: " << title.toStdString();
        return {};
    }
    QStringList answer = files_.front();
    files_.pop_front();
    return answer;
}

bool ScriptedPrompts::askText(QWidget*, const QString& caption, QString& text) {
    asked.push_back({"text", caption, {}});
    if (texts_.empty()) {
        ADD_FAILURE() << "unexpected text input: " << caption.toStdString();
        return false;
    }
    auto [ok, answer] = texts_.front();
    texts_.pop_front();
    // On Cancel the caller's text is left as it was.
    if (ok) text = answer;
    return ok;
}

int ScriptedPrompts::runDialog(QDialog& dialog) {
    asked.push_back({"dialog", dialog.windowTitle(), {}});
    if (dialogs_.empty()) {
        ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString();
        return QDialog::Rejected;
    }
    // The script is taken off the queue before it runs, so a dialog opened from within it gets the
    // next script.
    auto script = std::move(dialogs_.front());
    dialogs_.pop_front();
    // The dialog is shown without an event loop of its own; the script does the clicking. The
    // caller receives the script's return value, which need not equal dialog.result().
    dialog.show();
    int result = script(dialog);
    dialog.hide();
    return result;
}

bool ScriptedPrompts::openLocalFile(const QString& path) {
    asked.push_back({"open", {}, path});
    // Recorded even when openSucceeds is false, so this lists attempts, not successes.
    opened.push_back(path);
    return openSucceeds;
}

bool ScriptedPrompts::openUrl(const QString& url) {
    asked.push_back({"url", {}, url});
    return openSucceeds;
}

// Finds prompts that were expected but never came. The destructor does not call it, so a test has
// to.
void ScriptedPrompts::expectAllAnswered() const {
    EXPECT_TRUE(yesNo_.empty()) << yesNo_.size() << " yes/no answers left";
    EXPECT_TRUE(overwrites_.empty()) << overwrites_.size() << " overwrite answers left";
    EXPECT_TRUE(folders_.empty()) << folders_.size() << " folder answers left";
    EXPECT_TRUE(files_.empty()) << files_.size() << " file answers left";
    EXPECT_TRUE(texts_.empty()) << texts_.size() << " text answers left";
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.size() << " dialog scripts left";
}

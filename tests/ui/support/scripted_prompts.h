#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/prompts.h"

// Prompts that a test answers: every box, chooser, text input and dialog is
// recorded, and answered from queues the test fills beforehand. A prompt
// without a queued answer fails the test and answers "no"/cancel, so no test
// ever blocks on a modal box.
class ScriptedPrompts : public Prompts {
public:
    struct Asked {
        std::string kind;  // "message", "yesno", "overwrite", "folder", "files", "text", "dialog", "open", "url"
        QString caption;
        QString text;  // for choosers, the folder they start in
    };

    ScriptedPrompts();            // installs itself
    ~ScriptedPrompts() override;  // restores Qt's prompts

    // Answers, taken in order.
    void answerYes(int times = 1);
    void answerNo(int times = 1);
    void answerFolder(const QString& folder);
    void answerFiles(const QStringList& files);
    void answerText(const QString& text);
    void answerTextCancel();
    // A dialog run modally is handed to the script, which drives its widgets
    // and returns the result code (accept/reject). The dialog is not
    // exec()ed, so it must be finished inside the script.
    void answerDialog(std::function<int(QDialog&)> script);
    void answerOverwrite(Overwrite answer, int times = 1);
    // The names the overwrite questions were asked about, in order.
    QStringList overwriteNames() const;

    std::vector<Asked> asked;
    std::vector<QString> opened;  // files opened with the desktop
    // What openLocalFile and openUrl answer (a desktop without a handler
    // answers false).
    bool openSucceeds = true;
    // Texts of the "message" boxes, in order.
    QStringList messages() const;
    // True when some message box text contains the given text.
    bool saidMessage(const QString& part) const;
    // Forgets what was asked.
    void clear();

    void message(QWidget* parent, const QString& caption, const QString& text, Icon icon) override;
    bool askYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    Overwrite askOverwrite(QWidget* parent, const QString& name) override;
    QString chooseFolder(QWidget* parent, const QString& title, const QString& startDir) override;
    QStringList chooseFiles(QWidget* parent, const QString& title, const QString& startDir) override;
    bool askText(QWidget* parent, const QString& caption, QString& text) override;
    int runDialog(QDialog& dialog) override;
    bool openLocalFile(const QString& path) override;
    bool openUrl(const QString& url) override;

    // Fails the running test when answers are left over.
    void expectAllAnswered() const;

private:
    std::deque<bool> yesNo_;
    std::deque<Overwrite> overwrites_;
    std::deque<QString> folders_;
    std::deque<QStringList> files_;
    std::deque<std::pair<bool, QString>> texts_;
    std::deque<std::function<int(QDialog&)>> dialogs_;
};

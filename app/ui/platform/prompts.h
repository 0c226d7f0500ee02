#pragma once

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Every message box, question, chooser, text input, modal dialog and
// "open with the desktop" of the explorer goes through one Prompts object,
// so that tests can answer them instead of a person.
class Prompts {
public:
    enum class Icon { None, Information, Warning, Critical };
    // What to do with an item whose name is taken at the target.
    enum class Overwrite { Replace, Skip, ReplaceAll, SkipAll, Cancel };

    virtual ~Prompts() = default;

    // A box with an OK button.
    virtual void message(QWidget* parent, const QString& caption, const QString& text, Icon icon) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Asks what to do with name, which the target holds already.
    virtual Overwrite askOverwrite(QWidget* parent, const QString& name) = 0;
    // A folder chooser; empty when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& startDir) = 0;
    // A file-open dialog for several files; empty when cancelled.
    virtual QStringList chooseFiles(QWidget* parent, const QString& title, const QString& startDir) = 0;
    // A one-line text input; false when cancelled, else text holds the input.
    virtual bool askText(QWidget* parent, const QString& caption, QString& text) = 0;
    // Runs one of our own dialogs modally and returns its result code.
    virtual int runDialog(QDialog& dialog) = 0;
    // Opens a local file with the desktop's application for its type.
    virtual bool openLocalFile(const QString& path) = 0;
    // Opens a URL (a web or mail link) with the desktop.
    virtual bool openUrl(const QString& url) = 0;
};

// The Prompts of the process: Qt's dialogs until a test installs its own.
Prompts& prompts();
// Installs prompts (borrowed; null restores Qt's).
void setPrompts(Prompts* replacement);

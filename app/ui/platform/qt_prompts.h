#pragma once

#include "platform/prompts.h"

// Prompts shown with Qt's own dialogs, parented to the given window.
class QtPrompts : public Prompts {
public:
    void message(QWidget* parent, const QString& caption, const QString& text, Icon icon) override;
    bool askYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    Overwrite askOverwrite(QWidget* parent, const QString& name) override;
    QString chooseFolder(QWidget* parent, const QString& title, const QString& startDir) override;
    QStringList chooseFiles(QWidget* parent, const QString& title, const QString& startDir) override;
    bool askText(QWidget* parent, const QString& caption, QString& text) override;
    int runDialog(QDialog& dialog) override;
    bool openLocalFile(const QString& path) override;
    bool openUrl(const QString& url) override;
};

#include "platform/qt_prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "platform/generic_dialog.h"

namespace {

QtPrompts g_qtPrompts;
// Borrowed, not owned: whoever installs a replacement keeps it alive until it is taken out again.
Prompts* g_prompts = nullptr;

QMessageBox::Icon boxIcon(Prompts::Icon icon) {
    switch (icon) {
        case Prompts::Icon::Information: return QMessageBox::Information;
        case Prompts::Icon::Warning: return QMessageBox::Warning;
        case Prompts::Icon::Critical: return QMessageBox::Critical;
        case Prompts::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

Prompts& prompts() { return g_prompts ? *g_prompts : g_qtPrompts; }

void setPrompts(Prompts* replacement) { g_prompts = replacement; }

void QtPrompts::message(QWidget* parent, const QString& caption, const QString& text, Icon icon) {
    QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok, parent);
    box.exec();
}

bool QtPrompts::askYesNo(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Any result other than Yes counts as a refusal.
    return box.exec() == QMessageBox::Yes;
}

QString QtPrompts::chooseFolder(QWidget* parent, const QString& title, const QString& startDir) {
    return QFileDialog::getExistingDirectory(parent, title, startDir);
}

QStringList QtPrompts::chooseFiles(QWidget* parent, const QString& title, const QString& startDir) {
    return QFileDialog::getOpenFileNames(parent, title, startDir);
}

bool QtPrompts::askText(QWidget* parent, const QString& caption, QString& text) {
    CGenericDialog dialog(caption, parent);
    // On cancel the caller's text keeps its old value.
    if (dialog.exec() != QDialog::Accepted) return false;
    text = dialog.value();
    return true;
}

int QtPrompts::runDialog(QDialog& dialog) { return dialog.exec(); }

Prompts::Overwrite QtPrompts::askOverwrite(QWidget* parent, const QString& name) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Replace?"),
                    QStringLiteral("\"%1\" exists at the target already. Replace it?").arg(name), QMessageBox::NoButton,
                    parent);
    const std::pair<Overwrite, QAbstractButton*> buttons[] = {
        {Overwrite::Replace, box.addButton(QStringLiteral("&Replace"), QMessageBox::YesRole)},
        {Overwrite::Skip, box.addButton(QStringLiteral("&Skip"), QMessageBox::NoRole)},
        {Overwrite::ReplaceAll, box.addButton(QStringLiteral("Replace &all"), QMessageBox::YesRole)},
        {Overwrite::SkipAll, box.addButton(QStringLiteral("S&kip all"), QMessageBox::NoRole)},
        {Overwrite::Cancel, box.addButton(QMessageBox::Cancel)},
    };
    box.setDefaultButton(static_cast<QPushButton*>(buttons[1].second));
    box.exec();
    for (const auto& [answer, button] : buttons)
        if (box.clickedButton() == button) return answer;
    return Overwrite::Cancel;
}

// fromLocalFile takes the path literally, so a '#' or '%' in a file name is not read as URL
// syntax.
bool QtPrompts::openLocalFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool QtPrompts::openUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

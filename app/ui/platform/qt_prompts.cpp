#include "platform/qt_prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "platform/generic_dialog.h"

namespace {

QtPrompts g_qtPrompts;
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
    if (dialog.exec() != QDialog::Accepted) return false;
    text = dialog.value();
    return true;
}

int QtPrompts::runDialog(QDialog& dialog) { return dialog.exec(); }

bool QtPrompts::openLocalFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool QtPrompts::openUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

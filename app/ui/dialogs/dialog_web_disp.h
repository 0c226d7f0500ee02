#pragma once

#include <QDialog>

class QTextBrowser;
class QPushButton;

// Shows a generated HTML page. The browser follows no link and loads no
// resource: pages carry values that other users can set.
class CDialogWebDisp : public QDialog {
    Q_OBJECT
public:
    CDialogWebDisp(const QString& html, QWidget* parent);
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

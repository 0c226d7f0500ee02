#pragma once

#include <QDialog>

class CHyperLink;
class QLabel;

// The about box: name, versions, build date, e-mail and web links.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // "Nimbo Explorer\nVersion ...\n(Build <month> <day> <year>)".
    static QString versionText();
    QLabel* versionLabel() const { return version_; }
    CHyperLink* mailLink() const { return mail_; }
    CHyperLink* webLink() const { return web_; }

private:
    QLabel* version_;
    CHyperLink* mail_;
    CHyperLink* web_;
};

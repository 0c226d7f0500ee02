/*
 * Builds the about box in its constructor: a picture at the left, beside it the version text above
 * an e-mail and a web link, and an OK button that closes the box. The version text comes from a
 * static method, so it can be had without making a dialog. The widgets get the dialog as their
 * parent, which deletes them with it.
 */
#include "dialogs/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/conn.h"
#include "dialogs/hyperlink.h"
#include "platform/icons.h"

namespace {

const QString kMail = QStringLiteral("nimbo@corvane-data-lab.example");
const QString kWeb = QStringLiteral("https://nimbo.corvane-data-lab.example/");

// __DATE__ is "Mmm dd yyyy" with a blank in place of a leading zero.
QString buildDate() { return QString(__DATE__).simplified(); }

}  // namespace

QString CAboutDlg::versionText() {
    // One arg() call with three strings fills the places in a single pass, so a percent sign in a
    // version is not taken for a later place.
    return QString("Nimbo Explorer\nVersion %1%2\n(Build %3)").arg(KOLT_REL_VERSION, KOLT_API_VERSION, buildDate());
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent),
      version_(new QLabel(versionText(), this)),
      mail_(new CHyperLink(kMail, "mailto:" + kMail, this)),
      web_(new CHyperLink(kWeb, kWeb, this)) {
    setWindowTitle("About Nimbo Explorer");
    version_->setAlignment(Qt::AlignCenter);
    auto* picture = new QLabel(this);
    picture->setPixmap(bundledIcon("nimbo-explorer").pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->addWidget(version_);
    text->addWidget(mail_, 0, Qt::AlignHCenter);
    text->addWidget(web_, 0, Qt::AlignHCenter);

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addSpacing(12);
    top->addLayout(text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Enter closes the box; the links take the focus only by Tab.
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setFocus(Qt::OtherFocusReason);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

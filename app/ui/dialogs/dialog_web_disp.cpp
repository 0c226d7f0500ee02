#include "dialogs/dialog_web_disp.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// A browser that never fetches anything: images and style sheets of a page
// stay unloaded, links stay inert. Every resource is an empty one: with no
// answer at all the document would read local files and data: URLs itself.
class InertBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return QByteArray(); }
};

}  // namespace

CDialogWebDisp::CDialogWebDisp(const QString& html, QWidget* parent)
    : QDialog(parent), browser_(new InertBrowser(this)) {
    setWindowTitle(tr("Dialog"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    // The pages bring their own light background: their text gets the dark
    // colour that goes with it, whatever the desktop's palette says.
    browser_->document()->setDefaultStyleSheet(QStringLiteral("body { color: #000000; }"));
    browser_->setHtml(html);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 5);
    layout->addWidget(browser_, 1);
    layout->addWidget(buttons);
    resize(640, 480);
}

#include "views/address_bar.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>

#include "document/path_opening.h"
#include "document/scanter_doc.h"
#include "views/object_list_model.h"
#include "views/scanter_view.h"

namespace {

QToolButton* arrowButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setEnabled(false);
    return button;
}

}  // namespace

AddressBar::AddressBar(CScanterDoc* doc, CScanterView* list, QWidget* parent)
    : QWidget(parent),
      doc_(doc),
      list_(list),
      back_(arrowButton(this, QStyle::SP_ArrowBack, QStringLiteral("Back (Alt+Left)"))),
      forward_(arrowButton(this, QStyle::SP_ArrowForward, QStringLiteral("Forward (Alt+Right)"))),
      path_(new QLineEdit(this)),
      filter_(new QLineEdit(this)) {
    path_->setAccessibleName(QStringLiteral("Path"));
    path_->setToolTip(QStringLiteral("The collection shown; type a path and press Enter to open it (Ctrl+L)"));
    filter_->setAccessibleName(QStringLiteral("Filter"));
    filter_->setPlaceholderText(QStringLiteral("Filter by name"));
    filter_->setToolTip(QStringLiteral("Show only the rows whose name contains this text (Ctrl+Shift+F)"));
    filter_->setClearButtonEnabled(true);
    filter_->setMaximumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 28);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    layout->addWidget(back_);
    layout->addWidget(forward_);
    layout->addWidget(path_, 3);
    layout->addWidget(filter_, 1);
    connect(back_, &QToolButton::clicked, this, &AddressBar::GoBack);
    connect(forward_, &QToolButton::clicked, this, &AddressBar::GoForward);
    connect(path_, &QLineEdit::returnPressed, this, &AddressBar::OpenTyped);
    connect(filter_, &QLineEdit::textChanged, this,
            [this](const QString& text) { list_->objectModel()->setFilter(text); });
    connect(doc_, &CScanterDoc::shownCollectionChanged, this, &AddressBar::onShownCollectionChanged);
    addShortcuts();
}

void AddressBar::addShortcuts() {
    const auto add = [this](const QKeySequence& key, auto slot) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        path_->setFocus(Qt::ShortcutFocusReason);
        path_->selectAll();
    });
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });
    add(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { GoBack(); });
    add(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { GoForward(); });
}

void AddressBar::onShownCollectionChanged(const std::string& path) {
    path_->setText(QString::fromStdString(path));
    filter_->clear();
    if (!travelling_ && (at_ < 0 || visited_[at_] != path)) {
        visited_.resize(at_ + 1);
        visited_.push_back(path);
        at_ = static_cast<int>(visited_.size()) - 1;
    }
    updateButtons();
}

void AddressBar::OpenTyped() {
    const std::string typed = path_->text().trimmed().toStdString();
    if (typed.empty() || !doc_->conn) return;
    PathTarget target;
    if (!OpenPath(*doc_, absolutePath(typed, doc_->homePath), target)) return;
    if (!target.dataName.empty()) selectDataobj(target.dataName);
    list_->setFocus(Qt::OtherFocusReason);
}

void AddressBar::selectDataobj(const std::string& name) {
    const ObjectListModel* rows = list_->objectModel();
    for (int row = 0; row < rows->count(); ++row) {
        if (const nimboWinDataobj* d = rows->dataobjAt(row); d && d->name == name) {
            list_->selectRows({row});
            list_->scrollTo(rows->index(row, 0));
            return;
        }
    }
}

void AddressBar::GoBack() { travel(-1); }
void AddressBar::GoForward() { travel(1); }

// A collection that cannot be shown any more is skipped over.
void AddressBar::travel(int step) {
    QScopedValueRollback travelling(travelling_, true);
    for (int next = at_ + step; next >= 0 && next < static_cast<int>(visited_.size()); next += step) {
        if (doc_->ShowCollection(visited_[next])) {
            at_ = next;
            break;
        }
    }
    updateButtons();
}

void AddressBar::updateButtons() {
    back_->setEnabled(at_ > 0);
    forward_->setEnabled(at_ >= 0 && at_ + 1 < static_cast<int>(visited_.size()));
}

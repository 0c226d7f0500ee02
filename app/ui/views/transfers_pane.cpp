/*
 * Shows the jobs of the document's transfer list in a dock and lets the user cancel, retry, clear
 * or locate them. The list's changed signal and a timer both lead to refresh(), which copies a
 * snapshot into the model, renews the buttons and keeps the timer running only while the list is
 * busy. The commands turn the selection into job ids and pass these to the transfer list; the
 * context menu clicks the buttons, and the Delete key cancels as the Cancel button does.
 */
#include "views/transfers_pane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "document/path_opening.h"
#include "document/scanter_doc.h"
#include "views/transfer_model.h"

namespace {

// How often the progress of running jobs is shown anew.
constexpr int kSampleMs = 250;

// One width per TransferModel column in enum order; the constructor reads up to ColumnCount, so a
// new column needs an entry here.
const int kColumnWidths[] = {200, 80, 80, 140, 90, 80, 260};

bool isEnded(TransferState state) { return state != TransferState::Queued && state != TransferState::Running; }

}  // namespace

CTransfersPane::CTransfersPane(CScanterDoc* doc, QWidget* parent)
    : QDockWidget(QStringLiteral("Transfers"), parent),
      doc_(doc),
      model_(new TransferModel(this)),
      view_(new QTreeView(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      retry_(new QPushButton(QStringLiteral("Retry"), this)),
      clear_(new QPushButton(QStringLiteral("Clear finished"), this)),
      open_(new QPushButton(QStringLiteral("Open the containing collection"), this)),
      sampler_(new QTimer(this)) {
    setObjectName(QStringLiteral("TransfersPane"));
    // Creates the selection model that is connected further down, so it must come first.
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setAlternatingRowColors(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A view does not take ownership of a delegate; the parent given here does.
    view_->setItemDelegateForColumn(TransferModel::Progress, new ProgressDelegate(view_));
    view_->setAccessibleName(QStringLiteral("Transfers"));
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < TransferModel::ColumnCount; ++c) view_->header()->resizeSection(c, kColumnWidths[c]);
    for (QPushButton* b : {cancel_, retry_, clear_, open_}) b->setAutoDefault(false);

    auto* body = new QWidget(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addWidget(retry_);
    buttons->addWidget(open_);
    buttons->addStretch(1);
    buttons->addWidget(clear_);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    setWidget(body);

    connect(cancel_, &QPushButton::clicked, this, &CTransfersPane::cancelSelected);
    connect(retry_, &QPushButton::clicked, this, &CTransfersPane::retrySelected);
    connect(open_, &QPushButton::clicked, this, &CTransfersPane::openContainingCollection);
    connect(clear_, &QPushButton::clicked, this, [this] {
        doc_->transfers.clearFinished();
        refresh();
    });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CTransfersPane::updateButtons);
    // A reset drops the selection without a selectionChanged signal, so the buttons need this one
    // as well.
    connect(model_, &QAbstractItemModel::modelReset, this, &CTransfersPane::updateButtons);
    connect(&doc_->transfers, &TransferList::changed, this, &CTransfersPane::refresh);
    connect(sampler_, &QTimer::timeout, this, &CTransfersPane::refresh);
    connect(view_, &QTreeView::customContextMenuRequested, this, &CTransfersPane::openContextMenu);
    connect(view_, &QTreeView::doubleClicked, this, &CTransfersPane::openContainingCollection);
    view_->installEventFilter(this);
    sampler_->setInterval(kSampleMs);
    updateButtons();
}

void CTransfersPane::refresh() {
    // The model goes first, since updateButtons reads the job states from it.
    model_->update(doc_->transfers.snapshot());
    updateButtons();
    // A running timer is left alone because start() would begin its interval anew, and frequent
    // changed signals could then put off the tick again and again. When the work ends, the last
    // states have already been taken above.
    if (!doc_->transfers.busy())
        sampler_->stop();
    else if (!sampler_->isActive())
        sampler_->start();
}

// Ids and not row numbers, because rows can shift when the model is updated while a command works
// through the selection.
std::vector<int> CTransfersPane::selectedIds() const {
    std::vector<int> ids;
    for (const QModelIndex& row : view_->selectionModel()->selectedRows())
        if (const TransferEntry* e = model_->entryAt(row.row())) ids.push_back(e->id);
    return ids;
}

// One suitable job is enough: with a queued and a failed job selected, both Cancel and Retry are
// enabled. Clear finished looks at all rows, whatever is selected, and a failed job alone does not
// enable it.
void CTransfersPane::updateButtons() {
    bool cancellable = false;
    bool retriable = false;
    for (int id : selectedIds()) {
        // The ids were just read from this same model, so the lookup finds each of them and the
        // pointer is not tested.
        const TransferEntry* e = model_->entryAt(model_->rowOf(id));
        cancellable = cancellable || !isEnded(e->state);
        retriable = retriable || e->state == TransferState::Failed || e->state == TransferState::Cancelled;
    }
    bool clearable = false;
    for (int r = 0; r < model_->rowCount(); ++r) {
        const TransferState s = model_->entryAt(r)->state;
        clearable = clearable || s == TransferState::Finished || s == TransferState::Cancelled;
    }
    cancel_->setEnabled(cancellable);
    retry_->setEnabled(retriable);
    clear_->setEnabled(clearable);
    open_->setEnabled(selectedIds().size() == 1);
}

void CTransfersPane::cancelSelected() {
    // The ids are gathered once before the loop, so a refresh set off by one cancel does not
    // change which jobs are handled.
    for (int id : selectedIds()) doc_->transfers.cancel(id);
    refresh();
}

void CTransfersPane::retrySelected() {
    for (int id : selectedIds()) doc_->transfers.retry(id);
    refresh();
}

// Delete in the list cancels the selected jobs: the window's Delete (of
// server objects) steps back while the list has the focus.
bool CTransfersPane::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends ShortcutOverride before it looks for a shortcut. Accepting it makes Delete arrive
    // as a plain KeyPress, which then cancels the jobs and is swallowed by the true returned
    // below.
    const bool key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (watched != view_ || !key || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Delete) return false;
    event->accept();
    if (event->type() == QEvent::KeyPress) cancelSelected();
    return event->type() == QEvent::KeyPress;
}

// The buttons' commands, as they stand for the selection.
void CTransfersPane::openContextMenu(const QPoint& pos) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QPushButton* button : {cancel_, retry_, open_, clear_}) {
        // Clicking the button itself keeps one path per command, and click() does nothing if the
        // button has been disabled while the menu was open.
        QAction* action = menu->addAction(button->text(), button, &QPushButton::click);
        action->setEnabled(button->isEnabled());
    }
    // For a scrolling view the requested position is in viewport coordinates, so the viewport does
    // the mapping.
    menu->popup(view_->viewport()->mapToGlobal(pos));
}

void CTransfersPane::openContainingCollection() {
    const std::vector<int> ids = selectedIds();
    // A double-click comes here directly without the button's enabled state, so the single
    // selection is checked again.
    if (ids.size() != 1) return;
    const TransferEntry* e = model_->entryAt(model_->rowOf(ids.front()));
    PathTarget target;
    OpenPath(*doc_, containingCollection(e->job), target);
}

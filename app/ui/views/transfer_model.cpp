/*
 * Keeps a copy of the transfer queue's entries and serves it to a view as a table. update()
 * matches the new entries to the held ones by job id and announces changed rows, added rows or a
 * full reset. data() then answers by role: display text comes from text(), and the share done from
 * percentOf(), which ProgressDelegate reads back through PercentRole to draw its bar.
 */
#include "views/transfer_model.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

#include "document/scanter_doc.h"
#include "services/helpers.h"
#include "services/transfer_rate.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Indexed by the Column enum, so order and number must match it.
const char* const kTitles[] = {"Name", "Direction", "Size", "Progress", "Speed", "Time left", "Status"};

// n must not exceed either size; update() makes sure by testing the sizes first.
bool sameJobs(const std::vector<TransferEntry>& a, const std::vector<TransferEntry>& b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i].id != b[i].id) return false;
    return true;
}

}  // namespace

// Held ids 1, 2 against incoming 1, 2, 3 refresh rows 0 and 1 and insert row 2; against 1, 3 they
// differ at the second place and the model resets. A reset costs the view its selection, so plain
// progress must not cause one.
void TransferModel::update(const std::vector<TransferEntry>& entries) {
    // Jobs are only ever added at the end; others go all at once.
    if (entries.size() < rows_.size() || !sameJobs(rows_, entries, rows_.size())) {
        beginResetModel();
        rows_ = entries;
        endResetModel();
        return;
    }
    const size_t known = rows_.size();
    for (size_t i = 0; i < known; ++i) rows_[i] = entries[i];
    // With no rows held the last index would be row -1, hence the test.
    if (known > 0) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(known) - 1, ColumnCount - 1));
    if (entries.size() == known) return;
    // Both ends are inclusive: 2 held and 5 incoming announce rows 2 to 4. The call has to come
    // before rows_ grows.
    beginInsertRows({}, static_cast<int>(known), static_cast<int>(entries.size()) - 1);
    rows_.insert(rows_.end(), entries.begin() + static_cast<long>(known), entries.end());
    endInsertRows();
}

// Null for a row out of range. The pointer goes into rows_, so it holds only until the next
// update().
const TransferEntry* TransferModel::entryAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(row)] : nullptr;
}

int TransferModel::rowOf(int id) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [id](const TransferEntry& e) { return e.id == id; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

int TransferModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a table cell, which has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TransferModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TransferModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return QString::fromLatin1(kTitles[section]);
}

QString TransferModel::directionText(TransferKind kind) {
    switch (kind) {
        case TransferKind::Upload: return QStringLiteral("Upload");
        case TransferKind::Download: return QStringLiteral("Download");
        case TransferKind::Copy: return QStringLiteral("Copy");
        case TransferKind::Replicate: return QStringLiteral("Replicate");
    }
    return {};
}

QString TransferModel::stateText(const TransferEntry& entry) {
    switch (entry.state) {
        case TransferState::Queued: return QStringLiteral("Queued");
        case TransferState::Running: return QStringLiteral("Running");
        case TransferState::Finished: return QStringLiteral("Finished");
        case TransferState::Cancelled: return QStringLiteral("Cancelled");
        case TransferState::Failed: return CScanterDoc::ErrorText(QStringLiteral("Failed"), entry.status).trimmed();
    }
    return {};
}

// The order of the tests matters: a finished job is at 100 even when its size is unknown or zero.
// Without a size a running job gives -1 and others 0. Otherwise the share is rounded down and kept
// within 0 to 100: 199 of 200 bytes gives 99.
int TransferModel::percentOf(const TransferEntry& entry) {
    if (entry.state == TransferState::Finished) return 100;
    if (entry.size <= 0) return entry.state == TransferState::Running ? -1 : 0;
    return static_cast<int>(std::clamp(entry.moved * 100 / entry.size, 0LL, 100LL));
}

QString TransferModel::text(const TransferEntry& e, int column) const {
    const bool running = e.state == TransferState::Running;
    switch (column) {
        case Name: return qs(transferName(e.job));
        case Direction: return directionText(e.job.kind);
        case Size: {
            if (e.size <= 0) return {};
            std::string size;
            nimboWinFormatSize(static_cast<double>(e.size), size);
            return qs(size);
        }
        case Progress: {
            const int percent = percentOf(e);
            // Only %1 is replaced and the last sign stays, so 42 becomes "42%"; an unknown share
            // is blank.
            return percent < 0 ? QString() : QStringLiteral("%1%").arg(percent);
        }
        // Speed and time left are blank unless the job is running.
        case Speed: return running && e.bytesPerSecond > 0 ? qs(speedText(e.bytesPerSecond)) : QString();
        case TimeLeft: return running && e.size > 0 ? qs(timeLeftText(e.bytesPerSecond, e.size - e.moved)) : QString();
        case Status: return stateText(e);
        default: return {};
    }
}

QVariant TransferModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1 and so ends here with an empty value.
    const TransferEntry* e = entryAt(index.row());
    if (!e) return {};
    if (role == PercentRole) return percentOf(*e);
    if (role == Qt::DisplayRole) return text(*e, index.column());
    if (role == Qt::ToolTipRole) {
        if (index.column() == Name) return qs(e->job.source);
        if (index.column() == Status) return stateText(*e);
    }
    if (role == Qt::TextAlignmentRole && (index.column() == Size || index.column() == Speed))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

// Draws in two passes, first the cell without its text, then the bar on top, so that selection and
// background colours still show around the bar.
void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant percent = index.data(TransferModel::PercentRole);
    if (!percent.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // Has to follow initStyleOption, which fills in the text; left there, it would be drawn
    // beneath the bar's own.
    item.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, option.widget);
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    // A bar whose minimum and maximum are both 0 is drawn by Qt as busy, which is how a share of
    // -1 is shown.
    bar.maximum = percent.toInt() < 0 ? 0 : 100;
    bar.progress = std::max(0, percent.toInt());
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = !bar.text.isEmpty();
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

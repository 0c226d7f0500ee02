/*
 * Puts selected trash rows back where they came from and empties the user's trash after a
 * confirmation. Both rest on trashRoot, which is built from the connected user's koltZone and
 * userName; listShowsTrash compares it with the current collection to decide whether Restore
 * applies. restore hands its chosen paths one by one to restoreOne, which adds to a shared list of
 * origins and a shared refusal text, and refreshes the listings after the loop. emptyTrash
 * measures, asks and cleans, then lets showWhatRemains pick the collection to show.
 */
#include "commands/trash_commands.h"

#include <QString>

#include <algorithm>

#include "core/conn.h"
#include "core/path_text.h"
#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "platform/window_status.h"
#include "services/account.h"
#include "services/browse.h"
#include "services/helpers.h"
#include "services/trash_restore.h"
#include "views/object_list_model.h"
#include "views/scanter_view.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const QString kRestoreCaption = QStringLiteral("Restore");
const QString kEmptyCaption = QStringLiteral("Empty Trash");

// "/a/b" gives "/a". A slash at position 0, as in "/a", or no slash at all gives "/", so the
// result is never empty.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

TrashCommands::TrashCommands(CScanterDoc& doc, CScanterView& list) : doc_(doc), list_(list) {}

std::string TrashCommands::trashRoot() const {
    // Without a connection the root is empty, which listShowsTrash and emptyTrash both take to
    // mean that there is no trash to work on.
    if (!doc_.conn) return {};
    return nimboWinTrashRoot(doc_.conn->clientUser.koltZone, doc_.conn->clientUser.userName);
}

bool TrashCommands::listShowsTrash() const {
    const std::string root = trashRoot();
    // The root itself counts as trash, not only what lies below it. The two tests before keep
    // empty paths out of the comparison.
    return !root.empty() && !doc_.currentCollection.empty() && isSameOrBelow(doc_.currentCollection, root);
}

bool TrashCommands::updateCommand(int id, bool& enabled) {
    switch (id) {
        case cmd::Restore: enabled = listShowsTrash() && list_.selectedCount() > 0; return true;
        case cmd::EmptyTrash: enabled = doc_.conn != nullptr; return true;
        default: return false;
    }
}

bool TrashCommands::runCommand(int id) {
    switch (id) {
        case cmd::Restore: restore(); return true;
        case cmd::EmptyTrash: emptyTrash(); return true;
        default: return false;
    }
}

void TrashCommands::restore() {
    if (!listShowsTrash()) return;
    const ObjectListModel& rows = *list_.objectModel();
    // Paths, not rows: the list is filled again as each one moves.
    std::vector<std::pair<std::string, int>> chosen;
    // Replica rows repeat the same path and type, so an object with two replicas is entered once.
    // The order of the selection is kept.
    for (int row : list_.selectedRowNumbers()) {
        const std::pair<std::string, int> item{rows.fullPathAt(row), rows.objTypeAt(row)};
        if (std::find(chosen.begin(), chosen.end(), item) == chosen.end()) chosen.push_back(item);
    }
    std::vector<std::string> origins;
    QString refused;
    for (const auto& [path, objType] : chosen)
        if (!restoreOne(path, objType, origins, refused)) break;
    const std::string shown = doc_.currentCollection;
    // Dropped for refused rows as well, which costs no more than reading them again.
    for (const auto& [path, objType] : chosen) doc_.listings.dropTree(path);
    doc_.ReadListing(shown);
    // origins holds only what was really restored. For "/z/home/a" the listing that gained an
    // entry is that of "/z/home".
    for (const std::string& origin : origins) doc_.Reread(parentOf(origin));
    if (!refused.isEmpty())
        prompts().message(doc_.window(), kRestoreCaption, refused, Prompts::Icon::Warning);
    else
        doc_.display().ShowStatus(QStringLiteral("Restore finished."));
}

// The return value tells restore whether to go on: false comes only from a server error, which is
// reported here. An item whose origin is taken adds a line to refused and returns true, so the
// remaining items still get their turn.
bool TrashCommands::restoreOne(const std::string& path, int objType, std::vector<std::string>& origins,
                               QString& refused) {
    const std::string origin =
        nimboWinTrashOrigin(path, doc_.conn->clientUser.koltZone, doc_.conn->clientUser.userName);
    if (origin.empty()) return true;
    int existing = 0;
    // Looks before moving: existing starts at 0, and a type other than 0 after a good read means
    // something already occupies the origin.
    int status = doc_.Read([&] { return nimboWinGetObjType(doc_.conn, origin, existing); });
    if (status >= 0 && existing != 0) {
        refused += QStringLiteral("Cannot restore %1: %2 is taken now.\n").arg(qs(path), qs(origin));
        return true;
    }
    // Skipped when the read failed, so the one check below reports a failure of either call.
    if (status >= 0) status = doc_.Change([&] { return nimboWinRestoreFromTrash(doc_.conn, path, objType, origin); });
    if (status < 0) {
        doc_.ReportError(qs("Restore error for " + path), status);
        return false;
    }
    origins.push_back(origin);
    return true;
}

// The shown collection of the trash, or home when it went with the rest.
void TrashCommands::showWhatRemains() {
    int objType = 0;
    const int status = doc_.Read([&] { return nimboWinGetObjType(doc_.conn, doc_.currentCollection, objType); });
    // A failed read leads home too, just like a collection that no longer exists.
    if (status >= 0 && objType == NIMBO_WIN_COLLECTION)
        doc_.ReadListing(doc_.currentCollection);
    else
        doc_.ShowCollection(doc_.homePath);
}

void TrashCommands::emptyTrash() {
    const std::string root = trashRoot();
    if (root.empty()) return;
    nimboWinTreeSize size;
    // Measured first because the question quotes the numbers, and because a trash with no objects
    // and no collections ends here without a question.
    const int status = doc_.Read([&] { return nimboWinMeasureTree(doc_.conn, root, size); });
    if (status < 0) {
        doc_.ReportError(qs("Read error for " + root), status);
        return;
    }
    if (size.dataobjs == 0 && size.collections == 0) {
        prompts().message(doc_.window(), kEmptyCaption, QStringLiteral("The trash is empty."),
                          Prompts::Icon::Information);
        return;
    }
    std::string bytes;
    nimboWinFormatSize(static_cast<double>(size.bytes), bytes);
    const QString question =
        QStringLiteral("Permanently delete everything in the trash: %1 data object(s) and %2 collection(s), %3?")
            .arg(size.dataobjs)
            .arg(size.collections)
            .arg(qs(bytes));
    if (!prompts().askYesNo(doc_.window(), kEmptyCaption, question)) return;
    // The status is kept and looked at only after the listings are refreshed, since a cleaning
    // that failed may already have deleted part of the trash.
    const int cleaned = doc_.Change([this] { return nimboWinCleanTrash(doc_.conn); });
    doc_.listings.dropTree(root);
    doc_.Reread(parentOf(root));
    // The shown collection changes only if it lies in the trash; a user looking elsewhere stays
    // there.
    if (listShowsTrash()) showWhatRemains();
    if (cleaned < 0) {
        doc_.ReportError(QStringLiteral("Cleaning Trash error:"), cleaned);
        return;
    }
    doc_.display().ShowStatus(QStringLiteral("Files/collections in trash area are cleaned!"));
}

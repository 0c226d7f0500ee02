/*
 * Runs the document's server calls and keeps its listings and connection consistent around them.
 * Read and Change wrap a call, notice a cancel or a lost connection, and use Reconnect to swap
 * conn; only Read then repeats the call. ReadListing builds on Read and fills the cache, from
 * which shown and ShowCollection serve the list. The outcome of the last reconnection stays in
 * relink_, and ReportError words its note from it, so a failure should be reported before another
 * call is made.
 */
#include "document/scanter_doc.h"

#include <QScopedValueRollback>

#include <sys/socket.h>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "platform/window_status.h"
#include "services/browse.h"
#include "services/plain_words.h"
#include "services/reconnect.h"

namespace {

// Shows nothing: the document before it has a window, or in tests of it
// alone.
class NoWindowStatus : public WindowStatus {
public:
    void ShowStatus(const std::string&) override {}
    void ShowStatus(const QString&) override {}
    void ClearStatus() override {}
    QString statusText() const override { return {}; }
    void ShowCounts(const QString&) override {}
    void StartProgress() override {}
    void StopProgress() override {}
    void StepProgress() override {}
    void SetProgressFraction(double) override {}
    void CompleteProgress() override {}
};

}  // namespace

CScanterDoc::CScanterDoc(QObject* parent) : QObject(parent) {
    ServerCall::setCanceller([this] { CancelCall(); });
    connect(&transfers, &TransferList::changed, this, &CScanterDoc::OnTransferChanged);
    backgroundTransfers = transferSettings::background();
    transfersAtOnce = transferSettings::atOnce();
}

// The canceller captured this, so it is removed before the document is gone.
CScanterDoc::~CScanterDoc() { ServerCall::setCanceller({}); }

// Shuts the socket down without closing it: a blocked call wakes with a failure while the
// descriptor and conn stay valid for it. The flag is set first, so that Read or Change finds it
// when the call returns.
void CScanterDoc::CancelCall() {
    if (!conn || conn->sock < 0) return;
    cancelled_ = true;
    ::shutdown(conn->sock, SHUT_RDWR);
}

void CScanterDoc::setWindow(QWidget* window, WindowStatus* status) {
    window_ = window;
    status_ = status;
}

WindowStatus& CScanterDoc::display() const {
    // Stands in when no status was set, so callers can use the reference without a null check.
    static NoWindowStatus none;
    return status_ ? *status_ : none;
}

std::string CScanterDoc::ResourceOrWarn() {
    if (chosenResource.empty())
        prompts().message(window_, QString(), QStringLiteral("Please select a deafult resource for this operation!"),
                          Prompts::Icon::Warning);
    return chosenResource;
}

QString CScanterDoc::ErrorText(const QString& prefix, int status) {
    const char* subName = "";
    const char* name = statusName(status, &subName);
    // Some prefixes bring their own colon: it is not doubled.
    const QString lead = prefix.trimmed().endsWith(':') ? prefix.trimmed() + " " : prefix + ": ";
    QString text = lead + QString::fromUtf8(name) + " " + QString::fromUtf8(subName ? subName : "");
    const std::string words = plainWords(status);
    if (words.empty()) return text;
    // An empty sub-name leaves a blank at the end of text; trimming keeps it from doubling before
    // the bracket.
    return text.trimmed() + " (" + QString::fromStdString(words) + ")";
}

void CScanterDoc::ReportError(const QString& prefix, int status, QWidget* window) {
    if (status == USER_TRANSFER_CANCELLED) {
        display().ShowStatus(QStringLiteral("Cancelled; nothing more was asked of the server."));
        return;
    }
    QWidget* owner = window ? window : window_;
    QString text = ErrorText(prefix, status);
    if (nimboWinConnectionLost(status)) text += LostConnectionNote();
    prompts().message(owner, "Error Message", text, Prompts::Icon::Warning);
}

QString CScanterDoc::LostConnectionNote() const {
    if (relink_ == Relink::Replaced)
        return QStringLiteral(
            "\n\nThe connection to the server was lost, and a new one is open. What this command "
            "was changing may or may not have been done on the server: look before trying again.");
    return QStringLiteral(
        "\n\nThe connection to the server was lost and cannot be made again now; the server may "
        "be down or restarting. The next command tries to connect again.");
}

// The call may run twice, so it must take conn afresh each time, not a pointer copied beforehand:
// Reconnect replaces and closes the old one. It should also be harmless to repeat.
int CScanterDoc::Read(const std::function<int()>& call) {
    // Clears a cancel left from an earlier call, which would otherwise make this one count as
    // cancelled.
    cancelled_ = false;
    const int status = ServerCall::run(call);
    // A call the user stopped is not made again, and what it read from the
    // connection cut under it is not trusted, whatever its status.
    if (cancelled_) return USER_TRANSFER_CANCELLED;
    // Reconnect is tried only for a lost connection; if it fails, the caller gets the original
    // status.
    if (!nimboWinConnectionLost(status) || !Reconnect()) return status;
    // Once: a call that loses the new connection too is reported, not chased.
    return ServerCall::run(call);
}

int CScanterDoc::Change(const std::function<int()>& call) {
    cancelled_ = false;
    const int status = ServerCall::run(call);
    // A change that finished despite the cancel keeps its success status, so the caller still
    // learns that the server was changed.
    if (cancelled_) return status < 0 ? USER_TRANSFER_CANCELLED : status;
    // The new connection serves the next command; the lost status is still returned, because the
    // change may have been made before the line broke.
    if (nimboWinConnectionLost(status)) Reconnect();
    return status;
}

bool CScanterDoc::Reconnect() {
    // The flag refuses a second reconnection while one is under way; the guard below resets it on
    // every return.
    if (!conn || reconnecting_) return false;
    QScopedValueRollback guard(reconnecting_, true);
    const QString before = display().statusText();
    display().ShowStatus(QStringLiteral("reconnecting\u2026"));
    int status = 0;
    const ClientConn* old = conn;
    ClientConn* fresh = ServerCall::run([&] { return nimboWinReconnect(*old, loginPassword, &status); });
    display().ShowStatus(before);
    relink_ = fresh ? Relink::Replaced : Relink::Failed;
    // On failure conn keeps the old connection, so a later call can find it lost and try again.
    if (!fresh) return false;
    ClientConn* lost = conn;
    // conn is switched before the old connection is closed, so it does not point to a closed one
    // meanwhile.
    conn = fresh;
    ServerCall::run([lost] { closeConnection(lost); });
    return true;
}

void CScanterDoc::ReportTransferFailure(const QString& prefix, int status, const QString& cancelled, QWidget* window) {
    if (status != USER_TRANSFER_CANCELLED) {
        ReportError(prefix, status, window);
        return;
    }
    display().ShowStatus(cancelled);
}

// The reference leads into the cache, so it must not be kept across a drop or clear of that
// listing.
const Listing& CScanterDoc::shown() const {
    static const Listing kNone;
    const Listing* listing = listings.find(currentCollection);
    return listing ? *listing : kNone;
}

bool CScanterDoc::ReadListing(const std::string& path) {
    const QString before = display().statusText();
    // Both reads fill this local listing, and it is stored only when both succeed; a failure
    // halfway leaves the cached one untouched.
    Listing listing;
    display().ShowStatus(QStringLiteral("getting child collections..."));
    int status = Read([&] { return nimboWinGetChildCollections(conn, path, listing.colls); });
    if (status < 0) {
        display().ClearStatus();
        ReportError(QString::fromStdString("Get Child Collections() error for " + path), status);
        return false;
    }
    display().ShowStatus(QStringLiteral("getting child datasets..."));
    status = Read([&] { return nimboWinGetChildDataobjs(conn, path, listing.dataobjs); });
    if (status < 0) {
        display().ClearStatus();
        ReportError(QString::fromStdString("Get Child Datasets() error for " + path), status);
        return false;
    }
    // A read ends with the status text it found, so that the result of the
    // command that asked for it ("... finished.") stays readable.
    display().ShowStatus(before);
    listings.store(path, std::move(listing));
    return true;
}

void CScanterDoc::Reread(const std::string& path) {
    // A path neither shown nor cached is left alone, as its first showing will read it anyway.
    if (path == currentCollection || listings.find(path)) ReadListing(path);
}

bool CScanterDoc::ShowCollection(const std::string& path) {
    if (!listings.find(path) && !ReadListing(path)) return false;
    // Set before the signal, so a slot that calls shown gets the new listing. The signal is
    // emitted even when path was already current.
    currentCollection = path;
    listShowsCollection = 1;
    Q_EMIT shownCollectionChanged(path);
    return true;
}

void CScanterDoc::Disconnect() {
    if (!conn) return;
    ClientConn* closing = conn;
    // Cleared before the close runs, so a further Disconnect returns at once and the connection is
    // closed once; the lambda holds its own copy of the pointer.
    conn = nullptr;
    ServerCall::run([closing] { closeConnection(closing); });
}

#include "document/scanter_doc.h"

#include "application/scanter_app.h"
#include <QScopedValueRollback>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "dialogs/access_ctrl.h"
#include "dialogs/login.h"
#include "frame/main_frame.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "services/reconnect.h"
#include "views/left_view.h"
#include "views/scanter_view.h"

CScanterDoc::CScanterDoc(QObject* parent) : QObject(parent) {}

CScanterDoc::~CScanterDoc() = default;

CLeftView* CScanterDoc::leftView() const { return frame_ ? frame_->GetLeftPane() : nullptr; }

CScanterView* CScanterDoc::listView() const { return frame_ ? frame_->GetRightPane() : nullptr; }

bool CScanterDoc::Login() {
    CLogin dialog(nullptr);
    if (prompts().runDialog(dialog) != QDialog::Accepted) return false;
    conn = theApp().connHandoff;
    theApp().connHandoff = nullptr;
    loginPassword = dialog.passwordText.toStdString();
    defaultResource = dialog.defaultResource.toStdString();
    historyIndex = dialog.historyIndex;
    return conn != nullptr;
}

QString CScanterDoc::ErrorText(const QString& prefix, int status) {
    const char* subName = "";
    const char* name = statusName(status, &subName);
    return prefix + ": " + QString::fromUtf8(name) + " " + QString::fromUtf8(subName ? subName : "");
}

void CScanterDoc::ReportError(const QString& prefix, int status, QWidget* window) {
    QWidget* owner = window ? window : static_cast<QWidget*>(frame_);
    QString text = ErrorText(prefix, status);
    if (nimboWinConnectionLost(status)) text += LostConnectionNote();
    prompts().message(owner, "Error Message", text, Prompts::Icon::Warning);
}

QString CScanterDoc::LostConnectionNote() const {
    if (relink_ == Relink::Replaced)
        return QStringLiteral("\n\nThe connection to the server was lost, and a new one is open. What this command "
                              "was changing may or may not have been done on the server: look before trying again.");
    return QStringLiteral("\n\nThe connection to the server was lost and cannot be made again now; the server may "
                          "be down or restarting. The next command tries to connect again.");
}

int CScanterDoc::Read(const std::function<int()>& call) {
    const int status = ServerCall::run(call);
    if (!nimboWinConnectionLost(status) || !Reconnect()) return status;
    // Once: a call that loses the new connection too is reported, not chased.
    return ServerCall::run(call);
}

int CScanterDoc::Change(const std::function<int()>& call) {
    const int status = ServerCall::run(call);
    if (nimboWinConnectionLost(status)) Reconnect();
    return status;
}

bool CScanterDoc::Reconnect() {
    if (!conn || reconnecting_) return false;
    QScopedValueRollback guard(reconnecting_, true);
    const QString before = frame_ ? frame_->statusText() : QString();
    if (frame_) frame_->ShowStatus(QStringLiteral("reconnecting\u2026"));
    int status = 0;
    const ClientConn* old = conn;
    ClientConn* fresh = ServerCall::run([&] { return nimboWinReconnect(*old, loginPassword, &status); });
    if (frame_) frame_->ShowStatus(before);
    relink_ = fresh ? Relink::Replaced : Relink::Failed;
    if (!fresh) return false;
    ClientConn* lost = conn;
    conn = fresh;
    ServerCall::run([lost] { closeConnection(lost); });
    return true;
}

void CScanterDoc::ReportTransferFailure(const QString& prefix, int status, const QString& cancelled,
                                        QWidget* window) {
    if (status != USER_TRANSFER_CANCELLED) {
        ReportError(prefix, status, window);
        return;
    }
    if (frame_) frame_->ShowStatus(cancelled);
}

void CScanterDoc::RefreshList() {
    if (listView()) listView()->FillList();
}

void CScanterDoc::AddChildCollection(const nimboWinCollection& collection) {
    childCollections.push_back(collection);
    if (listView()) listView()->AddCollectionRow(collection);
}

void CScanterDoc::AddChildDataobj(const nimboWinDataobj& dataobj) {
    childDataobjs.push_back(dataobj);
    if (listView()) listView()->AddDataobjRow(dataobj);
}

void CScanterDoc::OpenAccessDialog(const std::string& path, int objType) {
    CAccessCtrl dialog(this, path, objType, frame_);
    prompts().runDialog(dialog);
}

void CScanterDoc::Disconnect() {
    if (!conn) return;
    ClientConn* closing = conn;
    conn = nullptr;
    ServerCall::run([closing] { closeConnection(closing); });
}

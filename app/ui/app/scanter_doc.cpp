/*
 * Holds the session's connection and the lists of the open collection, and passes changes and
 * errors on to the frame and its views. Login takes over the connection the dialog made, and
 * Disconnect gives it up. The views are reached through the frame, so calls made before the frame
 * is set skip the display.
 */
#include "app/scanter_doc.h"

#include "app/scanter_app.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "dialogs/access_ctrl.h"
#include "dialogs/login.h"
#include "frame/main_frame.h"
#include "platform/prompts.h"
#include "platform/server_call.h"
#include "views/left_view.h"
#include "views/scanter_view.h"

CScanterDoc::CScanterDoc(QObject* parent) : QObject(parent) {}

CScanterDoc::~CScanterDoc() = default;

CLeftView* CScanterDoc::leftView() const { return frame_ ? frame_->GetLeftPane() : nullptr; }

CScanterView* CScanterDoc::listView() const { return frame_ ? frame_->GetRightPane() : nullptr; }

bool CScanterDoc::Login() {
    CLogin dialog(nullptr);
    if (prompts().runDialog(dialog) != QDialog::Accepted) return false;
    // The connection is taken out of the hand-off slot and the slot emptied, so that only the
    // document holds it afterwards.
    conn = theApp().connHandoff;
    theApp().connHandoff = nullptr;
    loginPassword = dialog.passwordText.toStdString();
    defaultResource = dialog.defaultResource.toStdString();
    historyIndex = dialog.historyIndex;
    // An accepted dialog that left no connection still counts as a failed login.
    return conn != nullptr;
}

QString CScanterDoc::ErrorText(const QString& prefix, int status) {
    const char* subName = "";
    const char* name = statusName(status, &subName);
    // A missing sub-name becomes an empty text, since the pointer may be null.
    return prefix + ": " + QString::fromUtf8(name) + " " + QString::fromUtf8(subName ? subName : "");
}

void CScanterDoc::ReportError(const QString& prefix, int status, QWidget* window) {
    // Without a window of its own the message belongs to the frame.
    QWidget* owner = window ? window : static_cast<QWidget*>(frame_);
    prompts().message(owner, "Error Message", ErrorText(prefix, status), Prompts::Icon::Warning);
}

void CScanterDoc::ReportTransferFailure(const QString& prefix, int status, const QString& cancelled,
                                        QWidget* window) {
    // A cancelled transfer is no error to the user, so it gets a line in the status bar instead of
    // a warning box.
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
    // The list and the view grow together, one row at a time, which spares a full refill.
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
    // Cleared before the close starts, so whoever looks at conn meanwhile finds null and a second
    // Disconnect returns at once; the closure works on its own copy of the pointer.
    conn = nullptr;
    ServerCall::run([closing] { closeConnection(closing); });
}

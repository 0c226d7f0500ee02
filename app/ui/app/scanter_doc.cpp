#include "app/scanter_doc.h"

#include "core/error_table.h"
#include "frame/main_frame.h"
#include "platform/prompts.h"
#include "views/left_view.h"
#include "views/scanter_view.h"

CScanterDoc::CScanterDoc(QObject* parent) : QObject(parent) {}

CScanterDoc::~CScanterDoc() = default;

CLeftView* CScanterDoc::leftView() const { return frame_ ? frame_->GetLeftPane() : nullptr; }

CScanterView* CScanterDoc::listView() const { return frame_ ? frame_->GetRightPane() : nullptr; }

bool CScanterDoc::Login() { return false; }

QString CScanterDoc::ErrorText(const QString& prefix, int status) { return prefix + QString::number(status); }

void CScanterDoc::ReportError(const QString& prefix, int status, QWidget* window) {
    prompts().message(window, "Error Message", ErrorText(prefix, status), Prompts::Icon::Warning);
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

void CScanterDoc::OpenAccessDialog(const std::string&, int) {}

void CScanterDoc::Disconnect() {}

/*
 * Builds the explorer's document, command router and frame, joins them to each other, and runs the
 * login between creating the windows and filling the list.
 */
#include "app/scanter_app.h"

#include <QApplication>

#include "app/scanter_doc.h"
#include "frame/main_frame.h"
#include "views/scanter_view.h"

namespace {
CScanterApp* g_app = nullptr;
}

// Valid only while a CScanterApp exists, as the pointer is null before and after.
CScanterApp& theApp() { return *g_app; }

CScanterApp::CScanterApp() { g_app = this; }

CScanterApp::~CScanterApp() {
    // The frame was built on the document and the router, so it goes first.
    delete frame_;
    delete doc_;
    delete router_;
    if (g_app == this) g_app = nullptr;
}

void CScanterApp::loadIcons() {
    dataobjIcon = QIcon::fromTheme("text-x-generic");
    collectionIcon = QIcon::fromTheme("folder");
    homeIcon = QIcon::fromTheme("user-home");
    selectedIcon = QIcon::fromTheme("folder-open");
}

void CScanterApp::CreateWindows() {
    loadIcons();
    router_ = new CommandRouter;
    router_->setApplication(this);
    doc_ = new CScanterDoc;
    router_->setDocument(doc_);
    frame_ = new CMainFrame(doc_, router_);
    // The document exists before the frame, so it learns of the frame only now.
    doc_->setFrame(frame_);
}

void CScanterApp::FinishStart() { frame_->GetRightPane()->OnInitialUpdate(); }

bool CScanterApp::InitInstance() {
    CreateWindows();
    if (!doc_->Login()) return false;
    FinishStart();
    return true;
}

bool CScanterApp::updateCommand(int id, bool& enabled) {
    if (id != cmd::About) return false;
    enabled = true;
    return true;
}

bool CScanterApp::runCommand(int id) { return id == cmd::About; }

/*
 * Creates the explorer's router, document, command handler and frame, runs the login, and only
 * then shows the main window. It also answers the about command itself, and hands other commands
 * back as not its own.
 */
#include "application/scanter_app.h"

#include <QApplication>

#include "commands/doc_commands.h"
#include "dialogs/about_dlg.h"
#include "document/scanter_doc.h"
#include "frame/main_frame.h"
#include "platform/icons.h"
#include "platform/prompts.h"
#include "views/left_view.h"

// Outside any namespace, as the resource initialiser requires.
static void initResources() { Q_INIT_RESOURCE(nimbo); }

namespace {
CScanterApp* g_app = nullptr;
}

CScanterApp& theApp() { return *g_app; }

CScanterApp::CScanterApp() {
    g_app = this;
    // The bundled icons are loaded from these resources in CreateWindows, so they are registered
    // before that.
    initResources();
}

// The reverse of CreateWindows, after the router stops calling handlers:
// while the frame goes, the focus moves through widgets being destroyed.
CScanterApp::~CScanterApp() {
    // The router is null when CreateWindows never ran; the deletes below accept null by
    // themselves.
    if (router_) router_->detach();
    delete frame_;
    frame_ = nullptr;
    // The command handler was built on a reference to the document, so it goes before it.
    delete docCommands_;
    delete doc_;
    doc_ = nullptr;
    delete router_;
    if (g_app == this) g_app = nullptr;
}

void CScanterApp::CreateWindows() {
    icons_ = loadViewIcons();
    QApplication::setWindowIcon(bundledIcon("nimbo-explorer"));
    router_ = new CommandRouter;
    router_->setApplication(this);
    doc_ = new CScanterDoc;
    docCommands_ = new DocCommands(*doc_);
    router_->setDocument(docCommands_);
    frame_ = new CMainFrame(doc_, router_, icons_);
}

void CScanterApp::FinishStart() {
    // The window appears after its first update. The commands are refreshed last, once the focus
    // is set, because the focused view is asked before the document.
    frame_->OnInitialUpdate();
    frame_->show();
    frame_->GetLeftPane()->setFocus(Qt::OtherFocusReason);
    router_->updateAll();
}

bool CScanterApp::InitInstance() {
    CreateWindows();
    // On a failed login the window stays hidden and the destructor clears up what was created.
    if (!frame_->OnLogin()) return false;
    FinishStart();
    return true;
}

bool CScanterApp::updateCommand(int id, bool& enabled) {
    if (id != cmd::About) return false;
    enabled = true;
    return true;
}

bool CScanterApp::runCommand(int id) {
    if (id != cmd::About) return false;
    CAboutDlg about(frame_);
    prompts().runDialog(about);
    return true;
}

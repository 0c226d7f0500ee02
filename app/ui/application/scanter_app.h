#pragma once

#include <QIcon>
#include <QString>

#include "core/conn.h"
#include "platform/commands.h"
#include "platform/icons.h"

class CMainFrame;
class DocCommands;
class CScanterDoc;

// Process-wide state of the explorer and the application's own command
// (the about box). One per process, reached through theApp().
class CScanterApp : public CommandHandler {
public:
    CScanterApp();
    ~CScanterApp() override;

    // Start-up in the documented order: settings, document, frame and views,
    // login, first updates, the main window shown. False when the user did
    // not log in (the program ends).
    bool InitInstance();
    // The steps of InitInstance around the login, for callers (tests) that
    // bring their own logged-in connection: CreateWindows, then the document
    // gets its conn, then FinishStart.
    void CreateWindows();
    void FinishStart();

    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

    CScanterDoc* document() const { return doc_; }
    CMainFrame* frame() const { return frame_; }

    const ViewIcons& icons() const { return icons_; }

    CommandRouter* router() const { return router_; }
    // The handler of the document's commands (after the focused view's).
    DocCommands* docCommands() const { return docCommands_; }

private:
    ViewIcons icons_;
    CommandRouter* router_ = nullptr;
    DocCommands* docCommands_ = nullptr;

    CScanterDoc* doc_ = nullptr;
    CMainFrame* frame_ = nullptr;
};

CScanterApp& theApp();

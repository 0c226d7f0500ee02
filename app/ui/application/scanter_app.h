#pragma once

#include <QIcon>
#include <QString>

#include "core/conn.h"
#include "platform/commands.h"

class CMainFrame;
class CScanterDoc;

// The drag format that marks drags out of the object list.
inline const QString kClipFormat = QStringLiteral("application/x-vexa-clipboard-format");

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

    // The connection the login dialog opened, until the document takes it.
    ClientConn* connHandoff = nullptr;
    // True once the main window starts closing.
    bool closing = false;

    // Icons of the views: data object, collection, home collection, and the
    // selected state.
    QIcon dataobjIcon;
    QIcon collectionIcon;
    QIcon homeIcon;
    QIcon selectedIcon;

    CommandRouter* router() const { return router_; }

private:
    void loadIcons();

    CommandRouter* router_ = nullptr;

    CScanterDoc* doc_ = nullptr;
    CMainFrame* frame_ = nullptr;
};

CScanterApp& theApp();

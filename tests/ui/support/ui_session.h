#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/scanter_app.h"
#include "commands/doc_commands.h"
#include "document/scanter_doc.h"
#include "frame/main_frame.h"
#include "support/scripted_prompts.h"
#include "support/server_fixture.h"
#include "views/left_view.h"
#include "views/scanter_view.h"

namespace uitest {

inline const std::string ALICE_PW = "alice-ui-pw";
inline const std::string BOB_PW = "bob-ui-pw";

// A grid with alice and bob, and a second resource "demoResc2" grouped with
// "demoResc" in "demoGroup".
std::unique_ptr<TestGrid> startGrid();

// A suite whose tests share one grid of startGrid, started before the first
// test and stopped after the last.
class GridSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { grid_ = startGrid(); }
    static void TearDownTestSuite() { grid_.reset(); }
    static inline std::unique_ptr<TestGrid> grid_;
};

// Logs a connection in; null when it fails.
ClientConn* connect(const TestGrid& grid, const std::string& user, const std::string& password);

// How the session's transfers run: with the window blocked until each ends
// (what most tests drive), or queued in the background.
enum class Transfers { Blocking, Background };

// The explorer's windows logged in as one user without the login dialog:
// the application object, the document with its connection, the main frame
// shown with the home collection selected, and scripted prompts. The
// destructor closes everything without asking.
class UiSession {
public:
    UiSession(const TestGrid& grid, const std::string& user, const std::string& password,
              Transfers transfers = Transfers::Blocking);
    ~UiSession();

    ScriptedPrompts prompts;
    CScanterApp app;
    CScanterDoc* doc = nullptr;
    CMainFrame* frame = nullptr;
    CLeftView* tree = nullptr;
    CScanterView* list = nullptr;
};

// Runs posted events until cond holds or timeoutMs passes; returns cond().
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000);

}  // namespace uitest

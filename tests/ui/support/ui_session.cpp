/*
 * Builds the logged-in window that the GUI tests drive. The windows are made first, since the
 * session's pointers come from them. A password login then fills the document's connection in
 * place of a login dialog, and FinishStart runs last, once that connection stands.
 */
#include "support/ui_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>

#include "core/conn.h"
#include "core/login.h"

namespace uitest {

std::unique_ptr<TestGrid> startGrid() {
    auto grid = TestGrid::start({.users = {{"alice", ALICE_PW}, {"bob", BOB_PW}}});
    grid->addSecondResourceAndGroup();
    return grid;
}

ClientConn* connect(const TestGrid& grid, const std::string& user, const std::string& password) {
    RErrMsg err{};
    ClientConn* conn = openConnection(grid.host.c_str(), grid.port, user.c_str(), grid.zone.c_str(), 0, &err);
    if (!conn) return nullptr;
    if (loginWithPassword(conn, password.c_str()) < 0) {
        // The caller gets null alone, so the opened connection has to be closed here.
        closeConnection(conn);
        return nullptr;
    }
    return conn;
}

UiSession::UiSession(const TestGrid& grid, const std::string& user, const std::string& password, Transfers transfers) {
    app.CreateWindows();
    doc = app.document();
    doc->backgroundTransfers = transfers == Transfers::Background;
    frame = app.frame();
    tree = frame->GetLeftPane();
    list = frame->GetRightPane();
    doc->conn = connect(grid, user, password);
    if (!doc->conn) throw std::runtime_error("cannot log in " + user);
    doc->loginPassword = password;
    app.FinishStart();
}

UiSession::~UiSession() {
    doc->closing = true;
    doc->Disconnect();
}

bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!cond()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace uitest

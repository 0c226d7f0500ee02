// Request/reply round trips per second over loopback: a small general query
// (two selected columns, one condition) answered by a two-row page, against
// the scripted fake peer, in the native and the XML protocol.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/api_wrappers.h"
#include "core/key_val.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "support/fake_peer.h"

namespace {

void RoundTrip(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    static char values[] = "/z/home/alice/a\0/z/home/alice/b\0";
    GenQueryOut page{};
    page.rowCnt = 2;
    page.attriCnt = 1;
    page.sqlResult[0].attriInx = 403;
    page.sqlResult[0].reslen = 16;
    page.sqlResult[0].value = values;
    FakeReply reply = FakeReply::status(0).record(&page, "GenQueryOut_PI", protocol);

    FakePeer peer;
    peer.keepRecords(false).run([reply](FakeSession& session) {
        FakeReceived request;
        while (session.readMessage(&request) && std::string(request.header.type) == "KOLT_API_REQ") {
            session.send(reply);
        }
    });
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
    if (conn == nullptr) {
        state.SkipWithError(err.msg);
        return;
    }
    conn->nimboProt = protocol;

    GenQueryInp inp{};
    inp.maxRows = 400;
    addInxIval(&inp.selectInp, 403, 1);
    addInxIval(&inp.selectInp, 401, 1);
    addInxVal(&inp.sqlCondInp, 501, "= '/z/home/alice'");
    for (auto _ : state) {
        GenQueryOut* out = nullptr;
        int status = rcGenQuery(conn, &inp, &out);
        if (status < 0 || out == nullptr) {
            state.SkipWithError("query failed");
            break;
        }
        freeRecord(out);
    }
    state.SetItemsProcessed(state.iterations());
    clearInxIval(&inp.selectInp);
    clearInxVal(&inp.sqlCondInp);
    closeConnection(conn);
    peer.join();
}

// The floor: one 4-byte request and one 4-byte answer on a loopback TCP
// connection with no-delay, through the same fake peer machinery.
void RawPingPong(benchmark::State& state) {
    FakePeer peer;
    peer.keepRecords(false).run([](FakeSession& session) {
        int value = 0;
        while (session.readRawInt32(&value)) session.sendRaw(std::string(4, '\1'));
    });
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), "alice", "z", 0, &err);
    if (conn == nullptr) {
        state.SkipWithError(err.msg);
        return;
    }
    for (auto _ : state) {
        int answer = 0;
        if (sendRawInt32(conn->sock, 1) < 0 || readRawInt32(conn->sock, &answer) < 0) {
            state.SkipWithError("ping failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    shutdown(conn->sock, SHUT_WR);
    peer.join();
    close(conn->sock);
    conn->sock = -1;
    closeConnection(conn);
}

BENCHMARK(RawPingPong)->UseRealTime();
BENCHMARK(RoundTrip)->Arg(PROT_NATIVE)->Arg(PROT_XML)->ArgName("xml")->UseRealTime();

}  // namespace

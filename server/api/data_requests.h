#pragma once

class Session;
struct ApiRequest;
struct ApiReply;

// Handlers of the data requests; each returns the reply status.
int handleDataObjPut(Session& session, const ApiRequest& request, ApiReply& reply);     // 606
int handleDataObjGet(Session& session, const ApiRequest& request, ApiReply& reply);     // 608
int handleDataObjRead(Session& session, const ApiRequest& request, ApiReply& reply);    // 675
int handleDataObjWrite(Session& session, const ApiRequest& request, ApiReply& reply);   // 676
int handleOprComplete(Session& session, const ApiRequest& request, ApiReply& reply);    // 626
int handleDataObjRepl(Session& session, const ApiRequest& request, ApiReply& reply);    // 610
int handleDataObjCopy(Session& session, const ApiRequest& request, ApiReply& reply);    // 613
int handleDataObjUnlink(Session& session, const ApiRequest& request, ApiReply& reply);  // 615
int handleExecMyRule(Session& session, const ApiRequest& request, ApiReply& reply);     // 625

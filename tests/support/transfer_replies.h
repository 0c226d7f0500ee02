#pragma once

#include <string>

#include "support/fake_peer.h"

// The reply of a put or get open: a PortalOprOut with a portal on loopback
// (cookie 4242) when numThreads > 0.
FakeReply portalReply(int status, int l1descInx, int numThreads, int port = 0, const char* chksum = "");

// A portal stream's transfer header.
std::string tranHeader(int oprType, long long offset, long long length);

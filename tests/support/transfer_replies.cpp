/*
 * Builds replies and stream headers that a scripted peer sends in portal transfer tests.
 */
#include "support/transfer_replies.h"

#include <cstdio>

#include "core/records.h"
#include "ops/portal_transfer.h"

FakeReply portalReply(int status, int l1descInx, int numThreads, int port, const char* chksum) {
    PortalOprOut out{};
    // The status goes both into the record and into the reply that carries it.
    out.status = status;
    out.l1descInx = l1descInx;
    out.numThreads = numThreads;
    snprintf(out.chksum, sizeof out.chksum, "%s", chksum);
    out.portList.portNum = port;
    out.portList.cookie = 4242;
    snprintf(out.portList.hostAddr, sizeof out.portList.hostAddr, "127.0.0.1");
    return FakeReply::status(status).record(&out, "PortalOprOut_PI", PROT_NATIVE);
}

std::string tranHeader(int oprType, long long offset, long long length) {
    unsigned char b[TRANSFER_HEADER_LEN] = {};
    // Writes v big-endian, lowest byte last: put(8, 258, 8) sets byte 14 to 1, byte 15 to 2 and
    // bytes 8 to 13 to 0. Bytes 4 to 7 of the header stay zero.
    auto put = [&](int at, unsigned long long v, int width) {
        for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<unsigned char>(v & 0xff);
    };
    put(0, static_cast<unsigned>(oprType), 4);
    put(8, static_cast<unsigned long long>(offset), 8);
    put(16, static_cast<unsigned long long>(length), 8);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

/*
 * Sets the socket options one by one and ignores failures, so one the kernel refuses leaves the
 * link usable.
 */
#include "server/zone/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

void keepLinkAlive(int sock) {
    const int on = 1, idleSeconds = 10, probeSeconds = 5, probes = 3;
    // On Linux this limit, rather than the probe count, also decides when unanswered probes end
    // the link.
    const unsigned int unackedMs = 30000;
    ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &probeSeconds, sizeof probeSeconds);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &unackedMs, sizeof unackedMs);
}

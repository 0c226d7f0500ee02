#pragma once

// Makes a link between servers notice a peer that went away without a word
// (a host cut off or powered down) within about half a minute, instead of
// waiting for the reply time-out: keep-alive probes while it is idle, and a
// limit on how long sent data may stay unacknowledged. Set on both ends.
void keepLinkAlive(int sock);

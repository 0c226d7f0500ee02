#pragma once

// A portal stream carries runs of bytes, each after a header of
// TRANSFER_HEADER_LEN bytes; a header with DONE_OPR ends the stream.
inline constexpr int TRANSFER_HEADER_LEN = 24;
inline constexpr int DONE_OPR = 9999;

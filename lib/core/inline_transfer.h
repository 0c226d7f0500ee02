#pragma once

// Contents below 32 MiB travel inside the put request or the get reply;
// from this size on they move in blocks or over a portal.
inline constexpr long long MAX_INLINE_TRANSFER_SIZE = 33554432;

#pragma once

// Keywords only the servers of a zone send each other.
inline constexpr const char* ZONE_RESC_GROUP_KW = "zoneRescGroup";  // group the chosen resource was taken from
inline constexpr const char* BLOCK_ROAD_KW = "blockRoad";           // a get moved in blocks, never over a portal

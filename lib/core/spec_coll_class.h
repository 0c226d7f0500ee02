#pragma once

// Classes of SpecColl.collClass, and the collection types that the
// catalogue records for mounted and linked collections.
inline constexpr int NO_SPEC_COLL = 0;
inline constexpr int STRUCT_FILE_COLL = 1;
inline constexpr int MOUNTED_COLL = 2;
inline constexpr int LINKED_COLL = 3;

inline constexpr const char* MOUNT_POINT_T = "mountPoint";
inline constexpr const char* LINK_POINT_T = "linkPoint";

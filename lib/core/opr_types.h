#pragma once

// Operation types of DataObjInp.oprType, the same on client and server.
inline constexpr int PUT_OPR = 1;
inline constexpr int GET_OPR = 2;
inline constexpr int REPLICATE_OPR = 6;
inline constexpr int COPY_DEST = 9;
inline constexpr int COPY_SRC = 10;
inline constexpr int RENAME_DATA_OBJ = 11;
inline constexpr int RENAME_COLL = 12;
inline constexpr int UNREG_OPR = 26;  // unregister only, keep the files

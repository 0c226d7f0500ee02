#pragma once

// Option keywords carried in KeyValPair lists. A keyword whose value is the
// empty text is a flag: its presence alone counts.

inline constexpr const char* FORCE_FLAG_KW = "forceFlag";
inline constexpr const char* RECURSIVE_OPR_KW = "recursiveOpr";
inline constexpr const char* REPL_NUM_KW = "replNum";
inline constexpr const char* RESC_NAME_KW = "rescName";
inline constexpr const char* DEST_RESC_NAME_KW = "destRescName";
inline constexpr const char* DEF_RESC_NAME_KW = "defRescName";
inline constexpr const char* BACKUP_RESC_NAME_KW = "backupRescName";
inline constexpr const char* DATA_TYPE_KW = "dataType";
inline constexpr const char* FILE_PATH_KW = "filePath";
inline constexpr const char* ALL_KW = "all";
inline constexpr const char* UPDATE_REPL_KW = "updateRepl";
inline constexpr const char* NIMBO_ADMIN_KW = "nimboAdmin";
inline constexpr const char* NIMBO_RMTRASH_KW = "nimboRmTrash";
inline constexpr const char* NIMBO_ADMIN_RMTRASH_KW = "nimboAdminRmTrash";
inline constexpr const char* ZONE_KW = "zone";
inline constexpr const char* VERIFY_CHKSUM_KW = "verifyChksum";
inline constexpr const char* REG_CHKSUM_KW = "regChksum";
inline constexpr const char* TRANSLATED_PATH_KW = "translatedPath";
inline constexpr const char* NO_PARA_OPR_KW = "noParaOpr";
inline constexpr const char* DATA_INCLUDED_KW = "dataIncluded";
// The files of a bulk put (BULK_PUT_AN), one "SIZE MODE MD5 PATH" a line;
// the objects of a bulk get (BULK_GET_AN), a path a line, and in its reply
// one "SIZE MD5 PATH" a line.
inline constexpr const char* BULK_ENTRIES_KW = "bulkEntries";
inline constexpr const char* SEL_OBJ_TYPE_KW = "selObjType";

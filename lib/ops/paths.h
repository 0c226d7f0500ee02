#pragma once

#include <string_view>

#include "core/records.h"

struct ClientConn;
struct koltEnv;

// Path records of the utilities and the resolution of each source's target.

// koltPath.objType
inline constexpr int UNKNOWN_OBJ_T = 0;
inline constexpr int DATA_OBJ_T = 1;
inline constexpr int COLL_OBJ_T = 2;
inline constexpr int UNKNOWN_FILE_T = 3;
inline constexpr int LOCAL_FILE_T = 4;
inline constexpr int LOCAL_DIR_T = 5;

// koltPath.objState
inline constexpr int UNKNOWN_ST = 0;
inline constexpr int NOT_EXIST_ST = 1;
inline constexpr int EXIST_ST = 2;

// resolveKoltTarget operation codes.
inline constexpr int KOLT_OPR_PUT_GET_COPY = 1;
inline constexpr int KOLT_OPR_MOVE = 13;

inline constexpr int LOCAL_DIR_MODE = 0750;
inline constexpr int LOCAL_FILE_MODE = 0640;

struct koltPath {
    int objType;
    int objState;
    long long size;
    int objMode;
    char inPath[MAX_NAME_LEN];
    char outPath[MAX_NAME_LEN];
    char dataId[NAME_LEN];
    char chksum[NAME_LEN];
    KoltObjStat* objStat;  // owned, freed with the record
};

// Paths of one utility call. srcPath and targPath are malloc'ed arrays of
// numSrc entries (one target per source, grown by addSrcInPath); destPath
// belongs to the caller (absent for operations without a destination).
struct koltPathInp {
    int numSrc;
    koltPath* srcPath;
    koltPath* destPath;
    koltPath* targPath;
};

// Asks the server about path->outPath: returns the new objState (1 or 2) or
// an error.
int getPathObjType(ClientConn* conn, koltPath* path);
int addSrcInPath(koltPathInp* pathInp, const char* inPath);
int splitPathByKey(const char* srcPath, char* dir, char* file, char key);
int lastPathElement(const char* inPath, char* lastElement);
int resolveKoltTarget(ClientConn* conn, koltEnv* env, koltPathInp* pathInp, int oprType);
int mkColl(ClientConn* conn, const char* collection);
// mkdir with LOCAL_DIR_MODE; an existing directory is accepted.
int mkLocalDir(const char* path);

// Frees what a path owns (its objStat) and zeroes the pointer.
void clearKoltPath(koltPath* path);
// Frees both arrays and every objStat (the destination's too, but not the
// destination record itself); zeroes the record.
void clearKoltPathInp(koltPathInp* pathInp);

// A name that came from the server and becomes one local file or folder
// name must be a plain name: an empty name, ".", "..", or one holding '/' or
// a NUL byte would leave the chosen folder. Such a name is logged and
// refused with USER_INPUT_PATH_ERR (-317000); 0 otherwise.
int checkLocalNameFromServer(std::string_view name);

/*
 * Lays out the data that callers fill or read around the typed pack and free helpers. packRecord,
 * unpackRecord and freeRecord take a struct type from here and find its instruction through
 * RecordName, so a type works with them only if it stands in the list near the end. Some parts are
 * nested by value, while optional, repeated or variable-length parts hang off pointers that the
 * free walk follows. The structs have no constructors or destructors: a local one holds
 * indeterminate bytes until it is zeroed, and assigning one copies its pointers, not what they
 * point at.
 */
#pragma once

// Plain in-memory records exchanged with the server. Each struct mirrors its
// pack instruction (see pack_tables.cpp) member for member: same order, same
// inline widths, pointers where the instruction has a pointer item. The
// packing engine walks these structs by that correspondence, so a change to
// either side must be made to both.
//
// Naming: the type name is the instruction name without "_PI" and the field
// names are the instruction's field names. Members that the instruction names
// only by a record type (struct X_PI / struct *X_PI) get the lowerCamel names
// documented next to them. Wire type "double" is a 64-bit integer (nimboLong).
//
// STR_PI ("str myStr;") is an unbounded inline string: its in-memory form is
// just the NUL-terminated bytes, so it has no struct; MsParam::inOutStruct
// points at a char array when the parameter type is "STR_PI".

#include "core/pack.h"  // BytesBuf (the record of BytesBuf_PI)

using nimboLong = long long;

// Dimension constants usable in pack instructions.
inline constexpr int HEADER_TYPE_LEN = 16;
// An array length includes the terminating NUL, so a NAME_LEN field holds at most 63 characters of
// terminated text and a longer name has to be cut or refused before it is copied in.
inline constexpr int NAME_LEN = 64;
inline constexpr int LONG_NAME_LEN = 256;
// Changing a length moves every later member of the structs that use it: with 1088 here,
// createMode of DataObjInp sits at byte 1088, right behind objPath.
inline constexpr int MAX_NAME_LEN = 1088;
inline constexpr int SHORT_STR_LEN = 32;
inline constexpr int TIME_LEN = 32;
inline constexpr int DIR_LEN = 256;
inline constexpr int ERR_MSG_LEN = 1024;
// Fixes the inline array in GenQueryOut, so one result has room for 50 SqlResult entries and no
// more.
inline constexpr int MAX_SQL_ATTR = 50;
inline constexpr int RULE_SET_DEF_LENGTH = 1088;
inline constexpr int META_STR_LEN = 20480;
// Measures a buffer behind a pointer, not an inline array: authRequestOut holds only the address,
// so the 64 bytes are allocated apart from the record.
inline constexpr int CHALLENGE_LEN = 64;
inline constexpr int RESPONSE_LEN = 16;
inline constexpr int MAX_PASSWORD_LEN = 50;
inline constexpr int MAX_ERROR_SIZE = 80;
inline constexpr int OBJID_DIM = 2;
inline constexpr int H5S_MAX_RANK = 32;
// h5Dataspace sizes dims by H5S_MAX_RANK and start, stride and count by this constant. The two
// have to stay equal so that one rank can index all four arrays.
inline constexpr int H5DATASPACE_MAX_RANK = 32;

// ---- generic records -------------------------------------------------------

struct NIMBO_STR {
    // The text lies inside the record, 1087 characters and a NUL at most, so there is nothing
    // extra to free. STR_PTR has a member of the same name that points to text of its own length
    // instead.
    char myStr[MAX_NAME_LEN];
};

struct STR_PTR {
    char* myStr;
};

struct INT {
    int myInt;
};

struct BUF_LEN {
    int myInt;
};

// BytesBuf_PI: "int buflen; char *buf(buflen);" is BytesBuf from pack.h.

struct BinBytesBuf {
    int buflen;
    // The bytes may include zeros, so buflen is the only measure of the content and string
    // functions can't be used on it. Base64 turns 3 bytes into 4 characters: 10 bytes take 16 with
    // padding.
    void* buf;  // base64 in XML
};

// Two parallel arrays under one count: svalue[i] belongs to keyWord[i] for i from 0 to ssLen - 1.
// Extend both arrays before raising the count, since code that walks the record by ssLen would
// otherwise read past the end.
struct KeyValPair {
    int ssLen;
    char** keyWord;
    char** svalue;
};

// Pairs inx[i] with ivalue[i]. Both sides are plain ints, so the two arrays are the only blocks
// the record points at.
struct InxIvalPair {
    int iiLen;
    int* inx;
    int* ivalue;
};

// Has the same index side as InxIvalPair, but svalue is an array of string pointers, so there is
// one more level to allocate and free.
struct InxValPair {
    int isLen;
    int* inx;
    char** svalue;
};

struct IntArray {
    int len;
    int* value;
};

// Three arrays share ssLen: entry i is the triple preTag[i], postTag[i] and keyWord[i], and adding
// an entry means extending all three.
struct TagStruct {
    int ssLen;
    char** preTag;
    char** postTag;
    char** keyWord;
};

// ---- framing, connection and errors ---------------------------------------

struct MsgHeader {
    // Sixteen bytes with the NUL, so a terminated type text has at most 15 characters.
    char type[HEADER_TYPE_LEN];
    int msgLen;
    int errorLen;
    int bsLen;
    int intInfo;
};

// Three ints and seven 64-byte names make 460 bytes with 4-byte ints. There is no pointer among
// them, so plain assignment gives a complete, independent copy.
struct StartupPack {
    int nimboProt;
    int reconnFlag;
    int connectCnt;
    char proxyUser[NAME_LEN];
    char proxyRcatZone[NAME_LEN];
    char clientUser[NAME_LEN];
    char clientRcatZone[NAME_LEN];
    char relVersion[NAME_LEN];
    char apiVersion[NAME_LEN];
    char option[NAME_LEN];
};

struct Version {
    int status;
    char relVersion[NAME_LEN];
    char apiVersion[NAME_LEN];
    int reconnPort;
    char reconnAddr[LONG_NAME_LEN];
    int cookie;
};

struct RErrMsg {
    int status;
    char msg[ERR_MSG_LEN];
};

struct RError {
    int count;
    // There are two levels to allocate: for a count of 2, one array of two pointers and two
    // separate RErrMsg records of 1028 bytes (4 + 1024).
    RErrMsg** rErrMsg;  // RErrMsg_PI[count]
};

// Nested by value in the file requests below that name a path, where its 328 bytes (256 + 64 + two
// ints) come before that path.
struct RHostAddr {
    char hostAddr[LONG_NAME_LEN];
    char koltZone[NAME_LEN];
    int port;
    int dummyInt;
};

struct ReconnMsg {
    int status;
    int cookie;
    int procState;
    int flag;
};

struct MiscSvrInfo {
    int serverType;
    int serverBootTime;
    char relVersion[NAME_LEN];
    char apiVersion[NAME_LEN];
    char koltZone[NAME_LEN];
};

// ---- local file system records --------------------------------------------

struct KOLT_STAT_T {
    // Only the size is 64-bit. The 17 members after it are ints, so a value above 2147483647 does
    // not fit in them. They end at byte 76, and 8-byte alignment pads the struct to 80.
    nimboLong st_size;
    int st_dev;
    int st_ino;
    int st_mode;
    int st_nlink;
    int st_uid;
    int st_gid;
    int st_rdev;
    int st_atim;
    int st_mtim;
    int st_ctim;
    int st_blksize;
    int st_blocks;
    int st_vfstype;
    int st_vfs;
    int st_type;
    int st_gen;
    int st_flag;
};

struct KOLT_DIRENT_T {
    int d_offset;
    int d_ino;
    int d_reclen;
    int d_namlen;
    // As wide as d_name of LocalDirEntry in platform.h, so a name delivered by localReaddir fits
    // whole, with its NUL.
    char d_name[DIR_LEN];
};

// ---- transfers ------------------------------------------------------------

struct SpecColl {
    // Four 1088-byte paths bring this record to 4432 bytes. DataObjInp, KoltObjStat and SubFile
    // therefore spend only a pointer when they have none, while CollEnt nests it by value and
    // carries the full size in each entry.
    int collClass;
    int type;
    char collection[MAX_NAME_LEN];
    char objPath[MAX_NAME_LEN];
    char resource[NAME_LEN];
    char phyPath[MAX_NAME_LEN];
    char cacheDir[MAX_NAME_LEN];
    int cacheDirty;
    int replNum;
};

struct PortList {
    int portNum;
    int cookie;
    int sock;
    int windowSize;
    char hostAddr[LONG_NAME_LEN];
};

struct PortalOprOut {
    int status;
    int l1descInx;
    int numThreads;
    char chksum[NAME_LEN];
    PortList portList;  // PortList_PI
};

struct DataOprInp {
    int oprType;
    int numThreads;
    int srcL3descInx;
    int destL3descInx;
    int srcRescTypeInx;
    int destRescTypeInx;
    nimboLong offset;
    nimboLong dataSize;
    KeyValPair condInput;  // KeyValPair_PI
};

// Both halves are inline, so they are not freed as blocks of their own; the heap memory of this
// record is what dataOprInp.condInput points at.
struct DataCopyInp {
    DataOprInp dataOprInp;      // DataOprInp_PI
    PortalOprOut portalOprOut;  // PortalOprOut_PI
};

struct TransStat {
    int numThreads;
    // Where long long is aligned to 8, four padding bytes follow numThreads and this member starts
    // at byte 8, so the struct can't be read as a gapless run of bytes.
    nimboLong bytesWritten;
};

struct DataObjInp {
    char objPath[MAX_NAME_LEN];
    int createMode;
    int openFlags;
    nimboLong offset;
    nimboLong dataSize;
    int numThreads;
    int oprType;
    SpecColl* specColl;    // SpecColl_PI, null when none
    KeyValPair condInput;  // KeyValPair_PI
};

// Each half points at its own specColl and condInput arrays. Assigning src to dest would make both
// halves share those pointers and freeRecord would then free them twice, so dest needs copies of
// its own.
struct DataObjCopyInp {
    DataObjInp src;   // first DataObjInp_PI
    DataObjInp dest;  // second DataObjInp_PI
};

// Identifies its target by the int l1descInx where DataObjInp has a path. It holds no SpecColl
// either, which leaves condInput as the only member with heap memory.
struct OpenedDataObjInp {
    int l1descInx;
    int len;
    int whence;
    int oprType;
    nimboLong offset;
    nimboLong bytesWritten;
    KeyValPair condInput;  // KeyValPair_PI
};

struct KoltObjStat {
    nimboLong objSize;
    int objType;
    int dataMode;
    // Kept as text here but as nimboLong in DataObjInfo, so moving it between the two takes a
    // conversion. A signed 64-bit number needs at most 20 characters, which fits easily.
    char dataId[NAME_LEN];
    char chksum[NAME_LEN];
    char ownerName[NAME_LEN];
    char ownerZone[NAME_LEN];
    char createTime[TIME_LEN];
    char modifyTime[TIME_LEN];
    SpecColl* specColl;  // SpecColl_PI, null when none
};

struct CollInpNew {
    char collName[MAX_NAME_LEN];
    int flags;
    int oprType;
    KeyValPair condInput;  // KeyValPair_PI
};

struct CollOprStat {
    int filesCnt;
    int totalFileCnt;
    nimboLong bytesWritten;
    char lastObjPath[MAX_NAME_LEN];
};

// The ten "str $..." members are pointers that are never freed after packing.
struct CollEnt {
    int objType;
    int replNum;
    int replStatus;
    int dataMode;
    nimboLong dataSize;
    // Packing leaves these strings alone, so they still need an owner afterwards. freeRecord frees
    // pointer members, so use it on an entry only when these strings were malloc'ed for that entry
    // and are not borrowed from elsewhere.
    char* collName;
    char* dataName;
    char* dataId;
    char* createTime;
    char* modifyTime;
    char* chksum;
    char* resource;
    char* rescGrp;
    char* phyPath;
    char* ownerName;
    SpecColl specColl;  // SpecColl_PI
};

// specColl and next are declared "int *" by their instruction and travel as
// a single int; they are kept with that type here.
struct DataObjInfo {
    char objPath[MAX_NAME_LEN];
    char rescName[NAME_LEN];
    char rescGroupName[NAME_LEN];
    char dataType[NAME_LEN];
    nimboLong dataSize;
    char chksum[NAME_LEN];
    char version[NAME_LEN];
    char filePath[MAX_NAME_LEN];
    char* rescInfo;
    char dataOwnerName[NAME_LEN];
    char dataOwnerZone[NAME_LEN];
    int replNum;
    int replStatus;
    char statusString[NAME_LEN];
    nimboLong dataId;
    nimboLong collId;
    int dataMapId;
    int flags;
    char dataComments[LONG_NAME_LEN];
    // Text here and in OpenStat, but an int in KoltObjStat and CollEnt, so the value can't be
    // assigned across without converting it.
    char dataMode[SHORT_STR_LEN];
    char dataExpiry[TIME_LEN];
    char dataCreate[TIME_LEN];
    char dataModify[TIME_LEN];
    char dataAccess[NAME_LEN];
    int dataAccessInx;
    int writeFlag;
    char destRescName[NAME_LEN];
    char backupRescName[NAME_LEN];
    char subPath[MAX_NAME_LEN];
    int* specColl;
    int* next;
};

struct RescGrpInfo {
    char rescGroupName[NAME_LEN];
    char* rescName;
    int status;
    int dummy;
    int* cacheNext;
    // Links records into a list that a null pointer ends. Freeing the head follows this member
    // through the whole chain, so a node must not also be freed by itself, and the last one must
    // not point back. cacheNext is an int pointer and links no record.
    RescGrpInfo* next;  // RescGrpInfo_PI
};

struct CollInfo {
    nimboLong collId;
    char collName[MAX_NAME_LEN];
    char collParentName[MAX_NAME_LEN];
    char collOwnerName[NAME_LEN];
    char collOwnerZone[NAME_LEN];
    int collMapId;
    int collAccessInx;
    char collComments[LONG_NAME_LEN];
    char collInheritance[LONG_NAME_LEN];
    char collExpiry[TIME_LEN];
    char collCreate[TIME_LEN];
    char collModify[TIME_LEN];
    char collAccess[NAME_LEN];
    char collType[NAME_LEN];
    char collInfo1[MAX_NAME_LEN];
    char collInfo2[MAX_NAME_LEN];
    // Being an int pointer, this can't chain CollInfo records the way next does in RescGrpInfo and
    // rescQuota.
    int* next;
};

struct VaultPathPolicy {
    int scheme;
    int addUserName;
    int trimDirCnt;
};

struct SubFile {
    RHostAddr addr;  // RHostAddr_PI
    char subFilePath[MAX_NAME_LEN];
    int mode;
    int flags;
    nimboLong offset;
    SpecColl* specColl;  // SpecColl_PI
};

// ---- queries ---------------------------------------------------------------

struct GenQueryInp {
    int maxRows;
    int continueInx;
    int partialStartIndex;
    int options;
    // The three lists have separate counts, so one can be empty while the others are filled. They
    // also differ in shape: text with text, index with int, and index with text.
    KeyValPair condInput;   // KeyValPair_PI
    InxIvalPair selectInp;  // InxIvalPair_PI
    InxValPair sqlCondInp;  // InxValPair_PI
};

// value holds rowCnt values of reslen bytes each, one after the other.
struct SqlResult {
    int attriInx;
    int reslen;
    // Row r starts at value + r * reslen, so with reslen 64 row 3 begins at byte 192. The row
    // count is not in this struct but in the GenQueryOut around it.
    char* value;
};

struct GenQueryOut {
    int rowCnt;
    int attriCnt;
    int continueInx;
    int totalRowCount;
    // All 50 entries take up space whatever attriCnt says, and an attriCnt above 50 would lead a
    // loop past the array. Each entry points at its own block of values.
    SqlResult sqlResult[MAX_SQL_ATTR];  // SqlResult_PI[MAX_SQL_ATTR]
};

struct simpleQueryInp {
    char* sql;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    int control;
    int form;
    int maxBufSize;
};

struct simpleQueryOut {
    int control;
    char* outBuf;
};

// ---- users and authentication ---------------------------------------------

struct AuthInfo {
    char authScheme[NAME_LEN];
    int authFlag;
    int flag;
    int ppid;
    char host[NAME_LEN];
    char authStr[NAME_LEN];
};

struct UserOtherInfo {
    char userInfo[NAME_LEN];
    char userComments[NAME_LEN];
    char userCreate[TIME_LEN];
    char userModify[TIME_LEN];
};

// The nested records are inline and hold only ints and char arrays, so this is one flat block of
// 592 bytes: 196 for its own members, 204 for AuthInfo and 192 for UserOtherInfo.
struct UserInfo {
    char userName[NAME_LEN];
    char koltZone[NAME_LEN];
    char userType[NAME_LEN];
    int sysUid;
    AuthInfo authInfo;            // AuthInfo_PI
    UserOtherInfo userOtherInfo;  // UserOtherInfo_PI
};

struct authRequestOut {
    char* challenge;  // CHALLENGE_LEN bytes
};

struct authResponseInp {
    // No count stands beside the pointer, so the buffer must really have 16 bytes; a shorter one
    // would be read past its end.
    char* response;  // RESPONSE_LEN bytes
    char* username;
};

struct authCheckInp {
    char* challenge;
    char* response;
    char* username;
};

struct authCheckOut {
    int privLevel;
    int clientPrivLevel;
    char* serverResponse;
};

struct gsiAuthRequestOut {
    char* ServerDN;
};

struct krbAuthRequestOut {
    char* ServerName;
};

struct getTempPasswordOut {
    // Leaves 49 characters and a NUL, less than the 63 of a NAME_LEN field, so check the length
    // before copying from one.
    char stringToHashWith[MAX_PASSWORD_LEN];
};

// ---- administration and metadata ------------------------------------------

struct ModAVUMetadataInp {
    // userAdminInp and generalAdminInp have this same layout of ten string pointers. They stay
    // distinct types because the type selects the instruction name in packRecord, so one must not
    // stand in for another.
    char* arg0;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
};

struct modAccessControlInp {
    int recursiveFlag;
    char* accessLevel;
    char* userName;
    char* zone;
    char* path;
};

struct userAdminInp {
    char* arg0;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
};

struct generalAdminInp {
    char* arg0;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
};

struct generalRowInsertInp {
    // Takes the first of the ten slots, so the arguments run from arg1 to arg9 and there is no
    // arg0 as in generalAdminInp.
    char* tableName;
    char* arg1;
    char* arg2;
    char* arg3;
    char* arg4;
    char* arg5;
    char* arg6;
    char* arg7;
    char* arg8;
    char* arg9;
};

struct generalRowPurgeInp {
    char* tableName;
    // A string despite its numeric name, so a number has to be formatted as text before it is
    // stored.
    char* secondsAgo;
};

struct ModDataObjMeta {
    DataObjInfo* dataObjInfo;  // DataObjInfo_PI
    KeyValPair* regParam;      // KeyValPair_PI
};

struct RegReplica {
    DataObjInfo* srcDataObjInfo;   // first DataObjInfo_PI
    DataObjInfo* destDataObjInfo;  // second DataObjInfo_PI
    KeyValPair condInput;          // KeyValPair_PI
};

struct UnregDataObj {
    DataObjInfo* dataObjInfo;  // DataObjInfo_PI
    // A pointer here but an inline member in RegReplica, so only this one can be null and only
    // this one is a heap block to free by itself.
    KeyValPair* condInput;     // KeyValPair_PI
};

struct getRescQuotaInp {
    char rescName[NAME_LEN];
    char userName[NAME_LEN];
    char zoneHint[MAX_NAME_LEN];
    int flags;
    int dummy;
    KeyValPair condInput;  // KeyValPair_PI
};

struct rescQuota {
    char rescName[NAME_LEN];
    char rescGroupName[NAME_LEN];
    char userId[NAME_LEN];
    int flags;
    int dummy;
    // The three names take 192 bytes and the two ints 8, so this 64-bit member starts at byte 200
    // without padding before it.
    nimboLong quotaLimit;
    nimboLong quotaOverrun;
    // Chains further quota records in the same way as RescGrpInfo: null ends the list, and freeing
    // the first record frees the rest.
    rescQuota* next;  // rescQuota_PI
};

struct ChkObjPermAndStat {
    char objPath[MAX_NAME_LEN];
    char permission[NAME_LEN];
    int flags;
    int status;
    KeyValPair condInput;  // KeyValPair_PI
};

struct OpenStat {
    nimboLong dataSize;
    char dataType[NAME_LEN];
    char dataMode[SHORT_STR_LEN];
    int l3descInx;
    int replStatus;
    int rescTypeInx;
    int unusedFlag;
};

// ---- rules -------------------------------------------------------------------

// inOutStruct points to a record of the instruction named by type.
struct MsParam {
    char* label;
    char* type;
    // The compiler can't check this pointer against type, and the engine picks the layout by that
    // string, so the two must be set together: with type "INT_PI" this has to point at an INT.
    void* inOutStruct;
    BinBytesBuf* inpOutBuf;  // BinBytesBuf_PI
};

struct MsParamArray {
    int paramLen;
    int oprType;
    // An array of pointers, so growing it moves only the pointers and an existing MsParam keeps
    // its address. Store the new pointer before raising paramLen.
    MsParam** msParam;  // MsParam_PI[paramLen]
};

struct ExecMyRuleInp {
    // These 20480 inline bytes make the whole record larger than 20 KB even when the rule is
    // short, which matters for code that would place it on a small stack.
    char myRule[META_STR_LEN];
    RHostAddr addr;        // RHostAddr_PI
    KeyValPair condInput;  // KeyValPair_PI
    char outParamDesc[LONG_NAME_LEN];
    MsParamArray* inpParamArray;  // MsParamArray_PI, null when none
};

struct ExecCmd {
    char cmd[LONG_NAME_LEN];
    char cmdArgv[MAX_NAME_LEN];
    char execAddr[LONG_NAME_LEN];
    char hintPath[MAX_NAME_LEN];
    int addPathToArgv;
    KeyValPair condInput;  // KeyValPair_PI
};

struct ExecCmdOut {
    // The two streams have separate lengths, so one can be empty while the other holds data.
    BinBytesBuf stdoutBuf;  // first BinBytesBuf_PI
    BinBytesBuf stderrBuf;  // second BinBytesBuf_PI
    int status;
};

struct RULE_EXEC_MOD_INP {
    char ruleId[NAME_LEN];
    KeyValPair condInput;  // KeyValPair_PI
};

struct RULE_EXEC_SUBMIT_INP {
    char ruleName[MAX_NAME_LEN];
    char reiFilePath[MAX_NAME_LEN];
    char userName[NAME_LEN];
    char exeAddress[NAME_LEN];
    char exeTime[TIME_LEN];
    char exeFrequency[NAME_LEN];
    char priority[NAME_LEN];
    char lastExecTime[NAME_LEN];
    char exeStatus[NAME_LEN];
    char estimateExeTime[NAME_LEN];
    char notificationAddr[NAME_LEN];
    KeyValPair condInput;           // KeyValPair_PI
    // Two levels of heap memory: the BytesBuf itself and the bytes its buf points at.
    BytesBuf* packedReiAndArgBBuf;  // BytesBuf_PI
    char ruleExecId[NAME_LEN];
};

struct RULE_EXEC_DEL_INP {
    char ruleExecId[NAME_LEN];
};

struct Rei {
    int status;
    char statusStr[MAX_NAME_LEN];
    int* rsComm;
    // The two parameter arrays have the same type but are held differently: this one can be null
    // and is a block of its own, while inOutMsParamArray lies inside Rei and only what it points
    // at is freed.
    MsParamArray* msParamArray;      // first MsParamArray_PI (pointer)
    MsParamArray inOutMsParamArray;  // second MsParamArray_PI (inline)
    int l1descInx;
    DataObjInp* doinp;          // DataObjInp_PI
    DataObjInfo* doi;           // DataObjInfo_PI
    RescGrpInfo* rgi;           // RescGrpInfo_PI
    // The three UserInfo pointers of this record are freed one by one, so they must not share a
    // target; when two roles are the same user, give each a separate copy.
    UserInfo* uoic;             // first UserInfo_PI (client user)
    UserInfo* uoip;             // second UserInfo_PI (proxy user)
    CollInfo* coi;              // CollInfo_PI
    UserInfo* uoio;             // third UserInfo_PI (other user)
    KeyValPair* condInputData;  // KeyValPair_PI
    char ruleSet[RULE_SET_DEF_LENGTH];
    int* next;
};

struct ReArg {
    int myArgc;
    // Loop by myArgc; nothing in this struct promises a null pointer after the last string, as the
    // argv of main has.
    char** myArgv;
};

struct ReiAndArg {
    // Points at a separate record, whereas reArg is inline, so reArg always exists but rei can be
    // null and needs a check before use.
    Rei* rei;     // Rei_PI
    ReArg reArg;  // ReArg_PI
};

// ---- server-side file operations ------------------------------------------

struct fileOpenInp {
    int fileType;
    int otherFlags;
    RHostAddr addr;  // RHostAddr_PI
    char fileName[MAX_NAME_LEN];
    int flags;
    int mode;
    // Starts at byte 1432: two ints (8), addr (328), fileName (1088) and two more ints (8). That
    // is a multiple of 8, so no padding is needed.
    nimboLong dataSize;
};

struct fileChksumInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char fileName[MAX_NAME_LEN];
    int flags;
};

struct fileChksumOut {
    char chksumStr[NAME_LEN];
};

struct fileLseekInp {
    int fileInx;
    // Stands before whence, in the argument order of lseek; OpenedDataObjInp has the two the other
    // way round, so brace initialisers can't be carried over.
    nimboLong offset;
    int whence;
};

struct fileLseekOut {
    nimboLong offset;
};

struct fileStatInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char fileName[MAX_NAME_LEN];
};

struct fileUnlinkInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char fileName[MAX_NAME_LEN];
};

struct fileReadInp {
    int fileInx;
    int len;
};

struct fileChmodInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char fileName[MAX_NAME_LEN];
    int mode;
};

// The fstat, fsync, readdir and closedir requests below have this same single int. They can't be
// merged into one struct, since each type yields its own instruction name.
struct fileCloseInp {
    int fileInx;
};

struct fileFstatInp {
    int fileInx;
};

struct fileFsyncInp {
    int fileInx;
};

struct fileGetFsFreeSpaceInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char fileName[MAX_NAME_LEN];
    int flag;
};

struct fileGetFsFreeSpaceOut {
    nimboLong size;
};

struct fileMkdirInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char dirName[MAX_NAME_LEN];
    int mode;
};

struct fileOpendirInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char dirName[MAX_NAME_LEN];
};

struct fileReaddirInp {
    int fileInx;
};

struct fileRenameInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    // Both names are covered by the single addr and fileType above, so this record can't describe
    // a rename between two hosts.
    char oldFileName[MAX_NAME_LEN];
    char newFileName[MAX_NAME_LEN];
};

// flag comes before addr here but after the path in fileStageInp, which puts addr at byte 8
// instead of 4. The file requests look alike, yet a pointer to one can't be cast to another.
struct fileRmdirInp {
    int fileType;
    int flag;
    RHostAddr addr;  // RHostAddr_PI
    char dirName[MAX_NAME_LEN];
};

struct fileStageInp {
    int fileType;
    RHostAddr addr;  // RHostAddr_PI
    char fileName[MAX_NAME_LEN];
    int flag;
};

struct fileWriteInp {
    int fileInx;
    // Only the count is part of the record; it has no member for the bytes to write, so they have
    // to travel apart from it.
    int len;
};

struct fileClosedirInp {
    int fileInx;
};

struct fileStageSyncInp {
    int fileType;
    int cacheFileType;
    int mode;
    int flags;
    nimboLong dataSize;
    RHostAddr addr;  // RHostAddr_PI
    // Spelled with a small n, unlike fileName in the other requests. The spelling follows the
    // instruction, so renaming it to match would break the agreement between the two.
    char filename[MAX_NAME_LEN];
    char cacheFilename[MAX_NAME_LEN];
    KeyValPair condInput;  // KeyValPair_PI
};

struct SubStructFileFdOpr {
    RHostAddr addr;  // RHostAddr_PI
    int type;
    int fd;
    int len;
};

struct SubStructFileLseekInp {
    RHostAddr addr;  // RHostAddr_PI
    int type;
    int fd;
    nimboLong offset;
    int whence;
};

struct SubStructFileRenameInp {
    // Inline, but it brings a specColl pointer along, so this record has heap memory to free
    // although none of its own members is a pointer.
    SubFile subFile;  // SubFile_PI
    char newSubFilePath[MAX_NAME_LEN];
};

struct StructFileOprInp {
    RHostAddr addr;  // RHostAddr_PI
    int oprType;
    int flags;
    SpecColl* specColl;    // SpecColl_PI
    KeyValPair condInput;  // KeyValPair_PI
};

struct StructFileExtAndRegInp {
    char objPath[MAX_NAME_LEN];
    char collection[MAX_NAME_LEN];
    int oprType;
    int flags;
    KeyValPair condInput;  // KeyValPair_PI
};

// ---- messaging -------------------------------------------------------------

struct XmsgTicketInfo {
    int sendTicket;
    int rcvTicket;
    int expireTime;
    int flag;
};

struct SendXmsgInfo {
    int msgNumber;
    char msgType[HEADER_TYPE_LEN];
    int numRcv;
    int flag;
    char* msg;
    // Counts both delAddress and delPort, so address i goes with port i and the two arrays must
    // have the same length.
    int numDel;
    char** delAddress;
    int* delPort;
    char* miscInfo;
};

struct SendXmsgInp {
    XmsgTicketInfo ticket;      // XmsgTicketInfo_PI
    SendXmsgInfo sendXmsgInfo;  // SendXmsgInfo_PI
};

struct RcvXmsgInp {
    int rcvTicket;
    int msgNumber;
};

struct RcvXmsgOut {
    char msgType[HEADER_TYPE_LEN];
    char sendUserName[NAME_LEN];
    char* msg;
};

struct GetXmsgTicketInp {
    int expireTime;
};

// ---- hierarchical data file records ---------------------------------------

struct h5error {
    char major[MAX_ERROR_SIZE];
    char minor[MAX_ERROR_SIZE];
};

struct h5Datatype {
    int tclass;
    int torder;
    int tsign;
    int tsize;
    // Counts both mtypes and mnames. The odd spelling is the instruction's field name too, so it
    // has to stay as long as the table uses it.
    int ntmenbers;
    int* mtypes;
    char** mnames;
};

struct h5Dataspace {
    // Must not exceed 32, the length of the four inline arrays; a rank of 2 uses entries 0 and 1
    // of each. The arrays take their full size regardless, so the record is 130 ints or 520 bytes.
    int rank;
    int dims[H5S_MAX_RANK];
    int npoints;
    int start[H5DATASPACE_MAX_RANK];
    int stride[H5DATASPACE_MAX_RANK];
    int count[H5DATASPACE_MAX_RANK];
};

// value is a char** of nvalue strings for classes 3, 6 and 9, else nvalue
// raw bytes.
struct h5Attribute {
    int aopID;
    int afid;
    char* aname;
    char* aobj_path;
    int aobj_type;
    int aclass;
    h5Datatype dtype;    // h5Datatype_PI
    h5Dataspace dspace;  // h5Dataspace_PI
    int nvalue;
    // Set aclass along with this pointer, because the class decides how it is read: with nvalue 2,
    // class 3 means two string pointers, while class 0 means two raw bytes.
    void* value;
    h5error error;  // h5error_PI
};

struct h5Dataset {
    int dopID;
    int dfid;
    int dobjID[OBJID_DIM];
    int dclass;
    char* dfullpath;
    int nattributes;
    // One block of nattributes records side by side, not an array of pointers as in RError.
    // Reallocating it moves the records, so pointers to single attributes don't survive that.
    h5Attribute* attributes;  // h5Attribute_PI(nattributes)
    h5Datatype dtype;         // h5Datatype_PI
    h5Dataspace dspace;       // h5Dataspace_PI
    int nvalue;
    void* value;    // as in h5Attribute, chosen by dclass
    h5error error;  // h5error_PI
    int dtime;
};

struct h5Group {
    int gopID;
    int gfid;
    int gobjID[OBJID_DIM];
    char* gfullpath;
    int* dummyParent;  // "$" pointer: never freed after packing
    int nGroupMembers;
    // Groups nest to whatever depth the data has, and a group with nGroupMembers 0 ends a branch.
    // A group must not contain itself or one of its parents, since a walk over the members would
    // never finish.
    h5Group* groupMembers;  // h5Group_PI(nGroupMembers)
    int nDatasetMembers;
    h5Dataset* datasetMembers;  // h5Dataset_PI(nDatasetMembers)
    int nattributes;
    h5Attribute* attributes;  // h5Attribute_PI(nattributes)
    h5error error;            // h5error_PI
    int gtime;
};

struct h5File {
    int fopID;
    char* filename;
    int ffid;
    // The whole tree hangs off this pointer, so freeing the h5File record also frees the groups,
    // datasets and attributes below it.
    h5Group* root;  // h5Group_PI
    h5error error;  // h5error_PI
    int ftime;
};

// ---- record names ------------------------------------------------------------

// Instruction name of each record type: RecordName<DataObjInp>::value is
// "DataObjInp_PI".
template <class T>
struct RecordName;

// Every record type of both tables but STR_PI, common table first.
#define NIMBO_FOR_EACH_RECORD(X) \
    X(NIMBO_STR)                 \
    X(STR_PTR)                   \
    X(INT)                       \
    X(BUF_LEN)                   \
    X(MsgHeader)                 \
    X(StartupPack)               \
    X(Version)                   \
    X(RErrMsg)                   \
    X(RError)                    \
    X(RHostAddr)                 \
    X(KOLT_STAT_T)               \
    X(KOLT_DIRENT_T)             \
    X(KeyValPair)                \
    X(InxIvalPair)               \
    X(InxValPair)                \
    X(PortList)                  \
    X(PortalOprOut)              \
    X(DataOprInp)                \
    X(GenQueryInp)               \
    X(SqlResult)                 \
    X(GenQueryOut)               \
    X(DataObjInfo)               \
    X(TransStat)                 \
    X(RescGrpInfo)               \
    X(AuthInfo)                  \
    X(UserOtherInfo)             \
    X(UserInfo)                  \
    X(CollInfo)                  \
    X(Rei)                       \
    X(ReArg)                     \
    X(ReiAndArg)                 \
    X(BytesBuf)                  \
    X(BinBytesBuf)               \
    X(MsParam)                   \
    X(MsParamArray)              \
    X(TagStruct)                 \
    X(KoltObjStat)               \
    X(ReconnMsg)                 \
    X(VaultPathPolicy)           \
    X(IntArray)                  \
    X(SpecColl)                  \
    X(SubFile)                   \
    X(XmsgTicketInfo)            \
    X(SendXmsgInfo)              \
    X(RcvXmsgInp)                \
    X(RcvXmsgOut)                \
    X(h5File)                    \
    X(h5error)                   \
    X(h5Group)                   \
    X(h5Attribute)               \
    X(h5Dataset)                 \
    X(h5Datatype)                \
    X(h5Dataspace)               \
    X(CollEnt)                   \
    X(CollOprStat)               \
    X(DataObjInp)                \
    X(DataObjCopyInp)            \
    X(OpenedDataObjInp)          \
    X(CollInpNew)                \
    X(authRequestOut)            \
    X(authResponseInp)           \
    X(ModAVUMetadataInp)         \
    X(modAccessControlInp)       \
    X(userAdminInp)              \
    X(ExecMyRuleInp)             \
    X(RULE_EXEC_DEL_INP)         \
    X(ExecCmdOut)                \
    X(DataCopyInp)               \
    X(fileOpenInp)               \
    X(fileChksumInp)             \
    X(fileChksumOut)             \
    X(fileLseekInp)              \
    X(fileLseekOut)              \
    X(fileStatInp)               \
    X(fileUnlinkInp)             \
    X(fileReadInp)               \
    X(fileChmodInp)              \
    X(fileCloseInp)              \
    X(fileFstatInp)              \
    X(fileFsyncInp)              \
    X(fileGetFsFreeSpaceInp)     \
    X(fileGetFsFreeSpaceOut)     \
    X(fileMkdirInp)              \
    X(fileOpendirInp)            \
    X(fileReaddirInp)            \
    X(fileRenameInp)             \
    X(fileRmdirInp)              \
    X(fileStageInp)              \
    X(fileWriteInp)              \
    X(fileClosedirInp)           \
    X(MiscSvrInfo)               \
    X(ModDataObjMeta)            \
    X(simpleQueryInp)            \
    X(generalAdminInp)           \
    X(authCheckInp)              \
    X(authCheckOut)              \
    X(RULE_EXEC_MOD_INP)         \
    X(RULE_EXEC_SUBMIT_INP)      \
    X(simpleQueryOut)            \
    X(RegReplica)                \
    X(UnregDataObj)              \
    X(ExecCmd)                   \
    X(SubStructFileFdOpr)        \
    X(SubStructFileLseekInp)     \
    X(SubStructFileRenameInp)    \
    X(getTempPasswordOut)        \
    X(GetXmsgTicketInp)          \
    X(SendXmsgInp)               \
    X(StructFileOprInp)          \
    X(gsiAuthRequestOut)         \
    X(StructFileExtAndRegInp)    \
    X(ChkObjPermAndStat)         \
    X(OpenStat)                  \
    X(fileStageSyncInp)          \
    X(generalRowInsertInp)       \
    X(generalRowPurgeInp)        \
    X(krbAuthRequestOut)         \
    X(getRescQuotaInp)           \
    X(rescQuota)

// Adjacent string literals are joined by the compiler: for Rei, #T "_PI" gives "Rei" "_PI", which
// is "Rei_PI". The struct name must therefore match the instruction name exactly, including case.
#define NIMBO_RECORD_NAME(T)                           \
    template <>                                        \
    struct RecordName<T> {                             \
        static constexpr const char* value = #T "_PI"; \
    };
// Creates one specialization for each listed type. The general template is only declared, so using
// packRecord or freeRecord with an unlisted type fails to compile instead of failing at run time,
// and listing a type twice is a redefinition error.
NIMBO_FOR_EACH_RECORD(NIMBO_RECORD_NAME)
#undef NIMBO_RECORD_NAME

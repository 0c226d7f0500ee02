#include "core/pack_tables.h"

// Row order matters only for lookup (first match wins); the instruction texts
// are protocol and must stay byte-identical on both ends.

const PackItem commonPackTable[] = {
    {"STR_PI", "str myStr;"},
    {"NIMBO_STR_PI", "str myStr[MAX_NAME_LEN];"},
    {"STR_PTR_PI", "str *myStr;"},
    {"INT_PI", "int myInt;"},
    {"BUF_LEN_PI", "int myInt;"},
    {"MsgHeader_PI", "str type[HEADER_TYPE_LEN]; int msgLen; int errorLen; int bsLen; int intInfo;"},
    {"StartupPack_PI",
     "int nimboProt; int reconnFlag; int connectCnt; str proxyUser[NAME_LEN]; str proxyRcatZone[NAME_LEN]; str "
     "clientUser[NAME_LEN]; str clientRcatZone[NAME_LEN]; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; str "
     "option[NAME_LEN];"},
    {"Version_PI",
     "int status; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; int reconnPort; str reconnAddr[LONG_NAME_LEN]; "
     "int cookie;"},
    {"RErrMsg_PI", "int status; str msg[ERR_MSG_LEN];"},
    {"RError_PI", "int count; struct *RErrMsg_PI[count];"},
    {"RHostAddr_PI", "str hostAddr[LONG_NAME_LEN]; str koltZone[NAME_LEN]; int port; int dummyInt;"},
    {"KOLT_STAT_T_PI",
     "double st_size; int st_dev; int st_ino; int st_mode; int st_nlink; int st_uid; int st_gid; int st_rdev; int "
     "st_atim; int st_mtim; int st_ctim; int st_blksize; int st_blocks; int st_vfstype; int st_vfs; int st_type; int "
     "st_gen; int st_flag;"},
    {"KOLT_DIRENT_T_PI", "int d_offset; int d_ino; int d_reclen; int d_namlen; str d_name[DIR_LEN];"},
    {"KeyValPair_PI", "int ssLen; str *keyWord[ssLen]; str *svalue[ssLen];"},
    {"InxIvalPair_PI", "int iiLen; int *inx(iiLen); int *ivalue(iiLen);"},
    {"InxValPair_PI", "int isLen; int *inx(isLen); str *svalue[isLen];"},
    {"PortList_PI", "int portNum; int cookie; int sock; int windowSize; str hostAddr[LONG_NAME_LEN];"},
    {"PortalOprOut_PI", "int status; int l1descInx; int numThreads; str chksum[NAME_LEN]; struct PortList_PI;"},
    {"PortList_PI", "int portNum; int cookie; int sock; int windowSize; str hostAddr[LONG_NAME_LEN];"},
    {"DataOprInp_PI",
     "int oprType; int numThreads; int srcL3descInx; int destL3descInx; int srcRescTypeInx; int destRescTypeInx; "
     "double offset; double dataSize; struct KeyValPair_PI;"},
    {"GenQueryInp_PI",
     "int maxRows; int continueInx; int partialStartIndex; int options; struct KeyValPair_PI; struct InxIvalPair_PI; "
     "struct InxValPair_PI;"},
    {"SqlResult_PI", "int attriInx; int reslen; str *value(rowCnt)(reslen);"},
    {"GenQueryOut_PI",
     "int rowCnt; int attriCnt; int continueInx; int totalRowCount; struct SqlResult_PI[MAX_SQL_ATTR];"},
    {"DataObjInfo_PI",
     "str objPath[MAX_NAME_LEN]; str rescName[NAME_LEN]; str rescGroupName[NAME_LEN]; str dataType[NAME_LEN]; double "
     "dataSize; str chksum[NAME_LEN]; str version[NAME_LEN]; str filePath[MAX_NAME_LEN]; str *rescInfo; str "
     "dataOwnerName[NAME_LEN]; str dataOwnerZone[NAME_LEN]; int  replNum; int  replStatus; str statusString[NAME_LEN]; "
     "double  dataId; double collId; int  dataMapId; int flags; str dataComments[LONG_NAME_LEN]; str "
     "dataMode[SHORT_STR_LEN]; str dataExpiry[TIME_LEN]; str dataCreate[TIME_LEN]; str dataModify[TIME_LEN]; str "
     "dataAccess[NAME_LEN]; int  dataAccessInx; int writeFlag; str destRescName[NAME_LEN]; str "
     "backupRescName[NAME_LEN]; str subPath[MAX_NAME_LEN]; int *specColl; int *next;"},
    {"TransStat_PI", "int numThreads; double bytesWritten;"},
    {"RescGrpInfo_PI",
     "str rescGroupName[NAME_LEN]; str *rescName; int status; int dummy; int *cacheNext; struct *RescGrpInfo_PI;"},
    {"AuthInfo_PI",
     "str authScheme[NAME_LEN]; int authFlag; int flag; int ppid; str host[NAME_LEN]; str authStr[NAME_LEN];"},
    {"UserOtherInfo_PI",
     "str userInfo[NAME_LEN]; str userComments[NAME_LEN]; str userCreate[TIME_LEN]; str userModify[TIME_LEN];"},
    {"UserInfo_PI",
     "str userName[NAME_LEN]; str koltZone[NAME_LEN]; str userType[NAME_LEN]; int sysUid; struct AuthInfo_PI; struct "
     "UserOtherInfo_PI;"},
    {"CollInfo_PI",
     "double collId; str collName[MAX_NAME_LEN]; str collParentName[MAX_NAME_LEN]; str collOwnerName[NAME_LEN]; str "
     "collOwnerZone[NAME_LEN]; int collMapId; int collAccessInx; str collComments[LONG_NAME_LEN]; str "
     "collInheritance[LONG_NAME_LEN]; str collExpiry[TIME_LEN]; str collCreate[TIME_LEN]; str collModify[TIME_LEN]; "
     "str collAccess[NAME_LEN]; str collType[NAME_LEN]; str collInfo1[MAX_NAME_LEN]; str collInfo2[MAX_NAME_LEN]; int "
     "*next;"},
    {"Rei_PI",
     "int status; str statusStr[MAX_NAME_LEN]; int *rsComm;struct *MsParamArray_PI; struct MsParamArray_PI; int "
     "l1descInx; struct *DataObjInp_PI; struct *DataObjInfo_PI; struct *RescGrpInfo_PI; struct *UserInfo_PI; struct "
     "*UserInfo_PI; struct *CollInfo_PI; struct *UserInfo_PI; struct *KeyValPair_PI; str ruleSet[RULE_SET_DEF_LENGTH]; "
     "int *next;"},
    {"ReArg_PI", "int myArgc; str *myArgv[myArgc];"},
    {"ReiAndArg_PI", "struct *Rei_PI; struct ReArg_PI;"},
    {"BytesBuf_PI", "int buflen; char *buf(buflen);"},
    {"BinBytesBuf_PI", "int buflen; bin *buf(buflen);"},
    {"MsParam_PI", "str *label; piStr *type; ?type *inOutStruct; struct *BinBytesBuf_PI;"},
    {"MsParamArray_PI", "int paramLen; int oprType; struct *MsParam_PI[paramLen];"},
    {"TagStruct_PI", "int ssLen; str *preTag[ssLen]; str *postTag[ssLen]; str *keyWord[ssLen];"},
    {"KoltObjStat_PI",
     "double objSize; int objType; int dataMode; str dataId[NAME_LEN]; str chksum[NAME_LEN]; str ownerName[NAME_LEN]; "
     "str ownerZone[NAME_LEN]; str createTime[TIME_LEN]; str modifyTime[TIME_LEN]; struct *SpecColl_PI;"},
    {"ReconnMsg_PI", "int status; int cookie; int procState; int flag;"},
    {"VaultPathPolicy_PI", "int scheme; int addUserName; int trimDirCnt;"},
    {"IntArray_PI", "int len; int *value(len);"},
    {"SpecColl_PI",
     "int collClass; int type; str collection[MAX_NAME_LEN]; str objPath[MAX_NAME_LEN]; str resource[NAME_LEN]; str "
     "phyPath[MAX_NAME_LEN]; str cacheDir[MAX_NAME_LEN]; int cacheDirty; int replNum;"},
    {"SubFile_PI",
     "struct RHostAddr_PI; str subFilePath[MAX_NAME_LEN]; int mode; int flags; double offset; struct *SpecColl_PI;"},
    {"XmsgTicketInfo_PI", "int sendTicket; int rcvTicket; int expireTime; int flag;"},
    {"SendXmsgInfo_PI",
     "int msgNumber; str msgType[HEADER_TYPE_LEN]; int numRcv; int flag; str *msg; int numDel; str "
     "*delAddress[numDel]; int *delPort(numDel); str *miscInfo;"},
    {"RcvXmsgInp_PI", "int rcvTicket; int msgNumber;"},
    {"RcvXmsgOut_PI", "str msgType[HEADER_TYPE_LEN]; str sendUserName[NAME_LEN]; str *msg;"},
    {"h5File_PI", "int fopID; str *filename; int ffid; struct *h5Group_PI; struct h5error_PI;int ftime;"},
    {"h5error_PI", "str major[MAX_ERROR_SIZE]; str minor[MAX_ERROR_SIZE];"},
    {"h5Group_PI",
     "int gopID; int gfid; int gobjID[OBJID_DIM]; str *gfullpath; int $dummyParent; int nGroupMembers; struct "
     "*h5Group_PI(nGroupMembers); int nDatasetMembers; struct *h5Dataset_PI(nDatasetMembers); int nattributes; struct "
     "*h5Attribute_PI(nattributes); struct h5error_PI;int gtime;"},
    {"h5Attribute_PI",
     "int aopID; int afid; str *aname; str *aobj_path; int aobj_type; int aclass; struct h5Datatype_PI; struct "
     "h5Dataspace_PI; int nvalue; % aclass:3,6,9 = str *value[nvalue]:default= char *value(nvalue); struct "
     "h5error_PI;"},
    {"h5Dataset_PI",
     "int dopID; int dfid; int dobjID[OBJID_DIM]; int dclass; str *dfullpath; int nattributes; struct "
     "*h5Attribute_PI(nattributes); struct h5Datatype_PI; struct h5Dataspace_PI; int nvalue; % dclass:3,6,9 = str "
     "*value[nvalue]:default= char *value(nvalue); struct h5error_PI;int dtime;"},
    {"h5Datatype_PI",
     "int tclass; int torder; int tsign; int tsize; int ntmenbers; int *mtypes(ntmenbers); str *mnames[ntmenbers];"},
    {"h5Dataspace_PI",
     "int rank; int dims[H5S_MAX_RANK]; int npoints; int start[H5DATASPACE_MAX_RANK]; int "
     "stride[H5DATASPACE_MAX_RANK]; int count[H5DATASPACE_MAX_RANK];"},
    {"CollEnt_PI",
     "int objType; int replNum; int replStatus; int dataMode; double dataSize; str $collName; str $dataName; str "
     "$dataId; str $createTime; str $modifyTime; str $chksum; str $resource; str $rescGrp; str $phyPath; str "
     "$ownerName; struct SpecColl_PI;"},
    {"CollOprStat_PI", "int filesCnt; int totalFileCnt; double bytesWritten; str lastObjPath[MAX_NAME_LEN];"},
    {"PACK_TABLE_END_PI", nullptr},
};

const PackItem apiRecordPackTable[] = {
    {"DataCopyInp_PI", "struct DataOprInp_PI; struct PortalOprOut_PI;"},
    {"fileOpenInp_PI",
     "int fileType; int otherFlags; struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; int flags; int mode; double "
     "dataSize;"},
    {"fileChksumInp_PI", "int fileType; struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; int flags;"},
    {"fileChksumOut_PI", "str chksumStr[NAME_LEN];"},
    {"fileLseekInp_PI", "int fileInx; double offset; int whence;"},
    {"fileLseekOut_PI", "double offset;"},
    {"fileStatInp_PI", "int fileType; struct RHostAddr_PI; str fileName[MAX_NAME_LEN];"},
    {"fileUnlinkInp_PI", "int fileType; struct RHostAddr_PI; str fileName[MAX_NAME_LEN];"},
    {"fileReadInp_PI", "int fileInx; int len;"},
    {"fileChmodInp_PI", "int fileType; struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; int mode;"},
    {"fileCloseInp_PI", "int fileInx;"},
    {"fileFstatInp_PI", "int fileInx;"},
    {"fileFsyncInp_PI", "int fileInx;"},
    {"fileGetFsFreeSpaceInp_PI", "int fileType; struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; int flag;"},
    {"fileGetFsFreeSpaceOut_PI", "double size;"},
    {"fileMkdirInp_PI", "int fileType; struct RHostAddr_PI; str dirName[MAX_NAME_LEN]; int mode;"},
    {"fileOpendirInp_PI", "int fileType; struct RHostAddr_PI; str dirName[MAX_NAME_LEN];"},
    {"fileReaddirInp_PI", "int fileInx;"},
    {"fileRenameInp_PI",
     "int fileType; struct RHostAddr_PI; str oldFileName[MAX_NAME_LEN]; str newFileName[MAX_NAME_LEN];"},
    {"fileRmdirInp_PI", "int fileType; int flag; struct RHostAddr_PI; str dirName[MAX_NAME_LEN];"},
    {"fileStageInp_PI", "int fileType; struct RHostAddr_PI; str fileName[MAX_NAME_LEN]; int flag;"},
    {"fileWriteInp_PI", "int fileInx; int len;"},
    {"fileClosedirInp_PI", "int fileInx;"},
    {"MiscSvrInfo_PI",
     "int serverType; int serverBootTime; str relVersion[NAME_LEN]; str apiVersion[NAME_LEN]; str koltZone[NAME_LEN];"},
    {"ModDataObjMeta_PI", "struct *DataObjInfo_PI; struct *KeyValPair_PI;"},
    {"simpleQueryInp_PI",
     "str *sql; str *arg1; str *arg2; str *arg3; str *arg4; int control; int form; int maxBufSize;"},
    {"generalAdminInp_PI",
     "str *arg0; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str *arg9;"},
    {"authCheckInp_PI", "str *challenge; str *response; str *username;"},
    {"authCheckOut_PI", "int privLevel; int clientPrivLevel; str *serverResponse;"},
    {"RULE_EXEC_MOD_INP_PI", "str ruleId[NAME_LEN];struct KeyValPair_PI;"},
    {"RULE_EXEC_SUBMIT_INP_PI",
     "str ruleName[MAX_NAME_LEN]; str reiFilePath[MAX_NAME_LEN]; str userName[NAME_LEN]; str exeAddress[NAME_LEN]; str "
     "exeTime[TIME_LEN]; str exeFrequency[NAME_LEN]; str priority[NAME_LEN]; str lastExecTime[NAME_LEN]; str "
     "exeStatus[NAME_LEN]; str estimateExeTime[NAME_LEN]; str notificationAddr[NAME_LEN]; struct KeyValPair_PI; struct "
     "*BytesBuf_PI; str ruleExecId[NAME_LEN];"},
    {"simpleQueryOut_PI", "int control; str *outBuf;"},
    {"RegReplica_PI", "struct *DataObjInfo_PI; struct *DataObjInfo_PI; struct KeyValPair_PI;"},
    {"UnregDataObj_PI", "struct *DataObjInfo_PI; struct *KeyValPair_PI;"},
    {"ExecCmd_PI",
     "str cmd[LONG_NAME_LEN]; str cmdArgv[MAX_NAME_LEN]; str execAddr[LONG_NAME_LEN]; str hintPath[MAX_NAME_LEN]; int "
     "addPathToArgv; struct KeyValPair_PI;"},
    {"SubStructFileFdOpr_PI", "struct RHostAddr_PI; int type; int fd; int len;"},
    {"SubStructFileLseekInp_PI", "struct RHostAddr_PI; int type; int fd; double offset; int whence;"},
    {"SubStructFileRenameInp_PI", "struct SubFile_PI; str newSubFilePath[MAX_NAME_LEN];"},
    {"getTempPasswordOut_PI", "str stringToHashWith[MAX_PASSWORD_LEN];"},
    {"GetXmsgTicketInp_PI", "int expireTime;"},
    {"SendXmsgInp_PI", "struct XmsgTicketInfo_PI; struct SendXmsgInfo_PI;"},
    {"StructFileOprInp_PI", "struct RHostAddr_PI; int oprType; int flags; struct *SpecColl_PI; struct KeyValPair_PI;"},
    {"gsiAuthRequestOut_PI", "str *ServerDN;"},
    {"StructFileExtAndRegInp_PI",
     "str objPath[MAX_NAME_LEN]; str collection[MAX_NAME_LEN]; int oprType; int flags; struct KeyValPair_PI;"},
    {"ChkObjPermAndStat_PI",
     "str objPath[MAX_NAME_LEN]; str permission[NAME_LEN]; int flags; int status; struct KeyValPair_PI;"},
    {"OpenStat_PI",
     "double dataSize; str dataType[NAME_LEN]; str dataMode[SHORT_STR_LEN]; int l3descInx; int replStatus; int "
     "rescTypeInx; int unusedFlag;"},
    {"fileStageSyncInp_PI",
     "int fileType; int cacheFileType; int mode; int flags; double dataSize; struct RHostAddr_PI; str "
     "filename[MAX_NAME_LEN]; str cacheFilename[MAX_NAME_LEN]; struct KeyValPair_PI;"},
    {"generalRowInsertInp_PI",
     "str *tableName; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str "
     "*arg9;"},
    {"generalRowPurgeInp_PI", "str *tableName; str *secondsAgo;"},
    {"krbAuthRequestOut_PI", "str *ServerName;"},
    {"getRescQuotaInp_PI",
     "str rescName[NAME_LEN]; str userName[NAME_LEN]; str zoneHint[MAX_NAME_LEN]; int flags; int dummy; struct "
     "KeyValPair_PI;"},
    {"rescQuota_PI",
     "str rescName[NAME_LEN]; str rescGroupName[NAME_LEN]; str userId[NAME_LEN]; int flags; int dummy; double "
     "quotaLimit; double quotaOverrun; struct *rescQuota_PI;"},
    {"DataObjInp_PI",
     "str objPath[MAX_NAME_LEN]; int createMode; int openFlags; double offset; double dataSize; int numThreads; int "
     "oprType; struct *SpecColl_PI; struct KeyValPair_PI;"},
    {"DataObjCopyInp_PI", "struct DataObjInp_PI; struct DataObjInp_PI;"},
    {"OpenedDataObjInp_PI",
     "int l1descInx; int len; int whence; int oprType; double offset; double bytesWritten; struct KeyValPair_PI;"},
    {"CollInpNew_PI", "str collName[MAX_NAME_LEN]; int flags; int oprType; struct KeyValPair_PI;"},
    {"authRequestOut_PI", "bin *challenge(CHALLENGE_LEN);"},
    {"authResponseInp_PI", "bin *response(RESPONSE_LEN); str *username;"},
    {"ModAVUMetadataInp_PI",
     "str *arg0; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str *arg9;"},
    {"modAccessControlInp_PI", "int recursiveFlag; str *accessLevel; str *userName; str *zone; str *path;"},
    {"userAdminInp_PI",
     "str *arg0; str *arg1; str *arg2; str *arg3; str *arg4; str *arg5; str *arg6; str *arg7;  str *arg8;  str *arg9;"},
    {"ExecMyRuleInp_PI",
     "str myRule[META_STR_LEN]; struct RHostAddr_PI; struct KeyValPair_PI; str outParamDesc[LONG_NAME_LEN]; struct "
     "*MsParamArray_PI;"},
    {"RULE_EXEC_DEL_INP_PI", "str ruleExecId[NAME_LEN];"},
    {"ExecCmdOut_PI", "struct BinBytesBuf_PI; struct BinBytesBuf_PI; int status;"},
    {"PACK_TABLE_END_PI", nullptr},
};

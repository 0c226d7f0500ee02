/*
 * Checks that each record's instruction text and its C++ struct describe the same bytes in memory.
 * declaredLayouts lists the size, alignment and member offsets that the compiler gives each
 * struct, and computeRecordLayout works out the same figures from the text. One test compares the
 * two record by record, one covers the string record that has no struct, and the last goes through
 * both pack tables to see that no row lacks an entry. The macros in between turn a list of member
 * names into a list of offsetof expressions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/pack_layout.h"
#include "core/pack_tables.h"
#include "core/records.h"

// The engine walks records by their instruction text; the compiler lays out
// the declared structs. Both must agree for every record of both tables.

namespace {

// What the compiler says about one struct. size includes the padding at the end, and offsets
// follow the order of the members in the instruction text, because the comparison pairs them by
// index. An int followed by a 64-bit integer aligned to 8 gives size 16, align 8 and offsets 0 and
// 8.
struct DeclaredLayout {
    const char* instruction;
    size_t size;
    size_t align;
    std::vector<size_t> offsets;
};

// offsetof for each member named after the record type.
#define LAYOUT_EXPAND(...) LAYOUT_EXPAND4(LAYOUT_EXPAND4(LAYOUT_EXPAND4(LAYOUT_EXPAND4(__VA_ARGS__))))
// Each level scans its argument again four times, so the four levels come to 4 * 4 * 4 * 4 = 256
// innermost scans. One scan yields at least the next member, which is plenty for the 31 members of
// DataObjInfo. If the scans ran out, an unexpanded macro name would be left in the list and the
// build would fail.
#define LAYOUT_EXPAND4(...) LAYOUT_EXPAND3(LAYOUT_EXPAND3(LAYOUT_EXPAND3(LAYOUT_EXPAND3(__VA_ARGS__))))
#define LAYOUT_EXPAND3(...) LAYOUT_EXPAND2(LAYOUT_EXPAND2(LAYOUT_EXPAND2(LAYOUT_EXPAND2(__VA_ARGS__))))
#define LAYOUT_EXPAND2(...) LAYOUT_EXPAND1(LAYOUT_EXPAND1(LAYOUT_EXPAND1(LAYOUT_EXPAND1(__VA_ARGS__))))
#define LAYOUT_EXPAND1(...) __VA_ARGS__
// Kept apart so that the parentheses appear only once this name is expanded. LAYOUT_OFFSET_AGAIN
// has by then been passed without a ( behind it, and its call has to wait for the next scan.
#define LAYOUT_PARENS ()
// An empty member list expands to nothing, so offsets would be an empty vector.
#define LAYOUT_OFFSETS(T, ...) __VA_OPT__(LAYOUT_EXPAND(LAYOUT_OFFSET_STEP(T, __VA_ARGS__)))
// Writes the offset of the first member and, if others follow, a comma and a postponed call for
// the rest. For (T, numThreads, bytesWritten) the first pass gives offsetof(T, numThreads) and the
// postponed call, and a later pass turns that into offsetof(T, bytesWritten). The last member has
// nothing behind it, so __VA_OPT__ drops the comma and the recursion ends.
#define LAYOUT_OFFSET_STEP(T, member, ...) \
    offsetof(T, member) __VA_OPT__(, LAYOUT_OFFSET_AGAIN LAYOUT_PARENS(T, __VA_ARGS__))
// A macro is not expanded again inside its own expansion, so LAYOUT_OFFSET_STEP cannot name
// itself. This returns the name in a later scan, when it may be expanded again.
#define LAYOUT_OFFSET_AGAIN() LAYOUT_OFFSET_STEP

// Builds one entry as a temporary. The member names have to be given in the order of the
// instruction text and without gaps: a missing one shows up as a wrong count, a swapped pair as
// wrong offsets. A name that the struct lacks does not compile. An array or a nested struct needs
// one name, for its start.
#define RECORD_LAYOUT(T, ...)                                                           \
    DeclaredLayout {                                                                    \
        RecordName<T>::value, sizeof(T), alignof(T), { LAYOUT_OFFSETS(T, __VA_ARGS__) } \
    }

// The list is built at the first call and then shared by the tests that read it, so the reference
// stays valid for the whole run.
const std::vector<DeclaredLayout>& declaredLayouts() {
    // A new row in either table needs an entry here with all its members. Records with the same
    // member list, such as INT and BUF_LEN or BytesBuf and BinBytesBuf, still have one entry each,
    // since the instruction name is what the last test looks for.
    static const std::vector<DeclaredLayout> layouts = {
        RECORD_LAYOUT(NIMBO_STR, myStr),
        RECORD_LAYOUT(STR_PTR, myStr),
        RECORD_LAYOUT(INT, myInt),
        RECORD_LAYOUT(BUF_LEN, myInt),
        RECORD_LAYOUT(MsgHeader, type, msgLen, errorLen, bsLen, intInfo),
        RECORD_LAYOUT(StartupPack, nimboProt, reconnFlag, connectCnt, proxyUser, proxyRcatZone, clientUser,
                      clientRcatZone, relVersion, apiVersion, option),
        RECORD_LAYOUT(Version, status, relVersion, apiVersion, reconnPort, reconnAddr, cookie),
        RECORD_LAYOUT(RErrMsg, status, msg),
        RECORD_LAYOUT(RError, count, rErrMsg),
        RECORD_LAYOUT(RHostAddr, hostAddr, koltZone, port, dummyInt),
        RECORD_LAYOUT(KOLT_STAT_T, st_size, st_dev, st_ino, st_mode, st_nlink, st_uid, st_gid, st_rdev, st_atim,
                      st_mtim, st_ctim, st_blksize, st_blocks, st_vfstype, st_vfs, st_type, st_gen, st_flag),
        RECORD_LAYOUT(KOLT_DIRENT_T, d_offset, d_ino, d_reclen, d_namlen, d_name),
        RECORD_LAYOUT(KeyValPair, ssLen, keyWord, svalue),
        RECORD_LAYOUT(InxIvalPair, iiLen, inx, ivalue),
        RECORD_LAYOUT(InxValPair, isLen, inx, svalue),
        RECORD_LAYOUT(PortList, portNum, cookie, sock, windowSize, hostAddr),
        RECORD_LAYOUT(PortalOprOut, status, l1descInx, numThreads, chksum, portList),
        RECORD_LAYOUT(DataOprInp, oprType, numThreads, srcL3descInx, destL3descInx, srcRescTypeInx, destRescTypeInx,
                      offset, dataSize, condInput),
        RECORD_LAYOUT(GenQueryInp, maxRows, continueInx, partialStartIndex, options, condInput, selectInp, sqlCondInp),
        RECORD_LAYOUT(SqlResult, attriInx, reslen, value),
        RECORD_LAYOUT(GenQueryOut, rowCnt, attriCnt, continueInx, totalRowCount, sqlResult),
        RECORD_LAYOUT(DataObjInfo, objPath, rescName, rescGroupName, dataType, dataSize, chksum, version, filePath,
                      rescInfo, dataOwnerName, dataOwnerZone, replNum, replStatus, statusString, dataId, collId,
                      dataMapId, flags, dataComments, dataMode, dataExpiry, dataCreate, dataModify, dataAccess,
                      dataAccessInx, writeFlag, destRescName, backupRescName, subPath, specColl, next),
        RECORD_LAYOUT(TransStat, numThreads, bytesWritten),
        RECORD_LAYOUT(RescGrpInfo, rescGroupName, rescName, status, dummy, cacheNext, next),
        RECORD_LAYOUT(AuthInfo, authScheme, authFlag, flag, ppid, host, authStr),
        RECORD_LAYOUT(UserOtherInfo, userInfo, userComments, userCreate, userModify),
        RECORD_LAYOUT(UserInfo, userName, koltZone, userType, sysUid, authInfo, userOtherInfo),
        RECORD_LAYOUT(CollInfo, collId, collName, collParentName, collOwnerName, collOwnerZone, collMapId,
                      collAccessInx, collComments, collInheritance, collExpiry, collCreate, collModify, collAccess,
                      collType, collInfo1, collInfo2, next),
        RECORD_LAYOUT(Rei, status, statusStr, rsComm, msParamArray, inOutMsParamArray, l1descInx, doinp, doi, rgi, uoic,
                      uoip, coi, uoio, condInputData, ruleSet, next),
        RECORD_LAYOUT(ReArg, myArgc, myArgv),
        RECORD_LAYOUT(ReiAndArg, rei, reArg),
        RECORD_LAYOUT(BytesBuf, buflen, buf),
        RECORD_LAYOUT(BinBytesBuf, buflen, buf),
        RECORD_LAYOUT(MsParam, label, type, inOutStruct, inpOutBuf),
        RECORD_LAYOUT(MsParamArray, paramLen, oprType, msParam),
        RECORD_LAYOUT(TagStruct, ssLen, preTag, postTag, keyWord),
        RECORD_LAYOUT(KoltObjStat, objSize, objType, dataMode, dataId, chksum, ownerName, ownerZone, createTime,
                      modifyTime, specColl),
        RECORD_LAYOUT(ReconnMsg, status, cookie, procState, flag),
        RECORD_LAYOUT(VaultPathPolicy, scheme, addUserName, trimDirCnt),
        RECORD_LAYOUT(IntArray, len, value),
        RECORD_LAYOUT(SpecColl, collClass, type, collection, objPath, resource, phyPath, cacheDir, cacheDirty, replNum),
        RECORD_LAYOUT(SubFile, addr, subFilePath, mode, flags, offset, specColl),
        RECORD_LAYOUT(XmsgTicketInfo, sendTicket, rcvTicket, expireTime, flag),
        RECORD_LAYOUT(SendXmsgInfo, msgNumber, msgType, numRcv, flag, msg, numDel, delAddress, delPort, miscInfo),
        RECORD_LAYOUT(RcvXmsgInp, rcvTicket, msgNumber),
        RECORD_LAYOUT(RcvXmsgOut, msgType, sendUserName, msg),
        RECORD_LAYOUT(h5File, fopID, filename, ffid, root, error, ftime),
        RECORD_LAYOUT(h5error, major, minor),
        RECORD_LAYOUT(h5Group, gopID, gfid, gobjID, gfullpath, dummyParent, nGroupMembers, groupMembers,
                      nDatasetMembers, datasetMembers, nattributes, attributes, error, gtime),
        RECORD_LAYOUT(h5Attribute, aopID, afid, aname, aobj_path, aobj_type, aclass, dtype, dspace, nvalue, value,
                      error),
        RECORD_LAYOUT(h5Dataset, dopID, dfid, dobjID, dclass, dfullpath, nattributes, attributes, dtype, dspace, nvalue,
                      value, error, dtime),
        RECORD_LAYOUT(h5Datatype, tclass, torder, tsign, tsize, ntmenbers, mtypes, mnames),
        RECORD_LAYOUT(h5Dataspace, rank, dims, npoints, start, stride, count),
        RECORD_LAYOUT(CollEnt, objType, replNum, replStatus, dataMode, dataSize, collName, dataName, dataId, createTime,
                      modifyTime, chksum, resource, rescGrp, phyPath, ownerName, specColl),
        RECORD_LAYOUT(CollOprStat, filesCnt, totalFileCnt, bytesWritten, lastObjPath),
        RECORD_LAYOUT(DataObjInp, objPath, createMode, openFlags, offset, dataSize, numThreads, oprType, specColl,
                      condInput),
        RECORD_LAYOUT(DataObjCopyInp, src, dest),
        RECORD_LAYOUT(OpenedDataObjInp, l1descInx, len, whence, oprType, offset, bytesWritten, condInput),
        RECORD_LAYOUT(CollInpNew, collName, flags, oprType, condInput),
        RECORD_LAYOUT(authRequestOut, challenge),
        RECORD_LAYOUT(authResponseInp, response, username),
        RECORD_LAYOUT(ModAVUMetadataInp, arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9),
        RECORD_LAYOUT(modAccessControlInp, recursiveFlag, accessLevel, userName, zone, path),
        RECORD_LAYOUT(userAdminInp, arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9),
        RECORD_LAYOUT(ExecMyRuleInp, myRule, addr, condInput, outParamDesc, inpParamArray),
        RECORD_LAYOUT(RULE_EXEC_DEL_INP, ruleExecId),
        RECORD_LAYOUT(ExecCmdOut, stdoutBuf, stderrBuf, status),
        RECORD_LAYOUT(DataCopyInp, dataOprInp, portalOprOut),
        RECORD_LAYOUT(fileOpenInp, fileType, otherFlags, addr, fileName, flags, mode, dataSize),
        RECORD_LAYOUT(fileChksumInp, fileType, addr, fileName, flags),
        RECORD_LAYOUT(fileChksumOut, chksumStr),
        RECORD_LAYOUT(fileLseekInp, fileInx, offset, whence),
        RECORD_LAYOUT(fileLseekOut, offset),
        RECORD_LAYOUT(fileStatInp, fileType, addr, fileName),
        RECORD_LAYOUT(fileUnlinkInp, fileType, addr, fileName),
        RECORD_LAYOUT(fileReadInp, fileInx, len),
        RECORD_LAYOUT(fileChmodInp, fileType, addr, fileName, mode),
        RECORD_LAYOUT(fileCloseInp, fileInx),
        RECORD_LAYOUT(fileFstatInp, fileInx),
        RECORD_LAYOUT(fileFsyncInp, fileInx),
        RECORD_LAYOUT(fileGetFsFreeSpaceInp, fileType, addr, fileName, flag),
        RECORD_LAYOUT(fileGetFsFreeSpaceOut, size),
        RECORD_LAYOUT(fileMkdirInp, fileType, addr, dirName, mode),
        RECORD_LAYOUT(fileOpendirInp, fileType, addr, dirName),
        RECORD_LAYOUT(fileReaddirInp, fileInx),
        RECORD_LAYOUT(fileRenameInp, fileType, addr, oldFileName, newFileName),
        RECORD_LAYOUT(fileRmdirInp, fileType, flag, addr, dirName),
        RECORD_LAYOUT(fileStageInp, fileType, addr, fileName, flag),
        RECORD_LAYOUT(fileWriteInp, fileInx, len),
        RECORD_LAYOUT(fileClosedirInp, fileInx),
        RECORD_LAYOUT(MiscSvrInfo, serverType, serverBootTime, relVersion, apiVersion, koltZone),
        RECORD_LAYOUT(ModDataObjMeta, dataObjInfo, regParam),
        RECORD_LAYOUT(simpleQueryInp, sql, arg1, arg2, arg3, arg4, control, form, maxBufSize),
        RECORD_LAYOUT(generalAdminInp, arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9),
        RECORD_LAYOUT(authCheckInp, challenge, response, username),
        RECORD_LAYOUT(authCheckOut, privLevel, clientPrivLevel, serverResponse),
        RECORD_LAYOUT(RULE_EXEC_MOD_INP, ruleId, condInput),
        RECORD_LAYOUT(RULE_EXEC_SUBMIT_INP, ruleName, reiFilePath, userName, exeAddress, exeTime, exeFrequency,
                      priority, lastExecTime, exeStatus, estimateExeTime, notificationAddr, condInput,
                      packedReiAndArgBBuf, ruleExecId),
        RECORD_LAYOUT(simpleQueryOut, control, outBuf),
        RECORD_LAYOUT(RegReplica, srcDataObjInfo, destDataObjInfo, condInput),
        RECORD_LAYOUT(UnregDataObj, dataObjInfo, condInput),
        RECORD_LAYOUT(ExecCmd, cmd, cmdArgv, execAddr, hintPath, addPathToArgv, condInput),
        RECORD_LAYOUT(SubStructFileFdOpr, addr, type, fd, len),
        RECORD_LAYOUT(SubStructFileLseekInp, addr, type, fd, offset, whence),
        RECORD_LAYOUT(SubStructFileRenameInp, subFile, newSubFilePath),
        RECORD_LAYOUT(getTempPasswordOut, stringToHashWith),
        RECORD_LAYOUT(GetXmsgTicketInp, expireTime),
        RECORD_LAYOUT(SendXmsgInp, ticket, sendXmsgInfo),
        RECORD_LAYOUT(StructFileOprInp, addr, oprType, flags, specColl, condInput),
        RECORD_LAYOUT(gsiAuthRequestOut, ServerDN),
        RECORD_LAYOUT(StructFileExtAndRegInp, objPath, collection, oprType, flags, condInput),
        RECORD_LAYOUT(ChkObjPermAndStat, objPath, permission, flags, status, condInput),
        RECORD_LAYOUT(OpenStat, dataSize, dataType, dataMode, l3descInx, replStatus, rescTypeInx, unusedFlag),
        RECORD_LAYOUT(fileStageSyncInp, fileType, cacheFileType, mode, flags, dataSize, addr, filename, cacheFilename,
                      condInput),
        RECORD_LAYOUT(generalRowInsertInp, tableName, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9),
        RECORD_LAYOUT(generalRowPurgeInp, tableName, secondsAgo),
        RECORD_LAYOUT(krbAuthRequestOut, ServerName),
        RECORD_LAYOUT(getRescQuotaInp, rescName, userName, zoneHint, flags, dummy, condInput),
        RECORD_LAYOUT(rescQuota, rescName, rescGroupName, userId, flags, dummy, quotaLimit, quotaOverrun, next),
    };
    return layouts;
}

TEST(RecordLayout, EngineWalkMatchesTheDeclaredStructs) {
    for (const DeclaredLayout& declared : declaredLayouts()) {
        // Adds the record's name to a failure in this round, since the size and offset checks do
        // not say which record they concern.
        SCOPED_TRACE(declared.instruction);
        RecordLayout walked;
        // ASSERT ends the whole test, so records behind a failing one go unchecked, while the
        // EXPECT lines let the loop go on and report more.
        ASSERT_EQ(computeRecordLayout(declared.instruction, nullptr, &walked), 0);
        // A struct has a fixed sizeof, so a walk that found an unbounded member could not be
        // compared with it.
        EXPECT_FALSE(walked.variableSize);
        EXPECT_EQ(walked.size, declared.size);
        EXPECT_EQ(walked.align, declared.align);
        // Both lists are indexed by i below, so unequal counts have to stop here to keep the loop
        // in range.
        ASSERT_EQ(walked.members.size(), declared.offsets.size());
        for (size_t i = 0; i < declared.offsets.size(); i++) {
            // Pairs members by position. The walked name is only printed and not compared, so a
            // member renamed in the text alone still passes if its offset holds.
            EXPECT_EQ(walked.members[i].second, declared.offsets[i]) << "member " << walked.members[i].first;
        }
    }
}

// STR_PI is the one record without a struct: an unbounded inline string.
TEST(RecordLayout, UnboundedStringRecordHasNoFixedSize) {
    RecordLayout walked;
    ASSERT_EQ(computeRecordLayout("STR_PI", nullptr, &walked), 0);
    // walked.size is not looked at here, because a string without a bound has no size to compare.
    EXPECT_TRUE(walked.variableSize);
    // Stops before members[0] would be read from an empty list.
    ASSERT_EQ(walked.members.size(), 1u);
    EXPECT_EQ(walked.members[0].first, "myStr");
}

// Every row of both tables is covered: each instruction name has a struct
// (STR_PI aside), so adding a row without a struct fails here.
TEST(RecordLayout, EveryTableRowHasADeclaredStruct) {
    // Held as std::string so that find compares the text of the names and not the addresses of two
    // char pointers.
    std::vector<std::string> declaredNames;
    for (const DeclaredLayout& declared : declaredLayouts()) declaredNames.push_back(declared.instruction);
    for (const PackItem* table : {commonPackTable, apiRecordPackTable}) {
        // The rows carry no count: the end row's name stops the walk, so both tables have to end
        // with it.
        for (const PackItem* row = table; std::string(row->name) != "PACK_TABLE_END_PI"; row++) {
            if (std::string(row->name) == "STR_PI") continue;
            // EXPECT reports each missing row in one run. The check goes one way: an entry that no
            // row names is not noticed here.
            EXPECT_NE(std::find(declaredNames.begin(), declaredNames.end(), row->name), declaredNames.end())
                << row->name;
        }
    }
}

}  // namespace

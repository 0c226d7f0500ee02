/*
 * Uploads and downloads data objects and starts copies and replications on the server. For a
 * transfer, the opening API call either carries the bytes inline, which completes it, or returns a
 * descriptor for an opened object. The bytes then go through portal streams when the reply gives a
 * thread count, else block by block over the connection, and the outcome has to be reported with
 * completeTransfer. Downloads pass through a LocalDownload that is committed only after success.
 * conn->transStat is reset at the start of each operation and then holds its counts.
 */
#include "ops/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/api.h"
#include "core/api_table.h"
#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/large_block.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/side_thread.h"
#include "core/trailing_md5.h"
#include "ops/block_reader.h"
#include "ops/local_file.h"
#include "ops/paths.h"
#include "ops/portal_transfer.h"
#include "ops/query.h"
#include "ops/unverified_download.h"

namespace {

int cancelledStatus(const char* where) {
    writeLog(LOG_NOTICE, "%s: transfer cancelled", where);
    return USER_TRANSFER_CANCELLED;
}

// Lets unique_ptr release with free the buffers that were not made with new.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// Closes the descriptor on every way out of a function; a negative one is left alone.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

// Counts blocks and calls the hook every eighth one, as the transfer loops
// of both directions do.
class BlockProgress {
public:
    explicit BlockProgress(ClientConn* conn) : conn_(conn) {
        if (getProgressHook() != nullptr) conn_->progressState.phase = 1;
    }
    void block(long long bytes) {
        ProgressHook hook = getProgressHook();
        if (hook == nullptr) return;
        if (++count_ < PROGRESS_BLOCKS) return;
        // Catches up for the whole group: with a group of eight, the eighth call adds its own
        // bytes plus seven times TRANS_BLOCK_SIZE, counting the seven blocks before it as full.
        conn_->progressState.currentDone += bytes + static_cast<long long>(PROGRESS_BLOCKS - 1) * TRANS_BLOCK_SIZE;
        hook(&conn_->progressState);
        count_ = 0;
    }
    void finish() {
        ProgressHook hook = getProgressHook();
        if (hook == nullptr) return;
        // Fewer than a full group of blocks may not have been counted yet, so the end sets the
        // full size instead of adding.
        conn_->progressState.currentDone = conn_->progressState.currentSize;
        hook(&conn_->progressState);
    }

private:
    ClientConn* conn_;
    int count_ = 0;
};

void freePortalOprOut(PortalOprOut* out) { free(out); }

// Returns a descriptor or a negative status. The errno is folded into the status: a missing file
// (ENOENT, 2) gives USER_FILE_DOES_NOT_EXIST - 2, and other open failures use the same base code.
int openForRead(const char* localPath) {
    int fd = localOpen(localPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int status = USER_FILE_DOES_NOT_EXIST - errno;
        writeLog(LOG_ERROR, "cannot open file %s, status = %d", localPath, status);
        return status;
    }
    return fd;
}

// Reads a whole file of dataSize bytes into bBuf; the count read or an error.
int fillBBufWithFile(ClientConn* conn, const char* localPath, BytesBuf* bBuf, long long dataSize) {
    if (dataSize >= MAX_FILE_BUF_SIZE) {
        writeLog(LOG_ERROR, "fillBBufWithFile: dataSize %lld too large", dataSize);
        return USER_FILE_TOO_LARGE;
    }
    // Above the inline limit the read still goes on; only the limit before it refuses the file.
    if (dataSize > MAX_INLINE_TRANSFER_SIZE)
        writeLog(LOG_NOTICE, "fillBBufWithFile: dataSize %lld too large", dataSize);
    int fd = openForRead(localPath);
    if (fd < 0) return fd;
    FdCloser closer{fd};
    // An empty file still gets one byte, so that null can only mean a failed allocation. The
    // buffer belongs to the caller from here on, even when the read below fails.
    bBuf->buf = allocLargeBlock(dataSize > 0 ? static_cast<size_t>(dataSize) : 1);
    if (bBuf->buf == nullptr) return SYS_MALLOC_ERR;
    conn->transStat.bytesWritten = dataSize;
    long long got = readFully(fd, bBuf->buf, dataSize);
    // A file that shrank since its size was taken ends here as well.
    if (got != dataSize) {
        writeLog(LOG_ERROR, "fillBBufWithFile: read %lld of %lld bytes of %s", got, dataSize, localPath);
        return SYS_COPY_LEN_ERR;
    }
    bBuf->buflen = static_cast<int>(got);
    return bBuf->buflen;
}

// Takes the errno as an argument because other calls may have changed it by the time the error is
// reported.
int readErrorStatus(const char* localPath, int sysErr) {
    int status = UNIX_FILE_READ_ERR - sysErr;
    writeLog(LOG_ERROR, "putFile: read error for %s, status = %d", localPath, status);
    return status;
}

// Sends one block without waiting for the answer; the caller must collect the reply with
// readAndProcApiReply before it sends the next request. The data is only borrowed.
int sendWriteRequest(ClientConn* conn, int apiInx, int l1descInx, char* data, long long len) {
    OpenedDataObjInp writeInp{};
    writeInp.l1descInx = l1descInx;
    writeInp.len = static_cast<int>(len);
    BytesBuf bBuf{static_cast<int>(len), data};
    int status = sendApiRequest(conn, apiInx, &writeInp, &bBuf);
    if (status >= 0) conn->lastApiRow = apiInx;
    return status;
}

// The next block is read from the file while the server writes the one
// sent; still only one request is outstanding at any time.
int putFile(ClientConn* conn, int l1descInx, const char* localPath, long long dataSize) {
    int apiInx = apiTableLookup(DATA_OBJ_WRITE_AN);
    if (apiInx < 0) return apiInx;
    int fd = openForRead(localPath);
    if (fd < 0) return fd;
    FdCloser closer{fd};
    // One block is on its way to the server while the other is filled from the file.
    std::unique_ptr<char, FreeDeleter> blocks[2] = {
        std::unique_ptr<char, FreeDeleter>(static_cast<char*>(allocLargeBlock(TRANS_BLOCK_SIZE))),
        std::unique_ptr<char, FreeDeleter>(static_cast<char*>(allocLargeBlock(TRANS_BLOCK_SIZE)))};
    if (!blocks[0] || !blocks[1]) return SYS_MALLOC_ERR;
    BlockProgress progress(conn);
    long long total = 0;
    int current = 0;
    long long got = readFully(fd, blocks[current].get(), TRANS_BLOCK_SIZE);
    if (got < 0) return readErrorStatus(localPath, errno);
    while (got > 0) {
        // Checked while no reply is pending, so a cancelled upload leaves no unread answer on the
        // connection.
        if (transferCancelRequested()) return cancelledStatus("putFile");
        int status = sendWriteRequest(conn, apiInx, l1descInx, blocks[current].get(), got);
        if (status < 0) return status;
        // Flips between 0 and 1, so the read below does not touch the block just sent.
        current ^= 1;
        long long next = readFully(fd, blocks[current].get(), TRANS_BLOCK_SIZE);
        // Saved at once, since handling the reply may change errno.
        int readErr = errno;
        int written = readAndProcApiReply(conn, apiInx, nullptr, nullptr);
        // The reply to a write is the number of bytes written; a smaller count ends the upload
        // with SYS_COPY_LEN_ERR, and a negative one is passed on as the error.
        if (written != got) {
            writeLog(LOG_ERROR, "putFile: Read %d bytes, Wrote %d bytes.\n ", static_cast<int>(got), written);
            return written < 0 ? written : SYS_COPY_LEN_ERR;
        }
        total += got;
        conn->transStat.bytesWritten = total;
        progress.block(got);
        // A failed read is reported only now, after the reply to the block before it has been
        // collected.
        if (next < 0) return readErrorStatus(localPath, readErr);
        got = next;
    }
    // A dataSize of 0 or less means no expected size, so the total is not compared.
    if (dataSize > 0 && dataSize != total) {
        writeLog(LOG_ERROR, "putFile: totalWritten %lld dataSize %lld mismatch", total, dataSize);
        return SYS_COPY_LEN_ERR;
    }
    progress.finish();
    return 0;
}

// Each block is written to localFd on a second thread while the next one
// arrives; digest, when given, follows the bytes written.
int getFile(ClientConn* conn, int l1descInx, int localFd, long long dataSize, TrailingMd5* digest) {
    BlockReader reader(conn, l1descInx);
    SideThread writer;  // declared after the reader: done with its blocks before the reader goes
    BlockProgress progress(conn);
    long long total = 0;
    int writing = 0;  // bytes of the block being written
    while (true) {
        const char* data = nullptr;
        // Fetches the next block while the writer may still be busy with the previous one, so the
        // reader has to keep that block intact during one further call.
        int got = reader.next(&data);
        if (writing > 0) {
            // Waits for the write before looking at got, so that every return below leaves the
            // writer idle and the counts include the last block.
            long long wrote = writer.finish();
            if (wrote != writing) {
                writeLog(LOG_ERROR, "getFile: Read %d bytes, Wrote %d bytes.\n ", writing, static_cast<int>(wrote));
                return SYS_COPY_LEN_ERR;
            }
            // Gets the offset where the block began, so it has to come before total grows: after a
            // first block of 100 bytes, the second is reported at offset 100.
            if (digest != nullptr) digest->wrote(total, writing);
            total += writing;
            conn->transStat.bytesWritten = total;
            progress.block(writing);
            writing = 0;
        }
        if (got < 0) return got;  // a failed read is not the end of the data
        if (got == 0) break;
        if (transferCancelRequested()) return cancelledStatus("getFile");
        // Captures the pointer and the length, not the bytes; the block stays in the reader.
        writer.start([localFd, data, got] { return writeFully(localFd, data, got); });
        writing = got;
    }
    if (dataSize > 0 && dataSize != total) {
        writeLog(LOG_ERROR, "getFile: totalWritten %lld dataSize %lld mismatch", total, dataSize);
        return SYS_COPY_LEN_ERR;
    }
    progress.finish();
    return 0;
}

// Writes the bytes that came within the reply. A buflen of 0 or less writes nothing and succeeds,
// which leaves an empty file.
int getIncludeFile(ClientConn* conn, int localFd, const BytesBuf& bytes) {
    long long wrote = bytes.buflen > 0 ? writeFully(localFd, bytes.buf, bytes.buflen) : 0;
    if (wrote != (bytes.buflen > 0 ? bytes.buflen : 0)) {
        writeLog(LOG_ERROR, "getIncludeFile: Read %d bytes, Wrote %d bytes. errno = %d\n ", bytes.buflen,
                 static_cast<int>(wrote), errno);
        return SYS_COPY_LEN_ERR;
    }
    conn->transStat.bytesWritten = bytes.buflen;
    return 0;
}

void printPortal(const DataObjInp* dataObjInp, const PortalOprOut* out) {
    if (getKeyValue(&dataObjInp->condInput, VERY_VERBOSE_KW) == nullptr) return;
    printf("From server: NumThreads=%d, addr:%s, port:%d, cookie=%d\n", out->numThreads, out->portList.hostAddr,
           out->portList.portNum, out->portList.cookie);
}

// Reports the outcome of a client-side transfer to the server: the failure,
// or the status of the completion.
int completeTransfer(ClientConn* conn, int l1descInx, int status) {
    // The one call carries either the negative status or the descriptor. After a failure the
    // original status is returned, whatever became of the report.
    if (status < 0) {
        apiOprComplete(conn, status);
        return status;
    }
    return apiOprComplete(conn, l1descInx);
}

// Gives -1 when the file cannot be examined, as 0 is the valid size of an empty file.
long long localFileSize(const char* localPath) {
    struct stat st {};
    if (localStat(localPath, &st) != 0) return -1;
    return st.st_size;
}

// Keeps "dataIncluded" only when the file may travel inline.
bool decideInline(DataObjInp* dataObjInp) {
    // The limit counts differently in the two cases: a file of exactly MAX_INLINE_TRANSFER_SIZE
    // stays inline when the caller set the keyword beforehand but is streamed when it did not.
    bool preset = getKeyValue(&dataObjInp->condInput, DATA_INCLUDED_KW) != nullptr;
    if (preset) {
        if (dataObjInp->dataSize <= MAX_INLINE_TRANSFER_SIZE) return true;
        // The keyword has to go, or the request would announce data that is not sent along.
        blankKeyValue(&dataObjInp->condInput, DATA_INCLUDED_KW);
        return false;
    }
    if (dataObjInp->dataSize < MAX_INLINE_TRANSFER_SIZE) {
        setKeyValue(&dataObjInp->condInput, DATA_INCLUDED_KW, "");
        return true;
    }
    return false;
}

// Refuses a reply with MAX_PORTAL_STREAMS threads or more and reports that to the server itself,
// so callers return the status without completing the transfer again.
int portalThreadsCheck(ClientConn* conn, const PortalOprOut* out) {
    if (out->numThreads >= MAX_PORTAL_STREAMS) {
        apiOprComplete(conn, SYS_INVALID_PORTAL_OPR);
        return SYS_INVALID_PORTAL_OPR;
    }
    conn->transStat.numThreads = out->numThreads;
    return 0;
}

// Writes the object into the opened download: the reply's inline bytes, or,
// given the streamed road's reply, the stream, whose outcome is then
// reported to the server. On failure the download is abandoned. digest, when
// given, follows the streamed bytes.
int fillLocalDownload(ClientConn* conn, const PortalOprOut* streamedOut, const BytesBuf& bytes, long long dataSize,
                      LocalDownload* download, TrailingMd5* digest) {
    // Inline data has no opened object on the server, so nothing is reported for it.
    if (streamedOut == nullptr) {
        int wrote = getIncludeFile(conn, download->fd, bytes);
        if (wrote < 0) abortLocalDownload(download);
        return wrote;
    }
    int moved = streamedOut->numThreads > 0 ? getFileFromPortal(conn, streamedOut, download->fd, dataSize, digest)
                                            : getFile(conn, streamedOut->l1descInx, download->fd, dataSize, digest);
    if (moved < 0) abortLocalDownload(download);
    // Runs after a failed transfer too, since the server has to learn of the failure.
    int status = completeTransfer(conn, streamedOut->l1descInx, moved);
    // All bytes arrived but the server did not confirm the completion, so the file is given up as
    // well. The test of moved avoids abandoning the download twice.
    if (moved >= 0 && status < 0) abortLocalDownload(download);
    return status;
}

// Starts hashing the download's file as it is written (the download's own
// descriptor is write-only). False when that is not possible.
bool startDigest(const LocalDownload& download, TrailingMd5* digest) {
    int fd = localOpen(download.tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool started = digest->start(fd) == 0;
    close(fd);
    return started;
}

// The MD5 of the downloaded file: what digest computed while it was written,
// else read from the file.
int downloadedChecksum(const char* localPath, TrailingMd5* digest, char* chksumStr) {
    // The running digest only counts when the bytes were written in order; otherwise the finished
    // file is read once more.
    if (digest == nullptr || !digest->inOrder()) return chksumLocFile(localPath, chksumStr);
    std::string hex;
    int status = digest->finish(hex);
    if (status < 0) return status;
    snprintf(chksumStr, NAME_LEN, "%s", hex.c_str());
    return 0;
}

// Compares the downloaded file (null for standard output) with the
// server's checksum; a missing checksum is logged and noted, a missing
// file only logged.
int verifyDownload(const DataObjInp* dataObjInp, const PortalOprOut* out, const char* localPath, TrailingMd5* digest) {
    // An absent checksum does not fail the download, as there is nothing to compare with.
    if (out == nullptr || out->chksum[0] == '\0') {
        writeLog(LOG_NOTICE, "rcDataObjGet: VERIFY_CHKSUM_KW set but no chksum from server");
        noteUnverifiedDownload(dataObjInp->objPath);
        return 0;
    }
    if (localPath == nullptr) {
        writeLog(LOG_NOTICE, "rcDataObjGet: no local file to verify for %s", dataObjInp->objPath);
        return 0;
    }
    char localChksum[NAME_LEN] = "";
    int status = downloadedChecksum(localPath, digest, localChksum);
    if (status < 0) {
        writeLog(LOG_ERROR, "rcDataObjGet: chksumLocFile error for %s, status = %d", localPath, status);
        return status;
    }
    if (strcmp(localChksum, out->chksum) != 0) {
        writeLog(LOG_ERROR, "rcDataObjGet: chksum mismatch error for %s, status = %d", localPath, USER_CHKSUM_MISMATCH);
        return USER_CHKSUM_MISMATCH;
    }
    return 0;
}

}  // namespace

// Uploads a local file, inline when decideInline allows it and otherwise through the opened
// object. The request is changed on the way: its size, operation type and keywords are filled in
// here.
int rcDataObjPut(ClientConn* conn, DataObjInp* dataObjInp, const char* localPath) {
    if (conn == nullptr || dataObjInp == nullptr || localPath == nullptr) return USER__NULL_INPUT_ERR;
    if (transferCancelRequested()) return cancelledStatus("rcDataObjPut");
    // A size of 0 or less counts as not given and is taken from the file.
    if (dataObjInp->dataSize <= 0) {
        long long size = localFileSize(localPath);
        if (size < 0) return USER_FILE_DOES_NOT_EXIST;
        dataObjInp->dataSize = size;
    }
    conn->transStat = TransStat{};
    BytesBuf bBuf{0, nullptr};
    std::unique_ptr<void, FreeDeleter> owner;
    bool inlineData = decideInline(dataObjInp);
    if (inlineData) {
        int status = fillBBufWithFile(conn, localPath, &bBuf, dataObjInp->dataSize);
        // Takes the buffer before the status is checked, so it is freed even when the read failed
        // after allocating it.
        owner.reset(bBuf.buf);
        if (status < 0) {
            writeLog(LOG_NOTICE, "rcDataObjPut: fileBBufWithFile error for %s", localPath);
            return status;
        }
    }
    dataObjInp->oprType = PUT_OPR;
    setKeyValue(&dataObjInp->condInput, NO_PARA_OPR_KW, "");
    PortalOprOut* out = nullptr;
    int status = _rcDataObjPut(conn, dataObjInp, &bBuf, &out);
    std::unique_ptr<PortalOprOut, void (*)(PortalOprOut*)> outOwner(out, freePortalOprOut);
    // A reply can succeed as a call and still carry an error in place of the descriptor.
    if (status >= 0 && out != nullptr && out->l1descInx < 0) status = out->l1descInx;
    // Inline data is already stored with this reply, so there is nothing to complete.
    if (status < 0 || inlineData) return status;
    if (out == nullptr) {
        writeLog(LOG_ERROR, "putFileToPortal: invalid portalOprOut");
        return SYS_INVALID_PORTAL_OPR;
    }
    if (out->numThreads > 0) {
        printPortal(dataObjInp, out);
        status = portalThreadsCheck(conn, out);
        if (status < 0) return status;
        status = putFileToPortal(conn, out, localPath, dataObjInp->dataSize);
    } else {
        status = putFile(conn, out->l1descInx, localPath, dataObjInp->dataSize);
    }
    // Reports a failed transfer too, so the opened object does not stay behind without an outcome.
    return completeTransfer(conn, out->l1descInx, status);
}

int rcDataObjGet(ClientConn* conn, DataObjInp* dataObjInp, const char* localPath) {
    return rcDataObjGetWithMode(conn, dataObjInp, localPath, LOCAL_FILE_MODE);
}

// Downloads in a fixed order: request, checks of the reply, opening the local target, filling it,
// commit, verification. An existing local file is refused before the server is asked, unless the
// force keyword is set.
int rcDataObjGetWithMode(ClientConn* conn, DataObjInp* dataObjInp, const char* localPath, int fileMode) {
    if (conn == nullptr || dataObjInp == nullptr || localPath == nullptr) return USER__NULL_INPUT_ERR;
    if (transferCancelRequested()) return cancelledStatus("rcDataObjGet");
    bool toStdout = strcmp(localPath, STDOUT_PATH) == 0;
    if (toStdout) {
        dataObjInp->numThreads = -1;
    } else if (getKeyValue(&dataObjInp->condInput, FORCE_FLAG_KW) == nullptr && localPathExists(localPath)) {
        return OVERWITE_WITHOUT_FORCE_FLAG;
    }
    conn->transStat = TransStat{};
    dataObjInp->oprType = GET_OPR;
    setKeyValue(&dataObjInp->condInput, NO_PARA_OPR_KW, "");
    PortalOprOut* out = nullptr;
    BytesBuf bytes{0, nullptr};
    int status = _rcDataObjGet(conn, dataObjInp, &out, &bytes);
    // Both reply buffers get their owners right after the call, so every check below may simply
    // return.
    std::unique_ptr<PortalOprOut, void (*)(PortalOprOut*)> outOwner(out, freePortalOprOut);
    std::unique_ptr<void, FreeDeleter> bytesOwner(bytes.buf);
    if (status >= 0 && out != nullptr && out->l1descInx < 0) status = out->l1descInx;
    if (status < 0) return status;

    // The streamed roads answer with the opened object's descriptor.
    bool streamed = bytes.buflen <= 0 && (status > 0 || (out != nullptr && out->l1descInx > 0));
    // Inline data must match the expected size, when one was given. A streamed download gets
    // dataSize passed on for its own check.
    if (!streamed && dataObjInp->dataSize > 0 && dataObjInp->dataSize != bytes.buflen) {
        writeLog(LOG_NOTICE, "rcDataObjGet: size of %s %lld does not match the %d bytes received", dataObjInp->objPath,
                 dataObjInp->dataSize, bytes.buflen);
        return SYS_COPY_LEN_ERR;
    }
    // A positive status alone already counts as streamed, so the reply record may still be null
    // here; the code below relies on it.
    if (streamed && out == nullptr) {
        writeLog(LOG_ERROR, "getFileFromPortal: invalid portalOprOut");
        return SYS_INVALID_PORTAL_OPR;
    }
    if (streamed && out->numThreads > 0) {
        printPortal(dataObjInp, out);
        int check = portalThreadsCheck(conn, out);
        if (check < 0) return check;
    }

    LocalDownload download;
    int fileStatus = openLocalDownload(localPath, &download, fileMode);
    // On the streamed road the server already holds an opened object, so a local failure has to be
    // reported to it; an inline reply needs no such report.
    if (fileStatus < 0) return streamed ? completeTransfer(conn, out->l1descInx, fileStatus) : fileStatus;
    // A streamed download to be verified is hashed while it is written.
    bool verify = getKeyValue(&dataObjInp->condInput, VERIFY_CHKSUM_KW) != nullptr;
    TrailingMd5 digest;
    // startDigest comes last, so the file is opened a second time only when the checksum will be
    // needed and there is one to compare with.
    bool hashing = verify && streamed && !toStdout && out->chksum[0] != '\0' && startDigest(download, &digest);
    int filled = fillLocalDownload(conn, streamed ? out : nullptr, bytes, dataObjInp->dataSize, &download,
                                   hashing ? &digest : nullptr);
    if (filled < 0) return filled;
    // A streamed download returns the status of its completion, an inline one that of the get
    // call.
    if (streamed) status = filled;
    // Comes before the verification because that may read the file under localPath, its final
    // name.
    int committed = commitLocalDownload(&download);
    if (committed < 0) return committed;

    if (verify) {
        int verified = verifyDownload(dataObjInp, out, toStdout ? nullptr : localPath, hashing ? &digest : nullptr);
        if (verified < 0) return verified;
    }
    return status;
}

namespace {

// Takes over the counts the server returned and frees the record, whatever the status. Without a
// record the counts stay at the zeros set by the caller.
int completeCopyStats(ClientConn* conn, int status, TransStat* stat) {
    if (stat != nullptr) {
        conn->transStat.numThreads = stat->numThreads;
        conn->transStat.bytesWritten = stat->bytesWritten;
        free(stat);
    }
    return status;
}

}  // namespace

// Copies on the server; no data passes through the client. The operation types mark which of the
// two records is the source and which the destination.
int apiDataObjCopy(ClientConn* conn, DataObjCopyInp* dataObjCopyInp) {
    if (conn == nullptr || dataObjCopyInp == nullptr) return USER__NULL_INPUT_ERR;
    dataObjCopyInp->src.oprType = COPY_SRC;
    dataObjCopyInp->dest.oprType = COPY_DEST;
    conn->transStat = TransStat{};
    TransStat* stat = nullptr;
    int status = _apiDataObjCopy(conn, dataObjCopyInp, &stat);
    return completeCopyStats(conn, status, stat);
}

int apiDataObjRepl(ClientConn* conn, DataObjInp* dataObjInp) {
    if (conn == nullptr || dataObjInp == nullptr) return USER__NULL_INPUT_ERR;
    dataObjInp->oprType = REPLICATE_OPR;
    // Cleared first, so that a failed call does not show the counts of an earlier transfer.
    conn->transStat = TransStat{};
    TransStat* stat = nullptr;
    int status = _apiDataObjRepl(conn, dataObjInp, &stat);
    return completeCopyStats(conn, status, stat);
}

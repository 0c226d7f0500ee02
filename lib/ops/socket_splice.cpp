/*
 * Moves socket data into a regular file by splicing it into a pipe and from there to the file. The
 * constructor prepares the pipe, or leaves the object unusable, which callers check with usable
 * before move.
 */
#include "ops/socket_splice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int PIPE_SIZE = 1 << 20;

}  // namespace

SocketSplice::SocketSplice(int fileFd) : fileFd_(fileFd) {
    struct stat st {};
    int flags = fcntl(fileFd, F_GETFL);
    // splice does not write to files opened for appending.
    if (flags < 0 || (flags & O_APPEND) != 0 || fstat(fileFd, &st) != 0 || !S_ISREG(st.st_mode) ||
        pipe2(pipe_, O_CLOEXEC) != 0) {
        // Both ends at -1 make usable false and give the destructor nothing to close.
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    int size = fcntl(pipe_[1], F_SETPIPE_SZ, PIPE_SIZE);
    if (size < 0) size = fcntl(pipe_[1], F_GETPIPE_SZ);
    capacity_ = size > 0 ? size : 65536;
}

SocketSplice::~SocketSplice() {
    for (int fd : pipe_)
        if (fd >= 0) close(fd);
}

int SocketSplice::move(int sock, long long len, long long* received, long long* written) {
    *received = *written = 0;
    while (*received < len) {
        // Asks for no more than the pipe holds.
        size_t want = static_cast<size_t>(std::min(capacity_, len - *received));
        ssize_t in = splice(sock, nullptr, pipe_[1], nullptr, want, SPLICE_F_MOVE);
        if (in < 0 && errno == EINTR) continue;
        if (in <= 0) {
            // An ended socket is no system error; errno 0 tells it from a failed read.
            if (in == 0) errno = 0;
            return -1;
        }
        *received += in;
        // Empties the pipe before the next socket read, so no bytes stay behind between rounds.
        while (*written < *received) {
            ssize_t out =
                splice(pipe_[0], nullptr, fileFd_, nullptr, static_cast<size_t>(*received - *written), SPLICE_F_MOVE);
            if (out < 0 && errno == EINTR) continue;
            if (out <= 0) return -1;
            *written += out;
        }
    }
    return 0;
}

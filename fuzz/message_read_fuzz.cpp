// Fuzz target for message framing: the input is the byte stream a peer
// sends, read as a sequence of messages (header, then the parts it
// announces) the way both the client and the server read them. The first
// input byte picks the record protocol (low bit) and whether the byte-stream
// part gets a reusable buffer (second bit); the rest is written into one end
// of a socket pair that is then closed, so every read ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/msg.h"
#include "core/pack.h"
#include "core/records.h"

namespace {

constexpr int kMaxMessages = 64;

void checkHeader(const MsgHeader& header) {
    if (header.msgLen < 0 || header.errorLen < 0 || header.bsLen < 0) std::abort();
    if (::memchr(header.type, '\0', sizeof header.type) == nullptr) std::abort();
}

void readMessages(int fd, int protocol, bool reuseStream) {
    BytesBuf stream{};
    if (reuseStream) {
        stream.buf = std::malloc(64);
        stream.buflen = 64;
    }
    for (int i = 0; i < kMaxMessages; ++i) {
        MsgHeader header{};
        if (readMsgHeader(fd, &header) < 0) break;
        checkHeader(header);
        BytesBuf record{};
        BytesBuf error{};
        int status = readMsgBody(fd, &header, &record, &stream, &error, protocol);
        if (status < 0) {
            if (record.buf || error.buf) std::abort();  // failure hands out no blocks
            break;
        }
        if (record.buflen != header.msgLen || error.buflen != header.errorLen) std::abort();
        std::free(record.buf);
        std::free(error.buf);
    }
    std::free(stream.buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogVerbosity(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const int protocol = (data[0] & 1) ? PROT_XML : PROT_NATIVE;
    const bool reuseStream = (data[0] & 2) != 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    std::thread writer([&]() {
        sockWriteAll(fds[0], data + 1, static_cast<int>(size - 1));
        ::shutdown(fds[0], SHUT_WR);
    });
    readMessages(fds[1], protocol, reuseStream);
    ::shutdown(fds[1], SHUT_RDWR);  // unblocks the writer when reading stopped early
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}

#pragma once

// Moves bytes from a socket into a local file through a pipe of the kernel,
// so that they are not copied through the process. Used only for regular
// files not opened for appending; usable() is false otherwise or when the
// pipe cannot be made.
class SocketSplice {
public:
    explicit SocketSplice(int fileFd);
    ~SocketSplice();
    SocketSplice(const SocketSplice&) = delete;
    SocketSplice& operator=(const SocketSplice&) = delete;

    bool usable() const { return pipe_[0] >= 0; }

    // Moves len bytes from sock to the file's current offset. 0, or -1 with
    // *received the bytes that came from the socket and *written those that
    // reached the file (fewer received than len: the socket failed or ended;
    // fewer written than received: the file write failed), errno as left.
    int move(int sock, long long len, long long* received, long long* written);

private:
    int fileFd_;
    int pipe_[2] = {-1, -1};
    long long capacity_ = 0;
};

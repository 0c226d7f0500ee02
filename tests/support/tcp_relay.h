#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP relay for tests and benchmarks: listens on address:a free port and
// passes each connection on to 127.0.0.1:targetPort, both ways, each byte
// held back by delay (half a round trip). Ends its connections when it goes.
//
//   TcpRelay relay("127.0.0.1", cluster.port(), std::chrono::microseconds(1200));
//   connect to relay.port() ...
class TcpRelay {
public:
    // Throws std::runtime_error when it cannot listen.
    TcpRelay(const std::string& address, int targetPort, std::chrono::microseconds delay = {});
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }

private:
    void acceptLoop();
    void pass(const std::shared_ptr<int>& from, const std::shared_ptr<int>& to);

    std::string address_;
    int targetPort_;
    std::chrono::microseconds delay_;
    int listenFd_ = -1;
    int port_ = 0;
    int stopFds_[2] = {-1, -1};  // the read end becomes readable when the relay goes
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// Private "hosts" for tests: Linux network namespaces on one bridge of the
// root namespace, so the root namespace and every host reach each other on a
// /24 of 10.0.0.0/8 that no interface of the machine uses yet.
//
//   std::string why;
//   auto hosts = TestHosts::make(3, &why);
//   if (!hosts) GTEST_SKIP() << why;
//   hosts->runIn(0, {"/usr/sbin/ip", "-4", "addr"}, "", &output);
//
// Names carry the pid of the process (namespaces "nbh<pid>-<i>", bridge
// "nbr<pid>", links "nbv<pid>_<i>"/"nbp<pid>_<i>"), so parallel test
// processes never collide; making hosts first removes what a crashed process
// of a pid that is gone left behind. Needs root (CAP_NET_ADMIN and
// CAP_SYS_ADMIN) and iproute2's ip.
class TestHosts {
public:
    // n hosts (1 to 200), or null with the reason in whyNot when namespaces
    // cannot be made here; throws std::runtime_error with ip's output when a
    // later step fails.
    static std::unique_ptr<TestHosts> make(int n, std::string* whyNot);
    ~TestHosts();  // removes the namespaces, links and bridge
    TestHosts(const TestHosts&) = delete;
    TestHosts& operator=(const TestHosts&) = delete;

    const std::string& name(int i) const { return names_.at(static_cast<size_t>(i)); }
    const std::string& address(int i) const { return addresses_.at(static_cast<size_t>(i)); }
    // The root namespace's address on the hosts' network.
    std::string rootAddress() const { return subnet_ + "254"; }

    // argv run inside host i: `ip netns exec NAME argv...`, which execs the
    // program, so the pid of a fork that runs this command line is the
    // program's pid (give it to startServerProcess, or fork and exec it).
    std::vector<std::string> commandIn(int i, const std::vector<std::string>& argv) const;
    // Cuts host i off the bridge, or joins it again: while cut off, what is
    // sent to or from it is lost (nothing is refused). Joining returns once
    // the link carries packets again.
    void setConnected(int i, bool connected);

    // A short command inside host i with stdinText on standard input; returns
    // its exit status and collects stdout+stderr into output (runProgram).
    int runIn(int i, const std::vector<std::string>& argv, const std::string& stdinText, std::string* output) const;

private:
    TestHosts() = default;
    void addBridge();
    void addHost(int i);
    void waitUntilCarrying(int i) const;

    std::string bridge_;
    std::string subnet_;  // "10.x.y."
    std::vector<std::string> names_, addresses_, links_, peers_;
};

#include "support/net_hosts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/server_fixture.h"

namespace {

constexpr const char* kIp = "/usr/sbin/ip";
// A bridge port's state in sysfs when it forwards frames.
constexpr const char* kBridgePortForwarding = "3";
constexpr const char* kNamespacePrefix = "nbh";
constexpr const char* kBridgePrefix = "nbr";
constexpr const char* kLinkPrefix = "nbv";  // root side of a host's veth pair
constexpr const char* kPeerPrefix = "nbp";  // the side inside the host
constexpr int kSubnets = 64 * 256;          // 10.192.0.0 to 10.255.255.0
constexpr int kCapNetAdmin = 12, kCapSysAdmin = 21;

// Claimed by make() and released by the destructor, which also runs when make() gives up after the
// claim.
std::atomic<bool> liveInstance{false};

int ip(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{kIp};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, "", output);
}

void mustIp(const std::vector<std::string>& args) {
    std::string output;
    if (ip(args, &output) == 0) return;
    std::string command = "ip";
    for (const std::string& a : args) command += " " + a;
    throw std::runtime_error(command + " failed: " + output);
}

std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string ipOutput(const std::vector<std::string>& args) {
    std::string output;
    ip(args, &output);
    return output;
}

// The pid in one of our names ("nbh1234-0", "nbr1234", "nbv1234_2"), or -1
// for a name that is not ours.
pid_t ownerOf(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    size_t end = prefix.size();
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    // Nine digits at most keep the number within pid_t. "nbh1234-0" gives 1234, while "nbh-0" has
    // no digits and gives -1.
    if (end == prefix.size() || end - prefix.size() > 9) return -1;
    return static_cast<pid_t>(std::atol(name.substr(prefix.size(), end - prefix.size()).c_str()));
}

// The pid must be positive because kill() takes 0 and -1 to mean many processes. EPERM means the
// process exists, so only ESRCH counts as gone.
bool processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Names of the links of the root namespace, from `ip -o link show` lines
// "7: NAME@PEER: <...> ...".
std::vector<std::string> linkNames() {
    std::vector<std::string> names;
    std::istringstream lines(ipOutput({"-o", "link", "show"}));
    std::string line;
    while (std::getline(lines, line)) {
        // In "7: nbv1234_2@if6: <...>" the first ": " is at 1, so the name starts at 3 and ends
        // before the @. A link without a peer ends at the colon.
        size_t start = line.find(": ");
        if (start == std::string::npos) continue;
        start += 2;
        size_t end = line.find_first_of("@:", start);
        if (end != std::string::npos) names.push_back(line.substr(start, end - start));
    }
    return names;
}

// What crashed test processes left: namespaces, host links and bridges of
// our prefixes whose pid is gone. Failures are ignored: another process may
// be removing the same leftovers.
void removeLeftovers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (processGone(ownerOf(name, kNamespacePrefix))) ip({"netns", "del", name}, nullptr);
    }
    for (const std::string& name : linkNames())
        if (processGone(ownerOf(name, kLinkPrefix)) || processGone(ownerOf(name, kBridgePrefix)))
            ip({"link", "del", name}, nullptr);
}

bool hasCapability(const std::string& capEffHex, int bit) {
    // strtoull skips the tab after "CapEff:". A mask of 201000 hex has just bits 12 and 21 set,
    // the two that are needed.
    const unsigned long long mask = std::strtoull(capEffHex.c_str(), nullptr, 16);
    return (mask >> bit) & 1ULL;
}

// Why this process cannot make namespaces, or empty when it may try.
std::string missingPrivilege() {
    if (::access(kIp, X_OK) != 0) return std::string("iproute2's ip is not installed (") + kIp + ")";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "CapEff:") != 0) continue;
        const std::string mask = line.substr(7);
        if (!hasCapability(mask, kCapNetAdmin) || !hasCapability(mask, kCapSysAdmin))
            return "network namespaces need root (CAP_NET_ADMIN and CAP_SYS_ADMIN)";
        return "";
    }
    return "cannot read this process's capabilities";
}

// "10.x.y." of a /24 that no address or route of the machine mentions,
// starting from one chosen by the pid.
std::string freeSubnet(pid_t pid) {
    const std::string inUse =
        ipOutput({"-o", "-4", "addr", "show"}) + ipOutput({"-4", "route", "show", "table", "all"});
    for (int k = 0; k < kSubnets; ++k) {
        const int v = (static_cast<int>(pid) + k) % kSubnets;
        std::string subnet = "10." + std::to_string(192 + v / 256) + "." + std::to_string(v % 256) + ".";
        if (inUse.find(subnet) == std::string::npos) return subnet;
    }
    throw std::runtime_error("no free /24 in 10.192.0.0/10 for the test hosts");
}

}  // namespace

std::unique_ptr<TestHosts> TestHosts::make(int n, std::string* whyNot) {
    if (n < 1 || n > 200) throw std::invalid_argument("TestHosts: 1 to 200 hosts");
    std::string why = missingPrivilege();
    if (!why.empty()) {
        if (whyNot) *whyNot = why;
        return nullptr;
    }
    if (liveInstance.exchange(true)) throw std::logic_error("TestHosts: one set of hosts per process at a time");
    std::unique_ptr<TestHosts> hosts(new TestHosts());
    removeLeftovers();
    const std::string pid = std::to_string(::getpid());
    const std::string firstName = kNamespacePrefix + pid + "-0";
    std::string output;
    // Holding the capabilities does not prove that namespaces can be made, in a container for
    // instance, so host 0's serves as the trial. addHost(0) relies on it and skips that step.
    if (ip({"netns", "add", firstName}, &output) != 0) {
        if (whyNot) *whyNot = "cannot make a network namespace here: " + output;
        return nullptr;
    }
    hosts->names_.push_back(firstName);
    hosts->subnet_ = freeSubnet(::getpid());
    hosts->addBridge();
    for (int i = 0; i < n; ++i) hosts->addHost(i);
    return hosts;
}

void TestHosts::addBridge() {
    bridge_ = kBridgePrefix + std::to_string(::getpid());
    mustIp({"link", "add", bridge_, "type", "bridge"});
    // Host addresses end in 1 to 200, so 254 cannot clash with them.
    mustIp({"addr", "add", subnet_ + "254/24", "dev", bridge_});
    mustIp({"link", "set", bridge_, "up"});
}

void TestHosts::addHost(int i) {
    const std::string pid = std::to_string(::getpid()), index = std::to_string(i);
    const std::string ns = kNamespacePrefix + pid + "-" + index;
    if (i > 0) {
        mustIp({"netns", "add", ns});
        names_.push_back(ns);
    }
    const std::string link = kLinkPrefix + pid + "_" + index, peer = kPeerPrefix + pid + "_" + index;
    const std::string address = subnet_ + std::to_string(i + 1);
    mustIp({"link", "add", link, "type", "veth", "peer", "name", peer, "netns", ns});
    links_.push_back(link);
    peers_.push_back(peer);
    mustIp({"link", "set", link, "master", bridge_, "up"});
    mustIp({"-n", ns, "addr", "add", address + "/24", "dev", peer});
    mustIp({"-n", ns, "link", "set", peer, "up"});
    mustIp({"-n", ns, "link", "set", "lo", "up"});
    addresses_.push_back(address);
}

void TestHosts::setConnected(int i, bool connected) {
    mustIp({"link", "set", links_.at(static_cast<size_t>(i)), connected ? "up" : "down"});
    if (connected) waitUntilCarrying(i);
}

// A link set up carries nothing until the kernel has seen the carrier of
// both ends (it does that a moment later, up to a second under load) and the
// bridge forwards on its port; a packet sent before then is lost.
void TestHosts::waitUntilCarrying(int i) const {
    const std::string& link = links_.at(static_cast<size_t>(i));
    const std::string& peer = peers_.at(static_cast<size_t>(i));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const bool bridged = firstLine("/sys/class/net/" + link + "/operstate") == "up" &&
                             firstLine("/sys/class/net/" + link + "/brport/state") == kBridgePortForwarding;
        if (bridged && ipOutput({"-n", name(i), "-o", "link", "show", peer}).find("state UP") != std::string::npos)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("TestHosts: host " + std::to_string(i) +
                                     " does not carry packets 10 s after joining");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> TestHosts::commandIn(int i, const std::vector<std::string>& argv) const {
    std::vector<std::string> command{kIp, "netns", "exec", name(i)};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

int TestHosts::runIn(int i, const std::vector<std::string>& argv, const std::string& stdinText,
                     std::string* output) const {
    return runProgram(commandIn(i, argv), stdinText, output);
}

TestHosts::~TestHosts() {
    // Deleting one end of a veth pair deletes both; a namespace's own links
    // would otherwise go only when the kernel gets round to freeing it.
    for (const std::string& link : links_) ip({"link", "del", link}, nullptr);
    for (const std::string& ns : names_) ip({"netns", "del", ns}, nullptr);
    if (!bridge_.empty()) ip({"link", "del", bridge_}, nullptr);
    // Released last, after the names have been given up for another set.
    liveInstance = false;
}

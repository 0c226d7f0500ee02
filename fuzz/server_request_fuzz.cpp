// Fuzz target for the server's request decoding: the input is the byte
// stream a client sends after a valid startup (API request frames, records,
// byte streams, acknowledgements), served by a real Session of a logged-in
// user on a temporary catalogue. The first input byte's low bit chooses the
// protocol of the records (0 native, 1 XML).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/msg.h"
#include "core/pack.h"
#include "core/records.h"
#include "fuzz_grid.h"
#include "server/api/handler_table.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

// The grid with the dispatcher its sessions serve through.
struct RequestGrid : FuzzGrid {
    // The FuzzGrid base is complete before the handlers are registered in the constructor body.
    Dispatcher dispatcher;
    RequestGrid() : FuzzGrid("/tmp/nimbo-fuzz-XXXXXX") { registerAllHandlers(dispatcher); }
};

// One grid serves the whole process, so what an input changes in the catalogue is still there for
// the inputs after it. A result may therefore depend on earlier inputs.
RequestGrid& grid() {
    static RequestGrid g;
    return g;
}

// Sends the message through a socket pair and reads it back, which yields the framed bytes exactly
// as sendKoltMsg writes them.
std::string startupMessage(int protocol) {
    StartupPack startup{};
    // The startup record itself is packed as XML in both cases; this field carries the protocol
    // chosen for the records after it.
    startup.nimboProt = protocol;
    std::snprintf(startup.proxyUser, sizeof startup.proxyUser, "alice");
    std::snprintf(startup.clientUser, sizeof startup.clientUser, "alice");
    std::snprintf(startup.relVersion, sizeof startup.relVersion, "kolt2.3");
    std::snprintf(startup.apiVersion, sizeof startup.apiVersion, "d");
    BytesBuf* packed = nullptr;
    if (packStruct(&startup, &packed, "StartupPack_PI", nullptr, 0, PROT_XML) < 0) std::abort();
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    sendKoltMsg(fds[0], KOLT_CONNECT_T, packed, nullptr, nullptr, 0, PROT_XML);
    freeBBuf(packed);
    ::shutdown(fds[0], SHUT_WR);
    std::string bytes;
    char buf[4096];
    // The write side was shut down above, so read returns 0 after the last byte and the loop ends.
    ssize_t n;
    while ((n = ::read(fds[1], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::close(fds[1]);
    return bytes;
}

// One API request frame with a record packed in the given protocol.
std::string requestFrame(int api, const void* record, const char* instruction, int protocol) {
    BytesBuf* packed = nullptr;
    // A null record gives a frame without a body. A record that does not pack gives an empty
    // string, which writeSeeds adds like a frame of no bytes.
    if (record && packStruct(record, &packed, instruction, nullptr, 0, protocol) < 0) return "";
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    // The whole frame is written before the first read, on the same thread, so it has to fit the
    // socket's buffer. A much larger record would block here.
    sendKoltMsg(fds[0], KOLT_API_REQ_T, packed, nullptr, nullptr, api, protocol);
    if (packed) freeBBuf(packed);
    ::shutdown(fds[0], SHUT_WR);
    std::string bytes;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[1], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::close(fds[1]);
    return bytes;
}

// Seed inputs: typical requests of every handled API, in both protocols.
void writeSeeds(const std::string& dir) {
    char* home = const_cast<char*>("/demoZone/home/alice");
    // Writes each frame as a seed of its own, then one seed with the frames in sequence. Their
    // order matters in the combined seed: the requests name c1 up to the DataObjCopyInp that has
    // c1 as source and c2 as destination, and the collection request after it names c2.
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        std::vector<std::string> frames;
        GenQueryInp q{};
        int selects[] = {501, 403, 407};
        int opts[] = {1, 1, 1};
        int condCols[] = {501, 403};
        // Two alternatives joined by "||", with blanks at both ends, so the seed reaches more of
        // the condition parser than a single comparison would.
        char cond1[] = " = '/demoZone/home/alice' || like '/demoZone/home/alice/%' ";
        char cond2[] = "like '%a%'";
        char* conds[] = {cond1, cond2};
        q.maxRows = 2;
        q.options = 32;
        // The leading counts must match the arrays: three selected columns with three options
        // here, two condition columns with two texts below.
        q.selectInp = {3, selects, opts};
        q.sqlCondInp = {2, condCols, conds};
        frames.push_back(requestFrame(702, &q, "GenQueryInp_PI", protocol));
        CollInpNew coll{};
        std::snprintf(coll.collName, sizeof coll.collName, "%s/c1", home);
        frames.push_back(requestFrame(681, &coll, "CollInpNew_PI", protocol));
        DataObjInp obj{};
        std::snprintf(obj.objPath, sizeof obj.objPath, "%s/c1", home);
        frames.push_back(requestFrame(633, &obj, "DataObjInp_PI", protocol));
        // The record is the pointer array itself, with ten slots. The sixth holds an empty string
        // and the last four are null, so both forms occur in the seed.
        char* avu[10] = {const_cast<char*>("add"),
                         const_cast<char*>("-c"),
                         coll.collName,
                         const_cast<char*>("a"),
                         const_cast<char*>("v"),
                         const_cast<char*>(""),
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};
        frames.push_back(requestFrame(706, avu, "ModAVUMetadataInp_PI", protocol));
        modAccessControlInp acl{1, const_cast<char*>("read"), const_cast<char*>("public"), const_cast<char*>(""),
                                coll.collName};
        frames.push_back(requestFrame(707, &acl, "modAccessControlInp_PI", protocol));
        DataObjCopyInp mv{};
        std::snprintf(mv.src.objPath, sizeof mv.src.objPath, "%s/c1", home);
        std::snprintf(mv.dest.objPath, sizeof mv.dest.objPath, "%s/c2", home);
        mv.src.oprType = 12;
        frames.push_back(requestFrame(627, &mv, "DataObjCopyInp_PI", protocol));
        CollInpNew rm{};
        std::snprintf(rm.collName, sizeof rm.collName, "%s/c2", home);
        frames.push_back(requestFrame(679, &rm, "CollInpNew_PI", protocol));
        frames.push_back(requestFrame(703, nullptr, nullptr, protocol));
        std::string all(1, static_cast<char>(protocol));
        for (size_t i = 0; i < frames.size(); ++i) {
            // The leading byte is what LLVMFuzzerTestOneInput takes off to choose the protocol, so
            // a seed replays in the protocol its records were packed in. The second frame in
            // native form goes to "seed-0-1".
            std::string one = std::string(1, static_cast<char>(protocol)) + frames[i];
            std::FILE* f =
                std::fopen((dir + "/seed-" + std::to_string(protocol) + "-" + std::to_string(i)).c_str(), "wb");
            // A seed file that cannot be opened is passed over, and the remaining ones are still
            // tried.
            if (f) {
                std::fwrite(one.data(), 1, one.size(), f);
                std::fclose(f);
            }
            all += frames[i];
        }
        std::FILE* f = std::fopen((dir + "/seed-" + std::to_string(protocol) + "-all").c_str(), "wb");
        if (f) {
            std::fwrite(all.data(), 1, all.size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace

// NIMBO_FUZZ_SEED_DIR=dir writes the seed inputs into dir before fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("NIMBO_FUZZ_SEED_DIR")) writeSeeds(dir);
    return 0;
}

// Plays both ends of a connection: two threads act as the client while the Session runs on the
// calling thread. The session gets the grid's identity for alice through setAuthenticated, so the
// input needs no login exchange.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    RequestGrid& g = grid();
    // Built on the first input and reused after that. The order in the array follows the low bit:
    // a first byte of 2 picks the native message, 3 the XML one.
    static const std::string startups[2] = {startupMessage(PROT_NATIVE), startupMessage(PROT_XML)};
    const std::string& startup = startups[data[0] & 1];

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The client side writes the input and, on its own thread, drains the replies.
    std::thread writer([&]() {
        // Runs on its own thread because input larger than the socket's buffer would otherwise
        // block before the session starts to read.
        sockWriteAll(fds[0], startup.data(), static_cast<int>(startup.size()));
        // The selector byte is not sent. An input of one byte sends nothing after the startup
        // message.
        sockWriteAll(fds[0], data + 1, static_cast<int>(size - 1));
        ::shutdown(fds[0], SHUT_WR);
    });
    std::thread reader([&]() {
        // The replies are read and dropped. If they piled up, the session would block on a full
        // socket and the run would hang.
        char buf[65536];
        while (::read(fds[0], buf, sizeof buf) > 0) {
        }
    });
    {
        // The inner block destroys the Session before its descriptor is shut down and closed
        // below.
        Session session(fds[1], g.config, *g.catalogue, g.dispatcher, g.secrets);
        ApiReply refusal;
        if (session.setAuthenticated(g.alice, refusal) != 0) return 0;
        session.run();
    }
    ::shutdown(fds[1], SHUT_RDWR);
    // The shutdown before this wakes a writer stuck on a full socket and gives the reader its end
    // of file, so both joins return. The descriptors are closed after the joins, so neither thread
    // can touch a number that has been reused.
    writer.join();
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}

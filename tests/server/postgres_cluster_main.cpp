// nimbo-test-postgres start|stop DIR: the PostgreSQL cluster that one test
// run shares (a CTest fixture); DIR/cluster tells the tests where it is.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/postgres_cluster.h"

namespace {

void stopCluster(const std::string& stateFile) {
    if (auto old = PostgresCluster::attach(stateFile)) old->stop();
    std::error_code ec;
    std::filesystem::remove(stateFile, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: nimbo-test-postgres start|stop DIR\n");
        return 2;
    }
    const std::string dir = argv[2];
    const std::string stateFile = dir + "/cluster";
    try {
        stopCluster(stateFile);  // one left by a run that was cut short
        if (std::strcmp(argv[1], "start") == 0) {
            std::filesystem::create_directories(dir);
            auto cluster = PostgresCluster::start(PostgresCluster::Owner::TestRun);
            cluster->saveState(stateFile);
            cluster->keepRunning();
            std::printf("PostgreSQL test cluster in %s, port %d\n", cluster->folder().c_str(), cluster->port());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbo-test-postgres: %s\n", e.what());
        return 1;
    }
    return 0;
}

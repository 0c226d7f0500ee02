// nimbo given several servers of a zone (--host or the environment) goes on
// through the next when one does not answer: here the first host is cut off
// the network, so its connect attempts meet silence.
#include <gtest/gtest.h>

#include <string>

#include "nimbo_runner.h"
#include "support/host_grid.h"

namespace {

TEST(ZoneHostsCli, TheNextServerOfTheListServesWhenTheFirstIsCutOff) {
    std::string why;
    auto grid = HostGrid::make({.hosts = 2, .users = {{"alice", "alice-on-both"}}}, &why);
    if (!grid) GTEST_SKIP() << why;
    auto entry = [&](int i) { return grid->host(i).address + ":" + std::to_string(grid->host(i).port); };
    const std::string list = entry(0) + "," + entry(1);
    grid->network().setConnected(0, false);
    struct Case {
        const char* name;
        bool fromEnvironment;
    };
    for (const Case& c : {Case{"--host", false}, Case{"nimboHost", true}}) {
        SCOPED_TRACE(c.name);
        clitest::Runner runner;
        runner.env["NIMBO_PASSWORD"] = "alice-on-both";
        std::vector<std::string> args = {"--user", "alice", "--zone", grid->zone};
        if (c.fromEnvironment)
            runner.env["nimboHost"] = list;
        else
            args.insert(args.begin(), {"--host", list});
        args.push_back("whoami");
        const clitest::Result result = runner.run(args);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.out.find("alice"), std::string::npos) << result.out;
    }
    grid->network().setConnected(0, true);
}

}  // namespace

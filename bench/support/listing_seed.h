#pragma once

#include <cstdint>
#include <string>

#include "support/server_fixture.h"

struct SeededListing {
    std::string path;  // "/zone/home/user/NAME"
    std::int64_t collId = 0;
};

// Registers `objects` empty data objects of `user` in the new collection
// `name` of the user's home, straight in the grid's catalogue (putting them
// one by one would take minutes and measure the puts, not the listing). The
// server is stopped for it and started again.
SeededListing seedListing(TestGrid& grid, const std::string& user, int objects, const std::string& name = "listing");

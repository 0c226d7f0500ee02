#pragma once

#include <string>

// What a failure status means in plain words ("wrong user name or
// password"), for the CLI's and the explorer's error reports alike; empty
// when the error name says it all, or when a system error other than "No
// such file or directory" says why.
std::string plainWords(int status);

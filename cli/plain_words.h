#pragma once

#include <string>

// What a failure status means, in words for the person at the terminal
// ("wrong user name or password"); empty when the error name says it all.
std::string plainWords(int status);

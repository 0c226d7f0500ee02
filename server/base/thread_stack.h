#pragma once

#include <cstddef>
#include <string>

// Every thread the server makes from now on gets a stack of this size,
// whatever the stack limit of the shell that started it: the deepest
// request it accepts (a general query at its limits on either catalogue)
// needs far less, and a limit of "unlimited" would otherwise give 2 MiB and
// a small one less still.
inline constexpr std::size_t SERVER_THREAD_STACK_BYTES = 8u * 1024 * 1024;

// False, with the reason in error, when the stack size cannot be set.
bool useServerThreadStack(std::string& error);

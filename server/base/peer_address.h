#pragma once

#include <string>

// "ADDRESS:PORT" of the peer of a connected IPv4 socket, "?" when unknown.
std::string peerAddressOf(int fd);

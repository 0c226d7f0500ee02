/*
 * Makes repeatable test data and reads or hashes it for comparison. Both generators step nextWord,
 * but contentOf keeps one byte of each word and writeRandomFile all eight, so their bytes differ
 * even from the same state.
 */
#include "support/test_content.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A xorshift step: a state of 0 would stay 0 forever.
unsigned long long nextWord(unsigned long long& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

}  // namespace

std::string contentOf(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // Adding 1 keeps seed 0 from giving a zero state.
    unsigned long long x = 0x9E3779B97F4A7C15ULL * (seed + 1);
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(nextWord(x));
    return s;
}

void writeRandomFile(const std::string& path, long long size, unsigned long long state) {
    constexpr long long kBlock = 4 * 1024 * 1024;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<unsigned long long> block(kBlock / 8);
    for (long long done = 0; done < size; done += kBlock) {
        for (auto& w : block) w = nextWord(state);
        // The last block is cut to what remains: 5 MiB is written as 4 MiB, then 1 MiB.
        ssize_t ignored = ::write(fd, block.data(), static_cast<size_t>(std::min(kBlock, size - done)));
        (void)ignored;
    }
    ::close(fd);
}

std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    char hex[2 * EVP_MAX_MD_SIZE + 1] = {};
    for (unsigned i = 0; i < len; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Raw frames for hostile-peer tests, built by hand so that their lengths and
// types can lie.
std::string bigEndian(uint32_t v);
std::string messageHeader(const std::string& type, long long msgLen, long long errorLen, long long bsLen,
                          long long intInfo);
// A header that tells the truth about what follows it.
std::string message(const std::string& type, const std::string& record, const std::string& error,
                    const std::string& stream, int intInfo);

// Seeded random choices and damage to well-formed bytes.
class HostileBytes {
public:
    explicit HostileBytes(unsigned seed) : rng_(seed) {}

    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

    std::string randomBytes(size_t maxLen);
    // One to eight bytes overwritten at random places.
    std::string mutate(std::string s);
    std::string truncate(const std::string& s) { return s.substr(0, below(s.size() + 1)); }

private:
    std::mt19937 rng_;
};

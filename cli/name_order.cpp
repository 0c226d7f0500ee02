#include "name_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace {

// The length of the beginning that every name shares.
size_t sharedBeginning(const std::vector<std::string>& names) {
    size_t shared = names.front().size();
    for (const std::string& name : names) {
        const size_t most = std::min(shared, name.size());
        shared = static_cast<size_t>(
            std::mismatch(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(most), names.front().begin()).first -
            name.begin());
    }
    return shared;
}

// The eight bytes of text from `from` on as a number that orders as they
// do, short texts padded with zero bytes.
std::uint64_t headOf(std::string_view text, size_t from) {
    std::uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i) {
        const size_t at = from + i;
        head = (head << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
    }
    return head;
}

struct Keyed {
    std::uint64_t head;
    std::uint32_t index;
};

// Sorts by head, stably, one byte at a time from the lowest; a byte that
// every head has alike is passed over.
void sortByHead(std::vector<Keyed>& keyed) {
    std::vector<Keyed> spare(keyed.size());
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<size_t, 257> start{};
        for (const Keyed& k : keyed) ++start[((k.head >> shift) & 0xff) + 1];
        if (std::find(start.begin(), start.end(), keyed.size()) != start.end()) continue;
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const Keyed& k : keyed) spare[start[(k.head >> shift) & 0xff]++] = k;
        keyed.swap(spare);
    }
}

}  // namespace

// Each name is ordered by the number made of its first bytes after the
// shared beginning; names whose numbers tie are ordered by the rest.
void sortNames(std::vector<std::string>& names) {
    if (names.size() < 2) return;
    const size_t shared = sharedBeginning(names);
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        keyed.push_back({headOf(names[i], shared), static_cast<std::uint32_t>(i)});
    sortByHead(keyed);
    const auto rest = [&](const Keyed& k) {
        const std::string_view name = names[k.index];
        return name.size() > shared + 8 ? name.substr(shared + 8) : std::string_view();
    };
    for (auto run = keyed.begin(); run != keyed.end();) {
        const auto end = std::find_if(run, keyed.end(), [&](const Keyed& k) { return k.head != run->head; });
        if (end - run > 1) std::sort(run, end, [&](const Keyed& a, const Keyed& b) { return rest(a) < rest(b); });
        run = end;
    }
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(names[k.index]));
    names = std::move(sorted);
}

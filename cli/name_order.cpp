#include "name_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// The length of the beginning that every name shares.
size_t sharedBeginning(const std::vector<std::string>& names) {
    size_t shared = names.front().size();
    for (const std::string& name : names) {
        const size_t most = std::min(shared, name.size());
        shared = static_cast<size_t>(std::mismatch(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(most),
                                                   names.front().begin())
                                         .first -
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
    std::string_view rest;  // what follows the head
    size_t index;
};

}  // namespace

// Each name is compared by the number made of its first bytes after the
// shared beginning, and only on a tie by the rest.
void sortNames(std::vector<std::string>& names) {
    if (names.size() < 2) return;
    const size_t shared = sharedBeginning(names);
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        const std::string_view rest = name.size() > shared + 8 ? name.substr(shared + 8) : std::string_view();
        keyed.push_back({headOf(name, shared), rest, i});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.head != b.head ? a.head < b.head : a.rest < b.rest;
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(names[k.index]));
    names = std::move(sorted);
}

/*
 * Splits a request's path into elements and rebuilds it in canonical form, which parentPath and
 * leafName rely on when they cut at the last slash. On a refusal out is left empty.
 */
#include "server/base/logical_path.h"

#include <vector>

#include "core/error_codes.h"

int normaliseLogicalPath(const std::string& in, std::string& out) {
    out.clear();
    if (in.empty() || in[0] != '/') return USER_INPUT_PATH_ERR;
    // Read as unsigned, so that UTF-8 bytes above 0x7f do not turn negative and pass for control
    // characters.
    for (unsigned char ch : in)
        if (ch < 0x20 || ch == 0x7f) return USER_INPUT_PATH_ERR;
    std::vector<std::string> elements;
    size_t pos = 0;
    // Empty elements are skipped: "/a//b/" splits into "", "a", "", "b", "" and comes out as
    // "/a/b".
    while (pos <= in.size()) {
        size_t next = in.find('/', pos);
        if (next == std::string::npos) next = in.size();
        std::string element = in.substr(pos, next - pos);
        if (element == "." || element == "..") return USER_INPUT_PATH_ERR;
        if (!element.empty()) elements.push_back(std::move(element));
        pos = next + 1;
    }
    if (elements.empty()) {
        out.assign(1, '/');  // not out = "/": gcc 12 warns of an overlap that cannot happen (-Wrestrict)
        return 0;
    }
    for (const std::string& e : elements) out += "/" + e;
    return 0;
}

std::string parentPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string leafName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

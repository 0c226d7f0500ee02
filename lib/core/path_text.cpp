/*
 * Joins paths and tests ancestry on the text alone, without asking the file system or resolving
 * "." and "..".
 */
#include "core/path_text.h"

std::string joinPath(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}

bool isSameOrBelow(const std::string& path, const std::string& ancestor) {
    if (ancestor.empty()) return false;
    if (path == ancestor) return true;
    // The general test below would want a second slash after "/", which /z lacks.
    if (ancestor == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
           path[ancestor.size()] == '/';
}

#pragma once

#include <string>
#include <vector>

#include "ops/paths.h"

// The path record of one utility call, owned for the time of the call.
class UtilPaths {
public:
    UtilPaths() = default;
    ~UtilPaths();
    UtilPaths(const UtilPaths&) = delete;
    UtilPaths& operator=(const UtilPaths&) = delete;

    // Appends a source whose input path is shownPath and resolved path is
    // fullPath (the same text unless given).
    int addSource(const std::string& shownPath, const std::string& fullPath, int objType = UNKNOWN_OBJ_T,
                  int objState = UNKNOWN_ST, long long size = 0);
    int addSources(const std::vector<std::string>& paths);
    int setDestination(const std::string& inPath, const std::string& outPath, int objType = UNKNOWN_OBJ_T,
                       int objState = UNKNOWN_ST);

    koltPathInp* get() { return &inp_; }

private:
    koltPathInp inp_{};
    koltPath dest_{};
};

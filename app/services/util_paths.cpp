/*
 * Collects the sources and optional destination of one path operation in a single input record,
 * copying text only after checking it fits the fixed buffers.
 */
#include "services/util_paths.h"

#include "core/error_codes.h"
#include "core/pack.h"

UtilPaths::~UtilPaths() {
    // destPath points at the member dest_, so it is detached before inp_ is cleared; dest_ is then
    // cleared on its own.
    inp_.destPath = nullptr;
    clearKoltPathInp(&inp_);
    clearKoltPath(&dest_);
}

int UtilPaths::addSource(const std::string& shownPath, const std::string& fullPath, int objType, int objState,
                         long long size) {
    if (fullPath.size() >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    int status = addSrcInPath(&inp_, shownPath.c_str());
    if (status < 0) return status;
    // After a successful append the new entry is the last one: with numSrc at 3 it is srcPath[2].
    koltPath& src = inp_.srcPath[inp_.numSrc - 1];
    rstrcpy(src.outPath, fullPath.c_str(), MAX_NAME_LEN);
    src.objType = objType;
    src.objState = objState;
    src.size = size;
    return 0;
}

int UtilPaths::addSources(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        int status = addSource(path, path);
        // Sources added before the failing one stay in inp_.
        if (status < 0) return status;
    }
    return 0;
}

int UtilPaths::setDestination(const std::string& inPath, const std::string& outPath, int objType, int objState) {
    if (inPath.size() >= MAX_NAME_LEN || outPath.size() >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    rstrcpy(dest_.inPath, inPath.c_str(), MAX_NAME_LEN);
    rstrcpy(dest_.outPath, outPath.c_str(), MAX_NAME_LEN);
    dest_.objType = objType;
    dest_.objState = objState;
    inp_.destPath = &dest_;
    return 0;
}

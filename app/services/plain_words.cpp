#include "services/plain_words.h"

#include <cerrno>

#include "core/error_codes.h"

namespace {

struct Explanation {
    int status;  // a multiple of 1000: matches with any system error number
    const char* words;
};

const Explanation explanations[] = {
    {SYS_HEADER_READ_LEN_ERR, "the server closed the connection or sent no valid reply (did it stop?)"},
    {SYS_READ_MSG_BODY_LEN_ERR, "the server closed the connection or sent no valid reply (did it stop?)"},
    {SYS_HEADER_WRITE_LEN_ERR, "the connection to the server is broken (did it stop?)"},
    {USER_SOCK_CONNECT_TIMEDOUT, "no answer from the server (wrong host or port, or a firewall?)"},
    {CAT_INVALID_AUTHENTICATION, "wrong user name or password"},
    {CAT_INVALID_USER, "no such user"},
    {USER_FILE_DOES_NOT_EXIST, "no such file, data object or collection"},
    {UNABLE_TO_STAT_FILE, "no such local file or folder, or it cannot be read"},
    {CAT_UNKNOWN_FILE, "no such data object"},
    {CAT_UNKNOWN_COLLECTION, "no such collection"},
    {CAT_NO_ACCESS_PERMISSION, "permission denied"},
    {CAT_INSUFFICIENT_PRIVILEGE_LEVEL, "permission denied"},
    {OVERWITE_WITHOUT_FORCE_FLAG, "the target exists (-f overwrites it)"},
    {CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME, "the name is taken"},
    {CAT_NAME_EXISTS_AS_COLLECTION, "a collection of that name exists"},
    {CAT_NAME_EXISTS_AS_DATAOBJ, "a data object of that name exists"},
    {CAT_COLLECTION_NOT_EMPTY, "the collection is not empty (-r removes it with its contents)"},
    {CAT_SUCCESS_BUT_WITH_NO_INFO, "nothing to remove: attribute, value and unit must all match"},
    {CAT_RECURSIVE_MOVE, "a collection cannot go into itself"},
    {CAT_INVALID_ZONE, "the server does not serve that zone"},
    {CAT_INVALID_RESOURCE, "no such resource"},
    {SYS_RESC_DOES_NOT_EXIST, "no such resource"},
    {SYS_RESC_IS_DOWN, "the resource's host does not answer"},
    {SYS_COPY_ALREADY_IN_RESC, "a replica is on that resource already"},
    {USER_CHKSUM_MISMATCH, "the checksums differ: the copy is not the same as the original"},
    {SAME_SRC_DEST_PATHS_ERR, "source and target are the same"},
    {USER_INPUT_OPTION_ERR, "an option is missing or a value cannot be used"},
    {USER_INPUT_PATH_ERR, "the path does not exist or cannot be used here"},
};

}  // namespace

std::string plainWords(int status) {
    if (status == USER_SOCK_CONNECT_ERR - ECONNREFUSED)
        return "nothing listens there: is nimbo-server running on that host and port?";
    const int base = status / 1000 * 1000;
    // The system's own reason (Permission denied, Not a directory) says
    // more than the words of the status, and may contradict them.
    const int systemError = base - status;
    if (systemError != 0 && systemError != ENOENT) return std::string();
    for (const Explanation& e : explanations)
        if (e.status == base) return e.words;
    return std::string();
}

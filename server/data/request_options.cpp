/*
 * Turns request options into strings, with "" for what is absent.
 */
#include "server/data/request_options.h"

#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"

// Keeps the low twelve mode bits and writes them in decimal: octal 0100644 gives "420".
std::string dataModeText(int createMode) { return createMode > 0 ? std::to_string(createMode & 07777) : ""; }

std::string keywordValue(const KeyValPair& options, const char* keyword) {
    const char* value = getValByKey(&options, keyword);
    return value ? value : "";
}

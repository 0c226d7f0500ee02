#pragma once

#include <vector>

#include "ops/item_walk.h"

// Option record of the transfer, copy, replication and removal utilities.
// Callers value-initialise it (`koltArgs args{};`) and set only what they
// need. A text option is read only when its flag is set; a set flag with a
// null text is refused by the condition builders with USER__NULL_INPUT_ERR.
// Texts are borrowed: they must outlive the utility call.
struct koltArgs {
    int allFlag;           // put, repl: "all"
    int adminFlag;         // repl: "nimboAdmin"; rmtrash: administrator mode
    int backupFlag;        // repl: "backupRescName"
    int forceFlag;         // put, get, cp, rm: "forceFlag"
    int bulkFlag;          // put: bulk folder upload (host redirect)
    int regChksumFlag;     // put, cp: "regChksum"
    int verifyChksumFlag;  // put, get, cp: "verifyChksum"
    int dataTypeFlag;      // put, cp: "dataType"
    const char* dataTypeText;
    int replNumFlag;  // put, get, repl, rm: "replNum"
    const char* replNumText;
    int threadsFlag;  // cp: destination numThreads (0 means -1)
    int threadsText;
    int filePathFlag;  // put, cp: "filePath"
    const char* filePathText;
    int rbudpFlag;     // only logs that UDP transfer is not supported
    int recurseFlag;   // required for directories and collections
    int destRescFlag;  // put, cp, repl: "destRescName"; get: "rescName"
    const char* destRescText;
    int srcRescFlag;  // repl: "rescName"
    const char* srcRescText;
    int updateFlag;   // repl: "updateRepl"; rm: unregister only
    int verboseFlag;  // progress lines on standard output
    int restartFlag;  // restart file; never set by this system
    const char* restartFileText;
    int zoneFlag;  // rmtrash: zone of the trash, "zone" keyword
    const char* zoneName;
    int userFlag;  // rmtrash (administrator mode): whose trash
    const char* userName;
    // get of a collection: when set, a data object whose local file exists
    // is neither replaced nor refused but left as it is and added here.
    std::vector<TransferItem>* keptItems;
};

// Writes the seed inputs of the unpack fuzz target into a folder: a zeroed
// record of every instruction and a few filled ones, in both protocols.
// Usage: make_unpack_seeds <folder>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/key_val.h"
#include "core/log.h"
#include "core/pack.h"
#include "core/pack_layout.h"
#include "core/records.h"
#include "unpack_target.h"

namespace {

// Gives the position of name in the table that the selector byte refers to; the table's size
// stands for not found.
size_t instructionIndex(const char* name) {
    const auto& names = unpackInstructionNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (strcmp(names[i], name) == 0) return i;
    }
    return names.size();
}

// Writes one seed; returns false when the record does not pack.
bool writeSeed(const std::string& folder, const char* name, const void* record, int protocol, const char* tag) {
    BytesBuf* packed = nullptr;
    if (packStruct(record, &packed, name, nullptr, 0, protocol) < 0) return false;
    // The tag keeps zeroed and filled seeds of one instruction apart, as in
    // "GenQueryOut_PI.filled.xml" beside "GenQueryOut_PI.zero.xml".
    std::string path = folder + "/" + name + "." + tag + (protocol == PROT_XML ? ".xml" : ".native");
    FILE* out = fopen(path.c_str(), "wb");
    bool ok = out != nullptr;
    if (ok) {
        // A seed is one selector byte, made from instruction and protocol, followed by the packed
        // record.
        uint8_t selector = selectorByte(instructionIndex(name), protocol);
        ok = fwrite(&selector, 1, 1, out) == 1 &&
             fwrite(packed->buf, 1, static_cast<size_t>(packed->buflen), out) == static_cast<size_t>(packed->buflen);
        // fclose stands first in the condition so that the file is closed even after a short
        // write. Its result counts too, because buffered bytes may fail to reach the disk until
        // then.
        ok = fclose(out) == 0 && ok;
    }
    freeBBuf(packed);
    return ok;
}

int writeZeroedSeeds(const std::string& folder, int protocol) {
    int failures = 0;
    for (const char* name : unpackInstructionNames()) {
        RecordLayout layout;
        // An instruction whose layout cannot be computed without a record is passed over and not
        // counted as a failure.
        if (computeRecordLayout(name, nullptr, &layout) < 0) continue;
        // Zero bytes give the record counts of 0 and null pointers, so packing has nothing outside
        // the buffer to follow.
        std::vector<unsigned char> zero(layout.size + 16, 0);
        if (!writeSeed(folder, name, zero.data(), protocol, "zero")) {
            // Records whose sizes or types come from their own values (such as
            // SqlResult_PI) cannot be packed alone.
            fprintf(stderr, "skipped zeroed %s\n", name);
            ++failures;
        }
    }
    return failures;
}

int writeFilledSeeds(const std::string& folder, int protocol) {
    int failures = 0;

    GenQueryOut page{};
    // The counts must agree with the arrays below: three rows in each, and two filled entries of
    // sqlResult.
    page.rowCnt = 3;
    page.attriCnt = 2;
    page.continueInx = 1;
    page.totalRowCount = 7;
    // The ampersand and angle brackets need escaping in XML, so the XML seed carries escaped text.
    char names[3][16] = {"a.txt", "b & c.txt", "<d>"};
    char sizes[3][8] = {"10", "2048", "0"};
    // Each entry gives a column number, the width of a cell and the first cell. Cells lie one
    // width apart, so the third name starts at byte 32; the width has to match the array's second
    // dimension.
    page.sqlResult[0] = {403, 16, &names[0][0]};
    page.sqlResult[1] = {407, 8, &sizes[0][0]};
    failures += !writeSeed(folder, "GenQueryOut_PI", &page, protocol, "filled");

    GenQueryInp query{};
    query.maxRows = 500;
    addInxIval(&query.selectInp, 403, 1);
    addInxIval(&query.selectInp, 407, 1);
    addInxVal(&query.sqlCondInp, 501, "= '/tempZone/home/alice'");
    addKeyVal(&query.condInput, "zone", "tempZone");
    failures += !writeSeed(folder, "GenQueryInp_PI", &query, protocol, "filled");
    // The lists filled by the add calls are released once the seed is written, since packing reads
    // them.
    clearInxIval(&query.selectInp);
    clearInxVal(&query.sqlCondInp);
    clearKeyVal(&query.condInput);

    DataObjInp inp{};
    snprintf(inp.objPath, sizeof(inp.objPath), "/tempZone/home/alice/notes `1`.txt");
    inp.createMode = 0640;
    inp.dataSize = 4096;
    inp.oprType = 1;
    addKeyVal(&inp.condInput, "dataType", "generic");
    // A keyword with an empty value is a case of its own beside the one with text above.
    addKeyVal(&inp.condInput, "forceFlag", "");
    failures += !writeSeed(folder, "DataObjInp_PI", &inp, protocol, "filled");
    clearKeyVal(&inp.condInput);

    RErrMsg msg{};
    msg.status = -808000;
    snprintf(msg.msg, sizeof(msg.msg), "no rows");
    RErrMsg* msgs[1] = {&msg};
    // The count of 1 matches the pointer array. Both live on the stack, so there is nothing to
    // release here.
    RError errors{1, msgs};
    failures += !writeSeed(folder, "RError_PI", &errors, protocol, "filled");
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    setLogVerbosity(0);
    int failures = 0;
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        failures += writeZeroedSeeds(argv[1], protocol);
        failures += writeFilledSeeds(argv[1], protocol);
    }
    if (failures > 0) fprintf(stderr, "%d seeds could not be packed\n", failures);
    // Skipped seeds do not make the run fail, because some zeroed records are expected not to pack
    // alone.
    return 0;
}

/*
 * Runs the same pack or unpack call twice, once with a null table and once with the copy held by
 * PrivateTables, and compares the results. packOutcome() and unpackOutcome() reduce a call to an
 * Outcome of status, bytes and log, which expectSameOutcome() compares. For filled records,
 * expectSameForRecord() packs in both protocols and passes the bytes to expectSameUnpacking(),
 * which tries cuts and corruptions. The fixture structs build heap-owned records and release them
 * through freeStructMembers(). The last test has several threads use the built-in tables at once
 * and compares their output with bytes packed beforehand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/key_val.h"
#include "core/pack.h"
#include "core/pack_item.h"
#include "core/pack_layout.h"
#include "core/pack_tables.h"
#include "core/records.h"

// The built-in instructions are parsed once and shared; a caller's own table
// is parsed on every call. Both must give the same bytes, statuses and log
// lines for every input, so each case runs with no table (the shared path)
// and with a private copy of both built-in tables (the per-call path).

namespace {

// Both built-in tables in search order, with their texts copied.
class PrivateTables {
public:
    PrivateTables() {
        for (const PackItem* table : {commonPackTable, apiRecordPackTable}) {
            for (const PackItem* row = table; strcmp(row->name, PACK_TABLE_END_NAME) != 0; ++row) {
                // A row without an instruction is copied as an empty text. Only the instruction
                // text is duplicated; the name pointer still refers to the built-in row.
                const std::string& text = texts_.emplace_back(row->packInstruct != nullptr ? row->packInstruct : "");
                rows_.push_back({row->name, text.c_str()});
            }
        }
        // Both source loops stop before their own end rows, so the joined table needs one of its
        // own.
        rows_.push_back({PACK_TABLE_END_NAME, nullptr});
    }

    const PackItem* table() const { return rows_.data(); }

    std::vector<const char*> names() const {
        std::vector<const char*> all;
        // Stops one short of the size to leave out the end row.
        for (size_t i = 0; i + 1 < rows_.size(); ++i) all.push_back(rows_[i].name);
        return all;
    }

private:
    // rows_ keeps c_str() pointers into these strings. Appending to a deque leaves existing
    // elements where they are, whereas a growing vector would move them and could leave the
    // pointers dangling.
    std::deque<std::string> texts_;
    std::vector<PackItem> rows_;
};

// Built on first use and then shared by reference. A copy of PrivateTables would have rows that
// still point into the texts of the object it was copied from.
const PrivateTables& privateTables() {
    static const PrivateTables tables;
    return tables;
}

struct Outcome {
    int status = 0;
    std::string bytes;
    std::string log;
};

// The length comes from buflen because native output contains zero bytes. The pointer must not be
// null.
std::string bytesOf(const BytesBuf* packed) {
    return std::string(static_cast<const char*>(packed->buf), static_cast<size_t>(packed->buflen));
}

Outcome packOutcome(const void* record, const char* name, const PackItem* table, int protocol) {
    Outcome outcome;
    BytesBuf* packed = nullptr;
    // Capture covers this one call, so the log compared later holds nothing from setup or from
    // another call. A call that yields no buffer leaves bytes empty.
    testing::internal::CaptureStderr();
    outcome.status = packStruct(record, &packed, name, table, 0, protocol);
    outcome.log = testing::internal::GetCapturedStderr();
    if (packed != nullptr) {
        outcome.bytes = bytesOf(packed);
        freeBBuf(packed);
    }
    return outcome;
}

// Unpacks the first len bytes; a record read back is packed again (natively
// and in XML) so that its content is compared too.
Outcome unpackOutcome(const std::string& input, size_t len, const char* name, const PackItem* table, int protocol) {
    Outcome outcome;
    // The vector holds just the bytes before the cut, so the rest of the input is not in the
    // buffer being read.
    std::vector<char> exact(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(len));
    void* record = nullptr;
    testing::internal::CaptureStderr();
    outcome.status = unpackStruct(exact.data(), static_cast<int>(len), &record, name, table, protocol);
    outcome.log = testing::internal::GetCapturedStderr();
    if (record != nullptr) {
        for (int again : {PROT_NATIVE, PROT_XML}) {
            // Repacking turns a record full of pointers into comparable text. Two successful
            // repacks give "0:", the native bytes, "|", "0:", the XML and "|"; a failing one still
            // adds its status. The repacking log is not compared.
            Outcome repacked = packOutcome(record, name, table, again);
            outcome.bytes += std::to_string(repacked.status) + ":" + repacked.bytes + "|";
        }
        freeStruct(record, name, table);
    }
    return outcome;
}

void expectSameOutcome(const Outcome& shared, const Outcome& perCall) {
    EXPECT_EQ(shared.status, perCall.status);
    EXPECT_EQ(shared.bytes, perCall.bytes);
    EXPECT_EQ(shared.log, perCall.log);
}

// Every cut of the packed form and a run of corrupted copies unpack alike.
void expectSameUnpacking(const std::string& packed, const char* name, int protocol) {
    const PackItem* own = privateTables().table();
    // The bound is inclusive, so the last pass unpacks the complete form.
    for (size_t len = 0; len <= packed.size(); ++len) {
        SCOPED_TRACE("cut at " + std::to_string(len));
        expectSameOutcome(unpackOutcome(packed, len, name, nullptr, protocol),
                          unpackOutcome(packed, len, name, own, protocol));
    }
    // The seed restarts on each call, so the corruption sequence does not depend on which records
    // were tested before.
    uint32_t seed = 2024;
    auto nextRandom = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Empty input is skipped because the position is taken modulo the size, which would divide by
    // zero.
    for (int round = 0; round < 200 && !packed.empty(); ++round) {
        std::string bytes = packed;
        for (int flips = 1 + static_cast<int>(nextRandom() % 3); flips > 0; --flips) {
            bytes[nextRandom() % bytes.size()] = static_cast<char>(nextRandom());
        }
        SCOPED_TRACE("corruption round " + std::to_string(round));
        // Both calls get the same damaged bytes. Whether they succeed does not matter here, only
        // that they agree.
        expectSameOutcome(unpackOutcome(bytes, bytes.size(), name, nullptr, protocol),
                          unpackOutcome(bytes, bytes.size(), name, own, protocol));
    }
}

void expectSameForRecord(const void* record, const char* name) {
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        SCOPED_TRACE(std::string(name) + " protocol " + std::to_string(protocol));
        Outcome shared = packOutcome(record, name, nullptr, protocol);
        expectSameOutcome(shared, packOutcome(record, name, privateTables().table(), protocol));
        // Checked after the comparison so that a difference between the two paths is reported as
        // well. Returning here avoids running the cuts on output from a failed pack.
        ASSERT_EQ(shared.status, 0) << shared.log;
        expectSameUnpacking(shared.bytes, name, protocol);
    }
}

// The fixtures are released by the generic free, so their strings have to come from the malloc
// family and cannot be literals.
char* heapText(const char* text) { return strdup(text); }

// Owns the column blocks through out, and the destructor frees them by walking GenQueryOut_PI.
// Copying a QueryPage would free the same blocks twice.
struct QueryPage {
    GenQueryOut out{};
    QueryPage() {
        out.rowCnt = 3;
        out.attriCnt = 2;
        out.continueInx = 7;
        out.totalRowCount = 30;
        const char* cells[2][3] = {{"/z/a & b", "<tag>", ""}, {"\"quoted\"", "back`tick", "it's"}};
        for (int col = 0; col < 2; ++col) {
            SqlResult& column = out.sqlResult[col];
            column.attriInx = 401 + col;
            column.reslen = 16;
            // Three zeroed slots of 16 bytes: row 2 starts at byte 32, and the texts, at most nine
            // characters long, stay terminated and padded.
            column.value = static_cast<char*>(calloc(3, 16));
            for (int row = 0; row < 3; ++row) strcpy(column.value + row * 16, cells[col][row]);
        }
    }
    ~QueryPage() { freeStructMembers(&out, "GenQueryOut_PI", nullptr); }
};

struct ObjectRequest {
    DataObjInp inp{};
    ObjectRequest() {
        strcpy(inp.objPath, "/tempZone/home/alice/notes & more.txt");
        inp.createMode = 0640;
        // Needs more than 32 bits, while numThreads below covers a negative value and forceFlag a
        // keyword with an empty value.
        inp.dataSize = 1LL << 40;
        inp.numThreads = -1;
        inp.specColl = static_cast<SpecColl*>(calloc(1, sizeof(SpecColl)));
        inp.specColl->collClass = 2;
        strcpy(inp.specColl->collection, "/tempZone/mounted");
        addKeyVal(&inp.condInput, "dataType", "generic");
        addKeyVal(&inp.condInput, "forceFlag", "");
    }
    ~ObjectRequest() { freeStructMembers(&inp, "DataObjInp_PI", nullptr); }
};

// Parameters whose types are chosen by their type names.
struct ParamList {
    MsParamArray array{};
    ParamList() {
        array.paramLen = 3;
        // Ten slots are allocated but three are filled; paramLen tells how many count.
        array.msParam = static_cast<MsParam**>(calloc(10, sizeof(MsParam*)));
        const char* types[3] = {"STR_PI", "INT_PI", "KeyValPair_PI"};
        for (int i = 0; i < 3; ++i) {
            auto* param = static_cast<MsParam*>(calloc(1, sizeof(MsParam)));
            param->label = heapText(("*arg" + std::to_string(i)).c_str());
            param->type = heapText(types[i]);
            array.msParam[i] = param;
        }
        // What inOutStruct points at must match the type name given in the loop: characters for
        // STR_PI, an int for INT_PI, a KeyValPair for KeyValPair_PI. A mismatch would make the
        // packer read the memory as the wrong type.
        array.msParam[0]->inOutStruct = heapText("a string <value>");
        auto* number = static_cast<int*>(malloc(sizeof(int)));
        *number = 42;
        array.msParam[1]->inOutStruct = number;
        auto* pairs = static_cast<KeyValPair*>(calloc(1, sizeof(KeyValPair)));
        addKeyVal(pairs, "key", "value");
        array.msParam[2]->inOutStruct = pairs;
        auto* bytes = static_cast<BinBytesBuf*>(calloc(1, sizeof(BinBytesBuf)));
        bytes->buflen = 4;
        bytes->buf = malloc(4);
        // Copied with memcpy because the data starts with a zero byte, at which a string copy
        // would stop.
        memcpy(bytes->buf, "\x00\x01\xfe\xff", 4);
        array.msParam[1]->inpOutBuf = bytes;
    }
    ~ParamList() { freeStructMembers(&array, "MsParamArray_PI", nullptr); }
};

// An attribute whose value member is chosen by its class.
struct Attribute {
    h5Attribute attribute{};
    explicit Attribute(int aclass) {
        attribute.aclass = aclass;
        attribute.aname = heapText("units");
        attribute.nvalue = 2;
        attribute.dspace.rank = 1;
        attribute.dspace.dims[0] = 2;
        strcpy(attribute.error.major, "none");
        // Class 3 gets an array of two string pointers, matching nvalue and dims[0]; for other
        // classes value points straight at characters. Both are on the heap so that the destructor
        // can release them.
        if (aclass == 3) {
            auto** texts = static_cast<char**>(calloc(10, sizeof(char*)));
            texts[0] = heapText("metres");
            texts[1] = heapText("seconds");
            attribute.value = texts;
        } else {
            attribute.value = heapText("x");
        }
    }
    ~Attribute() { freeStructMembers(&attribute, "h5Attribute_PI", nullptr); }
};

TEST(PackSharedInstructions, FilledRecordsPackAndUnpackAsWithAPrivateTable) {
    QueryPage page;
    expectSameForRecord(&page.out, "GenQueryOut_PI");
    ObjectRequest request;
    expectSameForRecord(&request.inp, "DataObjInp_PI");
    ParamList params;
    expectSameForRecord(&params.array, "MsParamArray_PI");
    for (int aclass : {3, 1}) {
        Attribute attribute(aclass);
        expectSameForRecord(&attribute.attribute, "h5Attribute_PI");
    }
}

TEST(PackSharedInstructions, EveryEmptyRecordPacksAsWithAPrivateTable) {
    for (const char* name : privateTables().names()) {
        RecordLayout layout;
        if (computeRecordLayout(name, nullptr, &layout) < 0) continue;  // sized only by a holder
        // Using int64_t elements aligns the buffer for 64-bit members, and the extra element
        // covers the remainder: 20 bytes give 20 / 8 + 1 = 3 elements, or 24 bytes. Zeros stand
        // for null pointers and zero counts.
        std::vector<int64_t> zeros(layout.size / sizeof(int64_t) + 1, 0);
        for (int protocol : {PROT_NATIVE, PROT_XML}) {
            SCOPED_TRACE(std::string(name) + " protocol " + std::to_string(protocol));
            Outcome shared = packOutcome(zeros.data(), name, nullptr, protocol);
            expectSameOutcome(shared, packOutcome(zeros.data(), name, privateTables().table(), protocol));
            const PackItem* own = privateTables().table();
            expectSameOutcome(unpackOutcome(shared.bytes, shared.bytes.size(), name, nullptr, protocol),
                              unpackOutcome(shared.bytes, shared.bytes.size(), name, own, protocol));
        }
    }
}

TEST(PackSharedInstructions, UnknownNamesFailAlike) {
    // A real record is passed so that the type name is the one thing wrong with the pack call.
    GenQueryOut out{};
    for (int protocol : {PROT_NATIVE, PROT_XML}) {
        expectSameOutcome(packOutcome(&out, "NoSuch_PI", nullptr, protocol),
                          packOutcome(&out, "NoSuch_PI", privateTables().table(), protocol));
        expectSameOutcome(unpackOutcome("x", 1, "NoSuch_PI", nullptr, protocol),
                          unpackOutcome("x", 1, "NoSuch_PI", privateTables().table(), protocol));
    }
}

TEST(PackSharedInstructions, ThreadsPackingAtOnceGetTheSameBytes) {
    ObjectRequest request;
    QueryPage page;
    BytesBuf* expected[2] = {};
    // The reference bytes are made on this thread before the workers start, and the workers only
    // read them.
    ASSERT_EQ(packStruct(&request.inp, &expected[0], "DataObjInp_PI", nullptr, 0, PROT_NATIVE), 0);
    ASSERT_EQ(packStruct(&page.out, &expected[1], "GenQueryOut_PI", nullptr, 0, PROT_XML), 0);
    std::vector<std::thread> threads;
    // Each worker changes its own element, so no lock is needed. The counts are read after the
    // joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                BytesBuf* packed = nullptr;
                // Adding t makes neighbouring threads begin with different records, so both types
                // and both protocols are in use at the same time.
                bool query = (i + t) % 2 == 1;
                int status = query ? packStruct(&page.out, &packed, "GenQueryOut_PI", nullptr, 0, PROT_XML)
                                   : packStruct(&request.inp, &packed, "DataObjInp_PI", nullptr, 0, PROT_NATIVE);
                // The status is tested first so that bytesOf() is not reached with a null buffer
                // after a failed pack.
                if (status != 0 || bytesOf(packed) != bytesOf(expected[query ? 1 : 0])) ++mismatches[t];
                freeBBuf(packed);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    freeBBuf(expected[0]);
    freeBBuf(expected[1]);
}

}  // namespace

// Packing and unpacking throughput of a large query reply page and of a data
// object request, in both wire forms. Items are records; bytes are wire bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/key_val.h"
#include "core/pack.h"
#include "core/record_free.h"
#include "core/record_pack.h"
#include "core/records.h"

namespace {

constexpr int QUERY_ROWS = 400;
constexpr int QUERY_COLUMNS = 14;
// Bytes per cell, terminating null included. They add up to 2,944 bytes a row, so the 400 rows
// hold 1,177,600 bytes of cells before packing.
constexpr int COLUMN_WIDTHS[QUERY_COLUMNS] = {64, 1088, 32, 64, 64, 32, 256, 32, 32, 64, 64, 1088, 32, 32};

// A reply page shaped like a data-object listing: 400 rows of 14 columns.
GenQueryOut* makeQueryPage() {
    // Zeroed memory leaves the columns that are not set below with null values and zero lengths.
    auto* page = static_cast<GenQueryOut*>(calloc(1, sizeof(GenQueryOut)));
    page->rowCnt = QUERY_ROWS;
    page->attriCnt = QUERY_COLUMNS;
    page->totalRowCount = QUERY_ROWS;
    for (int col = 0; col < QUERY_COLUMNS; ++col) {
        SqlResult& column = page->sqlResult[col];
        column.attriInx = 400 + col;
        column.reslen = COLUMN_WIDTHS[col];
        // One block holds the whole column as fixed-width cells, with row r starting at r *
        // reslen: row 3 of a 64-byte column begins at byte 192.
        column.value = static_cast<char*>(calloc(QUERY_ROWS, column.reslen));
        for (int row = 0; row < QUERY_ROWS; ++row) {
            // The text is 36 characters long, so the 32-byte columns keep its first 31 and a null
            // byte, while the wider ones hold it whole and stay zero behind it.
            snprintf(column.value + static_cast<size_t>(row) * column.reslen, column.reslen,
                     "/tempZone/home/alice/c%02d/object_%04d", col, row);
        }
    }
    return page;
}

DataObjInp* makeDataObjRequest() {
    auto* inp = static_cast<DataObjInp*>(calloc(1, sizeof(DataObjInp)));
    // The ampersand has to be escaped in XML, so the XML runs include that work.
    snprintf(inp->objPath, sizeof(inp->objPath), "/tempZone/home/alice/projects/run-17/results & notes.txt");
    inp->createMode = 0640;
    inp->openFlags = 1;
    inp->dataSize = 123456789;
    inp->numThreads = -1;
    inp->oprType = 1;
    addKeyVal(&inp->condInput, "dataType", "generic");
    addKeyVal(&inp->condInput, "forceFlag", "");
    addKeyVal(&inp->condInput, "destRescName", "demoResc");
    return inp;
}

// Packs the record afresh in each iteration and frees the result inside the timed loop, so the
// figure includes allocation and release. The bytes are summed from the actual packed lengths.
template <class T>
void benchPack(benchmark::State& state, const T& record, int protocol) {
    int64_t bytes = 0;
    for (auto _ : state) {
        BytesBuf* packed = nullptr;
        if (packRecord(record, &packed, protocol) < 0) {
            state.SkipWithError("pack failed");
            break;
        }
        bytes += packed->buflen;
        // Marks the result as used, so the optimizer cannot drop the work that produced it.
        benchmark::DoNotOptimize(packed->buf);
        freeBBuf(packed);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

// Packs once before the loop and unpacks those same bytes every time, so the byte count is simply
// iterations times the packed length. Freeing each record is part of the measured time.
template <class T>
void benchUnpack(benchmark::State& state, const T& record, int protocol) {
    BytesBuf* packed = nullptr;
    if (packRecord(record, &packed, protocol) < 0) {
        state.SkipWithError("pack failed");
        return;
    }
    for (auto _ : state) {
        T* out = nullptr;
        if (unpackRecord(*packed, &out, protocol) < 0) {
            state.SkipWithError("unpack failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        freeRecord(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packed->buflen));
    freeBBuf(packed);
}

// Built on first use and then shared by the pack and unpack runs of both protocols. The call is
// evaluated before the timed loop begins, so building the page is not measured.
const GenQueryOut& queryPage() {
    static GenQueryOut* page = makeQueryPage();
    return *page;
}

const DataObjInp& dataObjRequest() {
    static DataObjInp* inp = makeDataObjRequest();
    return *inp;
}

void BM_PackGenQueryOut(benchmark::State& state, int protocol) { benchPack(state, queryPage(), protocol); }
void BM_UnpackGenQueryOut(benchmark::State& state, int protocol) { benchUnpack(state, queryPage(), protocol); }
void BM_PackDataObjInp(benchmark::State& state, int protocol) { benchPack(state, dataObjRequest(), protocol); }
void BM_UnpackDataObjInp(benchmark::State& state, int protocol) { benchUnpack(state, dataObjRequest(), protocol); }

// The large page is reported in microseconds; the small request further down keeps the library's
// default of nanoseconds.
BENCHMARK_CAPTURE(BM_PackGenQueryOut, native, PROT_NATIVE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PackGenQueryOut, xml, PROT_XML)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UnpackGenQueryOut, native, PROT_NATIVE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UnpackGenQueryOut, xml, PROT_XML)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PackDataObjInp, native, PROT_NATIVE);
BENCHMARK_CAPTURE(BM_PackDataObjInp, xml, PROT_XML);
BENCHMARK_CAPTURE(BM_UnpackDataObjInp, native, PROT_NATIVE);
BENCHMARK_CAPTURE(BM_UnpackDataObjInp, xml, PROT_XML);

}  // namespace

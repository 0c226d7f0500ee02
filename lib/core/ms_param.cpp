/*
 * Keeps growable arrays of labelled, typed parameters, with adding, finding, removing and deep
 * copying. A parameter's type text names the pack instruction of its value and so decides how the
 * value is copied and freed: strings directly, other typed values through the pack routines. The
 * array owns its MsParam blocks with their labels and types, while values and raw bytes are freed
 * or left to the caller according to the freeValues argument. Additions go through addMsParam,
 * which keeps labels unique. Nothing here locks, so callers that share an array must serialise
 * access.
 */
#include "core/ms_param.h"

#include <cstdlib>
#include <cstring>

#include "core/error_codes.h"
#include "core/log.h"
#include "core/pack.h"

namespace {

// Extra room given to a copied raw-bytes block.
constexpr int RAW_BYTES_COPY_SLACK = 100;

// Null stays null, so optional texts can be passed straight through. Copies come from malloc and
// are released with free in clearMsParam.
char* dupText(const char* text) { return text == nullptr ? nullptr : strdup(text); }

bool isStrParam(const char* type) { return type != nullptr && std::strcmp(type, STR_MS_T) == 0; }

// A value without a type is released as one flat block; with a type, freeStruct gets the
// instruction name, which describes the members.
void freeValue(void* value, const char* type) {
    if (value == nullptr) return;
    if (type == nullptr) {
        std::free(value);
        return;
    }
    freeStruct(value, type, nullptr);
}

void freeRawBytes(BinBytesBuf* raw) {
    if (raw == nullptr) return;
    std::free(raw->buf);
    std::free(raw);
}

// String values are logged as text; for other types the value is not printable, so only the type
// is named.
void logDuplicate(const MsParam* old, const char* label, const char* type, const void* value) {
    writeLog(LOG_ERROR, "addMsParam: Two params have the same label %s", label);
    if (isStrParam(old->type)) {
        writeLog(LOG_ERROR, "addMsParam: old string value = %s\n",
                 old->inOutStruct ? static_cast<const char*>(old->inOutStruct) : "");
    } else {
        writeLog(LOG_ERROR, "addMsParam: old param is of type: %s\n", old->type ? old->type : "");
    }
    if (isStrParam(type)) {
        writeLog(LOG_ERROR, "addMsParam: new string value = %s\n", value ? static_cast<const char*>(value) : "");
    } else {
        writeLog(LOG_ERROR, "addMsParam: new param is of type: %s\n", type ? type : "");
    }
}

// Makes room for one more pointer. No capacity is stored: the array is taken to be full whenever
// paramLen is a multiple of PTR_ARRAY_MALLOC_LEN, so with a step of N it grows at lengths 0, N and
// 2N. Code that builds or shrinks such an array elsewhere must keep the allocation at a multiple
// of the step above paramLen.
int growIfFull(MsParamArray* msParamArray) {
    if (msParamArray->paramLen % PTR_ARRAY_MALLOC_LEN != 0) return 0;
    int newLen = msParamArray->paramLen + PTR_ARRAY_MALLOC_LEN;
    // calloc leaves the unused slots null. The old block is freed after the copy, so a failed
    // allocation leaves the array as it was.
    auto** grown = static_cast<MsParam**>(std::calloc(newLen, sizeof(MsParam*)));
    if (grown == nullptr) return SYS_MALLOC_ERR;
    if (msParamArray->msParam != nullptr) {
        std::memcpy(grown, msParamArray->msParam, msParamArray->paramLen * sizeof(MsParam*));
        std::free(msParamArray->msParam);
    }
    msParamArray->msParam = grown;
    return 0;
}

}  // namespace

// When this fails with copyFlag 0, nothing has been taken over: the value and inpOutBuf still
// belong to the caller, which addIntParam relies on.
int addMsParam(MsParamArray* msParamArray, const char* label, const char* type, void* inOutStruct,
               BinBytesBuf* inpOutBuf, int copyFlag) {
    if (msParamArray == nullptr || label == nullptr) {
        writeLog(LOG_ERROR, "addMsParam: NULL msParamArray or label input");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (MsParam* old = findParamByLabel(msParamArray, label)) {
        // Adding the same string twice is harmless and reported as success; the array keeps its
        // first copy.
        if (isStrParam(old->type) && isStrParam(type) && old->inOutStruct != nullptr && inOutStruct != nullptr &&
            std::strcmp(static_cast<const char*>(old->inOutStruct), static_cast<const char*>(inOutStruct)) == 0) {
            return 0;
        }
        logDuplicate(old, label, type, inOutStruct);
        return USER_PARAM_LABEL_ERR;
    }
    // Growing comes before the parameter is built, so the append at the end cannot fail any more.
    int status = growIfFull(msParamArray);
    if (status < 0) return status;

    auto* param = static_cast<MsParam*>(std::calloc(1, sizeof(MsParam)));
    if (param == nullptr) return SYS_MALLOC_ERR;
    if (copyFlag == 1) {
        // The casts only fit the struct's member types; replMsParamArray takes its source as const
        // and reads it.
        MsParam source{const_cast<char*>(label), const_cast<char*>(type), inOutStruct, inpOutBuf};
        status = replMsParamArray(&source, param);
        if (status < 0) {
            // Works on a half-made copy too, because replMsParamArray zeroes its target first and
            // leaves a null value when copying it fails.
            clearMsParam(param, 1);
            std::free(param);
            return status;
        }
    } else {
        param->label = dupText(label);
        param->type = dupText(type);
        // A string is copied even here, so the caller keeps its own; any other value changes owner
        // by pointer.
        param->inOutStruct = isStrParam(type) ? dupText(static_cast<const char*>(inOutStruct)) : inOutStruct;
        param->inpOutBuf = inpOutBuf;
    }
    msParamArray->msParam[msParamArray->paramLen++] = param;
    return 0;
}

// A label already in use is refused even when the number is the same, since the exception for
// equal values covers strings alone. The int is then freed here.
int addIntParam(MsParamArray* msParamArray, const char* label, int inpInt) {
    auto* value = static_cast<int*>(std::malloc(sizeof(int)));
    if (value == nullptr) return SYS_MALLOC_ERR;
    *value = inpInt;
    int status = addMsParam(msParamArray, label, INT_MS_T, value, nullptr, 0);
    if (status < 0) std::free(value);
    return status;
}

MsParam* findParamByLabel(MsParamArray* msParamArray, const char* label) {
    if (msParamArray == nullptr || label == nullptr || msParamArray->msParam == nullptr) return nullptr;
    for (int i = 0; i < msParamArray->paramLen; i++) {
        MsParam* param = msParamArray->msParam[i];
        if (param != nullptr && param->label != nullptr && std::strcmp(param->label, label) == 0) return param;
    }
    return nullptr;
}

// The value has to go before the type, which tells freeValue how to release it. Without freeValues
// the pointers are simply dropped, so the caller must still hold them. The final memset makes a
// second call on the same parameter harmless.
void clearMsParam(MsParam* msParam, int freeValues) {
    if (msParam == nullptr) return;
    if (freeValues) {
        freeValue(msParam->inOutStruct, msParam->type);
        freeRawBytes(msParam->inpOutBuf);
    }
    std::free(msParam->label);
    std::free(msParam->type);
    std::memset(msParam, 0, sizeof(*msParam));
}

// Returns 0 whether or not the label was found, so the result does not tell if something was
// removed.
int removeParamByLabel(MsParamArray* msParamArray, const char* label, int freeValues) {
    if (msParamArray == nullptr || label == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    for (int i = 0; i < msParamArray->paramLen; i++) {
        MsParam* param = msParamArray->msParam[i];
        if (param == nullptr || param->label == nullptr || std::strcmp(param->label, label) != 0) continue;
        clearMsParam(param, freeValues);
        std::free(param);
        // Closes the gap and keeps the order. Removing index 1 of 4 moves 4 - 1 - 1 = 2 pointers
        // down, sets paramLen to 3 and clears slot 3, which would otherwise repeat the last
        // pointer.
        std::memmove(&msParamArray->msParam[i], &msParamArray->msParam[i + 1],
                     (msParamArray->paramLen - i - 1) * sizeof(MsParam*));
        msParamArray->paramLen--;
        msParamArray->msParam[msParamArray->paramLen] = nullptr;
        return 0;
    }
    return 0;
}

// Empties the array but does not free the MsParamArray itself. With a null pointer and length 0 it
// can be filled again, as growIfFull then allocates a first block.
int resetParamArray(MsParamArray* msParamArray, int freeValues) {
    if (msParamArray == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    for (int i = 0; i < msParamArray->paramLen; i++) {
        clearMsParam(msParamArray->msParam[i], freeValues);
        std::free(msParamArray->msParam[i]);
    }
    std::free(msParamArray->msParam);
    msParamArray->msParam = nullptr;
    msParamArray->paramLen = 0;
    return 0;
}

int replInOutStruct(const void* inStruct, void** outStruct, const char* type) {
    *outStruct = nullptr;
    // A null value, or one without a type, gives a null copy and status 0.
    if (inStruct == nullptr || type == nullptr) return 0;
    if (isStrParam(type)) {
        *outStruct = dupText(static_cast<const char*>(inStruct));
        return *outStruct == nullptr ? SYS_MALLOC_ERR : 0;
    }
    BytesBuf* packed = nullptr;
    // Packing and unpacking with the same instruction yields an independent copy, nested members
    // included, without code for each type.
    int status = packStruct(inStruct, &packed, type, nullptr, 0, PROT_NATIVE);
    if (status < 0) {
        writeLog(LOG_ERROR, "replInOutStruct: packStruct error for type %s", type);
        return status;
    }
    status = unpackStruct(packed->buf, packed->buflen, outStruct, type, nullptr, PROT_NATIVE);
    // Released before the status is tested, so both outcomes free it.
    freeBBuf(packed);
    if (status < 0) {
        writeLog(LOG_ERROR, "replInOutStruct: unpackStruct error for type %s", type);
        *outStruct = nullptr;
        return status;
    }
    return 0;
}

// Copies a single parameter, not an array. The target is overwritten without being freed, so it
// must own nothing on entry. After a failure it may hold a label, type or value, and the caller
// has to clear it, as addMsParam does.
int replMsParamArray(const MsParam* in, MsParam* out) {
    if (in == nullptr || out == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    std::memset(out, 0, sizeof(*out));
    out->label = dupText(in->label);
    out->type = dupText(in->type);
    int status = replInOutStruct(in->inOutStruct, &out->inOutStruct, in->type);
    if (status < 0) {
        writeLog(LOG_ERROR, "replMsParamArray: replInOutStruct error for type %s", in->type ? in->type : "");
        return status;
    }
    // An empty raw buffer is not copied; the target's inpOutBuf stays null.
    if (in->inpOutBuf != nullptr && in->inpOutBuf->buflen > 0 && in->inpOutBuf->buf != nullptr) {
        auto* raw = static_cast<BinBytesBuf*>(std::calloc(1, sizeof(BinBytesBuf)));
        void* bytes = raw == nullptr ? nullptr : std::calloc(1, in->inpOutBuf->buflen + RAW_BYTES_COPY_SLACK);
        // Covers a failure of either allocation, since bytes is null when raw is.
        if (bytes == nullptr) {
            std::free(raw);
            return SYS_MALLOC_ERR;
        }
        std::memcpy(bytes, in->inpOutBuf->buf, in->inpOutBuf->buflen);
        // The length leaves out the slack, so the copy reports the same size while zeroed room
        // follows its data.
        raw->buflen = in->inpOutBuf->buflen;
        raw->buf = bytes;
        out->inpOutBuf = raw;
    }
    return 0;
}

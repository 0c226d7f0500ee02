/*
 * Keeps three kinds of growing list, each a count with two parallel arrays. The add routines check
 * the list, copy the text they are given, make room when the last block is full and raise the
 * count last, so an error return leaves the entries as they were. The lists own their malloc'ed
 * texts; the clear routines free them and reset the record for reuse. Lookup is a linear search by
 * keyword.
 */
#include "core/key_val.h"

#include <cstdlib>
#include <cstring>

#include "core/error_codes.h"

namespace {

bool isEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

char* copyText(const char* text) { return strdup(text != nullptr ? text : ""); }

// A count that is negative, or positive without arrays, cannot be extended.
bool isConsistent(int count, const void* first, const void* second) {
    return count == 0 || (count > 0 && first != nullptr && second != nullptr);
}

// A zeroed array one block longer than count holding the first count entries.
template <class T>
T* grownCopy(const T* old, int count) {
    // calloc leaves the spare slots null; addKeyVal depends on that when it frees the old contents
    // of the slot it fills.
    auto* grown = static_cast<T*>(calloc(count + PTR_ARRAY_MALLOC_LEN, sizeof(T)));
    // Only the pointers of a text array are copied, so the new array takes over the texts. With
    // count 0 old may be null, which memcpy must not get.
    if (grown != nullptr && count > 0) memcpy(grown, old, count * sizeof(T));
    return grown;
}

// Ensures both parallel arrays have room for entry number count.
template <class A, class B>
int makeRoomForAppend(A*& first, B*& second, int count) {
    // Room runs out only at a multiple of the block length. With blocks of 10, say, counts 0 and
    // 10 allocate 10 and 20 slots, while 1 to 9 find a free slot.
    if (count % PTR_ARRAY_MALLOC_LEN != 0) return 0;
    A* newFirst = grownCopy(first, count);
    B* newSecond = grownCopy(second, count);
    // Both arrays are replaced or neither, since the old ones are freed only once both copies
    // exist.
    if (newFirst == nullptr || newSecond == nullptr) {
        free(newFirst);
        free(newSecond);
        return SYS_MALLOC_ERR;
    }
    free(first);
    free(second);
    first = newFirst;
    second = newSecond;
    return 0;
}

int findKeyword(const KeyValPair* list, const char* keyWord) {
    for (int i = 0; i < list->ssLen; i++) {
        if (list->keyWord[i] != nullptr && strcmp(list->keyWord[i], keyWord) == 0) return i;
    }
    return -1;
}

int findEmptyKeyword(const KeyValPair* list) {
    for (int i = 0; i < list->ssLen; i++) {
        if (isEmptyText(list->keyWord[i])) return i;
    }
    return -1;
}

// Frees *slot and stores a copy of text in it.
int replaceText(char*& slot, const char* text) {
    // Copied before the free, so a failure keeps the old text, and text may even point into the
    // slot itself.
    char* copy = copyText(text);
    if (copy == nullptr) return SYS_MALLOC_ERR;
    free(slot);
    slot = copy;
    return 0;
}

void freeTexts(char** texts, int count) {
    if (texts == nullptr) return;
    for (int i = 0; i < count; i++) free(texts[i]);
}

}  // namespace

int addKeyVal(KeyValPair* condInput, const char* keyWord, const char* value) {
    if (condInput == nullptr || keyWord == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    if (!isConsistent(condInput->ssLen, condInput->keyWord, condInput->svalue)) return SYS_KEY_VAL_TABLE_ERR;

    int index = findKeyword(condInput, keyWord);
    if (index >= 0) return replaceText(condInput->svalue[index], value);

    // An entry with a null or empty keyword counts as free, so no growth is needed and ssLen
    // stays.
    index = findEmptyKeyword(condInput);
    if (index < 0) {
        int status = makeRoomForAppend(condInput->keyWord, condInput->svalue, condInput->ssLen);
        if (status < 0) return status;
        index = condInput->ssLen;
    }
    char* keyCopy = copyText(keyWord);
    char* valueCopy = copyText(value);
    if (keyCopy == nullptr || valueCopy == nullptr) {
        free(keyCopy);
        free(valueCopy);
        return SYS_MALLOC_ERR;
    }
    free(condInput->keyWord[index]);
    free(condInput->svalue[index]);
    condInput->keyWord[index] = keyCopy;
    condInput->svalue[index] = valueCopy;
    if (index == condInput->ssLen) condInput->ssLen++;
    return 0;
}

int addInxIval(InxIvalPair* inxIvalPair, int inx, int value) {
    if (inxIvalPair == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    if (!isConsistent(inxIvalPair->iiLen, inxIvalPair->inx, inxIvalPair->ivalue)) return SYS_KEY_VAL_TABLE_ERR;
    int status = makeRoomForAppend(inxIvalPair->inx, inxIvalPair->ivalue, inxIvalPair->iiLen);
    if (status < 0) return status;
    inxIvalPair->inx[inxIvalPair->iiLen] = inx;
    inxIvalPair->ivalue[inxIvalPair->iiLen] = value;
    inxIvalPair->iiLen++;
    return 0;
}

int addInxVal(InxValPair* inxValPair, int inx, const char* value) {
    if (inxValPair == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    if (!isConsistent(inxValPair->isLen, inxValPair->inx, inxValPair->svalue)) return SYS_KEY_VAL_TABLE_ERR;
    // The copy comes first so that nothing in the list has changed if it fails. There is no search
    // for inx, so a repeated index adds another entry.
    char* valueCopy = copyText(value);
    if (valueCopy == nullptr) return SYS_MALLOC_ERR;
    int status = makeRoomForAppend(inxValPair->inx, inxValPair->svalue, inxValPair->isLen);
    if (status < 0) {
        free(valueCopy);
        return status;
    }
    inxValPair->inx[inxValPair->isLen] = inx;
    inxValPair->svalue[inxValPair->isLen] = valueCopy;
    inxValPair->isLen++;
    return 0;
}

const char* getValByKey(const KeyValPair* condInput, const char* keyWord) {
    if (condInput == nullptr || keyWord == nullptr) return nullptr;
    if (condInput->ssLen <= 0 || condInput->keyWord == nullptr || condInput->svalue == nullptr) return nullptr;
    int index = findKeyword(condInput, keyWord);
    // The text stays owned by the list and is valid until that entry is replaced or the list is
    // cleared.
    return index >= 0 ? condInput->svalue[index] : nullptr;
}

void clearKeyVal(KeyValPair* condInput) {
    if (condInput == nullptr) return;
    // The texts go before the arrays that hold their addresses. After the reset below, a second
    // clear finds nothing to free.
    freeTexts(condInput->keyWord, condInput->ssLen);
    freeTexts(condInput->svalue, condInput->ssLen);
    free(condInput->keyWord);
    free(condInput->svalue);
    *condInput = KeyValPair{};
}

void clearInxIval(InxIvalPair* inxIvalPair) {
    if (inxIvalPair == nullptr) return;
    free(inxIvalPair->inx);
    free(inxIvalPair->ivalue);
    *inxIvalPair = InxIvalPair{};
}

void clearInxVal(InxValPair* inxValPair) {
    if (inxValPair == nullptr) return;
    freeTexts(inxValPair->svalue, inxValPair->isLen);
    free(inxValPair->inx);
    free(inxValPair->svalue);
    *inxValPair = InxValPair{};
}

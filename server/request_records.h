#pragma once

// Frees a record unpacked from a request by the dispatcher, pointer members
// first, by its instruction name.
void freeRecordByName(const char* instruction, void* record);

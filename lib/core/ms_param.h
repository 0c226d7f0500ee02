#pragma once

#include "core/records.h"

// Parameter arrays of rule execution: labelled values whose type is the
// name of a pack instruction. A "STR_PI" value is a plain owned string, an
// "INT_PI" value an owned int, any other a record of that instruction.

inline constexpr const char* STR_MS_T = "STR_PI";
inline constexpr const char* INT_MS_T = "INT_PI";

// Appends a parameter. copyFlag 0: label, type and a "STR_PI" value are
// copied, any other value and inpOutBuf are taken over by the array;
// copyFlag 1: everything is deep-copied. A label already present is refused
// with USER_PARAM_LABEL_ERR unless both are "STR_PI" with equal text (0, no
// change).
int addMsParam(MsParamArray* msParamArray, const char* label, const char* type, void* inOutStruct,
               BinBytesBuf* inpOutBuf, int copyFlag);
int addIntParam(MsParamArray* msParamArray, const char* label, int inpInt);

// First parameter with exactly this label, or null.
MsParam* findParamByLabel(MsParamArray* msParamArray, const char* label);

// Labels and types are always freed; values and raw bytes only when
// freeValues is set.
int removeParamByLabel(MsParamArray* msParamArray, const char* label, int freeValues);
int resetParamArray(MsParamArray* msParamArray, int freeValues);

// Frees one parameter's members (the value and raw bytes only when
// freeValues is set); the MsParam itself is not freed.
void clearMsParam(MsParam* msParam, int freeValues);

// Deep copies.
int replMsParamArray(const MsParam* in, MsParam* out);
int replInOutStruct(const void* inStruct, void** outStruct, const char* type);

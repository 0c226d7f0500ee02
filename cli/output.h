#pragma once

#include <string>
#include <vector>

#include "services/info_records.h"

// Records printed as "label: value" lines, meant for people and for grep,
// or with json as one JSON object whose keys are the labels.

// A list is one line of comma-separated names (a JSON array).
void printUserInfo(const nimboWinUserInfo& info, bool json = false);
void printResourceInfo(const nimboWinResourceInfo& info);
// The object's fields, then a block per replica (JSON: "replicas" array).
void printSystemMetadata(const nimboWinSystemMetadata& meta, bool json = false);

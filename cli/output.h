#pragma once

#include <string>
#include <vector>

#include "services/info_records.h"
#include "services/model.h"

// Plain output lines, meant for people and for grep.

// "name/" for a collection.
std::string collectionLine(const nimboWinCollection& coll);
// The name, or with longFormat the name followed by replica number, size in
// bytes, owner, modified time, replica status, resource and resource group
// (an empty field reads "-").
std::string dataobjLine(const nimboWinDataobj& obj, bool longFormat);

// "label: value" lines; a list is one line of comma-separated names.
void printUserInfo(const nimboWinUserInfo& info);
void printResourceInfo(const nimboWinResourceInfo& info);
void printSystemMetadata(const nimboWinSystemMetadata& meta);

#pragma once

#include <string>

class CScanterDoc;

// A path as typed in the address bar, made absolute: a text without a
// leading "/" lies below home; ".", ".." and doubled or trailing "/" are
// resolved (".." above the root stays at the root).
std::string absolutePath(const std::string& typed, const std::string& home);

// Where a path led: the collection now shown, and the data object in it
// the path named (empty when it named the collection).
struct PathTarget {
    std::string collection;
    std::string dataName;
};

// Shows what an absolute path names: a collection, or the collection of a
// data object. Every collection on the way down gets its node in the tree:
// read where it can be, else known only by the one child on the way (a
// collection the user cannot list may still hold what was shared with
// them). False, after telling the user, when the path names nothing or its
// collection cannot be shown.
bool OpenPath(CScanterDoc& doc, const std::string& path, PathTarget& target);

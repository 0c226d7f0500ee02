#pragma once

#include <string>
#include <vector>

// The objects the windows and the command-line client show. Plain values:
// copies are deep (texts and both child sequences, to any depth).

// objType of the two classes; also the kinds nimboWinGetObjType reports.
inline constexpr int NIMBO_WIN_DATAOBJ = 1;
inline constexpr int NIMBO_WIN_COLLECTION = 2;

// One replica of a data object.
class nimboWinDataobj {
public:
    int objType = NIMBO_WIN_DATAOBJ;
    std::string name;        // last path component
    std::string parentColl;  // full path of the holding collection
    std::string owner;
    long long size = 0;
    std::string modifyTime;  // catalogue time text
    int replNum = 0;
    int replStatus = 0;  // > 0: good replica
    std::string rescName;
    std::string rescGroup;
    std::string checksum;  // registered MD5, "" when none
};

class nimboWinCollection {
public:
    int objType = NIMBO_WIN_COLLECTION;
    std::string name;  // last path component
    std::string fullPath;
    std::string collType;  // empty for an ordinary collection
    std::string owner;
    std::string info1;
    std::string info2;
    bool childrenLoaded = false;
    std::vector<nimboWinCollection> childColls;
    std::vector<nimboWinDataobj> childDataobjs;
};

#pragma once

#include <string>
#include <vector>

// Records the information services fill for the windows.

struct nimboWinResourceInfo {
    bool isGroup = false;
    std::string name;
    std::string id;
    std::string zone;
    std::string type;
    std::string rescClass;
    std::string location;
    std::string vaultPath;
    std::string freeSpace;
    std::string status;
    std::string info;
    std::string comment;
    std::string createTime;
    std::string modifyTime;
    std::vector<std::string> members;  // resource names of a group
};

// Single fields describe the data object; entry i of every list describes
// replica i of the reply.
struct nimboWinSystemMetadata {
    std::string collPath;
    std::string dataName;
    std::string id;
    std::string version;
    std::string type;  // not filled
    std::string size;
    std::string zone;
    std::string owner;
    std::string status;
    std::string checksum;
    std::string expiry;
    std::string comments;
    std::vector<std::string> replNums;
    std::vector<std::string> createTimes;
    std::vector<std::string> modifyTimes;
    std::vector<std::string> replStatuses;
    std::vector<std::string> rescGroups;
    std::vector<std::string> rescNames;
    std::vector<std::string> rescHosts;
    std::vector<std::string> unused;  // kept for the windows' column order; never filled
    std::vector<std::string> physicalPaths;
};

struct nimboWinUserInfo {
    std::string userName;
    std::string id;
    std::string type;
    std::string zone;
    std::string dn;  // not filled
    std::string info;
    std::string comment;
    std::string createTime;
    std::string modifyTime;
    std::vector<std::string> groups;
};

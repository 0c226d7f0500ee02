#include "output.h"

#include <iostream>

namespace {

std::string field(const std::string& value) { return value.empty() ? "-" : value; }

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
    return text;
}

std::string entry(const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i] : ""; }

}  // namespace

std::string collectionLine(const nimboWinCollection& coll) { return coll.name + "/"; }

std::string dataobjLine(const nimboWinDataobj& obj, bool longFormat) {
    if (!longFormat) return obj.name;
    return obj.name + " " + std::to_string(obj.replNum) + " " + std::to_string(obj.size) + " " + field(obj.owner) +
           " " + field(obj.modifyTime) + " " + std::to_string(obj.replStatus) + " " + field(obj.rescName) + " " +
           field(obj.rescGroup);
}

void printField(const std::string& label, const std::string& value) { std::cout << label << ": " << value << '\n'; }

void printList(const std::string& label, const std::vector<std::string>& values) {
    printField(label, joined(values));
}

void printUserInfo(const nimboWinUserInfo& info) {
    printField("user", info.userName);
    printField("id", info.id);
    printField("type", info.type);
    printField("zone", info.zone);
    printField("info", info.info);
    printField("comment", info.comment);
    printField("created", info.createTime);
    printField("modified", info.modifyTime);
    printList("groups", info.groups);
}

void printResourceInfo(const nimboWinResourceInfo& info) {
    printField("name", info.name);
    if (info.isGroup) {
        printField("group", "yes");
        printList("members", info.members);
        return;
    }
    printField("id", info.id);
    printField("zone", info.zone);
    printField("type", info.type);
    printField("class", info.rescClass);
    printField("location", info.location);
    printField("vault path", info.vaultPath);
    printField("free space", info.freeSpace);
    printField("status", info.status);
    printField("info", info.info);
    printField("comment", info.comment);
    printField("created", info.createTime);
    printField("modified", info.modifyTime);
}

void printSystemMetadata(const nimboWinSystemMetadata& meta) {
    printField("collection", meta.collPath);
    printField("name", meta.dataName);
    printField("id", meta.id);
    printField("version", meta.version);
    printField("size", meta.size);
    printField("zone", meta.zone);
    printField("owner", meta.owner);
    printField("status", meta.status);
    printField("checksum", meta.checksum);
    printField("expiry", meta.expiry);
    printField("comments", meta.comments);
    for (size_t i = 0; i < meta.replNums.size(); ++i) {
        std::cout << '\n';
        printField("replica", meta.replNums[i]);
        printField("  resource", entry(meta.rescNames, i));
        printField("  resource group", entry(meta.rescGroups, i));
        printField("  host", entry(meta.rescHosts, i));
        printField("  path", entry(meta.physicalPaths, i));
        printField("  replica status", entry(meta.replStatuses, i));
        printField("  created", entry(meta.createTimes, i));
        printField("  modified", entry(meta.modifyTimes, i));
    }
}

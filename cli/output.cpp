#include "output.h"

#include <initializer_list>
#include <iostream>
#include <utility>

namespace {

std::string field(const std::string& value) { return value.empty() ? "-" : value; }

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
    return text;
}

std::string entry(const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i] : ""; }

void printField(const std::string& label, const std::string& value) { std::cout << label << ": " << value << '\n'; }

void printFields(std::initializer_list<std::pair<const char*, std::string>> fields) {
    for (const auto& [label, value] : fields) printField(label, value);
}

}  // namespace

std::string collectionLine(const nimboWinCollection& coll) { return coll.name + "/"; }

std::string dataobjLine(const nimboWinDataobj& obj, bool longFormat) {
    if (!longFormat) return obj.name;
    return obj.name + " " + std::to_string(obj.replNum) + " " + std::to_string(obj.size) + " " + field(obj.owner) +
           " " + field(obj.modifyTime) + " " + std::to_string(obj.replStatus) + " " + field(obj.rescName) + " " +
           field(obj.rescGroup);
}


void printUserInfo(const nimboWinUserInfo& info) {
    printFields({{"user", info.userName},
                 {"id", info.id},
                 {"type", info.type},
                 {"zone", info.zone},
                 {"info", info.info},
                 {"comment", info.comment},
                 {"created", info.createTime},
                 {"modified", info.modifyTime},
                 {"groups", joined(info.groups)}});
}

void printResourceInfo(const nimboWinResourceInfo& info) {
    printField("name", info.name);
    if (info.isGroup) {
        printFields({{"group", "yes"}, {"members", joined(info.members)}});
        return;
    }
    printFields({{"id", info.id},
                 {"zone", info.zone},
                 {"type", info.type},
                 {"class", info.rescClass},
                 {"location", info.location},
                 {"vault path", info.vaultPath},
                 {"free space", info.freeSpace},
                 {"status", info.status},
                 {"info", info.info},
                 {"comment", info.comment},
                 {"created", info.createTime},
                 {"modified", info.modifyTime}});
}

void printSystemMetadata(const nimboWinSystemMetadata& meta) {
    printFields({{"collection", meta.collPath},
                 {"name", meta.dataName},
                 {"id", meta.id},
                 {"version", meta.version},
                 {"size", meta.size},
                 {"zone", meta.zone},
                 {"owner", meta.owner},
                 {"status", meta.status},
                 {"checksum", meta.checksum},
                 {"expiry", meta.expiry},
                 {"comments", meta.comments}});
    for (size_t i = 0; i < meta.replNums.size(); ++i) {
        std::cout << '\n';
        printFields({{"replica", meta.replNums[i]},
                     {"  resource", entry(meta.rescNames, i)},
                     {"  resource group", entry(meta.rescGroups, i)},
                     {"  host", entry(meta.rescHosts, i)},
                     {"  path", entry(meta.physicalPaths, i)},
                     {"  replica status", entry(meta.replStatuses, i)},
                     {"  created", entry(meta.createTimes, i)},
                     {"  modified", entry(meta.modifyTimes, i)}});
    }
}

/*
 * Prints user, resource and object records on standard output as label lines or, for users and
 * objects, as one JSON object. Each record's plain fields are put in one list of label and value
 * pairs, which feeds the line printer or the JSON writer, so both forms carry the same fields
 * under the same names. Lists are treated apart: joined on one line as text, written as an array
 * in JSON. JSON gathers in the writer and is printed in one go after the closing call.
 */
#include "output.h"

#include <initializer_list>
#include <iostream>
#include <utility>

#include "json_writer.h"

namespace {

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    // The separator depends on the text so far: {"a", "b"} gives "a, b", and an empty list gives
    // an empty string.
    for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
    return text;
}

// The replica lists are read side by side by index; one that is shorter than the others gives an
// empty value instead of a read past its end.
std::string entry(const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i] : ""; }

void printField(const std::string& label, const std::string& value) { std::cout << label << ": " << value << '\n'; }

using Fields = std::initializer_list<std::pair<const char*, std::string>>;

void printFields(Fields fields) {
    for (const auto& [label, value] : fields) printField(label, value);
}

// JSON keys are the labels without their indent.
void addJsonFields(JsonWriter& json, Fields fields) {
    for (const auto& [label, value] : fields) {
        std::string key = label;
        // Only leading blanks go: "  resource group" becomes "resource group", its inner blank
        // kept.
        key.erase(0, key.find_first_not_of(' '));
        json.member(key, value);
    }
}

}  // namespace

void printUserInfo(const nimboWinUserInfo& info, bool json) {
    // An initializer_list only refers to its elements. They live as long as this local, so it can
    // be passed down but must not be returned or stored.
    const Fields fields = {{"user", info.userName},      {"id", info.id},
                           {"type", info.type},          {"zone", info.zone},
                           {"info", info.info},          {"comment", info.comment},
                           {"created", info.createTime}, {"modified", info.modifyTime}};
    if (json) {
        JsonWriter out;
        out.beginObject();
        addJsonFields(out, fields);
        std::cout << out.member("groups", info.groups).endObject().text();
        return;
    }
    printFields(fields);
    printField("groups", joined(info.groups));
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

void printSystemMetadata(const nimboWinSystemMetadata& meta, bool json) {
    const Fields object = {{"collection", meta.collPath}, {"name", meta.dataName},    {"id", meta.id},
                           {"version", meta.version},     {"size", meta.size},        {"zone", meta.zone},
                           {"owner", meta.owner},         {"status", meta.status},    {"checksum", meta.checksum},
                           {"expiry", meta.expiry},       {"comments", meta.comments}};
    JsonWriter out;
    if (json) {
        out.beginObject();
        addJsonFields(out, object);
        // The array stays open through the loop below, where each replica adds its object; array
        // and object are closed after it, in that order. Without replicas the key still appears,
        // with an empty array.
        out.key("replicas").beginArray();
    } else {
        printFields(object);
    }
    // The replica numbers decide how many blocks are printed; extra entries in the other lists are
    // not shown.
    for (size_t i = 0; i < meta.replNums.size(); ++i) {
        const Fields replica = {{"replica", meta.replNums[i]},
                                {"  resource", entry(meta.rescNames, i)},
                                {"  resource group", entry(meta.rescGroups, i)},
                                {"  host", entry(meta.rescHosts, i)},
                                {"  path", entry(meta.physicalPaths, i)},
                                {"  replica status", entry(meta.replStatuses, i)},
                                {"  created", entry(meta.createTimes, i)},
                                {"  modified", entry(meta.modifyTimes, i)}};
        if (json) {
            out.beginObject();
            addJsonFields(out, replica);
            out.endObject();
        } else {
            std::cout << '\n';
            printFields(replica);
        }
    }
    if (json) std::cout << out.endArray().endObject().text();
}

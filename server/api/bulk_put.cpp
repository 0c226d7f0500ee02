#include "server/api/bulk_put.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/records.h"
#include "server/base/data_records.h"
#include "server/base/logical_path.h"
#include "server/catalogue/catalogue.h"
#include "server/data/content_registration.h"
#include "server/data/put_checks.h"
#include "server/data/request_options.h"
#include "server/data/storage_choice.h"
#include "server/data/vault_copy.h"
#include "server/names/namespace_ops.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"
#include "server/zone/peer_link.h"
#include "server/zone/replica_access.h"

namespace {

struct BulkEntry {
    std::string path;
    std::int64_t size = 0;
    int mode = 0;
    std::string md5;          // the client's, "" when it sent none
    std::int64_t offset = 0;  // of its bytes in the request's byte stream
    NewContent content;
    int status = 0;
    std::string error;
};

// The text of rest up to its first space, which rest loses with the space;
// false when rest has none.
bool nextField(std::string_view& rest, std::string_view& field) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    field = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return true;
}

// A decimal number that is the whole of text.
bool wholeNumber(std::string_view text, std::int64_t& value) {
    const char* last = text.data() + text.size();
    const auto [end, failure] = std::from_chars(text.data(), last, value);
    return failure == std::errc() && end == last;
}

// An MD5 in hex has 32 characters; room for a longer checksum text too.
constexpr size_t kMaxChecksumText = 64;

// "SIZE MODE MD5 PATH"; the path is the rest of the line, spaces included.
// A path no request may name fails the entry alone (its status says so):
// the line still says where the entry's bytes end. Nothing longer than a
// path a request can name is kept of the line.
bool parseEntry(std::string_view line, BulkEntry& entry) {
    std::string_view size, mode, md5;
    std::int64_t modeValue = 0;
    if (!nextField(line, size) || !nextField(line, mode) || !nextField(line, md5) || md5.empty() ||
        md5.size() > kMaxChecksumText || !wholeNumber(size, entry.size) || entry.size < 0 ||
        !wholeNumber(mode, modeValue))
        return false;
    entry.mode = static_cast<int>(modeValue);
    entry.md5 = md5 == "-" ? "" : std::string(md5);
    if (line.size() > kMaxPathBytes) {
        entry.path = std::string(line.substr(0, 64)) + "...";
        entry.status = USER_PATH_EXCEEDS_MAX;
        entry.error = "a path of " + std::to_string(line.size()) + " bytes is longer than the " +
                      std::to_string(kMaxPathBytes) + " a request can name";
    } else if (normaliseLogicalPath(std::string(line), entry.path) < 0) {
        entry.path = line;
        entry.status = USER_INPUT_PATH_ERR;
        entry.error = "not an object path";
    }
    return true;
}

// A line of a request as an error text quotes it: its start when it is long.
std::string quoted(std::string_view line) {
    constexpr size_t kQuoted = 200;
    return line.size() <= kQuoted ? std::string(line) : std::string(line.substr(0, kQuoted)) + "...";
}

// The entries of the request, their bytes laid out one after the other.
int readEntries(const ApiRequest& request, const KeyValPair& options, std::vector<BulkEntry>& entries,
                std::string& error) {
    const char* value = getValByKey(&options, BULK_ENTRIES_KW);
    const std::string_view lines = value != nullptr ? value : "";
    const std::int64_t sent = request.inBytes.buf ? request.inBytes.buflen : 0;
    std::int64_t offset = 0;
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        const std::string_view line = lines.substr(start, end - start);
        start = end + 1;
        BulkEntry entry;
        if (entries.size() >= static_cast<size_t>(BULK_PUT_MAX_ENTRIES) || !parseEntry(line, entry)) {
            error = entries.size() >= static_cast<size_t>(BULK_PUT_MAX_ENTRIES) ? "too many entries in one bulk put"
                                                                                : "bad bulk entry: " + quoted(line);
            return USER_INPUT_OPTION_ERR;
        }
        if (entry.size > sent - offset) {
            error = "the entries announce more than the " + std::to_string(sent) + " bytes the request carries";
            return SYS_COPY_LEN_ERR;
        }
        entry.offset = offset;
        offset += entry.size;
        entries.push_back(std::move(entry));
    }
    if (offset != sent) {
        error =
            "the entries announce " + std::to_string(offset) + " bytes, the request carries " + std::to_string(sent);
        return SYS_COPY_LEN_ERR;
    }
    return 0;
}

// Options a bulk put leaves to the single put.
bool singlePutOnly(const KeyValPair& options) {
    for (const char* keyword : {REPL_NUM_KW, ALL_KW, FILE_PATH_KW})
        if (getValByKey(&options, keyword) != nullptr) return true;
    return false;
}

// Checks the entry's target and writes its bytes into a vault file of the
// storage chosen for it, unflushed; entry.status says how it went.
void writeEntry(Session& session, const ApiRequest& request, const KeyValPair& options, BulkEntry& entry) {
    const bool force = getValByKey(&options, FORCE_FLAG_KW) != nullptr;
    std::vector<ReplicaRow> replicas;
    std::string rel;
    NewContent& c = entry.content;
    if (entry.status < 0) return;
    entry.status = vaultPathFor(entry.path, rel);
    if (entry.status == 0) entry.status = checkPutTarget(session, entry.path, force, replicas, entry.error);
    if (entry.status >= 0) entry.status = storageForContent(session, options, replicas, c.storage);
    if (entry.status >= 0 && !holdsResource(session.config(), c.storage.resource)) entry.status = SYS_NOT_SUPPORTED;
    if (entry.status < 0) return;
    // A line's MD5 is checked, and registered, as "verifyChksum" would be.
    const bool checksum =
        getValByKey(&options, REG_CHKSUM_KW) || getValByKey(&options, VERIFY_CHKSUM_KW) || !entry.md5.empty();
    // The bytes are at hand: their MD5 needs no reading back.
    VaultWriter writer;
    entry.status = writer.begin(vaultOf(c.storage.resource), rel, false, VaultWriter::Writeback::AtSync);
    const char* bytes = static_cast<const char*>(request.inBytes.buf) + entry.offset;
    // A write answers with the count of bytes written.
    if (entry.status == 0 && entry.size > 0)
        entry.status = std::min(0, writer.write(bytes, static_cast<size_t>(entry.size)));
    if (checksum) c.checksum = md5OfBytes(bytes, static_cast<size_t>(entry.size));
    if (entry.status == 0 && !entry.md5.empty() && entry.md5 != c.checksum) {
        entry.error = "checksum mismatch: the client sent " + entry.md5 + ", the stored bytes have " + c.checksum;
        entry.status = USER_CHKSUM_MISMATCH;
    }
    if (entry.status < 0) return;
    c.path = entry.path;
    c.size = entry.size;
    c.dataType = keywordValue(options, DATA_TYPE_KW);
    c.createMode = entry.mode;
    c.force = force;
    entry.status = writer.commitUnflushed(c.vaultRel);
}

// One flush for each vault that received files.
int syncVaults(const std::vector<BulkEntry>& entries) {
    std::map<std::string, Vault> vaults;
    for (const BulkEntry& e : entries)
        if (e.status == 0) vaults.emplace(e.content.storage.resource.vaultPath, vaultOf(e.content.storage.resource));
    for (const auto& [root, vault] : vaults) {
        int status = syncVault(vault);
        if (status < 0) return status;
    }
    return 0;
}

// The written entries of one transaction and the collections it locks.
struct EntryGroup {
    std::vector<BulkEntry*> entries;
    std::vector<std::string> collections;
};

// Every lock is a slot of the table that all sessions of a PostgreSQL
// catalogue share, a few hundred of them in a small setup: a transaction
// locks the collections of its entries rather than each entry's name, and
// at most this many names, these collections and those above them, unless
// one collection alone is more.
constexpr size_t kLockedNamesPerTransaction = 64;

// The names a transaction that locks coll locks that locked lacks.
std::vector<std::string> namesToLock(const std::set<std::string>& locked, const std::string& coll) {
    std::vector<std::string> names;
    for (std::string name = coll; !locked.count(name); name = parentPath(name)) {
        names.push_back(name);
        if (name == "/") break;
    }
    return names;
}

// The written entries, by collection, in groups of a transaction each.
std::vector<EntryGroup> groupsToRegister(std::vector<BulkEntry>& entries) {
    std::vector<BulkEntry*> written;
    for (BulkEntry& e : entries)
        if (e.status == 0) written.push_back(&e);
    // Stable: the lines of one name keep their order.
    std::stable_sort(written.begin(), written.end(),
                     [](const BulkEntry* a, const BulkEntry* b) { return parentPath(a->path) < parentPath(b->path); });
    std::vector<EntryGroup> groups;
    std::set<std::string> locked;
    for (BulkEntry* e : written) {
        const std::string coll = parentPath(e->path);
        if (groups.empty() || groups.back().collections.back() != coll) {
            std::vector<std::string> more = namesToLock(locked, coll);
            if (groups.empty() || locked.size() + more.size() > kLockedNamesPerTransaction) {
                groups.emplace_back();
                locked.clear();
                more = namesToLock(locked, coll);
            }
            locked.insert(more.begin(), more.end());
            groups.back().collections.push_back(coll);
        }
        groups.back().entries.push_back(e);
    }
    return groups;
}

// Registers a group's entries in one transaction; an entry whose rows
// cannot be written is left out, a failure of the catalogue fails them all.
void registerGroup(Session& session, const EntryGroup& group, std::vector<ReplicaRow>& replaced) {
    std::vector<ReplicaRow> replacedHere;
    try {
        Transaction tx(session.catalogue().db(), group.collections);
        for (BulkEntry* e : group.entries)
            e->status = registerInOpenTransaction(session, e->content, replacedHere, e->error);
        tx.commit();
        replaced.insert(replaced.end(), replacedHere.begin(), replacedHere.end());
    } catch (const CatalogueError& failure) {
        for (BulkEntry* e : group.entries) {
            if (e->status < 0) continue;
            e->status = failure.status;
            e->error = failure.what();
        }
    }
}

void registerEntries(Session& session, std::vector<BulkEntry>& entries, std::vector<ReplicaRow>& replaced) {
    for (const EntryGroup& group : groupsToRegister(entries)) registerGroup(session, group, replaced);
}

void failAll(std::vector<BulkEntry>& entries, int status) {
    for (BulkEntry& e : entries)
        if (e.status == 0) e.status = status;
}

// The reply: each entry not stored, with its status; files of failed
// entries and replaced replicas go.
void answer(Session& session, std::vector<BulkEntry>& entries, const std::vector<ReplicaRow>& replaced,
            ApiReply& reply) {
    auto* out = static_cast<KeyValPair*>(std::calloc(1, sizeof(KeyValPair)));
    for (size_t i = 0; i < entries.size(); i++) {
        const BulkEntry& e = entries[i];
        if (e.status >= 0) continue;
        if (!e.content.vaultRel.empty()) vaultOf(e.content.storage.resource).removeFile(e.content.vaultRel);
        addKeyVal(out, std::to_string(i).c_str(), std::to_string(e.status).c_str());
        if (!e.error.empty()) reply.addError(e.path + ": " + e.error);
    }
    for (const ReplicaRow& old : replaced) removeReplicaFile(session, old);
    reply.setOutput(out);
}

}  // namespace

int handleBulkPut(Session& session, const ApiRequest& request, ApiReply& reply) {
    auto* inp = static_cast<DataObjInp*>(request.inRecord);
    std::vector<BulkEntry> entries;
    std::string error;
    int status = singlePutOnly(inp->condInput) ? SYS_NOT_SUPPORTED : 0;
    if (status == 0) status = readEntries(request, inp->condInput, entries, error);
    if (status < 0) {
        if (!error.empty()) reply.addError(error);
        return status;
    }
    for (BulkEntry& entry : entries) writeEntry(session, request, inp->condInput, entry);
    std::vector<ReplicaRow> replaced;
    status = syncVaults(entries);
    if (status < 0)
        failAll(entries, status);
    else
        registerEntries(session, entries, replaced);
    answer(session, entries, replaced, reply);
    return 0;
}

#include "dialogs/search_hits.h"

#include <strings.h>

#include <set>
#include <utility>

#include "core/path_text.h"

std::string SearchHits::fullPath(size_t i) const { return joinPath(colls[i], names[i]); }

void SearchHits::erase(size_t i) {
    colls.erase(colls.begin() + static_cast<std::ptrdiff_t>(i));
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
}

void SearchHits::clear() {
    colls.clear();
    names.clear();
}

std::string searchCollection(const std::string& typed) {
    std::string coll = typed;
    while (coll.size() > 1 && coll.back() == '/') coll.pop_back();
    return coll;
}

bool hitInScope(const std::string& hitColl, const std::string& searchColl, bool recursive) {
    if (hitColl == searchColl) return true;
    if (!recursive) return false;
    const std::string prefix = searchColl == "/" ? "/" : searchColl + "/";
    return hitColl.size() > prefix.size() && hitColl.compare(0, prefix.size(), prefix) == 0;
}

bool nameMatchesLiterally(const std::string& name, const std::string& op, const std::string& text) {
    if (op == "=") return name == text;
    if (strcasecmp(op.c_str(), "contains") == 0) return name.find(text) != std::string::npos;
    return true;
}

void keepHits(SearchHits& hits, const std::string& searchColl, bool recursive,
              const std::function<bool(const std::string& name)>& nameFilter) {
    SearchHits kept;
    std::set<std::pair<std::string, std::string>> seen;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (!hitInScope(hits.colls[i], searchColl, recursive) || !nameFilter(hits.names[i])) continue;
        // The key is collection plus name, so equal names in different collections both stay. The
        // set holds its own copies, which lets the strings be moved out below.
        if (!seen.emplace(hits.colls[i], hits.names[i]).second) continue;
        kept.colls.push_back(std::move(hits.colls[i]));
        kept.names.push_back(std::move(hits.names[i]));
    }
    hits = std::move(kept);
}

#pragma once

#include <functional>
#include <string>
#include <vector>

// The hits of a search as the dialog lists them: entry i of both lists is
// one data object (its collection and its name).
struct SearchHits {
    std::vector<std::string> colls;
    std::vector<std::string> names;

    size_t size() const { return names.size(); }
    std::string fullPath(size_t i) const;
    void erase(size_t i);
    void clear();
};

// The searched collection as typed, without trailing '/' (except the root).
std::string searchCollection(const std::string& typed);

// True when a hit's collection is the searched one or, with recursive, lies
// below it by whole path components: "/a/b" holds "/a/b/c", never "/a/b2".
bool hitInScope(const std::string& hitColl, const std::string& searchColl, bool recursive);

// True when a name meets a typed "=" or "contains" text literally (a '%' or
// '_' in the text matches only itself). "like" patterns are the server's
// to match, so any name passes them.
bool nameMatchesLiterally(const std::string& name, const std::string& op, const std::string& text);

// Keeps, in order, the hits that are in scope and whose name passes
// nameFilter, each data object once (the server answers one row per replica
// or per matching metadata row).
void keepHits(SearchHits& hits, const std::string& searchColl, bool recursive,
              const std::function<bool(const std::string& name)>& nameFilter);

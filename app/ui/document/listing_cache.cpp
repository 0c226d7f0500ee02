/*
 * Each operation edits the map first and emits changed afterwards, so a slot that calls find at
 * once sees the new state.
 */
#include "document/listing_cache.h"

#include "core/path_text.h"

const Listing* ListingCache::find(const std::string& path) const {
    auto it = listings_.find(path);
    return it == listings_.end() ? nullptr : &it->second;
}

void ListingCache::store(const std::string& path, Listing listing) {
    listings_[path] = std::move(listing);
    Q_EMIT changed(path);
}

void ListingCache::drop(const std::string& path) {
    if (listings_.erase(path) > 0) Q_EMIT changed(path);
}

// Signals wait until the loop is over: a slot may store or drop listings itself, which could
// invalidate the iterator in use.
void ListingCache::dropTree(const std::string& path) {
    std::vector<std::string> dropped;
    for (auto it = listings_.begin(); it != listings_.end();) {
        if (!isSameOrBelow(it->first, path)) {
            ++it;
            continue;
        }
        dropped.push_back(it->first);
        it = listings_.erase(it);
    }
    for (const std::string& p : dropped) Q_EMIT changed(p);
}

void ListingCache::clear() { listings_.clear(); }

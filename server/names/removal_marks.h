#pragma once

#include <cstdint>
#include <string>

class Db;

// A collection tree being removed. A removal moves or deletes a large tree
// in steps; while it runs nothing may be put, made or moved into the tree,
// so that nothing added meanwhile ends in the remover's trash. The mark is
// kept in the catalogue, where every server of the zone sees it, and lapses
// when its removal stops refreshing it (a server that died on the way).
class RemovalMark {
public:
    // Marks path and everything below; commits at once.
    RemovalMark(Db& db, const std::string& path);
    ~RemovalMark();  // the removal is over
    RemovalMark(const RemovalMark&) = delete;
    RemovalMark& operator=(const RemovalMark&) = delete;
    // The removal still runs: called at least every kLapseSeconds.
    void refresh();

    static constexpr std::int64_t kLapseSeconds = 15 * 60;

private:
    Db& db_;
    std::int64_t id_ = 0;
};

// The collection under removal that holds path (path or one above it), or
// "" when there is none.
std::string collectionUnderRemoval(Db& db, const std::string& path);
// The SQL condition on a row of coll_removals that collectionUnderRemoval
// looks for, for the path the SQL expression pathExpr gives; its first
// parameter takes removalLapseBound().
std::string removalHolding(const std::string& pathExpr);
std::int64_t removalLapseBound();

#pragma once

#include <QObject>

#include <map>
#include <string>
#include <vector>

#include "services/model.h"

// What the server said a collection holds: its sub-collections, then its
// data objects one entry per replica, in the server's order.
struct Listing {
    std::vector<nimboWinCollection> colls;
    std::vector<nimboWinDataobj> dataobjs;
};

// The one copy of every listing read this session, keyed by the
// collection's path. The tree and the list show what is here and follow
// its signals; a listing is replaced whole by the next read of the server.
class ListingCache : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The listing of path; null when it was never read or was dropped.
    const Listing* find(const std::string& path) const;
    void store(const std::string& path, Listing listing);
    // Drops the listing of path: the next showing reads the server.
    void drop(const std::string& path);
    // Drops the listings of path and of every collection below it (after a
    // rename, a move or a delete of that collection).
    void dropTree(const std::string& path);
    void clear();

Q_SIGNALS:
    // The listing of path was stored, or dropped (then find gives null).
    void changed(const std::string& path);

private:
    std::map<std::string, Listing> listings_;
};

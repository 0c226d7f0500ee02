#pragma once

#include <cstddef>
#include <map>
#include <string>

// Spreads the transfer jobs over folders: a job takes the first queued
// file, within a short look-ahead, whose folder no other job is filling, so
// the jobs do not queue on one folder's lock in the kernel (nor the server
// on one vault folder's). When every folder ahead is taken, the first file.
class FolderSpread {
public:
    static constexpr std::size_t kLookAhead = 64;

    // The index of the file to take in queue, whose elements folderOf maps
    // to their folders.
    template <class Queue, class FolderOf>
    std::size_t pick(const Queue& queue, FolderOf folderOf) const {
        for (std::size_t i = 0; i < queue.size() && i < kLookAhead; ++i)
            if (busy_.count(folderOf(queue[i])) == 0) return i;
        return 0;
    }
    void enter(const std::string& folder) { ++busy_[folder]; }
    void leave(const std::string& folder) {
        auto it = busy_.find(folder);
        if (it != busy_.end() && --it->second == 0) busy_.erase(it);
    }

private:
    std::map<std::string, int> busy_;  // the jobs in each folder
};

// The folder of an object's path: its collection, and so the local folder
// of its download.
inline std::string folderOfPath(const std::string& objPath) { return objPath.substr(0, objPath.rfind('/') + 1); }

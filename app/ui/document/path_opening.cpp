/*
 * Turns typed text into an absolute path and shows what it names. OpenPath asks the server for the
 * object's type, splits the path into collection and data name, and puts each step of the way down
 * into the listing cache before the collection is shown. Reads made on the way fail silently,
 * because a collection that cannot be listed is still given an entry for the child that is known.
 */
#include "document/path_opening.h"

#include <QString>

#include <algorithm>
#include <vector>

#include "core/path_text.h"
#include "document/scanter_doc.h"
#include "platform/prompts.h"
#include "services/browse.h"

namespace {

// Splits at "/" and resolves dots by text alone, using parts as a stack: "/a/./b//../c" pushes a,
// skips "." and the empty part, pushes b, pops it at ".." and ends as a, c. An empty path or "/"
// gives no parts.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The listing of path as the server gives it, without an error box.
bool readQuietly(CScanterDoc& doc, const std::string& path, Listing& out) {
    if (doc.Read([&] { return nimboWinGetChildCollections(doc.conn, path, out.colls); }) < 0) return false;
    return doc.Read([&] { return nimboWinGetChildDataobjs(doc.conn, path, out.dataobjs); }) >= 0;
}

bool lists(const Listing& listing, const std::string& child) {
    return std::any_of(listing.colls.begin(), listing.colls.end(),
                       [&](const nimboWinCollection& c) { return c.fullPath == child; });
}

// Makes parent's listing hold child: read when it never was, else (or
// when the read fails) the child is added to what is known of it.
void knowChild(CScanterDoc& doc, const std::string& parent, const std::string& child) {
    // The cached listing is const and is replaced whole, so the child is added to a copy which is
    // then stored. The child is also added when a successful read does not list it.
    Listing listing;
    if (const Listing* known = doc.listings.find(parent)) {
        if (lists(*known, child)) return;
        listing = *known;
    } else if (readQuietly(doc, parent, listing) && lists(listing, child)) {
        doc.listings.store(parent, std::move(listing));
        return;
    }
    nimboWinCollection entry;
    entry.name = nameOf(child);
    entry.fullPath = child;
    listing.colls.push_back(entry);
    doc.listings.store(parent, std::move(listing));
}

// Works from the root down: for /a/b, "/" is made to hold /a, then /a to hold /a/b. The root
// itself needs no step.
void knowWayDown(CScanterDoc& doc, const std::string& collection) {
    std::string parent = "/";
    for (const std::string& part : components(collection)) {
        const std::string child = joinPath(parent, part);
        knowChild(doc, parent, child);
        parent = child;
    }
}

// The collection of a data object: its listing as the server gives it,
// else one holding only the object (what the user may see of it).
bool showHolder(CScanterDoc& doc, const std::string& collection, const std::string& dataName) {
    if (doc.listings.find(collection)) return doc.ShowCollection(collection);
    Listing listing;
    // A failure in the second read can leave sub-collections from the first, so the partial result
    // is thrown away.
    if (!readQuietly(doc, collection, listing)) listing = {};
    const bool holds = std::any_of(listing.dataobjs.begin(), listing.dataobjs.end(),
                                   [&](const nimboWinDataobj& d) { return d.name == dataName; });
    if (!holds) {
        nimboWinDataobj entry;
        entry.name = dataName;
        entry.parentColl = collection;
        listing.dataobjs.push_back(entry);
    }
    // Stored before showing: ShowCollection then finds it in the cache and does not read again,
    // which could bring up an error box.
    doc.listings.store(collection, std::move(listing));
    return doc.ShowCollection(collection);
}

}  // namespace

std::string absolutePath(const std::string& typed, const std::string& home) {
    // With home /h, "a/../b" becomes /h/a/../b and then /h/b; empty text gives home.
    const std::string full = !typed.empty() && typed.front() == '/' ? typed : home + "/" + typed;
    std::string path;
    for (const std::string& part : components(full)) path += "/" + part;
    return path.empty() ? "/" : path;
}

bool OpenPath(CScanterDoc& doc, const std::string& path, PathTarget& target) {
    int objType = 0;
    const int status = doc.Read([&] { return nimboWinGetObjType(doc.conn, path, objType); });
    if (status < 0) {
        doc.ReportError(QString::fromStdString("Open error for " + path), status);
        return false;
    }
    if (objType != NIMBO_WIN_COLLECTION && objType != NIMBO_WIN_DATAOBJ) {
        prompts().message(doc.window(), QString(),
                          QString::fromStdString("No collection or data object is found at " + path + "."),
                          Prompts::Icon::Warning);
        return false;
    }
    const bool dataobj = objType == NIMBO_WIN_DATAOBJ;
    // The target is filled before anything is shown, so it is set even if showing fails; the
    // earlier failures leave it untouched.
    target.collection = dataobj ? parentOf(path) : path;
    target.dataName = dataobj ? nameOf(path) : std::string();
    knowWayDown(doc, target.collection);
    return dataobj ? showHolder(doc, target.collection, target.dataName) : doc.ShowCollection(target.collection);
}

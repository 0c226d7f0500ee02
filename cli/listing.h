#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "listed_replicas.h"
#include "services/model.h"

// What ls prints: sub-collections first ("name/"), then data objects, each
// group sorted by name (replicas by number).
struct ListingStyle {
    bool longFormat = false;  // one line per replica with its fields
    bool humanSizes = false;  // sizes as 1.5MiB instead of bytes
    bool header = false;      // a line naming the fields of the long format
    bool checksum = false;    // long format: the registered MD5 as a last field
};

// Sorts both lists into the order of a listing.
void sortListing(std::vector<nimboWinCollection>& colls, ListedReplicas& objs);

// Writes the lines of a listing to out. Without the long format a data
// object appears once, however many replicas it has. Long lines: name,
// replica number, size, owner, modified time, replica status, resource,
// resource group (an empty field reads "-"), in aligned columns. The lines
// are written as they are made, never gathered whole.
void writeListingText(std::ostream& out, const std::vector<nimboWinCollection>& colls, const ListedReplicas& objs,
                      const ListingStyle& style);

// Writes the listing as JSON to out: {"collection": PATH, "collections":
// [{"name", "path", "owner", "type"}], "dataObjects": [{"name", "replicas":
// [{"number", "size", "owner", "modified", "status", "resource",
// "resourceGroup"}]}]}.
void writeListingJson(std::ostream& out, const std::string& path, const std::vector<nimboWinCollection>& colls,
                      const ListedReplicas& objs);

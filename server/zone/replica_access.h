#pragma once

#include <memory>
#include <string>

class ByteSource;
class Session;
struct ReplicaRow;

// A replica's vault file is reached here when its resource is on this host,
// else through the server of the resource's host.

// A reader of a replica of path.
int openReplicaSource(Session& session, const std::string& path, const ReplicaRow& replica,
                      std::unique_ptr<ByteSource>& source, std::string& error);
// Removes a replica's vault file; missing files are not an error.
void removeReplicaFile(Session& session, const ReplicaRow& replica);

/*
 * Defines the command, transfer, paste and cache members of CScanterDoc with fixed answers and
 * empty bodies. Nothing here reaches the server, the disk or the document's own state, and output
 * arguments keep what the caller put in them.
 */
#include "app/scanter_doc.h"

// False tells the caller that the command was not handled here; enabled is left untouched.
bool CScanterDoc::updateCommand(int, bool&) { return false; }
bool CScanterDoc::runCommand(int) { return false; }
// Both uploads report failure with a negative result.
int CScanterDoc::UploadFolder(const std::string&, nimboWinCollection&) { return -1; }
int CScanterDoc::UploadFiles(const std::string&, std::vector<nimboWinDataobj>&) { return -1; }
bool CScanterDoc::UploadDroppedItems(const QMimeData*, const std::string&) { return false; }
void CScanterDoc::PasteCopy(const std::string&) {}
void CScanterDoc::PasteMove(const std::string&) {}
int CScanterDoc::CheckPasteTarget(const std::string&) const { return 0; }
void CScanterDoc::DownloadAndOpen(const std::string&, const std::string&) {}
void CScanterDoc::ChooseLocalFolder(std::string&) {}
bool CScanterDoc::IsTrashPath(const std::string&) { return false; }
void CScanterDoc::RemoveCachedCollection(const std::string&) {}
void CScanterDoc::RemoveCachedDataobj(const std::string&, const std::string&, int) {}
void CScanterDoc::RenameCachedCollection(const std::string&, const std::string&) {}
void CScanterDoc::RenameCachedDataobjs(const std::string&, const std::string&) {}
// True whatever the path.
bool CScanterDoc::IsLastReplica(const std::string&) const { return true; }
void CScanterDoc::RefreshTree() {}
void CScanterDoc::OpenSubCollection(const std::string&) {}

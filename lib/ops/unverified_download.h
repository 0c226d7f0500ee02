#pragma once

// Downloads asked to be verified whose object has no checksum on the server:
// the file arrives unchecked. Besides the library's log line, each goes to
// the process-wide hook, with which a client tells its user.
using UnverifiedDownloadHook = void (*)(const char* objPath);
void setUnverifiedDownloadHook(UnverifiedDownloadHook hook);

// Calls the hook, when one is set, with the object's path.
void noteUnverifiedDownload(const char* objPath);

#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// What the fixtures start ends with the test process, however it ends: a
// crash, a kill -9 or a CTest time-out.

// Call in a child right after fork, with the pid the test process had
// before the fork: the child gets SIGKILL when that process ends, and ends
// at once when it has ended already. The signal follows the forking thread,
// so start fixtures from a thread that outlives them (the test's own).
void endWithParent(pid_t parent);

// A new folder /tmp/<prefix><pid>-XXXXXX of this process. Folders of the
// prefix whose process is gone are removed first, each after
// beforeRemoval(folder) when that is given.
std::string makeProcessFolder(const std::string& prefix,
                              const std::function<void(const std::string&)>& beforeRemoval = {});

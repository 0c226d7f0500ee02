/*
 * Checks that temporary download files do not pile up in the target folder. One test stops a child
 * process in the middle of a download and expects its temporary file to be gone. The other plants
 * leftovers of various names, ages and owners, starts a new download, which does the sweeping, and
 * compares the folder with the expected names. Both read the folder through TempFolder, which
 * deletes it at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "ops/download_cleanup.h"
#include "ops/local_file.h"

namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/nimbo-cleanup-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() { fs::remove_all(path); }
    // Hidden names are included, which matters because the temporary files start with a dot.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(path)) found.insert(e.path().filename());
        return found;
    }
    std::string path;
};

// A child process downloads into the folder and is stopped by the signal
// in the middle: no temporary file stays behind, and the child ends as that
// signal says.
TEST(DownloadCleanup, InterruptedDownloadLeavesNoTemporaryFile) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        TempFolder folder;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            // A child inherits ignored signals from its parent, so the default action is restored
            // before the handlers are installed.
            signal(signalNumber, SIG_DFL);
            removeDownloadsOnSignals();
            LocalDownload download;
            if (openLocalDownload((folder.path + "/big.bin").c_str(), &download) < 0) _exit(3);
            const std::string block(1 << 16, 'x');
            writeFully(download.fd, block.data(), static_cast<long long>(block.size()));
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
        // With the parent's write end closed, a child that exits early makes the read below return
        // 0 and fail the assertion instead of blocking forever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child started its download";
        close(ready[0]);
        ASSERT_EQ(folder.names().size(), 1u) << "the temporary file is there while the download runs";
        kill(child, signalNumber);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
        EXPECT_TRUE(folder.names().empty()) << "signal " << signalNumber;
    }
}

// Sets both the access and the modification time back by the given number of seconds.
void age(const std::string& path, time_t seconds) {
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimes(path.c_str(), times);
}

// Only our own files of that exact name pattern, older than a day, go.
TEST(DownloadCleanup, StaleTemporaryFilesOfOursAreRemovedOnTheNextDownload) {
    TempFolder folder;
    // Only the first entry may go. The others are too young, in upper case, too short, one digit
    // too long, or unrelated.
    const struct {
        const char* name;
        time_t age;
        bool removed;
    } files[] = {
        {".nimbo-download-0000abcd", 2 * 86400, true},   {".nimbo-download-0000abce", 3600, false},
        {".nimbo-download-0000ABCD", 2 * 86400, false},  {".nimbo-download-abc", 2 * 86400, false},
        {".nimbo-download-0000abcd1", 2 * 86400, false}, {"notes.txt", 2 * 86400, false},
    };
    std::set<std::string> expected;
    for (const auto& f : files) {
        const std::string path = folder.path + "/" + f.name;
        std::ofstream(path) << "partial";
        age(path, f.age);
        if (!f.removed) expected.insert(f.name);
    }
    const std::string foreign = folder.path + "/.nimbo-download-0000beef";
    std::ofstream(foreign) << "someone else's";
    age(foreign, 2 * 86400);
    // Only root can give a file to another user. Without that the file would count as our own, so
    // it is taken out of the test.
    if (geteuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0)
        expected.insert(".nimbo-download-0000beef");
    else
        fs::remove(foreign);
    // A directory must survive even when its name fits the pattern.
    fs::create_directory(folder.path + "/.nimbo-download-0000dddd");
    expected.insert(".nimbo-download-0000dddd");

    LocalDownload download;
    ASSERT_EQ(openLocalDownload((folder.path + "/new.txt").c_str(), &download), 0);
    ASSERT_EQ(commitLocalDownload(&download), 0);
    expected.insert("new.txt");
    EXPECT_EQ(folder.names(), expected);
}

}  // namespace

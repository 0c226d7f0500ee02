// put and get.

#include <sys/stat.h>

#include <memory>

#include "commands.h"
#include "parallel_jobs.h"
#include "progress_bar.h"
#include "report.h"
#include "services/get_batches.h"
#include "services/put_batches.h"
#include "services/transfer.h"

namespace {

// Uploads local files and folders and downloads data objects and collections. Both commands keep
// their paths in one list with the destination last, so the loops over sources stop one short of
// the end. With more than one job, which is the default, the session's connection walks the
// sources and ParallelJobs moves the files found, in batches where possible. With one job,
// everything runs on the session's connection under a TransferProgress. Uploads stop at the first
// failure, while downloads go on to the next source and remember that something failed.
constexpr int DEFAULT_JOBS = 4;

struct TransferOptions {
    bool force = false;
    bool recursive = false;
    int jobs = DEFAULT_JOBS;
    bool verify = false;
    bool registerChecksum = false;
    std::string resource;
    std::vector<std::string> paths;  // sources, then the destination
};

// stat follows symbolic links, so a link to a folder counts as one. A path that is missing or
// cannot be read gives false, not an error; the transfer that follows has to report it.
bool isLocalDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "dir/" names dir itself; the target of an upload is named after the last
// element, which a trailing slash would hide.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // dir// has become dir by now, while a path of nothing but slashes keeps one, so the root is
    // still named.
    return path;
}

TransferChecks checksOf(const TransferOptions& options) {
    return {.verify = options.verify, .registerChecksum = options.registerChecksum};
}

// The parser keeps a reference to options.jobs, so the options must live until parsing is over.
// The 4 in the help text repeats DEFAULT_JOBS by hand and has to change with it.
void addJobsOption(CLI::App* command, TransferOptions& options) {
    command->add_option("-j", options.jobs, "files moved at the same time, each on its own connection (default 4)")
        ->check(CLI::Range(1, 64));
}

int putOne(Session& session, const std::string& resource, const std::string& dest, const std::string& typed,
           const TransferOptions& options) {
    const std::string local = withoutTrailingSlashes(typed);
    // A local path that does not exist is no folder, so it goes on to the file upload and fails
    // there with an error that names it.
    if (isLocalDir(local)) {
        if (!options.recursive) return usageError(local + " is a folder: use put -r");
        nimboWinCollection uploaded;
        int status =
            nimboWinUploadFolder(session.conn(), resource, dest, local, options.force, uploaded, checksOf(options));
        return status < 0 ? reportError("Uploading folder error " + local, status) : EXIT_OK;
    }
    // The upload call fills this in; only its status matters here.
    nimboWinDataobj uploaded;
    int status = nimboWinUploadFile(session.conn(), resource, dest, local, options.force, uploaded, checksOf(options));
    return status < 0 ? reportError("Uploading File(s) error for " + local, status) : EXIT_OK;
}

// The sources walked one after the other, their files moved by the jobs;
// each job sends small files in batches when the server takes them.
int putWithJobs(Session& session, const std::string& resource, const std::string& dest,
                const TransferOptions& options) {
    const TransferChecks checks = checksOf(options);
    // The lambdas refer to checks and to the parameters. checks is declared before jobs and
    // therefore destroyed after it, so the references stay good as long as jobs can use them.
    ParallelJobs jobs(session, options.jobs, [&](ClientConn* conn, const TransferItem& item) {
        return nimboWinPutItem(conn, resource, item, options.force, checks);
    });
    // Set before the first item is handed out. The factory is given a connection and a done
    // callback, and returns a new batch object that owns that callback.
    jobs.batchWith([&](ClientConn* conn, ItemBatches::Done done) -> std::unique_ptr<ItemBatches> {
        return std::make_unique<PutBatches>(conn, resource, options.force, checks, std::move(done));
    });
    // Written as i + 1 < size rather than i < size - 1, which would wrap around for an empty list.
    for (size_t i = 0; i + 1 < options.paths.size() && !jobs.failed(); ++i) {
        const std::string local = withoutTrailingSlashes(options.paths[i]);
        const bool folder = isLocalDir(local);
        if (folder && !options.recursive) {
            // The jobs are finished before the usage message is written. The result of finish is
            // dropped, so the exit status is that of the usage error, even when files of earlier
            // sources were already handed out.
            jobs.finish();
            return usageError(local + " is a folder: use put -r");
        }
        // Chosen once per source and passed along with its items, so an error names the source as
        // it was typed, less any trailing slashes.
        const std::string prefix = folder ? "Uploading folder error " + local : "Uploading File(s) error for " + local;
        int status = nimboWinWalkUploadFolder(session.conn(), local, dest,
                                              [&](const TransferItem& item) { return jobs.hand(item, prefix); });
        if (status < 0) jobs.fail(prefix, status);
    }
    return jobs.finish();
}

int runPut(Session& session, const TransferOptions& options) {
    const std::string dest = session.absolute(options.paths.back());
    const std::string resource = options.resource.empty() ? session.defaultResource() : options.resource;
    if (options.jobs > 1) return putWithJobs(session, resource, dest, options);
    // Created on the one-job route only and kept for the whole loop, so that it spans all sources.
    TransferProgress progress;
    for (size_t i = 0; i + 1 < options.paths.size(); ++i) {
        int exitStatus = putOne(session, resource, dest, options.paths[i], options);
        if (exitStatus != EXIT_OK) return exitStatus;
    }
    return EXIT_OK;
}

// Every source is tried; each failure is reported and the exit status is 1
// when any failed. Each job asks for small objects in batches when the
// server takes them.
int getWithJobs(Session& session, const std::string& localDest, const TransferOptions& options) {
    ParallelJobs jobs(session, options.jobs, [&](ClientConn* conn, const TransferItem& item) {
        return nimboWinGetItem(conn, item, options.force, options.verify);
    });
    jobs.batchWith([&](ClientConn* conn, ItemBatches::Done done) -> std::unique_ptr<ItemBatches> {
        return std::make_unique<GetBatches>(conn, options.force, options.verify, std::move(done));
    });
    // Switches from stopping at the first failure, as uploads do, to carrying on. It comes before
    // the first item is handed out.
    jobs.keepGoing();
    for (size_t i = 0; i + 1 < options.paths.size() && !jobs.failed(); ++i) {
        const std::string src = session.absolute(options.paths[i]);
        const std::string prefix = "Downlod Operation error " + src;
        int status = nimboWinWalkDownloadCollection(session.conn(), src, localDest, options.recursive,
                                                    [&](const TransferItem& item) { return jobs.hand(item, prefix); });
        // note instead of the fail used for uploads: the error is recorded, and the loop goes on
        // with the next source.
        if (status < 0) jobs.note(prefix, status);
    }
    return jobs.finish();
}

// One source onto a local name that is not a folder: that file (or, for a
// collection, that new folder), as scp does. A failed file is reported and
// the others still come.
int getOntoName(Session& session, const std::string& localDest, const TransferOptions& options) {
    const std::string src = session.absolute(options.paths.front());
    TransferProgress progress;
    int exitStatus = EXIT_OK;
    auto getOne = [&](const TransferItem& item) {
        int status = nimboWinGetItem(session.conn(), item, options.force, options.verify);
        if (status < 0) exitStatus = reportError("Downlod Operation error " + item.objPath, status);
        // True even after a failure, so that the walk continues; the failure itself survives in
        // exitStatus.
        return true;
    };
    int status = nimboWinWalkDownloadCollection(session.conn(), src, localDest, options.recursive, getOne);
    // An error of the walk ends the command with its own report, whatever the single files gave.
    if (status < 0) return reportError("Downlod Operation error " + src, status);
    return exitStatus;
}

int runGet(Session& session, const TransferOptions& options) {
    const std::string localDest = options.paths.back();
    // The list includes the destination, so two entries mean one source.
    const bool oneSource = options.paths.size() == 2;
    // When the destination is not an existing folder, a single source may still give it a new
    // name: a new.txt is fine, a new/ is refused because the slash asks for a folder, and a b
    // new.txt is refused because two sources cannot share one name.
    if (!isLocalDir(localDest) && (!oneSource || localDest.back() == '/'))
        return usageError(localDest + " is not a local folder");
    if (options.jobs > 1) return getWithJobs(session, localDest, options);
    if (!isLocalDir(localDest)) return getOntoName(session, localDest, options);
    TransferProgress progress;
    int exitStatus = EXIT_OK;
    for (size_t i = 0; i + 1 < options.paths.size(); ++i) {
        const std::string src = session.absolute(options.paths[i]);
        int status = nimboWinDownload(session.conn(), src, localDest, options.recursive, options.force, options.verify);
        // A failure is kept while the loop runs on, so a later success does not hide it.
        if (status < 0) exitStatus = reportError("Downlod Operation error " + src, status);
    }
    return exitStatus;
}

}  // namespace

void addTransferCommands(CLI::App& app, CommandBody& body) {
    auto putOptions = std::make_shared<TransferOptions>();
    auto* put = app.add_subcommand("put", "upload local files and folders into a collection");
    put->add_flag("-f", putOptions->force, "overwrite existing data objects");
    put->add_flag("-r", putOptions->recursive, "upload folders with everything below them");
    put->add_option("-R", putOptions->resource, "resource of the new data objects");
    put->add_flag("-K,--verify", putOptions->verify, "register the MD5 of each file and check it on the server");
    put->add_flag("--checksum", putOptions->registerChecksum, "register the MD5 of each file");
    addJobsOption(put, *putOptions);
    // At least two words, so runPut can take the last as the collection and still has a source
    // left.
    put->add_option("PATHS", putOptions->paths, "LOCAL... COLL")->required()->expected(2, -1);
    setBody(put, body, putOptions, runPut);

    auto getOptions = std::make_shared<TransferOptions>();
    auto* get = app.add_subcommand("get",
                                   "download data objects and collections into a local folder (one source "
                                   "also onto a new local name)");
    get->add_flag("-f", getOptions->force, "overwrite existing local files");
    get->add_flag("-r", getOptions->recursive, "download collections with everything below them");
    get->add_flag("-K,--verify", getOptions->verify, "compare each download with the MD5 the server holds");
    addJobsOption(get, *getOptions);
    get->add_option("PATHS", getOptions->paths, "PATH... LOCALDIR, or PATH LOCALNAME")->required()->expected(2, -1);
    setBody(get, body, getOptions, runGet);
}

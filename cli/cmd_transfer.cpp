// put and get.

#include <sys/stat.h>

#include <memory>

#include "commands.h"
#include "progress_bar.h"
#include "report.h"
#include "services/transfer.h"

namespace {

struct TransferOptions {
    bool force = false;
    bool recursive = false;
    std::string resource;
    std::vector<std::string> paths;  // sources, then the destination
};

bool isLocalDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "dir/" names dir itself; the target of an upload is named after the last
// element, which a trailing slash would hide.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

int putOne(Session& session, const std::string& resource, const std::string& dest, const std::string& typed,
           const TransferOptions& options) {
    const std::string local = withoutTrailingSlashes(typed);
    if (isLocalDir(local)) {
        if (!options.recursive) return usageError(local + " is a folder: use put -r");
        nimboWinCollection uploaded;
        int status = nimboWinUploadFolder(session.conn(), resource, dest, local, options.force, uploaded);
        return status < 0 ? reportError("Uploading folder error " + local, status) : EXIT_OK;
    }
    nimboWinDataobj uploaded;
    int status = nimboWinUploadFile(session.conn(), resource, dest, local, options.force, uploaded);
    return status < 0 ? reportError("Uploading File(s) error for " + local, status) : EXIT_OK;
}

int runPut(Session& session, const TransferOptions& options) {
    const std::string dest = session.absolute(options.paths.back());
    const std::string resource = options.resource.empty() ? session.defaultResource() : options.resource;
    TransferProgress progress;
    for (size_t i = 0; i + 1 < options.paths.size(); ++i) {
        int exitStatus = putOne(session, resource, dest, options.paths[i], options);
        if (exitStatus != EXIT_OK) return exitStatus;
    }
    return EXIT_OK;
}

int runGet(Session& session, const TransferOptions& options) {
    const std::string localDir = options.paths.back();
    if (!isLocalDir(localDir)) return usageError(localDir + " is not a local folder");
    TransferProgress progress;
    for (size_t i = 0; i + 1 < options.paths.size(); ++i) {
        const std::string src = session.absolute(options.paths[i]);
        int status = nimboWinDownload(session.conn(), src, localDir, options.recursive, options.force);
        if (status < 0) return reportError("Downlod Operation error " + src, status);
    }
    return EXIT_OK;
}

}  // namespace

void addTransferCommands(CLI::App& app, CommandBody& body) {
    auto putOptions = std::make_shared<TransferOptions>();
    auto* put = app.add_subcommand("put", "upload local files and folders into a collection");
    put->add_flag("-f", putOptions->force, "overwrite existing data objects");
    put->add_flag("-r", putOptions->recursive, "upload folders with everything below them");
    put->add_option("-R", putOptions->resource, "resource of the new data objects");
    put->add_option("PATHS", putOptions->paths, "LOCAL... COLL")->required()->expected(2, -1);
    setBody(put, body, putOptions, runPut);

    auto getOptions = std::make_shared<TransferOptions>();
    auto* get = app.add_subcommand("get", "download data objects and collections into a local folder");
    get->add_flag("-f", getOptions->force, "overwrite existing local files");
    get->add_flag("-r", getOptions->recursive, "download collections with everything below them");
    get->add_option("PATHS", getOptions->paths, "PATH... LOCALDIR")->required()->expected(2, -1);
    setBody(get, body, getOptions, runGet);
}

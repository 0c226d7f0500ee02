// mkdir, rm, mv, cp and repl.

#include <iostream>
#include <memory>

#include "commands.h"
#include "core/error_codes.h"
#include "parallel_jobs.h"
#include "report.h"
#include "services/browse.h"
#include "services/helpers.h"
#include "services/manage.h"

namespace {

// Creates, deletes, moves, copies and replicates paths on the server. The five commands share this
// options struct as a type, but each gets its own instance, so a flag of one does not leak into
// another. The runners first make the paths absolute, then work through the session's connection.
// cp and repl differ when more than one job is asked for: runWithJobs then walks the sources on
// the session's connection and hands the items found to ParallelJobs, which moves them on the
// connections it passes to the move function. Failures come back as an exit status, and what was
// done before a failure is not undone here.
struct ManageOptions {
    bool recursive = false;
    bool permanent = false;
    bool force = false;
    bool parents = false;
    // A value of 1 selects the single server call in runCp and runRepl, anything higher the
    // parallel route, which is thus the default.
    int jobs = 4;
    // Left empty by cp without -R, which then falls back to the session's default resource; repl
    // requires it.
    std::string resource;
    std::vector<std::string> paths;  // the destination last, where there is one
};

// The objects of every source, walked one source after the other, copied or
// replicated by the jobs; the first failure stops the handing out.
template <class Walk>
int runWithJobs(Session& session, const ManageOptions& options, const std::vector<std::string>& sources,
                const std::string& errorPrefix, ParallelJobs::Move move, Walk walk) {
    ParallelJobs jobs(session, options.jobs, std::move(move));
    for (size_t i = 0; i < sources.size() && !jobs.failed(); ++i) {
        // The result of hand goes back to the walk through the sink, which is how the walk learns
        // whether to go on.
        int status = walk(sources[i], [&](const TransferItem& item) { return jobs.hand(item, errorPrefix); });
        // An error of the walk itself, as opposed to one of a single item, is entered here so that
        // finish can account for it too.
        if (status < 0) jobs.fail(errorPrefix, status);
    }
    // Reached after a failure as well, since the loop just ends early; finish supplies the exit
    // status in both cases.
    return jobs.finish();
}

// Keeps the order of the paths, which runMv and runCp rely on when they take the last one as the
// destination.
std::vector<std::string> absolutePaths(const Session& session, const std::vector<std::string>& paths) {
    std::vector<std::string> full;
    full.reserve(paths.size());
    for (const std::string& path : paths) full.push_back(session.absolute(path));
    return full;
}

// The levels of path that are missing, created from the top down; an
// existing collection at the end is fine, a data object on the way is not.
int makeParents(Session& session, const std::string& path) {
    // Collected from the deepest level upwards. With only /a in place, /a/b/c gives /a/b/c, /a/b,
    // and the walk stops at /a.
    std::vector<std::string> missing;
    // Each round cuts the last element off, so path has to begin with a slash. /a is cut to an
    // empty string, which ends the loop without asking for the root.
    for (std::string level = path; level.size() > 1; level = level.substr(0, level.rfind('/'))) {
        int objType = 0;
        int status = nimboWinGetObjType(session.conn(), level, objType);
        if (status < 0) return reportError("mkColl() error for " + level, status);
        // A collection that exists implies that its own parents exist, so nothing above it needs a
        // look.
        if (objType == NIMBO_WIN_COLLECTION) break;
        if (objType != 0) return reportError("mkColl() error for " + level, CAT_NAME_EXISTS_AS_DATAOBJ);
        missing.push_back(level);
    }
    // Runs backwards through the list, because a collection can be created only once its parent is
    // there: /a/b first, then /a/b/c.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        int status = nimboWinCreateCollection(session.conn(), *level);
        if (status < 0) return reportError("mkColl() error for " + *level, status);
    }
    return EXIT_OK;
}

int makeOne(Session& session, const std::string& path, bool parents) {
    if (parents) return makeParents(session, path);
    int status = nimboWinCreateCollection(session.conn(), path);
    if (status >= 0) return EXIT_OK;
    reportError("mkColl() error for " + path, status);
    // Integer division drops the last three digits, which can carry a detail code: -123017 becomes
    // -123000. The comparison thus matches the error whatever its detail is.
    if (status / 1000 * 1000 == CAT_UNKNOWN_COLLECTION)
        std::cerr << "nimbo: the parent collection is missing; mkdir -p " << path << " creates it too\n";
    return EXIT_FAILED;
}

// Works in the order typed, so mkdir a a/b succeeds without -p. The first failure ends the run,
// and collections made before it stay.
int runMkdir(Session& session, const ManageOptions& options) {
    for (const std::string& path : absolutePaths(session, options.paths)) {
        int exitStatus = makeOne(session, path, options.parents);
        if (exitStatus != EXIT_OK) return exitStatus;
    }
    return EXIT_OK;
}

// Looks the type up first, because collections and data objects are deleted by different calls. A
// collection without -r is refused before anything of it is touched.
int removeOne(Session& session, const std::string& path, const ManageOptions& options) {
    int objType = 0;
    int status = nimboWinGetObjType(session.conn(), path, objType);
    // The lookup can succeed and still find nothing, leaving type 0. Turning that into an error
    // code sends it through the same report as a failed delete.
    if (status >= 0 && objType == 0) status = USER_FILE_DOES_NOT_EXIST;
    if (status >= 0 && objType == NIMBO_WIN_COLLECTION && !options.recursive) {
        return usageError(path + " is a collection: use rm -r");
    }
    if (status >= 0 && objType == NIMBO_WIN_COLLECTION)
        status = nimboWinDeleteCollection(session.conn(), path, options.permanent, true);
    else if (status >= 0) {
        std::string name;
        nimboWinGetLeafName(path, name);
        status = nimboWinDeleteDataobj(session.conn(), name, path, -1, options.permanent);
    }
    return status < 0 ? reportError("Delete Operation error " + path, status) : EXIT_OK;
}

// Stops at the first failure; what was removed before stays removed.
int runRm(Session& session, const ManageOptions& options) {
    for (const std::string& path : absolutePaths(session, options.paths)) {
        int exitStatus = removeOne(session, path, options);
        if (exitStatus != EXIT_OK) return exitStatus;
    }
    return EXIT_OK;
}

// The parser demands at least two paths, so taking the destination off the end leaves at least one
// source. All sources go to the server in one call, and the error text therefore names no single
// path.
int runMv(Session& session, const ManageOptions& options) {
    std::vector<std::string> paths = absolutePaths(session, options.paths);
    const std::string dest = paths.back();
    paths.pop_back();
    int status = nimboWinPasteMove(session.conn(), dest, paths);
    return status < 0 ? reportError("Move nimbo data/collection() error: ", status) : EXIT_OK;
}

int runCp(Session& session, const ManageOptions& options) {
    std::vector<std::string> paths = absolutePaths(session, options.paths);
    const std::string dest = paths.back();
    paths.pop_back();
    for (const std::string& src : paths) {
        // All sources are checked before the first one is copied. The slash added to src marks
        // where its name ends: for /z/a, the destination /z/a/b lies inside, while /z/ab is only a
        // neighbour.
        if (src == dest || nimboWinPathBelow(dest, src + "/"))
            return usageError("The collection, " + src + ", cannot be pasted into itself or its descendant!");
    }
    const std::string resource = options.resource.empty() ? session.defaultResource() : options.resource;
    if (options.jobs > 1 && paths.size() > 1) {
        // Several sources go into a collection that exists, as with one job.
        int destType = 0;
        int status = nimboWinGetObjType(session.conn(), dest, destType);
        // A destination that is missing (type 0) and one that is a data object end in the same
        // error, before any job has started. A single source skips this check, as its destination
        // may be a new name.
        if (status >= 0 && destType != NIMBO_WIN_COLLECTION) status = USER_FILE_DOES_NOT_EXIST;
        if (status < 0) return reportError("Paste nimbo data/collection() error: ", status);
    }
    // The lambdas hold resource, dest and options by reference. That is sound because the
    // ParallelJobs object keeping them lives inside runWithJobs and is gone before this function
    // returns.
    if (options.jobs > 1)
        return runWithJobs(
            session, options, paths, "Paste nimbo data/collection() error: ",
            [&](ClientConn* conn, const TransferItem& item) {
                return nimboWinCopyItem(conn, resource, item, options.force);
            },
            [&](const std::string& src, const TransferItemSink& sink) {
                return nimboWinWalkCopy(session.conn(), src, dest, sink);
            });
    int status = nimboWinPasteCopy(session.conn(), resource, dest, paths, options.force);
    return status < 0 ? reportError("Paste nimbo data/collection() error: ", status) : EXIT_OK;
}

int runRepl(Session& session, const ManageOptions& options) {
    if (options.jobs > 1)
        return runWithJobs(
            session, options, absolutePaths(session, options.paths), "Replaicate operation error ",
            [&](ClientConn* conn, const TransferItem& item) {
                return nimboWinReplicateItem(conn, options.resource, item);
            },
            [&](const std::string& src, const TransferItemSink& sink) {
                return nimboWinWalkReplicate(session.conn(), src, sink);
            });
    int status = nimboWinReplicate(session.conn(), absolutePaths(session, options.paths), options.resource);
    return status < 0 ? reportError("Replaicate operation error ", status) : EXIT_OK;
}

}  // namespace

void addManageCommands(CLI::App& app, CommandBody& body) {
    auto mkdirOptions = std::make_shared<ManageOptions>();
    auto* mkdir = addCommand(app, body, "mkdir", "create collections", mkdirOptions, runMkdir);
    mkdir->add_flag("-p", mkdirOptions->parents, "also every missing parent; an existing collection is no error");
    mkdir->add_option("COLL", mkdirOptions->paths, "new collections")->required();

    auto rmOptions = std::make_shared<ManageOptions>();
    auto* rm = addCommand(app, body, "rm", "delete into the trash (or for good)", rmOptions, runRm);
    rm->add_flag("-r", rmOptions->recursive, "delete collections with everything below them");
    rm->add_flag("--permanent", rmOptions->permanent, "delete for good instead of into the trash");
    rm->add_option("PATH", rmOptions->paths, "data objects or collections")->required();

    auto mvOptions = std::make_shared<ManageOptions>();
    auto* mv = addCommand(app, body, "mv", "move or rename on the server", mvOptions, runMv);
    // The minimum of two is what lets runMv split sources and destination without checking; -1
    // means no upper limit.
    mv->add_option("PATHS", mvOptions->paths, "SRC... DEST")->required()->expected(2, -1);

    auto cpOptions = std::make_shared<ManageOptions>();
    auto* cp = addCommand(app, body, "cp", "copy on the server", cpOptions, runCp);
    cp->add_flag("-f", cpOptions->force, "overwrite existing data objects");
    cp->add_flag("-r", cpOptions->recursive, "accepted as in get, put and rm: collections are always copied whole");
    cp->add_option("-R", cpOptions->resource, "resource of the copies");
    cp->add_option("-j", cpOptions->jobs, "objects copied at the same time, each on its own connection (default 4)")
        ->check(CLI::Range(1, 64));
    cp->add_option("PATHS", cpOptions->paths, "SRC... DEST")->required()->expected(2, -1);

    auto replOptions = std::make_shared<ManageOptions>();
    auto* repl = addCommand(app, body, "repl", "make replicas on another resource", replOptions, runRepl);
    repl->add_option("-R", replOptions->resource, "resource of the new replicas")->required();
    repl->add_option("-j", replOptions->jobs,
                     "objects replicated at the same time, each on its own connection (default 4)")
        ->check(CLI::Range(1, 64));
    repl->add_option("PATH", replOptions->paths, "data objects or collections")->required();
}

// acl ls and acl set.

#include <iostream>
#include <memory>

#include "commands.h"
#include "core/error_codes.h"
#include "json_writer.h"
#include "report.h"
#include "services/access.h"
#include "services/browse.h"

namespace {

// Lists and changes the permissions on one path. Both subcommands fill an object of this type
// during parsing, and their run functions receive it with the session, make the path absolute and
// ask the server for the object's type where the answer matters. Failures go through reportError,
// whose result becomes the return value.
struct AclOptions {
    bool recursive = false;
    std::string permission;
    std::string user;
    std::string path;
    bool json = false;
};

int runAclLs(Session& session, const AclOptions& options) {
    const std::string path = session.absolute(options.path);
    int objType = 0;
    int status = nimboWinGetObjType(session.conn(), path, objType);
    // A lookup can succeed and still find nothing, leaving type 0; that becomes an error so a
    // mistyped path is not shown as an empty list.
    if (status >= 0 && objType == 0) status = USER_FILE_DOES_NOT_EXIST;
    std::vector<std::string> users, zones, permissions;
    if (status >= 0 && objType == NIMBO_WIN_COLLECTION)
        status = nimboWinGetCollectionAccess(session.conn(), path, users, zones, permissions);
    else if (status >= 0)
        status = nimboWinGetDataAccess(session.conn(), path, users, permissions);
    // No rows means no permissions to show: plain output prints nothing, --json an empty array.
    if (status == CAT_NO_ROWS_FOUND) status = 0;
    if (status < 0) return reportError("Get Dataset Access Control() error", status);
    JsonWriter json;
    json.beginArray();
    for (size_t i = 0; i < users.size(); ++i) {
        if (!options.json) std::cout << users[i] << " " << permissions[i] << '\n';
        json.beginObject().member("user", users[i]);
        // Only the collection query fills zones, so entries of a data object have no zone member
        // and the check keeps the index in range.
        if (i < zones.size()) json.member("zone", zones[i]);
        json.member("permission", permissions[i]).endObject();
    }
    if (options.json) std::cout << json.endArray().text();
    return EXIT_OK;
}

// As the access dialog sends it: withdrawing ("null") goes without a zone,
// and recursion applies to collections only.
int runAclSet(Session& session, const AclOptions& options) {
    const std::string path = session.absolute(options.path);
    const std::string zone = options.permission == "null" ? "" : session.zone();
    bool recursive = options.recursive;
    int status = 0;
    if (recursive) {
        int objType = 0;
        status = nimboWinGetObjType(session.conn(), path, objType);
        // With -r on a data object the change is still made, just without recursion. If the lookup
        // fails, status stays negative and nothing is modified.
        recursive = objType == NIMBO_WIN_COLLECTION;
    }
    if (status >= 0)
        status = nimboWinModifyAccess(session.conn(), zone, options.user, options.permission, path, recursive);
    if (status < 0)
        return reportError(
            options.permission == "null" ? "Remove Access Permission() error" : "Get Dataset Access Control() error",
            status);
    return EXIT_OK;
}

}  // namespace

void addAccessCommands(CLI::App& app, CommandBody& body) {
    auto* acl = app.add_subcommand("acl", "access permissions of a path");
    acl->require_subcommand(1);

    // The parser writes into these fields after this function has returned, so they live in a
    // shared object and not on the stack.
    auto lsOptions = std::make_shared<AclOptions>();
    auto* ls = acl->add_subcommand("ls", "one line per user: user and permission");
    ls->add_option("PATH", lsOptions->path, "data object or collection")->required();
    addJsonFlag(ls, lsOptions->json);
    setBody(ls, body, lsOptions, runAclLs);

    auto setOptions = std::make_shared<AclOptions>();
    auto* set = acl->add_subcommand("set", "grant, change or (null) withdraw a user's permission");
    set->add_flag("-r", setOptions->recursive, "also everything below a collection");
    set->add_option("PERMISSION", setOptions->permission, "read, write, own or null")
        ->required()
        ->check(CLI::IsMember({"read", "write", "own", "null"}));
    set->add_option("USER", setOptions->user, "user name")->required();
    set->add_option("PATH", setOptions->path, "data object or collection")->required();
    setBody(set, body, setOptions, runAclSet);
}

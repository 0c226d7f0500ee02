// whoami, passwd, trash empty, resources, resource and sysmeta.

#include <cstdlib>
#include <iostream>
#include <memory>

#include "commands.h"
#include "core/error_codes.h"
#include "output.h"
#include "report.h"
#include "services/account.h"
#include "services/helpers.h"
#include "services/resources.h"
#include "services/sysmeta.h"

namespace {

// Account, trash, resource and metadata commands, each a run function that takes the session,
// calls the services and returns EXIT_OK or what reportError gives. addAccountCommands at the end
// ties them to the command line. The run functions print only after their queries have succeeded,
// so a failed command leaves no partial result on standard output. Option values sit in shared
// objects that are filled by the parser and read when the command runs.
int runWhoami(Session& session, const bool& json) {
    nimboWinUserInfo info;
    int status = nimboWinGetUserInfo(session.conn(), session.userName(), info);
    if (status < 0) return reportError("nimbo Get User Info() error: ", status);
    // The record may come back without a name; the session's own is shown then.
    if (info.userName.empty()) info.userName = session.userName();
    printUserInfo(info, json);
    return EXIT_OK;
}

// The new password from NIMBO_NEW_PASSWORD, else typed twice on the
// terminal; the texts are the password dialog's.
int newPassword(std::string& password) {
    // A variable that is set but empty counts as unset and leads to the prompts.
    if (const char* fromEnv = std::getenv("NIMBO_NEW_PASSWORD"); fromEnv != nullptr && fromEnv[0] != '\0') {
        password = fromEnv;
        return 0;
    }
    std::string again;
    if (!readTerminalPassword("New password: ", password)) {
        std::cerr << "Please enter the new password!\n";
        // runPasswd goes on to the server only while the status is not negative, so this code has
        // to be negative for a missing or mismatched entry to stop the change.
        return NO_PASSWORD_ENTERED;
    }
    if (!readTerminalPassword("Re-type the new password: ", again)) {
        std::cerr << "Please re-enter the new password!\n";
        return NO_PASSWORD_ENTERED;
    }
    if (password != again) {
        std::cerr << "The new password does not match the re-typed one!\n";
        return NO_PASSWORD_ENTERED;
    }
    return 0;
}

int runPasswd(Session& session) {
    std::string password;
    int status = newPassword(password);
    // The service needs the current password too, which the session still holds from the login.
    if (status >= 0) status = nimboWinChangePassword(session.conn(), session.password(), password);
    return status < 0 ? reportError("Change Password error: ", status) : EXIT_OK;
}

int runTrashEmpty(Session& session) {
    int status = nimboWinCleanTrash(session.conn());
    return status < 0 ? reportError("Cleaning Trash error:", status) : EXIT_OK;
}

// Resources first, then resource groups, as the explorer's resource box
// lists them: every name is usable wherever a resource is asked for.
int runResources(Session& session) {
    std::vector<std::string> names;
    int status = nimboWinGetResources(session.conn(), names);
    if (status < 0) return reportError("Get Nimbo resources error ", status);
    std::vector<std::string> groups;
    // Both queries finish before the first name is printed, so a failure here does not leave a
    // list that looks complete but lacks the groups.
    status = nimboWinGetResourceGroups(session.conn(), groups);
    if (status < 0) return reportError("Get Nimbo resources error ", status);
    for (const std::string& name : names) std::cout << name << '\n';
    for (const std::string& name : groups) std::cout << name << '\n';
    return EXIT_OK;
}

int runResource(Session& session, const std::string& name) {
    nimboWinResourceInfo info;
    int status = nimboWinGetResourceInfo(session.conn(), name, info);
    if (status < 0) return reportError("Query error for " + name, status);
    // An unknown name can pass the query without an error and leave the record blank. A group is
    // let through even with an empty id, so only a name that is neither becomes an error.
    if (!info.isGroup && info.id.empty()) return reportError("Query error for " + name, SYS_RESC_DOES_NOT_EXIST);
    printResourceInfo(info);
    return EXIT_OK;
}

struct SysmetaOptions {
    std::string path;
    bool json = false;
};

int runSysmeta(Session& session, const SysmetaOptions& options) {
    const std::string path = session.absolute(options.path);
    std::string parent, name;
    // The query takes the collection and the object name separately, so the absolute path is split
    // first.
    nimboWinGetParentPath(path, parent);
    nimboWinGetLeafName(path, name);
    nimboWinSystemMetadata meta;
    int status = nimboWinGetSystemMetadata(session.conn(), parent, name, meta);
    if (status < 0) return reportError("Query System Metadata error: ", status);
    // Metadata is given per replica, so no replica numbers means no data object was found at this
    // path.
    if (meta.replNums.empty()) return reportError("Query System Metadata error: ", USER_FILE_DOES_NOT_EXIST);
    printSystemMetadata(meta, options.json);
    return EXIT_OK;
}

// The callback fires during parsing and only stores run in body; the command itself is not
// executed there. body is captured by reference and must outlive the parsing, while run is copied
// because it is a parameter of this function.
void addPlain(CLI::App& app, CommandBody& body, const char* name, const char* help, int (*run)(Session&)) {
    app.add_subcommand(name, help)->callback([run, &body] { body = run; });
}

// For commands with one required argument. The string is shared because the parser fills it after
// this function has returned, and run gets it as its second parameter.
void addWithName(CLI::App& app, CommandBody& body, const char* name, const char* help, const char* argName,
                 int (*run)(Session&, const std::string&)) {
    auto value = std::make_shared<std::string>();
    auto* command = app.add_subcommand(name, help);
    command->add_option(argName, *value)->required();
    setBody(command, body, value, run);
}

}  // namespace

void addAccountCommands(CLI::App& app, CommandBody& body) {
    // The flag and runWhoami must use the same bool, so the one object is given to addCommand and
    // to addJsonFlag. Adding the flag second is fine, as the value is read only when the command
    // runs.
    auto whoamiJson = std::make_shared<bool>(false);
    auto* whoami = addCommand(app, body, "whoami", "the account record of the logged-in user", whoamiJson, runWhoami);
    addJsonFlag(whoami, *whoamiJson);
    addPlain(app, body, "passwd", "change the password (new one from NIMBO_NEW_PASSWORD or the terminal)", runPasswd);
    auto* trash = app.add_subcommand("trash", "the user's trash");
    // "trash" alone is refused by the parser, so emptying it takes the full "trash empty".
    trash->require_subcommand(1);
    addPlain(*trash, body, "empty", "delete everything in the trash for good", runTrashEmpty);
    addPlain(app, body, "resources", "storage resources and resource groups, one name per line", runResources);
    addWithName(app, body, "resource", "description of a resource or the members of a group", "NAME", runResource);
    auto sysmetaOptions = std::make_shared<SysmetaOptions>();
    auto* sysmeta =
        addCommand(app, body, "sysmeta", "system metadata of a data object, per replica", sysmetaOptions, runSysmeta);
    sysmeta->add_option("PATH", sysmetaOptions->path)->required();
    addJsonFlag(sysmeta, sysmetaOptions->json);
}

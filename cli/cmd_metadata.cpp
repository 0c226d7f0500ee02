// meta ls|add|rm.

#include <functional>
#include <iostream>
#include <memory>

#include "commands.h"
#include "core/error_codes.h"
#include "json_writer.h"
#include "report.h"
#include "services/browse.h"
#include "services/user_meta.h"
#include "trim.h"

namespace {

// Lists, adds and deletes the user metadata of one data object or collection. addMetaCommand gives
// the three commands the same -d, -c and PATH arguments and a callback that checks them once
// parsing is done, then stores the runner in body. ls confirms that the path exists with the
// stated kind before it queries; add and rm share runMetaChange and differ by a bool. The options
// live in a shared pointer that the callback and the body both hold.
struct MetaOptions {
    bool dataobj = false;
    bool collection = false;
    std::string path;
    std::vector<std::string> avu;  // ATTR VALUE [UNIT]
    bool json = false;
};

// Looks at the collection flag alone. That is enough because the callback has made sure that one
// of -d and -c was given, and the two exclude each other.
int kindOf(const MetaOptions& options) { return options.collection ? META_KIND_COLLECTION : META_KIND_DATAOBJ; }

// The listing query finds no rows for a path that is not there, so a mistyped
// path (or -d for a collection) is caught here rather than shown as empty.
int checkKind(Session& session, const std::string& path, const MetaOptions& options) {
    int objType = 0;
    int status = nimboWinGetObjType(session.conn(), path, objType);
    if (status < 0) return status;
    const int wanted = options.collection ? NIMBO_WIN_COLLECTION : NIMBO_WIN_DATAOBJ;
    // A path of the other kind gives the same error as a path that does not exist.
    return objType == wanted ? 0 : USER_FILE_DOES_NOT_EXIST;
}

int runMetaLs(Session& session, const MetaOptions& options) {
    const std::string path = session.absolute(options.path);
    std::vector<std::string> attrs, values, units;
    int status = checkKind(session, path, options);
    // Runs only when the kind was confirmed; otherwise the code from checkKind falls through to
    // the common report below.
    if (status >= 0) status = nimboWinGetUserMetadata(session.conn(), path, kindOf(options), attrs, values, units);
    if (status < 0) return reportError("Get Metadata() error for " + path, status);
    if (options.json) {
        JsonWriter json;
        json.beginArray();
        // The three lists are parallel: index i is one AVU, and a missing unit is an empty string.
        for (size_t i = 0; i < attrs.size(); ++i)
            json.beginObject()
                .member("attribute", attrs[i])
                .member("value", values[i])
                .member("unit", units[i])
                .endObject();
        std::cout << json.endArray().text();
        return EXIT_OK;
    }
    for (size_t i = 0; i < attrs.size(); ++i) {
        std::cout << attrs[i] << " " << values[i];
        // An empty unit is left out together with its space, so such a line ends right after the
        // value.
        if (!units[i].empty()) std::cout << " " << units[i];
        std::cout << '\n';
    }
    return EXIT_OK;
}

int runMetaChange(Session& session, const MetaOptions& options, bool add) {
    const std::string path = session.absolute(options.path);
    // ATTR and VALUE can be read without a check, since the parser requires two or three words;
    // with two, the unit is empty.
    const std::string unit = options.avu.size() > 2 ? options.avu[2] : "";
    int status =
        add ? nimboWinAddUserMetadata(session.conn(), path, kindOf(options), options.avu[0], options.avu[1], unit)
            : nimboWinDeleteUserMetadata(session.conn(), path, kindOf(options), options.avu[0], options.avu[1], unit);
    if (status < 0)
        return reportError((add ? "Add Metadata() error for " : "Delete Metadata() error for ") + path, status);
    return EXIT_OK;
}

// As the metadata dialog adds them: texts trimmed, attribute and value given.
void checkNewAvu(MetaOptions& options) {
    // Trims in place, so what is checked here is also what gets sent. rm has no such check and
    // passes its texts as typed.
    for (std::string& text : options.avu) text = trimmed(text);
    if (options.avu.size() < 2 || options.avu[0].empty() || options.avu[1].empty())
        throw CLI::ValidationError("AVU", "Neither Attribute nor Value can be null!");
}

using MetaRunner = std::function<int(Session&, const MetaOptions&)>;

CLI::App* addMetaCommand(CLI::App& meta, CommandBody& body, const char* name, const char* help,
                         const std::shared_ptr<MetaOptions>& options, const MetaRunner& run,
                         void (*check)(MetaOptions&) = nullptr) {
    auto* command = meta.add_subcommand(name, help);
    auto* d = command->add_flag("-d", options->dataobj, "PATH is a data object");
    auto* c = command->add_flag("-c", options->collection, "PATH is a collection");
    d->excludes(c);
    command->add_option("PATH", options->path, "data object or collection")->required();
    command->callback([options, run, check, &body] {
        // Neither flag can be marked as required by itself, because the other one would do as
        // well; so the rule that one must be present is enforced here.
        if (!options->dataobj && !options->collection) throw CLI::RequiredError("-d or -c");
        if (check != nullptr) check(*options);
        // Copies the pointer and the runner, since body is called after this callback has
        // returned.
        body = [options, run](Session& s) { return run(s, *options); };
    });
    return command;
}

}  // namespace

void addMetadataCommands(CLI::App& app, CommandBody& body) {
    auto* meta = app.add_subcommand("meta", "user metadata (attribute, value, unit) of a path");
    meta->require_subcommand(1);
    auto lsOptions = std::make_shared<MetaOptions>();
    auto* ls =
        addMetaCommand(*meta, body, "ls", "list the AVUs: attribute, value and unit per line", lsOptions, runMetaLs);
    addJsonFlag(ls, lsOptions->json);
    // One pass per command, with fresh options each time. The lambda captures add by value because
    // it outlives the pass.
    for (bool add : {true, false}) {
        auto options = std::make_shared<MetaOptions>();
        auto* command = addMetaCommand(
            *meta, body, add ? "add" : "rm", add ? "add an AVU" : "delete an AVU", options,
            [add](Session& s, const MetaOptions& o) { return runMetaChange(s, o, add); }, add ? checkNewAvu : nullptr);
        // Added after PATH, so the first positional word is the path and the remaining two or
        // three form the AVU.
        command->add_option("AVU", options->avu, "ATTR VALUE [UNIT]")->required()->expected(2, 3);
    }
}

// ls and search.

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "core/error_codes.h"
#include "core/path_text.h"
#include "json_writer.h"
#include "listing.h"
#include "name_order.h"
#include "report.h"
#include "services/browse.h"
#include "services/helpers.h"
#include "services/name_listing.h"

namespace {

// Lists collections and data objects, and searches for data objects by name or by user metadata,
// with output as text or JSON. The add functions at the end bind the command-line options to a
// shared options struct and pass it on with a runner. When the runner is called with a Session, it
// makes the typed path absolute, queries the server and prints. ls asks for the type of the path
// first and then takes the collection or the data object route; both searches end in printHits. A
// negative status from a query is turned into the exit status by reportError.
struct LsOptions {
    bool longFormat = false;
    bool humanSizes = false;
    bool checksum = false;
    bool json = false;
    std::string path;
};

// Takes both lists by non-const reference because they are sorted in place before printing. JSON
// output leaves before the style is built, so -l, -h and --checksum have no effect on it.
int printListing(const std::string& path, std::vector<nimboWinCollection>& colls, ListedReplicas& objs,
                 const LsOptions& options) {
    sortListing(colls, objs);
    if (options.json) {
        writeListingJson(std::cout, path, colls, objs);
        return EXIT_OK;
    }
    // isatty returns 1 only for a terminal, so the third style field is off when the output goes
    // to a pipe or a file.
    const ListingStyle style{options.longFormat, options.humanSizes, isatty(STDOUT_FILENO) == 1, options.checksum};
    writeListingText(std::cout, colls, objs, style);
    return EXIT_OK;
}

// Plain ls: only the names are read, and written out in one go.
int listNames(Session& session, const std::string& path) {
    std::vector<std::string> colls, names;
    int status = nimboWinGetChildNames(session.conn(), path, colls, names);
    if (status < 0) return reportError("Get Child Collections() error for " + path, status);
    sortNames(colls);
    sortNames(names);
    // std::unique drops only neighbouring duplicates, so it has to come after sortNames: a, b, a
    // is sorted to a, a, b and then cut to a, b.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string text;
    for (const std::string& coll : colls) text += coll + "/\n";
    for (const std::string& name : names) text += name + "\n";
    std::cout << text << std::flush;
    return EXIT_OK;
}

// Plain output takes the cheaper names-only route. JSON needs the full rows even without -l, so it
// goes the long way. Both queries must succeed before anything is printed, so a failure leaves no
// half listing on stdout.
int listCollection(Session& session, const std::string& path, const LsOptions& options) {
    if (!options.longFormat && !options.json) return listNames(session, path);
    std::vector<nimboWinCollection> colls;
    int status = nimboWinGetChildCollections(session.conn(), path, colls);
    if (status < 0) return reportError("Get Child Collections() error for " + path, status);
    ListedReplicas objs;
    status = nimboWinReadChildDataobjs(session.conn(), path, [&](const nimboWinDataobj& obj) { objs.add(obj); });
    if (status < 0) return reportError("Get Child Datasets() error for " + path, status);
    return printListing(path, colls, objs, options);
}

// Finds the object by reading the listing of its parent collection and keeping the rows whose name
// equals the leaf name exactly. The work therefore grows with the size of the parent, not with
// that of the object.
int listDataobj(Session& session, const std::string& path, const LsOptions& options) {
    std::string parent, name;
    nimboWinGetParentPath(path, parent);
    nimboWinGetLeafName(path, name);
    // An empty parent stands for the root collection, which has to be named as / in the query.
    if (parent.empty()) parent = "/";
    ListedReplicas objs;
    int status = nimboWinReadChildDataobjs(session.conn(), parent, [&](const nimboWinDataobj& obj) {
        if (obj.name == name) objs.add(obj);
    });
    if (status < 0) return reportError("Get Child Datasets() error for " + parent, status);
    // The object exists (its stat said so) but its collection's listing
    // does not show it: saying nothing would read as success.
    if (objs.size() == 0)
        return reportError("ls error for " + path + " (not in the listing of " + parent + ")",
                           USER_FILE_DOES_NOT_EXIST);
    std::vector<nimboWinCollection> none;
    // The parent is passed as the path here, since the rows belong to its listing; the list of
    // sub-collections stays empty.
    return printListing(parent, none, objs, options);
}

// A PATH that was left out arrives here as an empty string and is resolved by session.absolute. A
// type that is neither collection nor data object is reported as a missing file, even though the
// lookup itself succeeded.
int runLs(Session& session, const LsOptions& options) {
    const std::string path = session.absolute(options.path);
    int objType = 0;
    int status = nimboWinGetObjType(session.conn(), path, objType);
    if (status < 0) return reportError("ls error for " + path, status);
    if (objType == NIMBO_WIN_COLLECTION) return listCollection(session, path, options);
    if (objType == NIMBO_WIN_DATAOBJ) return listDataobj(session, path, options);
    return reportError("ls error for " + path, USER_FILE_DOES_NOT_EXIST);
}

// The one list of operators, used both by the --op check and by isSearchOperator, so the two
// searches accept the same words. The error text in addSearch spells the operators out by hand and
// has to be changed along with it. The list is static, so the returned reference stays valid.
const std::vector<std::string>& searchOperators() {
    static const std::vector<std::string> operators = {"=", "contains", "like"};
    return operators;
}

// Compares the whole word, case included: like passes, Like does not.
bool isSearchOperator(const std::string& op) {
    const std::vector<std::string>& operators = searchOperators();
    return std::find(operators.begin(), operators.end(), op) != operators.end();
}

struct SearchOptions {
    bool recursive = false;
    std::string op = "contains";
    std::string coll;
    std::string text;
    // Flat list with four words per row, in the order name operator, name, value operator, value.
    std::vector<std::string> conditions;
    bool json = false;
};

// One path per line, or as JSON [{"collection", "name", "path"}].
void printHits(const std::vector<std::string>& colls, const std::vector<std::string>& names, bool json) {
    JsonWriter out;
    out.beginArray();
    // colls[i] and names[i] together describe one hit. The double bound stops at the shorter list,
    // so neither is read past its end.
    for (size_t i = 0; i < colls.size() && i < names.size(); ++i) {
        const std::string path = joinPath(colls[i], names[i]);
        if (!json) std::cout << path << '\n';
        out.beginObject().member("collection", colls[i]).member("name", names[i]).member("path", path).endObject();
    }
    if (json) std::cout << out.endArray().text();
}

int runSearchName(Session& session, const SearchOptions& options) {
    const std::string coll = session.absolute(options.coll);
    std::vector<std::string> colls, names;
    int status = nimboWinSearchByName(session.conn(), coll, options.recursive, options.op, options.text, colls, names);
    if (status < 0) return reportError("File Name Query error for " + coll, status);
    printHits(colls, names, options.json);
    return EXIT_OK;
}

// Splits the flat conditions into four parallel lists, one entry per row. For "= color = red like
// size = 10" the name operators become =, like, the names color, size, the value operators =, =
// and the values red, 10. Reading up to i + 3 relies on the count being a multiple of four, which
// the callback in addSearch has checked.
int runSearchMeta(Session& session, const SearchOptions& options) {
    const size_t count = options.conditions.size();
    std::vector<std::string> nameOps, names, valueOps, values;
    for (size_t i = 0; i < count; i += 4) {
        nameOps.push_back(options.conditions[i]);
        names.push_back(options.conditions[i + 1]);
        valueOps.push_back(options.conditions[i + 2]);
        values.push_back(options.conditions[i + 3]);
    }
    const std::string coll = session.absolute(options.coll);
    std::vector<std::string> colls, hits;
    int status = nimboWinSearchByMetadata(session.conn(), coll, options.recursive, nameOps, names, valueOps, values,
                                          colls, hits);
    if (status < 0) return reportError("Metadata Query error for " + coll, status);
    printHits(colls, hits, options.json);
    return EXIT_OK;
}

void addLs(CLI::App& app, CommandBody& body) {
    auto options = std::make_shared<LsOptions>();
    auto* ls = app.add_subcommand("ls", "list a collection (sub-collections with a trailing /) or a data object");
    // CLI11's default help flag is -h,--help. Naming just --help here keeps -h free for the sizes
    // flag added below.
    ls->set_help_flag("--help", "Print this help message and exit");
    ls->add_flag("-l", options->longFormat,
                 "one line per replica: name, replica, size, owner, modified, status, resource, resource group");
    ls->add_flag("-h", options->humanSizes, "with -l: sizes in KiB, MiB, GiB");
    ls->add_flag("--checksum", options->checksum, "with -l: the registered MD5 of each replica as a last field");
    addJsonFlag(ls, options->json);
    ls->add_option("PATH", options->path, "collection or data object (default: home collection)");
    setBody(ls, body, options, runLs);
}

void addSearch(CLI::App& app, CommandBody& body) {
    auto* search = app.add_subcommand("search", "search data objects by name or by user metadata");
    search->require_subcommand(1);

    auto byName = std::make_shared<SearchOptions>();
    auto* name = search->add_subcommand("name", "data objects whose name matches TEXT");
    name->add_flag("-r", byName->recursive, "also every collection whose path begins with COLL");
    // Without --op the field keeps its initial value, contains.
    name->add_option("--op", byName->op, "operator")->check(CLI::IsMember(searchOperators()));
    name->add_option("COLL", byName->coll, "collection")->required();
    name->add_option("TEXT", byName->text, "name text")->required();
    addJsonFlag(name, byName->json);
    setBody(name, body, byName, runSearchName);

    auto byMeta = std::make_shared<SearchOptions>();
    auto* meta = search->add_subcommand("meta", "data objects whose user metadata meet every row");
    meta->add_flag("-r", byMeta->recursive, "also every collection whose path begins with COLL");
    meta->add_option("COLL", byMeta->coll, "collection")->required();
    meta->add_option("CONDITIONS", byMeta->conditions, "NAME-OP NAME VALUE-OP VALUE, one to four rows")->required();
    addJsonFlag(meta, byMeta->json);
    // The rows can be judged only as a whole, once parsing has filled the list, so this command
    // has a callback of its own instead of setBody. The copied pointer keeps the options alive,
    // while body is held by reference and must outlive the parsing.
    meta->callback([byMeta, &body] {
        const std::vector<std::string>& rows = byMeta->conditions;
        // Counts of 4, 8, 12 and 16 pass; 6 is not whole rows and 20 is too many.
        if (rows.empty() || rows.size() % 4 != 0 || rows.size() > 16)
            throw CLI::ValidationError("CONDITIONS", "one to four rows of NAME-OP NAME VALUE-OP VALUE");
        // Operators sit at the even positions: 0 and 2 in the first row, 4 and 6 in the second. A
        // step of two therefore meets both operators of a row and skips the name and the value.
        for (size_t i = 0; i < rows.size(); i += 2)
            if (!isSearchOperator(rows[i]))
                throw CLI::ValidationError("CONDITIONS", "operator " + rows[i] + " is not one of =, contains, like");
        // Set after the checks, so conditions that were refused leave body untouched.
        body = [byMeta](Session& s) { return runSearchMeta(s, *byMeta); };
    });
}

}  // namespace

void addBrowseCommands(CLI::App& app, CommandBody& body) {
    addLs(app, body);
    addSearch(app, body);
}

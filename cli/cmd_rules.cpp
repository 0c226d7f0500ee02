// rule exec, rule ls and rule rm.

#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "json_writer.h"
#include "report.h"
#include "services/rules.h"
#include "trim.h"

namespace {

// Runs a rule on the server, lists pending rules and deletes one by its id. Rule text and rule id
// are checked by validators while the command line is parsed, so a malformed one is refused before
// a runner starts. The runners then make one service call each, report a negative status and
// otherwise print what came back. Each command has its own instance of these options and uses only
// some of the fields.
struct RuleOptions {
    std::string rule;
    std::string in;
    std::string out;
    std::string user;
    std::string name;
    std::string id;
    bool json = false;
};

// A rule is "name|condition|actions|recovery actions".
std::string checkRuleText(std::string& rule) {
    rule = trimmed(rule);
    // CLI11 takes an empty string as valid and any other text as the error message. Four fields
    // need exactly three bars: a||b|c passes, a|b|c does not. Bars inside an action count as well.
    return std::count(rule.begin(), rule.end(), '|') == 3 ? std::string() : "The rule has syntax error!";
}

// A pending rule's id, as rule ls shows it: digits only.
std::string checkRuleId(const std::string& id) {
    // The test for empty is needed because all_of is true for an empty range. Signs and spaces
    // fail, so -5 is refused.
    const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? std::string() : "a rule id is a number, as rule ls shows it";
}

// As the rule dialog sends them: texts trimmed, no output text asks for none.
int runExec(Session& session, const RuleOptions& options) {
    // Trimmed before the test for empty, so an --out made of blanks also counts as not given and
    // is sent as null.
    const std::string out = trimmed(options.out);
    std::string output;
    int status =
        nimboWinExecRule(session.conn(), options.rule, trimmed(options.in), out.empty() ? "null" : out, output);
    if (status < 0) return reportError("Execute Rule error: ", status);
    std::cout << output;
    return EXIT_OK;
}

// Drops the character wherever it stands, not just before a line feed. Only the text output uses
// this; JSON keeps the texts as they came.
std::string withoutCarriageReturns(const std::string& text) {
    std::string plain;
    for (char ch : text)
        if (ch != '\r') plain += ch;
    return plain;
}

int runLs(Session& session, const RuleOptions& options) {
    const std::string user = options.user.empty() ? session.userName() : options.user;
    std::vector<std::string> ids, texts;
    int status = nimboWinListPendingRules(session.conn(), user, options.name, ids, texts);
    if (status < 0) return reportError("Query Rule Status error: ", status);
    if (options.json) {
        JsonWriter json;
        json.beginArray();
        // The loop follows texts; should ids be shorter, the id is written as an empty string
        // rather than read past the end.
        for (size_t i = 0; i < texts.size(); ++i)
            json.beginObject().member("id", i < ids.size() ? ids[i] : "").member("text", texts[i]).endObject();
        std::cout << json.endArray().text();
        return EXIT_OK;
    }
    // The line feed goes in front of each block but the first, so it separates blocks and adds
    // nothing after the last.
    for (size_t i = 0; i < texts.size(); ++i) std::cout << (i > 0 ? "\n" : "") << withoutCarriageReturns(texts[i]);
    return EXIT_OK;
}

int runRm(Session& session, const RuleOptions& options) {
    int status = nimboWinDeletePendingRule(session.conn(), options.id);
    return status < 0 ? reportError("Delete Rule error: ", status) : EXIT_OK;
}

}  // namespace

void addRuleCommands(CLI::App& app, CommandBody& body) {
    auto* rule = app.add_subcommand("rule", "run rules and manage pending rules");
    rule->require_subcommand(1);

    auto execOptions = std::make_shared<RuleOptions>();
    auto* exec = addCommand(*rule, body, "exec", "run a rule and print its output", execOptions, runExec);
    exec->add_option("RULE", execOptions->rule, "rule text: name|condition|actions|recovery")
        ->required()
        ->check(CLI::Validator(checkRuleText, "RULE"));
    exec->add_option("--in", execOptions->in, "input parameters: name=value pieces joined by %");
    exec->add_option("--out", execOptions->out, "output parameters");

    auto lsOptions = std::make_shared<RuleOptions>();
    auto* ls = addCommand(*rule, body, "ls", "pending rules, one block each beginning with its id", lsOptions, runLs);
    ls->add_option("--user", lsOptions->user, "whose rules (default: the logged-in user)");
    ls->add_option("--name", lsOptions->name, "only rules of this name");
    addJsonFlag(ls, lsOptions->json);

    auto rmOptions = std::make_shared<RuleOptions>();
    auto* rm = addCommand(*rule, body, "rm", "delete a pending rule", rmOptions, runRm);
    rm->add_option("ID", rmOptions->id, "rule id")->required()->check(CLI::Validator(checkRuleId, "ID"));
}

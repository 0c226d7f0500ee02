/*
 * Walks the tree of registered commands and turns it into text: a bash completion script, a roff
 * man page or a plain list of names. The two long texts each come from a recursive helper that
 * carries the path of command words down the tree and writes to a shared stream, between a fixed
 * head and tail. The tree is read as it stands, so commands must be registered before these
 * functions are called.
 */
#include "command_docs.h"

#include <sstream>
#include <vector>

namespace {

std::vector<const CLI::App*> subcommandsOf(const CLI::App& app) {
    // The filter accepts every sub-command; without a filter CLI11 returns only those parsed from
    // the command line.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// Option names as typed: "-l", "--json".
std::vector<std::string> optionWords(const CLI::App& app) {
    std::vector<std::string> words;
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& s : opt->get_snames()) words.push_back("-" + s);
        for (const std::string& l : opt->get_lnames()) words.push_back("--" + l);
    }
    return words;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : separator) + w;
    return text;
}

// Writes one array entry, keyed by the path, then recurses with the sub-command's name added:
// "nimbo" leads to "nimbo meta", then to "nimbo meta add".
void addCompletionEntries(const CLI::App& app, const std::string& path, std::ostringstream& out) {
    std::vector<std::string> words;
    for (const CLI::App* sub : subcommandsOf(app)) words.push_back(sub->get_name());
    for (const std::string& w : optionWords(app)) words.push_back(w);
    out << "    [\"" << path << "\"]=\"" << joined(words, " ") << "\"\n";
    for (const CLI::App* sub : subcommandsOf(app)) addCompletionEntries(*sub, path + " " + sub->get_name(), out);
}

// Roff text: backslashes doubled, dashes and leading dots made literal.
std::string roff(const std::string& text) {
    std::string out;
    // One pass over the input, so the backslashes added here are not doubled again: a-b becomes
    // a\-b.
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // The \& prints nothing, but keeps a dot or quote from starting the line, where roff would
    // read it as a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string usageOf(const CLI::App& app) {
    std::string usage;
    for (const CLI::Option* opt : app.get_options()) {
        // get_name() prefers the long name, so help registered as "-h,--help" is matched too.
        if (opt->get_name() == "--help") continue;
        if (opt->get_positional()) {
            // A positional taking several values reads "FILE..." if required, "[FILE...]" if not.
            const bool many = opt->get_items_expected_max() > 1;
            const std::string name = opt->get_name() + (many ? "..." : "");
            usage += " " + (opt->get_required() ? name : "[" + name + "]");
        } else {
            const std::string type = opt->get_type_size() > 0 ? opt->get_type_name() : "";
            usage += " [" + opt->get_name(false, true) + (type.empty() ? "" : " " + type) + "]";
        }
    }
    return usage;
}

void addManEntries(const CLI::App& app, const std::string& path, std::ostringstream& out) {
    for (const CLI::App* sub : subcommandsOf(app)) {
        const std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        // Only commands without sub-commands get an entry; a group merely lends its name to the
        // path of those below it.
        if (subcommandsOf(*sub).empty()) {
            out << ".TP\n\\fB" << roff(name) << "\\fR" << roff(usageOf(*sub)) << "\n"
                << roff(sub->get_description()) << "\n";
            for (const CLI::Option* opt : sub->get_options()) {
                if (opt->get_positional() || opt->get_name() == "--help") continue;
                out << ".br\n\\fB" << roff(opt->get_name(false, true)) << "\\fR: " << roff(opt->get_description())
                    << "\n";
            }
        }
        addManEntries(*sub, name, out);
    }
}

}  // namespace

std::string bashCompletion(const CLI::App& app) {
    std::ostringstream out;
    out << "# bash completion for nimbo (nimbo completion bash)\n"
           "declare -gA _nimbo_words=(\n";
    addCompletionEntries(app, "nimbo", out);
    // The loop rebuilds the path from the words before the cursor. In "nimbo --host h meta add",
    // the value h is skipped with its option, and the path grows to "nimbo meta add". A word that
    // makes no known path, such as a file name, leaves it unchanged. These four options must match
    // the ones main registers with a value.
    out << ")\n"
           "_nimbo() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} path=nimbo i word\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        case \"$word\" in\n"
           "        --host | --port | --user | --zone) ((i++)) ;;\n"
           "        -*) ;;\n"
           "        *) [[ -n ${_nimbo_words[\"$path $word\"]+set} ]] && path=\"$path $word\" ;;\n"
           "        esac\n"
           "    done\n"
           "    COMPREPLY=($(compgen -W \"${_nimbo_words[$path]}\" -- \"$cur\"))\n"
           "}\n"
           "complete -o default -F _nimbo nimbo\n";
    return out.str();
}

std::string manPage(const CLI::App& app, const std::string& version) {
    std::ostringstream out;
    out << ".TH NIMBO 1 \"\" \"nimbo " << roff(version) << "\" \"User Commands\"\n"
        << ".SH NAME\nnimbo \\- command\\-line client of a Nimbo data grid\n"
        << ".SH SYNOPSIS\n\\fBnimbo\\fR [\\-\\-host H[:P],...] [\\-\\-port P] [\\-\\-user U] [\\-\\-zone Z] COMMAND "
           "...\n"
        << ".SH DESCRIPTION\n"
        << roff(app.get_footer()) << "\n"
        << ".SH COMMANDS\n";
    // The empty path leaves the program name out of the entries: "meta add".
    addManEntries(app, "", out);
    out << ".SH EXIT STATUS\n0 on success, 1 when an operation, the connection or the login fails, 2 for usage "
           "errors.\n"
        << ".SH ENVIRONMENT\n\\fBNIMBO_PASSWORD\\fR, \\fBnimboEnvFile\\fR, \\fBNIMBO_NEW_PASSWORD\\fR.\n";
    return out.str();
}

std::string commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : subcommandsOf(app)) names.push_back(sub->get_name());
    return joined(names, ", ");
}

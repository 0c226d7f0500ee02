/*
 * Turns a prefix and a status into the error text for the user and prints it on standard error.
 * The forms without serverLines read the messages of the connection set last; the others take
 * lines saved earlier, so a failure can be reported after its connection has moved on.
 */
#include "report.h"

#include <cstring>
#include <iostream>

#include "core/conn.h"
#include "core/log.h"
#include "progress_bar.h"
#include "services/plain_words.h"

namespace {

// Owns nothing: it has to be replaced or cleared before the connection is freed, since later
// errors read through it.
const ClientConn* explaining = nullptr;

// The prefix and ": "; a prefix that brings its own colon gets only a blank.
std::string leadOf(const std::string& prefix) {
    // "copy" gives "copy: ", and "Error:  " gives "Error: " with a single blank.
    const size_t end = prefix.find_last_not_of(' ');
    if (end != std::string::npos && prefix[end] == ':') return prefix.substr(0, end + 1) + " ";
    return prefix + ": ";
}

}  // namespace

std::string serverMessagesOf(const ClientConn* conn) {
    std::string lines;
    const RError* stack = conn != nullptr ? conn->errorStack : nullptr;
    if (stack == nullptr || stack->rErrMsg == nullptr) return lines;
    for (int i = 0; i < stack->count; ++i) {
        const RErrMsg* entry = stack->rErrMsg[i];
        if (entry == nullptr) continue;
        // Bounded by the array in case the terminating zero is absent. Trailing newlines and
        // blanks go because each message gets its own line break in front.
        std::string msg(entry->msg, strnlen(entry->msg, sizeof entry->msg));
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        if (!msg.empty()) lines += "\n  server: " + msg;
    }
    return lines;
}

void setExplainingConnection(const ClientConn* conn) { explaining = conn; }

std::string errorText(const std::string& prefix, int status) {
    return errorText(prefix, status, serverMessagesOf(explaining));
}

std::string errorText(const std::string& prefix, int status, const std::string& serverLines) {
    const char* subName = "";
    const char* name = statusName(status, &subName);
    std::string text = leadOf(prefix) + (name != nullptr ? name : "") + " " + (subName != nullptr ? subName : "");
    const std::string words = plainWords(status);
    // An empty system-error text leaves a blank at the end, which is removed so that just one
    // stands before the bracket.
    if (!words.empty()) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += " (" + words + ")";
    }
    return text + serverLines;
}

int reportError(const std::string& prefix, int status) {
    return reportError(prefix, status, serverMessagesOf(explaining));
}

int reportError(const std::string& prefix, int status, const std::string& serverLines) {
    // Comes before the output, so that the message does not run on from a drawn progress line.
    endProgressLine();
    std::cerr << errorText(prefix, status, serverLines) << '\n';
    return EXIT_FAILED;
}

int usageError(const std::string& message) {
    endProgressLine();
    std::cerr << "nimbo: " << message << "\nRun with --help for more information.\n";
    return EXIT_USAGE;
}

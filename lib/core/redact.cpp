/*
 * Masks the contents of chosen elements in a copy of an XML text. A table pairs a record tag with
 * its field tags; from each opening record tag found, the listed fields are searched and their
 * contents overwritten.
 */
#include "core/redact.h"

namespace {

// Replaces the text between <tag> and </tag> inside [from, end of record).
void redactElement(std::string& xml, size_t from, const std::string& tag) {
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    size_t start = xml.find(open, from);
    if (start == std::string::npos) return;
    start += open.size();
    size_t stop = xml.find(close, start);
    // Without a closing tag, everything up to the end of the text is masked.
    if (stop == std::string::npos) stop = xml.size();
    xml.replace(start, stop - start, "***");
}

struct SecretFields {
    const char* record;
    const char* fields[9];
};

constexpr SecretFields kSecretFields[] = {
    {"authResponseInp_PI", {"response"}},
    {"authRequestOut_PI", {"challenge"}},
    {"userAdminInp_PI", {"arg2", "arg3", "arg4", "arg5", "arg6", "arg7", "arg8", "arg9"}},
};

}  // namespace

std::string redactSecretFields(std::string_view xmlText) {
    std::string xml(xmlText);
    for (const SecretFields& entry : kSecretFields) {
        const std::string open = std::string("<") + entry.record + ">";
        // Replacements happen behind this position, so it stays valid although the text changes
        // length.
        for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + open.size())) {
            for (const char* field : entry.fields) {
                if (field != nullptr) redactElement(xml, at, field);
            }
        }
    }
    return xml;
}

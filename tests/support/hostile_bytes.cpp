/*
 * Builds length-prefixed protocol frames and damages bytes at random. message() measures its parts
 * and hands the sizes to messageHeader(), which can also be called directly with lengths that do
 * not match.
 */
#include "support/hostile_bytes.h"

std::string bigEndian(uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    // The length is passed because the bytes may be zero: 258 becomes 0, 0, 1, 2.
    return std::string(b, 4);
}

std::string messageHeader(const std::string& type, long long msgLen, long long errorLen, long long bsLen,
                          long long intInfo) {
    std::string xml = "<MsgHeader_PI>\n<type>" + type + "</type>\n<msgLen>" + std::to_string(msgLen) +
                      "</msgLen>\n<errorLen>" + std::to_string(errorLen) + "</errorLen>\n<bsLen>" +
                      std::to_string(bsLen) + "</bsLen>\n<intInfo>" + std::to_string(intInfo) +
                      "</intInfo>\n</MsgHeader_PI>\n";
    // The prefix counts the XML alone, not its own four bytes or the body.
    return bigEndian(static_cast<uint32_t>(xml.size())) + xml;
}

std::string message(const std::string& type, const std::string& record, const std::string& error,
                    const std::string& stream, int intInfo) {
    return messageHeader(type, static_cast<long long>(record.size()), static_cast<long long>(error.size()),
                         static_cast<long long>(stream.size()), intInfo) +
           record + error + stream;
}

std::string HostileBytes::randomBytes(size_t maxLen) {
    std::string s(below(maxLen + 1), '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
}

std::string HostileBytes::mutate(std::string s) {
    // Places can repeat and a new byte can equal the old one, so the result may match the input;
    // an empty string comes back unchanged.
    for (size_t flips = 1 + below(8); flips > 0 && !s.empty(); --flips)
        s[below(s.size())] = static_cast<char>(below(256));
    return s;
}

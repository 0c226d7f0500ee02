/*
 * Escapes string values for XML and reads tagged values back from a bounded text. Writing takes
 * two calls: xmlEscapedLength sizes the output and xmlEscape then fills it, both working from one
 * entity table. Reading moves the cursor pos_ over start tag, value and end tag; the value comes
 * back as a view into the input, still escaped, so it lives only as long as that input and
 * xmlUnescape has to decode it.
 */
#include "core/pack_xml.h"

#include <cstdint>
#include <cstring>

#include "core/error_codes.h"
#include "core/log.h"

namespace {

struct XmlEntity {
    char plain;
    std::string_view entity;
};

// chunkHasEntity spells out the same five characters, so an entry added here must be added there
// too; otherwise xmlEscapedLength would miss its extra bytes and xmlEscape would write more than
// was counted.
constexpr XmlEntity xmlEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'`', "&apos;"},
};

// Index + 1 into xmlEntities of each byte that is escaped, else 0.
struct EntityIndex {
    unsigned char of[256] = {};
    constexpr EntityIndex() {
        for (size_t i = 0; i < sizeof(xmlEntities) / sizeof(xmlEntities[0]); ++i) {
            of[static_cast<unsigned char>(xmlEntities[i].plain)] = static_cast<unsigned char>(i + 1);
        }
    }
};
constexpr EntityIndex entityIndex;

const XmlEntity* entityFor(char c) {
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    unsigned char index = entityIndex.of[static_cast<unsigned char>(c)];
    return index != 0 ? &xmlEntities[index - 1] : nullptr;
}

// Bounded excerpt of peer input for log lines.
constexpr int LOG_EXCERPT_LEN = 64;

int excerptLen(std::string_view text) {
    // The result serves as the precision of %.*s, which also stops the log call from reading past
    // a view that has no terminating NUL.
    return static_cast<int>(text.size() < LOG_EXCERPT_LEN ? text.size() : LOG_EXCERPT_LEN);
}

// Bytes added by escaping text.
size_t entityExtra(std::string_view text) {
    size_t extra = 0;
    for (char c : text) {
        // The entity replaces one byte, hence the minus 1: "&amp;" is 5 bytes long and adds 4.
        if (const XmlEntity* e = entityFor(c)) extra += e->entity.size() - 1;
    }
    return extra;
}

// Most values hold nothing to escape, so 16 bytes are checked at a time.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

bool chunkHasEntity(const char* chunk) {
    Bytes16 v;
    // Copying instead of casting the pointer allows a chunk to start at an unaligned address.
    memcpy(&v, chunk, sizeof(v));
    // A lane that matches becomes all ones and the others stay zero, so a nonzero half means at
    // least one hit.
    auto hits = (v == '&') | (v == '<') | (v == '>') | (v == '"') | (v == '`');
    uint64_t halves[2];
    memcpy(halves, &hits, sizeof(halves));
    return (halves[0] | halves[1]) != 0;
}

// The rest after the whole chunks, checked as one chunk (padded with NULs,
// which are never escaped) before byte by byte.
bool tailHasEntity(std::string_view tail) {
    char chunk[sizeof(Bytes16)] = {};
    // The tail must not exceed 16 bytes; xmlEscapedLength passes what its chunk loop left over, at
    // most 15.
    memcpy(chunk, tail.data(), tail.size());
    return chunkHasEntity(chunk);
}

}  // namespace

size_t xmlEscapedLength(std::string_view text) {
    size_t len = text.size();
    size_t at = 0;
    // For 40 bytes this checks the chunks at 0 and 16 and leaves a tail of 8 bytes at 32.
    for (; at + sizeof(Bytes16) <= text.size(); at += sizeof(Bytes16)) {
        if (chunkHasEntity(text.data() + at)) len += entityExtra(text.substr(at, sizeof(Bytes16)));
    }
    std::string_view tail = text.substr(at);
    return tail.empty() || !tailHasEntity(tail) ? len : len + entityExtra(tail);
}

void xmlEscape(std::string_view text, char* out) {
    for (char c : text) {
        if (const XmlEntity* e = entityFor(c)) {
            // No NUL is written after the text, so a caller that needs one has to add it.
            memcpy(out, e->entity.data(), e->entity.size());
            out += e->entity.size();
        } else {
            *out++ = c;
        }
    }
}

void xmlUnescape(std::string_view value, std::string* plain) {
    plain->clear();
    size_t i = 0;
    while (i < value.size()) {
        size_t amp = value.find('&', i);
        if (amp == std::string_view::npos) break;
        plain->append(value.substr(i, amp - i));
        const XmlEntity* match = nullptr;
        for (const XmlEntity& e : xmlEntities) {
            // substr shortens the count at the end of value, so a cut-off "&am" compares unequal
            // instead of being read too far.
            if (value.substr(amp, e.entity.size()) == e.entity) match = &e;
        }
        if (match == nullptr) {
            // Leaves i on the "&", so the final append keeps it: "&lt;a&b&gt;" becomes "<a&b&gt;".
            i = amp;
            break;
        }
        plain->push_back(match->plain);
        i = amp + match->entity.size();
    }
    plain->append(value.substr(i));
}

bool XmlReader::tagAt(size_t at, std::string_view prefix, std::string_view name) const {
    // The extra 1 is the closing ">". The position must lie within the text, or the unsigned
    // subtraction would wrap; callers pass results of find.
    if (text_.size() - at < prefix.size() + name.size() + 1) return false;
    const char* p = text_.data() + at;
    for (char c : prefix) {
        if (*p++ != c) return false;
    }
    if (!name.empty() && memcmp(p, name.data(), name.size()) != 0) return false;
    return p[name.size()] == '>';
}

size_t XmlReader::nextOpening() const {
    if (pos_ < text_.size() && text_[pos_] == '<') return pos_;
    return text_.find('<', pos_);
}

bool XmlReader::atStartTag(std::string_view name) const {
    size_t lt = nextOpening();
    return lt != std::string_view::npos && tagAt(lt, "<", name);
}

int XmlReader::startTag(std::string_view name) {
    size_t lt = nextOpening();
    if (lt == std::string_view::npos || !tagAt(lt, "<", name)) {
        std::string_view rest = text_.substr(pos_);
        writeLog(LOG_DEBUG1, "parseXmlValue: XML start tag error for %.*s, expect <%.*s>", excerptLen(rest),
                 rest.data(), static_cast<int>(name.size()), name.data());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    // The 2 counts "<" and ">": for <len> at position 0 the cursor moves to 5.
    pos_ = lt + name.size() + 2;
    return 0;
}

void XmlReader::skipNewline() {
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
}

int XmlReader::valueUntilEndTag(std::string_view name, std::string_view* value) {
    // Values rarely hold a "<", so the first one met usually opens the end tag.
    size_t first = text_.find('<', pos_);
    if (first != std::string_view::npos && tagAt(first, "</", name)) {
        *value = text_.substr(pos_, first - pos_);
        pos_ = first + name.size() + 3;
        skipNewline();
        return 0;
    }
    // Reached when the value holds nested tags; end tags with other names are stepped over and
    // stay part of the value.
    for (size_t at = text_.find("</", pos_); at != std::string_view::npos; at = text_.find("</", at + 1)) {
        if (tagAt(at, "</", name)) {
            *value = text_.substr(pos_, at - pos_);
            pos_ = at + name.size() + 3;
            skipNewline();
            return 0;
        }
    }
    std::string_view rest = text_.substr(pos_);
    writeLog(LOG_ERROR, "parseXmlTag: XML end tag error for %.*s, expect </%.*s>", excerptLen(rest), rest.data(),
             static_cast<int>(name.size()), name.data());
    return SYS_PACK_INSTRUCT_FORMAT_ERR;
}

// If the end tag is missing, the cursor already stands behind the start tag, so a failed call
// can't simply be repeated.
int XmlReader::element(std::string_view name, std::string_view* value) {
    int status = startTag(name);
    if (status < 0) return status;
    return valueUntilEndTag(name, value);
}

int XmlReader::endTag(std::string_view name) {
    size_t lt = nextOpening();
    if (lt == std::string_view::npos || !tagAt(lt, "</", name)) {
        std::string_view rest = text_.substr(pos_);
        writeLog(LOG_ERROR, "parseXmlTag: XML end tag error for %.*s, expect </%.*s>", excerptLen(rest), rest.data(),
                 static_cast<int>(name.size()), name.data());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
    pos_ = lt + name.size() + 3;
    skipNewline();
    return 0;
}

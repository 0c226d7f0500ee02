#pragma once

#include <string>
#include <string_view>

// Names are bytes; a PostgreSQL text holds neither a zero byte nor a byte
// sequence that is not UTF-8. What goes into a text column is written in a
// form that it holds: every byte that is not part of a UTF-8 character, and
// every byte of a character of U+10FF00..U+10FFFF, becomes the character
// U+10FF00 plus the byte's value. The rest (all of ASCII, so '/', '%' and
// '_') is written as it is, so tree ranges and LIKE patterns mean what
// they mean on the bytes.

// The text form of bytes.
std::string toPostgresText(std::string_view bytes);
// The bytes of a text form into out; false (out untouched) when the text
// cannot hold an escaped byte and so is the bytes already.
bool fromPostgresText(std::string_view text, std::string& out);

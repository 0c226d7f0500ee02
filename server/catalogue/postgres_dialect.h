#pragma once

#include <string>

// The server's SQL is written in the SQLite dialect; these give its
// PostgreSQL form. Every difference between the two lives here.

// A statement: ? placeholders numbered $1, $2, ... (paramCount gets how
// many), INSERT OR IGNORE / OR REPLACE as ON CONFLICT clauses, LIKE without
// an escape character, integer casts.
std::string postgresStatement(const std::string& sql, int* paramCount = nullptr);
// Table and index definitions: identity keys, 64-bit integers, byte
// strings, byte-order text comparison, and the rowid that SQLite gives
// tables without an integer key.
std::string postgresSchema(const std::string& ddl);

// Names in the order a person reads them: "ct2" before "ct10", "Beta" after
// "alpha". The pager sorts environment names this way, and the store's
// index of names keeps that order, so a page of a list is read in order
// rather than sorted.
#pragma once

#include <cstddef>

#include "sqlite_statement.h"

namespace qxagent {

// The collation's name in SQL ("... ORDER BY name COLLATE qx_natural").
extern const char kNaturalCollation[];

// Compares two UTF-8 texts: each run of digits by its value, every other
// character with ASCII letters folded to lower case; texts equal that way
// compare byte by byte, so that the order is total. <0, 0 or >0.
int naturalCompare(const char* a, size_t aSize, const char* b, size_t bSize);

// Makes naturalCompare the connection's collation kNaturalCollation; 0 or -1.
int registerNaturalCollation(sqlite3* db);

}  // namespace qxagent

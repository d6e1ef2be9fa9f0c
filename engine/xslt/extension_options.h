// Option lists of extension functions: "alpha,no-beta,mode=fast" against a
// table of flag and name=value rows.
#pragma once

#include <string>

struct optionType {
    enum Kind { END = 0, FLAG = 1, VALUE = 2 };

    optionType() : kind(END), name(nullptr), bit(0), value(nullptr) {}
    optionType(const char* n, int b) : kind(FLAG), name(n), bit(b), value(nullptr) {}
    optionType(const char* n, int b, std::string* v) : kind(VALUE), name(n), bit(b), value(v) {}

    int kind;
    const char* name;
    int bit;
    std::string* value;
};

// The bits after applying the comma-separated options of `text` to
// `bits`: a flag sets its bit, "no-" and a flag clears it, name=value
// stores the value and sets the bit. An unknown option (an empty one too) is
// reported through libxslt's generic error channel and answers -1. `table`
// ends with a default-constructed row.
int xslGetOptions(const std::string& text, const optionType* table, int bits);

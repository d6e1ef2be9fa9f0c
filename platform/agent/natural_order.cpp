#include "natural_order.h"

#include <cstring>

namespace qxagent {

const char kNaturalCollation[] = "qx_natural";

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every character below '0' sorts before a number and every other one
// after it, as its first digit would: digits are the only characters in
// that range, so the order stays transitive.
int compareFolded(char a, char b) {
    const unsigned char x = static_cast<unsigned char>(folded(a)), y = static_cast<unsigned char>(folded(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

int collate(void*, int aSize, const void* a, int bSize, const void* b) {
    return naturalCompare(static_cast<const char*>(a), static_cast<size_t>(aSize), static_cast<const char*>(b),
                          static_cast<size_t>(bSize));
}

}  // namespace

int naturalCompare(const char* a, size_t aSize, const char* b, size_t bSize) {
    size_t i = 0, j = 0;
    while (i < aSize && j < bSize) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Numbers by value: without their leading zeros, the longer run
            // is the larger number, and runs of one length compare digit
            // by digit. Any length of run is fine: nothing is converted.
            while (i < aSize && a[i] == '0') ++i;
            while (j < bSize && b[j] == '0') ++j;
            size_t aEnd = i, bEnd = j;
            while (aEnd < aSize && isDigit(a[aEnd])) ++aEnd;
            while (bEnd < bSize && isDigit(b[bEnd])) ++bEnd;
            if (aEnd - i != bEnd - j) return aEnd - i < bEnd - j ? -1 : 1;
            const int digits = std::memcmp(a + i, b + j, aEnd - i);
            if (digits != 0) return digits < 0 ? -1 : 1;
            i = aEnd;
            j = bEnd;
            continue;
        }
        const int c = compareFolded(a[i], b[j]);
        if (c != 0) return c;
        ++i;
        ++j;
    }
    if (i < aSize || j < bSize) return i < aSize ? 1 : -1;
    const int bytes = std::memcmp(a, b, aSize < bSize ? aSize : bSize);
    if (bytes != 0) return bytes < 0 ? -1 : 1;
    return aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
}

int registerNaturalCollation(sqlite3* db) {
    return sqlite3_create_collation(db, kNaturalCollation, SQLITE_UTF8, nullptr, collate) == SQLITE_OK ? 0 : -1;
}

}  // namespace qxagent

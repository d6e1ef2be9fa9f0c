// Finding where a run of plain text ends in a name or a value: both the
// parser and the escaping stop only at the nine characters a name gives a
// meaning (# + , ; < = > \ "), at control characters and at bytes past
// ASCII (which start a UTF-8 sequence to check), and pass over everything
// else, most of any name, without looking at it byte by byte. Measuring a
// value to escape needs no stop but past ASCII: the characters it escapes
// are counted on the way.
#pragma once

#include <cstddef>

// Whether the byte is one of the nine characters # + , ; < = > \ ", which
// a value escapes with a backslash.
bool dn_is_special(unsigned char c);

// The first byte in [at, end) that is one of # + , ; < = > \ ", below 0x20
// or from 0x80 on; `end` when there is none.
const char* dn_plain_run_end(const char* at, const char* end);

// Adds to `count` how many bytes in [at, end) before the first byte from
// 0x80 on are one of # + , ; < = > \ ", and answers that byte (`end` when
// there is none). `first`, while it is null, becomes the first byte
// counted: the escaping copies the run before it without a second search.
const char* dn_count_specials(const char* at, const char* end, size_t& count, const char*& first);

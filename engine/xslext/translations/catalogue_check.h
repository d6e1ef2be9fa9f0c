// Whether the message catalogues glibc would read for a locale are safe to
// hand to it. glibc maps a catalogue file and trusts the offsets in it, so
// a damaged file could make a lookup read outside the file; such a
// catalogue is never given to glibc: its texts stay untranslated.
#pragma once

#include <string>
#include <vector>

// "" when the catalogue file is sound, else what is wrong with it.
std::string moFileProblem(const std::string& bytes);

// The catalogue files glibc may read for `locale` (the locale name and its
// shorter forms: without modifier, codeset or territory), most specific
// first: directory/<name>/LC_MESSAGES/<domain>.mo.
std::vector<std::string> catalogueCandidates(const std::string& directory, const std::string& locale,
                                             const std::string& domain);

// True when a lookup in that locale may go to glibc: no candidate file is
// damaged. A missing catalogue (no candidate exists) and a damaged one are
// logged once for each file state; both leave the texts untranslated.
bool catalogueUsable(const std::string& directory, const std::string& locale, const std::string& domain);

/*
 * Checks the catalogue files of a locale before a lookup in it goes to glibc. catalogueUsable
 * expands the locale into candidate paths and passes each one that exists to file_sound, which
 * reads the file and lets moFileProblem follow its header, string tables and hash table. The
 * verdict is kept by path with the file's time, size and inode, so an unchanged file costs a stat
 * and a table lookup, while a changed one is read again.
 */
#include "catalogue_check.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "logger.h"

namespace {

// A file in the machine's own byte order reads as kMagic. One in the opposite order gives the same
// four bytes reversed, and every later word must then be swapped.
const uint32_t kMagic = 0x950412de;
const uint32_t kMagicSwapped = 0xde120495;
// A catalogue larger than this is refused rather than read whole.
const off_t kMaximumSize = 256L * 1024 * 1024;

// Holds a reference, so the bytes must outlive the reader. Offsets are 64-bit so that sums and
// products of the file's 32-bit words cannot wrap.
class MoReader {
public:
    MoReader(const std::string& bytes, bool swapped) : m_bytes(bytes), m_swapped(swapped) {}
    // Does no bounds check: the caller must have established that four bytes lie at the offset.
    // memcpy allows for offsets that are not aligned.
    uint32_t word(uint64_t offset) const {
        uint32_t w;
        std::memcpy(&w, m_bytes.data() + offset, 4);
        return m_swapped ? __builtin_bswap32(w) : w;
    }
    bool holds(uint64_t offset, uint64_t length) const {
        // Written as a subtraction because offset + length could wrap; the first test keeps the
        // difference from going below zero. With 100 bytes, offset 96 and length 8 fail, as 8 > 4.
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    // A string descriptor (length, offset) at `at`, whose string ends in a
    // zero byte inside the file.
    bool stringAt(uint64_t at) const {
        if (!holds(at, 8)) return false;
        const uint64_t length = word(at);
        const uint64_t offset = word(at + 4);
        // The stored length leaves out the final zero: length 5 at offset 40 needs bytes 40 to 45,
        // with the zero at 45. The bounds test must come first, as it guards the index.
        return holds(offset, length + 1) && m_bytes[offset + length] == '\0';
    }

private:
    const std::string& m_bytes;
    bool m_swapped;
};

// What one file state was found to be, so each state is read and logged once.
struct FileState {
    time_t mtime;
    off_t size;
    ino_t inode;
    bool operator==(const FileState& o) const {
        return mtime == o.mtime && size == o.size && inode == o.inode;
    }
};
struct Verdict {
    FileState state;
    bool sound;
};

std::map<std::string, Verdict>& verdicts() {
    static std::map<std::string, Verdict> table;
    return table;
}
std::set<std::string>& missing_logged() {
    static std::set<std::string> keys;
    return keys;
}

bool read_file(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    // An empty file inserts nothing and leaves bytes empty, which moFileProblem then reports as
    // too short.
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// Whether the existing file at `path` (described by `st`) is sound; read and
// logged on first sight of each of its states.
bool file_sound(const std::string& path, const struct stat& st) {
    const FileState state{st.st_mtime, st.st_size, st.st_ino};
    auto known = verdicts().find(path);
    if (known != verdicts().end() && known->second.state == state) return known->second.sound;
    // Type and size come from the stat result, so a directory or an oversized file is refused
    // without being opened.
    std::string problem;
    std::string bytes;
    if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (st.st_size > kMaximumSize)
        problem = "larger than 256 MB";
    else if (!read_file(path, bytes))
        problem = "cannot be read";
    else
        problem = moFileProblem(bytes);
    if (!problem.empty())
        mainLog.error("message catalogue %s is damaged (%s): its texts stay untranslated", path.c_str(),
                      problem.c_str());
    // Sound and damaged results are both stored, replacing the path's older state; this is what
    // keeps the error above from repeating on each lookup.
    verdicts()[path] = Verdict{state, problem.empty()};
    return problem.empty();
}

}  // namespace

std::string moFileProblem(const std::string& bytes) {
    // Seven words of four bytes, at offsets 0 to 24, so the header reads below stay inside.
    if (bytes.size() < 28) return "too short for a header";
    uint32_t magic;
    std::memcpy(&magic, bytes.data(), 4);
    if (magic != kMagic && magic != kMagicSwapped) return "no catalogue magic number";
    const MoReader mo(bytes, magic == kMagicSwapped);
    const uint32_t revision = mo.word(4);
    if (revision >> 16 != 0) return "unknown revision";
    // Widened before multiplying: a count of 0x20000000 times 8 would be 0 in 32 bits and pass the
    // table check.
    const uint64_t count = mo.word(8);
    const uint64_t originals = mo.word(12);
    const uint64_t translations = mo.word(16);
    const uint64_t hashSize = mo.word(20);
    const uint64_t hashOffset = mo.word(24);
    // Strings that depend on the system are a later revision's; none of
    // ours has them.
    if ((revision & 0xffff) != 0) {
        // A nonzero minor revision has five more header words, up to byte 48; it is accepted when
        // both counts of such strings are zero.
        if (!mo.holds(28, 20)) return "too short for a header";
        if (mo.word(28) != 0 || mo.word(36) != 0) return "system-dependent strings";
    }
    // Also bounds the loop below, since a damaged huge count fails here at once.
    if (!mo.holds(originals, count * 8) || !mo.holds(translations, count * 8)) return "string tables outside the file";
    for (uint64_t i = 0; i < count; ++i)
        if (!mo.stringAt(originals + i * 8) || !mo.stringAt(translations + i * 8)) return "a string outside the file";
    if (hashSize > 0) {
        if (!mo.holds(hashOffset, hashSize * 4)) return "hash table outside the file";
        bool emptySlot = false;
        for (uint64_t i = 0; i < hashSize; ++i) {
            const uint64_t slot = mo.word(hashOffset + i * 4);
            // Slots number the strings from 1, with 0 for empty: with three strings, 3 is valid
            // and 4 is not.
            if (slot > count) return "hash table names a string that is not there";
            emptySlot = emptySlot || slot == 0;
        }
        // A lookup probes until it meets an empty slot: without one, a
        // text the catalogue lacks would be looked for forever.
        if (!emptySlot) return "hash table without an empty slot";
    }
    return std::string();
}

std::vector<std::string> catalogueCandidates(const std::string& directory, const std::string& locale,
                                             const std::string& domain) {
    // language[_territory][.codeset][@modifier]
    std::string rest = locale;
    // Cut from the right, each part keeping its separator: "de_DE.UTF-8@euro" gives "@euro",
    // ".UTF-8", "_DE" and "de". A dot or underscore inside the modifier is thus not taken for a
    // separator.
    std::string modifier;
    std::string codeset;
    std::string territory;
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        modifier = rest.substr(at);
        rest.resize(at);
    }
    at = rest.find('.');
    if (at != std::string::npos) {
        codeset = rest.substr(at);
        rest.resize(at);
    }
    at = rest.find('_');
    if (at != std::string::npos) {
        territory = rest.substr(at);
        rest.resize(at);
    }
    // glibc also tries the codeset in its normal form (lower case, letters
    // and digits only: ".utf8").
    std::string normal;
    for (char c : codeset)
        if (isalnum(static_cast<unsigned char>(c))) normal += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> codesets{codeset};
    if (!normal.empty() && "." + normal != codeset) codesets.push_back("." + normal);
    codesets.push_back("");
    std::vector<std::string> names;
    // The codeset is dropped first, then the territory, then the modifier: "de_DE.UTF-8" gives
    // de_DE.UTF-8, de_DE.utf8, de_DE, de.UTF-8, de.utf8, de. Absent parts produce repeats, which
    // the search below drops.
    for (const std::string& m : {modifier, std::string()}) {
        for (const std::string& t : {territory, std::string()}) {
            for (const std::string& c : codesets) {
                const std::string name = rest + t + c + m;
                bool seen = false;
                for (const std::string& n : names) seen = seen || n == name;
                if (!seen && !rest.empty()) names.push_back(name);
            }
        }
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(directory + "/" + name + "/LC_MESSAGES/" + domain + ".mo");
    return paths;
}

bool catalogueUsable(const std::string& directory, const std::string& locale, const std::string& domain) {
    if (locale.empty() || locale == "C" || locale == "POSIX") return true;
    bool any = false;
    bool sound = true;
    for (const std::string& path : catalogueCandidates(directory, locale, domain)) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;
        any = true;
        // One damaged candidate rules out the locale, but the loop goes on so that the others are
        // checked and logged too.
        if (!file_sound(path, st)) sound = false;
    }
    if (!any) {
        const std::string key = directory + "\n" + locale + "\n" + domain;
        if (missing_logged().insert(key).second)
            mainLog.error("no message catalogue of domain '%s' for locale '%s' in %s: its texts stay untranslated",
                          domain.c_str(), locale.c_str(), directory.c_str());
    }
    // Still true when no candidate exists: there is no file to misread.
    return sound;
}

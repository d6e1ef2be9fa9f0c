// Catalogue bytes and catalogue texts, both from files outside the program:
// the check that decides whether a catalogue may be handed to glibc must
// read only inside the bytes it is given (the sanitizer watches), and a
// catalogue it accepts must hold every string it names inside the file; a
// translated text's placeholders must parse into segments inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "translations/catalogue_check.h"
#include "translations/text_format.h"

namespace {

uint32_t word(const std::string& bytes, size_t at, bool swapped) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    return swapped ? __builtin_bswap32(w) : w;
}

// Every string descriptor of an accepted catalogue, walked independently.
void check_accepted(const std::string& bytes) {
    uint32_t magic;
    std::memcpy(&magic, bytes.data(), 4);
    const bool swapped = magic == 0xde120495;
    const uint64_t count = word(bytes, 8, swapped);
    for (uint64_t table : {uint64_t(word(bytes, 12, swapped)), uint64_t(word(bytes, 16, swapped))}) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t length = word(bytes, table + i * 8, swapped);
            const uint64_t offset = word(bytes, table + i * 8 + 4, swapped);
            if (offset + length >= bytes.size() || bytes[offset + length] != '\0') abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (moFileProblem(input).empty()) check_accepted(input);

    TextFormat format(input, false);
    for (const TextFormat::Segment& s : format.segments()) {
        if (s.start < 0) continue;
        if (s.length < 0 || static_cast<size_t>(s.start) + static_cast<size_t>(s.length) > input.size()) abort();
    }
    // Without parameters the text comes back with its placeholders named,
    // never longer than the text with one "%" per placeholder.
    const std::string out = format.format(TextFormat::SessionValues());
    if (out.size() > input.size() + format.segments().size()) abort();
    return 0;
}

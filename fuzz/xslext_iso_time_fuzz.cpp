// Arbitrary bytes as the ISO 8601 time a page hands to kp:time2qxatime:
// reading it, with and without the zone designator, and converting what was
// read must never crash, overflow or hang.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "time/iso_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Text from XPath never holds a NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    for (bool designator : {true, false}) {
        boost::optional<IsoTime> t = read_iso_time(text, designator);
        if (!t) continue;
        if (!designator && t->zone) __builtin_trap();
        struct tm fields = t->fields;
        timegm(&fields);
    }
    return 0;
}

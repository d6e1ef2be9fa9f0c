// kp:permissions-str: a Unix mode written the way ls shows it, after a
// format of directives.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "text_functions.h"

namespace {

char file_type(unsigned int mode) {
    switch ((mode >> 12) & 0xf) {
    case 1: return 'p';
    case 2: return 'c';
    case 4: return 'd';
    case 6: return 'b';
    case 10: return 'l';
    case 12: return 's';
    default: return '-';
    }
}

// The ten characters ls shows for the mode: the file type, then the read,
// write and execute bits of the owner, the group and the others; a class's
// special bit (set-user-id, set-group-id, sticky) takes its execute place
// as "s" ("t" for the sticky bit), upper-cased when the class may not
// execute.
void write_mode(unsigned int mode, char (&out)[10]) {
    static const char kBits[] = "rwxrwxrwx";
    out[0] = file_type(mode);
    for (int i = 0; i < 9; ++i) out[1 + i] = mode & (0400u >> i) ? kBits[i] : '-';
    static const struct {
        unsigned int bit;
        int place;
        char letter;
    } kSpecial[] = {{04000, 3, 's'}, {02000, 6, 's'}, {01000, 9, 't'}};
    for (const auto& special : kSpecial) {
        if (mode & special.bit)
            out[special.place] = out[special.place] == 'x' ? special.letter
                                                           : static_cast<char>(special.letter - 'a' + 'A');
    }
}

[[gnu::cold, gnu::noinline]] void report_invalid_format(std::string_view format) {
    xslLevelError << "invalid format string " << format << xslFlush;
}

// The mode after a format the call gives (the two arguments, popped here);
// nothing is pushed for a format with another directive.
[[gnu::noinline]] void push_in_format(xmlXPathParserContextPtr ctxt, xslArgReader& args) {
    xslArgText formatArg;
    unsigned int mode = 0;
    args.popText(formatArg);
    args.popNumber(mode);
    const std::string_view format = formatArg.view();
    char ls[10];
    write_mode(mode, ls);

    // No directive writes more than three bytes for its two.
    xslStringBuffer buffer(format.size() / 2 * 3 + format.size() % 2);
    char* const start = buffer.data();
    if (!start) return;
    char* out = start;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            *out++ = format[i];
            continue;
        }
        if (++i == format.size()) break;  // a "%" at the end writes nothing
        switch (format[i]) {
        case 't': *out++ = ls[0]; break;
        case 'u': out = std::copy(ls + 1, ls + 4, out); break;
        case 'g': out = std::copy(ls + 4, ls + 7, out); break;
        case 'o': out = std::copy(ls + 7, ls + 10, out); break;
        case '%': *out++ = '%'; break;
        default:
            report_invalid_format(format);
            return;
        }
    }
    buffer.push(ctxt, static_cast<size_t>(out - start));
}

}  // namespace

extern "C" void xslPermissionsStr(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    if (nargs == 2) {
        push_in_format(ctxt, args);
        return;
    }
    // The default format, "%t%u%g%o", is the whole of ls's text.
    unsigned int mode = 0;
    args.popNumber(mode);
    char ls[10];
    write_mode(mode, ls);
    xslPushString(ctxt, ls, sizeof ls);
}

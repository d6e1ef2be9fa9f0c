// kp:permissions-str: a Unix mode written the way ls shows it, after a
// format of directives.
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

// Writes at `out` the read, write and execute bits of one class of users
// at `shift`, with its special bit (set-user-id, set-group-id or sticky)
// shown as `special` in the execute place; the place after them.
char* triplet(char* out, unsigned int mode, int shift, unsigned int specialBit, char special) {
    const bool execute = mode & (1u << shift);
    *out++ = mode & (4u << shift) ? 'r' : '-';
    *out++ = mode & (2u << shift) ? 'w' : '-';
    if (mode & specialBit)
        *out++ = execute ? special : static_cast<char>(special - 'a' + 'A');
    else
        *out++ = execute ? 'x' : '-';
    return out;
}

}  // namespace

extern "C" void xslPermissionsStr(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    xslArgText formatArg;
    unsigned int mode = 0;
    if (nargs == 2) args.popText(formatArg);
    args.popNumber(mode);
    const std::string_view format = nargs == 2 ? formatArg.view() : std::string_view("%t%u%g%o");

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
        case 't': *out++ = file_type(mode); break;
        case 'u': out = triplet(out, mode, 6, 04000, 's'); break;
        case 'g': out = triplet(out, mode, 3, 02000, 's'); break;
        case 'o': out = triplet(out, mode, 0, 01000, 't'); break;
        case '%': *out++ = '%'; break;
        default:
            xslLevelError << "invalid format string " << format << xslFlush;
            return;
        }
    }
    buffer.push(ctxt, static_cast<size_t>(out - start));
}

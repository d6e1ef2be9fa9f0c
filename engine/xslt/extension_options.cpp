/*
 * Walks the comma-separated list from left to right and folds each matched name into a running bit
 * mask, so a later option wins over an earlier one and the first unknown name ends the walk.
 */
#include "extension_options.h"

#include <cassert>
#include <cstring>

#include <libxslt/xsltutils.h>

namespace {

bool is_negated(const std::string& name, const char* flag) {
    return name.compare(0, 3, "no-") == 0 && name.compare(3, std::string::npos, flag) == 0;
}

}  // namespace

int xslGetOptions(const std::string& text, const optionType* table, int bits) {
    assert(table && "list");
    // Without this test the loop would look up one empty name and answer -1.
    if (text.empty()) return bits;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string option = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t eq = option.find('=');
        std::string name = option.substr(0, eq);

        const optionType* row = table;
        for (; row->kind != optionType::END; ++row) {
            if (name == row->name) break;
            if (row->kind == optionType::FLAG && is_negated(name, row->name)) break;
        }
        if (row->kind == optionType::END) {
            xsltGenericError(xsltGenericErrorContext, "invalid option: %s", name.c_str());
            // Values that earlier options of the same list have stored stay stored.
            return -1;
        }
        if (row->kind == optionType::FLAG) {
            // The second test lets a flag whose own name starts with "no-" be set: for a row named
            // "no-cache", the text "no-cache" sets the bit and "no-no-cache" clears it.
            if (name.compare(0, 3, "no-") == 0 && name != row->name)
                bits &= ~row->bit;
            else
                bits |= row->bit;
        } else if (row->kind == optionType::VALUE) {
            assert(row->value && "op->arg");
            // A name=value option given without "=" stands for an empty value.
            *row->value = eq == std::string::npos ? std::string() : option.substr(eq + 1);
            bits |= row->bit;
        } else {
            assert(!"0");
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return bits;
}

// Arbitrary bytes read as HTML: wherever the page writer writes the tree
// itself, its text must be libxml2's own, with and without line breaks.
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/xmlerror.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "html_result.h"

namespace {
void quiet(void*, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs up to 65536 bytes pass; the cap also keeps the narrowing of size to int below from
    // losing anything.
    if (size > 1 << 16) return 0;
    xmlSetGenericErrorFunc(nullptr, quiet);
    htmlDocPtr doc = htmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), "fuzz.html", "UTF-8",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) return 0;
    for (int format = 0; format <= 1; ++format) {
        std::string written;
        // A false answer means the writer did not write this tree, so there is nothing to compare
        // and only this format is skipped.
        if (!xslWriteHtmlDocument(doc, format != 0, written)) continue;
        xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
        // Breaks instead of returning, so that the document is still freed below.
        if (!buf) break;
        htmlDocContentDumpFormatOutput(buf, doc, nullptr, format);
        // Copied out before the close frees the buffer, and by length, so that a NUL byte does not
        // cut the comparison short.
        const std::string expected(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buf)),
                                   xmlOutputBufferGetSize(buf));
        xmlOutputBufferClose(buf);
        if (written != expected) {
            std::fprintf(stderr, "format %d\nlibxml2: [%s]\nwriter:  [%s]\n", format, expected.c_str(),
                         written.c_str());
            std::abort();
        }
    }
    xmlFreeDoc(doc);
    return 0;
}

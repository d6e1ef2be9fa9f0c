// Configure-time probe: compiles a stylesheet and checks that the records
// found through the restated layout are the ones libxslt built.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <libxslt/xslt.h>

#include "libxslt_match_layout.h"

// Sizes of libxml2's allocations, to compare the records' sizes with the
// restated ones.
static std::map<void*, size_t>* g_sizes = nullptr;
// Remembers the requested size under the block's address. The map takes its own nodes from
// operator new, not from these hooks, so recording does not call itself.
static void* probe_malloc(size_t n) {
    void* p = std::malloc(n);
    if (g_sizes && p) (*g_sizes)[p] = n;
    return p;
}
static void* probe_realloc(void* old, size_t n) {
    void* p = std::realloc(old, n);
    if (g_sizes && p) {
        // Reached only when the reallocation succeeded; after a failure the old block is still
        // valid and keeps its entry.
        g_sizes->erase(old);
        (*g_sizes)[p] = n;
    }
    return p;
}
static void probe_free(void* p) {
    if (g_sizes) g_sizes->erase(p);
    std::free(p);
}
// Goes through probe_malloc, so the copy is recorded like other blocks and probe_free can release
// it.
static char* probe_strdup(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(probe_malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

// Returns 1 so that a caller can use it directly as the exit status.
static int fail(const char* what) {
    std::printf("layout mismatch: %s\n", what);
    return 1;
}

int main() {
    // Must precede the first libxml2 allocation, or a block could be obtained from one allocator
    // and released by another.
    xmlMemSetup(probe_free, probe_malloc, probe_realloc, probe_strdup);
    g_sizes = new std::map<void*, size_t>;
    const char* text =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='foo'>A</xsl:template>"
        "<xsl:template match='bar/foo[@a]' mode='m' priority='3'>B</xsl:template>"
        "<xsl:template match='*'>C</xsl:template>"
        "</xsl:stylesheet>";
    xmlDocPtr doc = xmlReadMemory(text, (int)std::strlen(text), "probe.xsl", nullptr, 0);
    // On success the stylesheet owns the document, and freeing the stylesheet frees both.
    xsltStylesheetPtr style = doc ? xsltParseStylesheetDoc(doc) : nullptr;
    if (!style) return fail("probe stylesheet does not compile");
    int rc = 0;
    xsltCompMatch* plain = (xsltCompMatch*)xmlHashLookup3(style->templatesHash, BAD_CAST "foo", nullptr, nullptr);
    // A pattern is filed under the name of its last step, so bar/foo[@a] is found as foo, with its
    // mode as the second key.
    xsltCompMatch* moded = (xsltCompMatch*)xmlHashLookup3(style->templatesHash, BAD_CAST "foo", BAD_CAST "m", nullptr);
    // The * pattern has no name to hash, so it is kept in a list of its own.
    xsltCompMatch* star = style->elemMatch;
    // The order of the tests matters: later ones dereference pointers that earlier ones found
    // non-null. The expected priorities are the explicit 3, and the XSLT defaults of 0 for a plain
    // name and -0.5 for *.
    if (!plain || !moded || !star) rc = fail("lists missing");
    else if (plain->next || star->next) rc = fail("next");
    else if (!plain->templ || !plain->templ->match || std::strcmp((const char*)plain->templ->match, "foo"))
        rc = fail("template");
    else if (!plain->pattern || std::strcmp((const char*)plain->pattern, "foo")) rc = fail("pattern");
    else if (moded->priority != 3.0f || plain->priority != 0.0f || star->priority != -0.5f) rc = fail("priority");
    else if (!moded->mode || std::strcmp((const char*)moded->mode, "m")) rc = fail("mode");
    else if (plain->nbStep < 1 || moded->nbStep <= plain->nbStep || plain->maxStep < plain->nbStep) rc = fail("nbStep");
    else if ((*g_sizes)[plain] != sizeof(xsltCompMatch)) rc = fail("size of the match record");
    else if ((*g_sizes)[plain->steps] != sizeof(qxcpXsltStepOp) * plain->maxStep) rc = fail("size of a step");
    else if (!plain->steps[0].value || std::strcmp((const char*)plain->steps[0].value, "foo")) rc = fail("steps");
    else {
        // Every step gets its three extras at compile time, all distinct.
        int seen[256] = {0};
        xsltCompMatch* all[] = {plain, moded, star};
        for (xsltCompMatch* c : all)
            for (int i = 0; i < c->nbStep; ++i) {
                int slots[] = {c->steps[i].previousExtra, c->steps[i].indexExtra, c->steps[i].lenExtra};
                for (int s : slots) {
                    // The range tests come first so that seen is indexed within bounds. The
                    // increment yields 0 the first time a slot appears and non-zero for a repeat,
                    // which reports the duplicate.
                    if (s < 0 || s >= style->extrasNr || s >= 256 || seen[s]++) rc = fail("extras");
                }
            }
    }
    xsltFreeStylesheet(style);
    return rc;
}

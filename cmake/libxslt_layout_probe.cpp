// Configure-time probe: compiles a stylesheet and checks that the records
// found through the restated layout are the ones libxslt built.
#include <cstdio>
#include <cstring>

#include <libxml/parser.h>
#include <libxslt/xslt.h>

#include "libxslt_match_layout.h"

static int fail(const char* what) {
    std::printf("layout mismatch: %s\n", what);
    return 1;
}

int main() {
    const char* text =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='foo'>A</xsl:template>"
        "<xsl:template match='bar/foo[@a]' mode='m' priority='3'>B</xsl:template>"
        "<xsl:template match='*'>C</xsl:template>"
        "</xsl:stylesheet>";
    xmlDocPtr doc = xmlReadMemory(text, (int)std::strlen(text), "probe.xsl", nullptr, 0);
    xsltStylesheetPtr style = doc ? xsltParseStylesheetDoc(doc) : nullptr;
    if (!style) return fail("probe stylesheet does not compile");
    int rc = 0;
    xsltCompMatch* plain = (xsltCompMatch*)xmlHashLookup3(style->templatesHash, BAD_CAST "foo", nullptr, nullptr);
    xsltCompMatch* moded = (xsltCompMatch*)xmlHashLookup3(style->templatesHash, BAD_CAST "foo", BAD_CAST "m", nullptr);
    xsltCompMatch* star = style->elemMatch;
    if (!plain || !moded || !star) rc = fail("lists missing");
    else if (plain->next || star->next) rc = fail("next");
    else if (!plain->templ || !plain->templ->match || std::strcmp((const char*)plain->templ->match, "foo"))
        rc = fail("template");
    else if (!plain->pattern || std::strcmp((const char*)plain->pattern, "foo")) rc = fail("pattern");
    else if (moded->priority != 3.0f || plain->priority != 0.0f || star->priority != -0.5f) rc = fail("priority");
    else if (!moded->mode || std::strcmp((const char*)moded->mode, "m")) rc = fail("mode");
    else if (plain->nbStep < 1 || moded->nbStep <= plain->nbStep || plain->maxStep < plain->nbStep) rc = fail("nbStep");
    else if (!plain->steps[0].value || std::strcmp((const char*)plain->steps[0].value, "foo")) rc = fail("steps");
    else {
        // Every step gets its three extras at compile time, all distinct.
        int seen[256] = {0};
        xsltCompMatch* all[] = {plain, moded, star};
        for (xsltCompMatch* c : all)
            for (int i = 0; i < c->nbStep; ++i) {
                int slots[] = {c->steps[i].previousExtra, c->steps[i].indexExtra, c->steps[i].lenExtra};
                for (int s : slots) {
                    if (s < 0 || s >= style->extrasNr || s >= 256 || seen[s]++) rc = fail("extras");
                }
            }
    }
    xsltFreeStylesheet(style);
    return rc;
}

// Time per page of each extension family's list page (1,000 rows, the
// family's calls once per row, extension_calls.h) beside the same page with
// every call replaced by the row's plain text, and their ratio: what the
// family's calls cost a page that uses them on every row.
//
//   bench_extensions [iterations [rounds [family]]]
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "extension_calls.h"
#include "extension_registration.h"
#include "page_timing.h"
#include "temp_dir.h"
#include "transform_context.h"
#include "xml_owners.h"

namespace {

constexpr int kRows = 1000;

// What libxml2 and libxslt reported since the last look: a page whose calls
// report anything does not count.
std::string g_reports;

void collect_report(void*, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_reports += text;
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The list page of a family: one <li> per row holding each call's value,
// or, without the calls, the row's text in each call's place.
std::string page_stylesheet(const ExtensionBenchFamily& family, bool withCalls) {
    std::string cells;
    for (const std::string& call : family.calls)
        cells += "<td><xsl:value-of select=\"" + xml_escaped(withCalls ? call : std::string(".")) + "\"/></td>";
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
           "' " +
           family.namespaces +
           "><xsl:output method='html'/><xsl:template match='/'><html><body><table>"
           "<xsl:for-each select='rows/row'><tr>" +
           cells + "</tr></xsl:for-each></table></body></html></xsl:template></xsl:stylesheet>";
}

std::string page_input() {
    std::string rows = "<rows>";
    for (int n = 1; n <= kRows; ++n)
        rows += "<row n='" + std::to_string(n) + "'>" + xml_escaped(extension_bench_row_text(n)) + "</row>";
    return rows + "</rows>";
}

struct StylesheetFree {
    void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
typedef std::unique_ptr<xsltStylesheet, StylesheetFree> StylesheetOwner;

StylesheetOwner parse_stylesheet(const std::string& text) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "page.xsl", nullptr, 0);
    if (!doc) return StylesheetOwner();
    StylesheetOwner style(xsltParseStylesheetDoc(doc));
    if (!style) xmlFreeDoc(doc);
    return style;
}

// One page as an operator makes it: transformed through the engine's
// context and serialised. "" on failure.
std::string make_page(xsltStylesheetPtr style, xmlDocPtr input) {
    std::string result;
    xsltTransformContextPtr ctxt = xslNewTransformContext(style, input, nullptr);
    if (!ctxt) return result;
    XmlDocOwner out(xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, ctxt));
    const bool failed = ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(ctxt);
    if (!out || failed) return result;
    xmlChar* text = nullptr;
    int size = 0;
    xsltSaveResultToString(&text, &size, out.get(), style);
    if (text) result.assign(reinterpret_cast<const char*>(text), size);
    xmlFree(text);
    return result;
}

int positive_arg(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

struct FamilyResult {
    double without = 0;
    double with = 0;
};

// Times the family's page with and without its calls; false (reported) when
// a page cannot be made, its calls report anything, or the calls change
// nothing on the page.
bool time_family(const TimingPlan& plan, const ExtensionBenchFamily& family, xmlDocPtr input, FamilyResult& result) {
    StylesheetOwner with = parse_stylesheet(page_stylesheet(family, true));
    StylesheetOwner without = parse_stylesheet(page_stylesheet(family, false));
    if (!with || !without) {
        std::fprintf(stderr, "%s: the page does not compile: %s\n", family.name.c_str(), g_reports.c_str());
        return false;
    }
    g_reports.clear();
    const std::string withPage = make_page(with.get(), input);
    const std::string withoutPage = make_page(without.get(), input);
    if (withPage.empty() || withoutPage.empty() || !g_reports.empty()) {
        std::fprintf(stderr, "%s: the page could not be made: %s\n", family.name.c_str(), g_reports.c_str());
        return false;
    }
    if (withPage == withoutPage) {
        std::fprintf(stderr, "%s: the calls change nothing on the page\n", family.name.c_str());
        return false;
    }
    result.without = milliseconds_per_page(plan, [&] { return !make_page(without.get(), input).empty(); });
    result.with = milliseconds_per_page(plan, [&] { return !make_page(with.get(), input).empty(); });
    return result.without >= 0 && result.with >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    TimingPlan plan;
    plan.iterations = positive_arg(argc, argv, 1, 20);
    plan.rounds = positive_arg(argc, argv, 2, plan.rounds);

    qxcp_test::TempDir root;
    if (root.path().empty()) {
        std::fprintf(stderr, "cannot create the temporary directory\n");
        return 1;
    }
    for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) ::mkdir((root.path() + sub).c_str(), 0700);
    setenv("QXCP_ROOT", root.path().c_str(), 1);

    xslRegisterExtensions();
    xsltSetGenericErrorFunc(nullptr, collect_report);
    xmlSetGenericErrorFunc(nullptr, collect_report);

    const std::string inputText = page_input();
    XmlDocOwner input(xmlReadMemory(inputText.data(), static_cast<int>(inputText.size()), "rows.xml", nullptr, 0));
    if (!input) {
        std::fprintf(stderr, "cannot parse the rows\n");
        return 1;
    }

    const std::vector<ExtensionBenchFamily>& families = extension_bench_families();
    std::vector<FamilyResult> results(families.size());
    const std::string only = argc > 3 ? argv[3] : "";
    for (size_t i = 0; i < families.size(); ++i)
        if ((only.empty() || only == families[i].name) && !time_family(plan, families[i], input.get(), results[i]))
            return 1;

    std::printf("%d rows per page, each family's calls once per row; without: each call replaced by the row's text\n",
                kRows);
    std::printf("timing: %d warm-up pages, then %d rounds of %d pages; median of the rounds' mean\n\n", plan.warmup,
                plan.rounds, plan.iterations);
    std::printf("%-12s %6s %16s %16s %10s\n", "family", "calls", "without ms/page", "with ms/page", "with/without");
    for (size_t i = 0; i < families.size(); ++i)
        if (only.empty() || only == families[i].name)
            std::printf("%-12s %6zu %16.3f %16.3f %10.2f\n", families[i].name.c_str(), families[i].calls.size(),
                    results[i].without, results[i].with, results[i].with / results[i].without);
    return 0;
}

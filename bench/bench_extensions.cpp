// Time per page of each extension family's list page (1,000 rows, the
// family's calls once per row, extension_calls.h) beside the same page
// without them, and their ratio: what the family's calls cost a page that
// uses them on every row. Two pages: a bare list, whose row is only the
// calls' cells (without the calls: the row's text in each call's place), and
// the panel's container list, whose row has the panel's own cells (a link,
// a status badge, the action form) and the calls' cells added. Without the
// calls, each call's cell holds the row's text. A last line puts every
// family's calls into one page.
//
// A third page of each list calls, in each call's place, a function that
// does nothing (it drops its arguments and answers the row) with the same
// arguments: its ratio, "floor", is what calling any extension function
// with those arguments costs the page, the XPath evaluation around the
// call and of its arguments, whatever the function does. The ratio less
// the floor is the functions' own work.
//
//   bench_extensions [iterations [rounds [family [bare|panel]]]]
//
// Naming a list times that list alone (the other's columns print 0), which
// is what bench/extensions_callgrind.sh runs to count instructions.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "extension_calls.h"
#include "extension_registration.h"
#include "html_result.h"
#include "page_timing.h"
#include "temp_dir.h"
#include "transform_context.h"
#include "protocol/xml_owners.h"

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

enum class PageKind { BareList, PanelList };

// What each call's cell holds.
enum class Cells { RowText, Calls, NothingCalls };

// The namespace of the function that does nothing.
const char kNothingNamespace[] = "urn:qxcp-bench:nothing";

// Drops its arguments and answers the context node, as a function that
// answers a node-set would: a cell shows the row's text, and count() and
// predicates over the answer still apply.
void nothing_function(xmlXPathParserContextPtr ctxt, int nargs) {
    for (int i = 0; i < nargs; ++i) xmlXPathFreeObject(valuePop(ctxt));
    valuePush(ctxt, xmlXPathNewNodeSet(ctxt->context->node));
}

// The call with every kp: function it names replaced by the function that
// does nothing.
std::string nothing_calls(const std::string& call) {
    std::string out;
    std::size_t at = 0;
    while (at < call.size()) {
        const std::size_t prefix = call.find("kp:", at);
        if (prefix == std::string::npos) break;
        std::size_t end = prefix + 3;
        while (end < call.size() && (std::isalnum(static_cast<unsigned char>(call[end])) || call[end] == '-')) ++end;
        const bool named = end > prefix + 3 && end < call.size() && call[end] == '(';
        out.append(call, at, prefix - at);
        out += named ? "bench:nothing" : call.substr(prefix, end - prefix);
        at = end;
    }
    return out + call.substr(std::min(at, call.size()));
}

// The named templates of the panel's container list: the status badge and
// the start/stop form of a row.
const char kPanelTemplates[] =
    "<xsl:template name='status-badge'><xsl:param name='code'/>"
    "<span><xsl:attribute name='class'>badge <xsl:choose><xsl:when test=\"$code = '1'\">running</xsl:when>"
    "<xsl:when test=\"$code = '2'\">stopped</xsl:when><xsl:otherwise>unknown</xsl:otherwise></xsl:choose>"
    "</xsl:attribute><xsl:choose><xsl:when test=\"$code = '1'\">Running</xsl:when>"
    "<xsl:when test=\"$code = '2'\">Stopped</xsl:when><xsl:otherwise>Unknown</xsl:otherwise></xsl:choose>"
    "</span></xsl:template>"
    "<xsl:template name='env-action-form'><xsl:param name='eid'/><xsl:param name='state'/>"
    "<form method='post' action='/cp/containers' class='env-action'>"
    "<input type='hidden' name='eid' value='{$eid}'/><xsl:choose>"
    "<xsl:when test=\"$state = '1'\"><button name='action' value='stop'>Stop</button></xsl:when>"
    "<xsl:otherwise><button name='action' value='start'>Start</button></xsl:otherwise></xsl:choose>"
    "</form></xsl:template>";

// The panel's cells of one container row.
const char kPanelCells[] =
    "<td class='name'><a href='/cp/container?eid={@eid}'><xsl:value-of select='@name'/></a></td>"
    "<td class='status'><xsl:call-template name='status-badge'><xsl:with-param name='code' "
    "select='string(@status)'/></xsl:call-template><xsl:if test=\"@alert != '0'\"> <span class='badge alert'>"
    "alert</span></xsl:if></td>"
    "<td class='os'><xsl:value-of select='@os'/></td><td class='addresses'><xsl:value-of select='@addresses'/></td>"
    "<td class='eid'><xsl:value-of select='@eid'/></td>"
    "<td class='actions' data-env-eid='{@eid}' data-env-name='{@name}'><xsl:call-template name='env-action-form'>"
    "<xsl:with-param name='eid' select='string(@eid)'/><xsl:with-param name='state' select='string(@status)'/>"
    "</xsl:call-template></td>";

// A list page: one <tr> per row holding each call's value. Without the
// calls, each call's cell holds the row's text instead: the same page, so
// the ratio is what the calls alone cost.
std::string page_stylesheet(const std::vector<std::string>& calls, const std::string& namespaces, PageKind kind,
                            Cells content) {
    std::string cells = kind == PageKind::PanelList ? kPanelCells : "";
    for (const std::string& call : calls) {
        const std::string select = content == Cells::Calls          ? call
                                   : content == Cells::NothingCalls ? nothing_calls(call)
                                                                    : std::string(".");
        cells += "<td><xsl:value-of select=\"" + xml_escaped(select) + "\"/></td>";
    }
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
           "' xmlns:bench='" +
           std::string(kNothingNamespace) + "' " + namespaces + "><xsl:output method='html'/>" + (kind == PageKind::PanelList ? kPanelTemplates : "") +
           "<xsl:template match='/'><html><body><table><xsl:for-each select='rows/row'><tr class='container'>" +
           cells + "</tr></xsl:for-each></table></body></html></xsl:template></xsl:stylesheet>";
}

std::string page_input() {
    std::string rows = "<rows>";
    for (int n = 1; n <= kRows; ++n)
        rows += "<row n='" + std::to_string(n) + "' name='ct" + std::to_string(n) + "' status='" +
                std::to_string(n % 3) + "' alert='" + std::to_string(n % 7 == 0) + "' os='debian-12' addresses='10.0." +
                std::to_string(n / 256) + "." + std::to_string(n % 256) + "' eid='1a2b3c4d-5e6f-4a1b-8c2d-" +
                std::to_string(100000000000 + n) + "'>" + xml_escaped(extension_bench_row_text(n)) + "</row>";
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
    if (!xslSaveResult(out.get(), style, result)) result.clear();
    return result;
}

// The two pages of a line, each its own function so that an instruction
// count (bench/extensions_callgrind.sh) tells them apart.
__attribute__((noipa)) bool page_without_calls(xsltStylesheetPtr style, xmlDocPtr input) {
    return !make_page(style, input).empty();
}
__attribute__((noipa)) bool page_with_calls(xsltStylesheetPtr style, xmlDocPtr input) {
    return !make_page(style, input).empty();
}
__attribute__((noipa)) bool page_with_nothing_calls(xsltStylesheetPtr style, xmlDocPtr input) {
    return !make_page(style, input).empty();
}

int positive_arg(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

struct PageResult {
    double without = 0;
    double with = 0;
    double nothing = 0;
};

// Times a page with and without the calls; false (reported) when a page
// cannot be made, its calls report anything, or the calls change nothing on
// the page.
bool time_calls(const TimingPlan& plan, const std::string& name, const std::vector<std::string>& calls,
                const std::string& namespaces, PageKind kind, xmlDocPtr input, PageResult& result) {
    StylesheetOwner with = parse_stylesheet(page_stylesheet(calls, namespaces, kind, Cells::Calls));
    StylesheetOwner without = parse_stylesheet(page_stylesheet(calls, namespaces, kind, Cells::RowText));
    StylesheetOwner nothing = parse_stylesheet(page_stylesheet(calls, namespaces, kind, Cells::NothingCalls));
    if (!with || !without || !nothing) {
        std::fprintf(stderr, "%s: the page does not compile: %s\n", name.c_str(), g_reports.c_str());
        return false;
    }
    g_reports.clear();
    const std::string withPage = make_page(with.get(), input);
    const std::string withoutPage = make_page(without.get(), input);
    const std::string nothingPage = make_page(nothing.get(), input);
    if (withPage.empty() || withoutPage.empty() || nothingPage.empty() || !g_reports.empty()) {
        std::fprintf(stderr, "%s: the page could not be made: %s\n", name.c_str(), g_reports.c_str());
        return false;
    }
    if (withPage == withoutPage) {
        std::fprintf(stderr, "%s: the calls change nothing on the page\n", name.c_str());
        return false;
    }
    std::vector<double> ms;
    if (!interleaved_milliseconds_per_page(plan,
                                           {[&] { return page_without_calls(without.get(), input); },
                                            [&] { return page_with_calls(with.get(), input); },
                                            [&] { return page_with_nothing_calls(nothing.get(), input); }},
                                           ms))
        return false;
    result.without = ms[0];
    result.with = ms[1];
    result.nothing = ms[2];
    return true;
}

struct Line {
    std::string name;
    std::vector<std::string> calls;
    std::string namespaces;
    PageResult bare, panel;
};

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
    xsltRegisterExtModuleFunction(BAD_CAST "nothing", BAD_CAST kNothingNamespace, nothing_function);
    xsltSetGenericErrorFunc(nullptr, collect_report);
    xmlSetGenericErrorFunc(nullptr, collect_report);

    const std::string inputText = page_input();
    XmlDocOwner input(xmlReadMemory(inputText.data(), static_cast<int>(inputText.size()), "rows.xml", nullptr, 0));
    if (!input) {
        std::fprintf(stderr, "cannot parse the rows\n");
        return 1;
    }

    const std::string only = argc > 3 ? argv[3] : "";
    std::vector<Line> lines;
    Line all{"all", {}, "", {}, {}};
    for (const ExtensionBenchFamily& family : extension_bench_families()) {
        all.calls.insert(all.calls.end(), family.calls.begin(), family.calls.end());
        if (!family.namespaces.empty()) all.namespaces += " " + family.namespaces;
        if (only.empty() || only == family.name) lines.push_back(Line{family.name, family.calls, family.namespaces, {}, {}});
    }
    if (only.empty() || only == "all") lines.push_back(all);
    if (lines.empty()) {
        std::fprintf(stderr, "no family named %s\n", only.c_str());
        return 1;
    }
    const std::string list = argc > 4 ? argv[4] : "";
    if (!list.empty() && list != "bare" && list != "panel") {
        std::fprintf(stderr, "no list named %s (bare or panel)\n", list.c_str());
        return 1;
    }
    for (Line& line : lines)
        if ((list != "panel" && !time_calls(plan, line.name, line.calls, line.namespaces, PageKind::BareList,
                                            input.get(), line.bare)) ||
            (list != "bare" && !time_calls(plan, line.name, line.calls, line.namespaces, PageKind::PanelList,
                                           input.get(), line.panel)))
            return 1;

    std::printf("%d rows per page, each family's calls once per row (\"all\": every family's calls)\n", kRows);
    std::printf("bare list: the calls' cells only; without: the row's text in each call's place\n");
    std::printf("panel list: the container list's row (link, status badge, action form) plus the calls' cells;"
                " without: the row's text in each call's place\n");
    std::printf("floor: each call's function replaced by one that does nothing with the same arguments\n");
    std::printf("timing: %d warm-up pages, then %d pages of each, without the calls, with them and with the"
                " function that does nothing, in turn; median page; ms per page\n\n",
                plan.warmup, plan.rounds * plan.iterations);
    std::printf("%-20s %5s | %9s %9s %6s %6s | %9s %9s %6s %6s\n", "family", "calls", "bare", "+calls", "ratio",
                "floor", "panel", "+calls", "ratio", "floor");
    auto ratio = [](double part, const PageResult& r) { return r.without > 0 ? part / r.without : 0.0; };
    for (const Line& line : lines)
        std::printf("%-20s %5zu | %9.3f %9.3f %6.2f %6.2f | %9.3f %9.3f %6.2f %6.2f\n", line.name.c_str(),
                    line.calls.size(), line.bare.without, line.bare.with, ratio(line.bare.with, line.bare),
                    ratio(line.bare.nothing, line.bare), line.panel.without, line.panel.with,
                    ratio(line.panel.with, line.panel), ratio(line.panel.nothing, line.panel));
    return 0;
}

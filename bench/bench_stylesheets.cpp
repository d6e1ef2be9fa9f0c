// Time per page of two pages (a heavy list page and a light form page, over
// the same imported stylesheets) through the engine's stylesheet cache at
// levels 0, 1 and 2, and through the xsltproc command run once per page, on
// the same generated files, printed side by side with their ratios.
//
//   bench_stylesheets [iterations [rounds]]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "application.h"
#include "extension_registration.h"
#include "generated_stylesheets.h"
#include "logger.h"
#include "page_timing.h"
#include "shared_heap_allocator.h"
#include "temp_dir.h"
#include "transform_context.h"
#include "xsl_documents.h"
#include "xsltproc_run.h"

namespace {

// The limit handed to every run of the command, the checked one and each timed one alike.
constexpr int kXsltprocTimeoutSeconds = 60;

// The shared stylesheet cache of the benchmark's root, released with
// everything it left in the system at the end of the scope.
class SharedCacheSession {
public:
    // ok() reports whether InitializeXDocCache answered 1. The destructor calls
    // UnInitializeXDocCache whatever that answer was, so a caller that finds ok() false simply
    // leaves the scope.
    SharedCacheSession() : m_ok(InitializeXDocCache() == 1) {}
    ~SharedCacheSession() { UnInitializeXDocCache(); }
    // A copy would run UnInitializeXDocCache a second time for one set-up.
    SharedCacheSession(const SharedCacheSession&) = delete;
    SharedCacheSession& operator=(const SharedCacheSession&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// One page as an operator makes it: the stylesheet from the cache, the page
// parsed, transformed through the engine's context and serialised. The
// result text, or "" on failure.
std::string make_page(QXCPXSLDocumentCache& cache, const std::string& name, const std::string& pagePath) {
    // style is a bare pointer taken from handle, so handle has to stay in scope until the page is
    // serialised; xsltSaveResultToString still reads style at the end.
    QXCPXSLDocumentSP handle = cache.get(name);
    xsltStylesheetPtr style = handle ? handle->get() : nullptr;
    if (!style) return "";
    // The input is parsed afresh on each call, so the time of every page includes it at every
    // cache level, as each xsltproc run has to read the page too.
    xmlDocPtr in = xmlReadFile(pagePath.c_str(), nullptr, 0);
    if (!in) return "";
    std::string result;
    if (xsltTransformContextPtr ctxt = xslNewTransformContext(style, in, nullptr)) {
        xmlDocPtr out = xsltApplyStylesheetUser(style, in, nullptr, nullptr, nullptr, ctxt);
        xsltFreeTransformContext(ctxt);
        if (out) {
            // Both start out empty so that a serialisation that gives no text leaves result "",
            // which the callers take as failure.
            xmlChar* text = nullptr;
            int size = 0;
            xsltSaveResultToString(&text, &size, out, style);
            if (text) result.assign(reinterpret_cast<const char*>(text), size);
            xmlFree(text);
            xmlFreeDoc(out);
        }
    }
    xmlFreeDoc(in);
    return result;
}

// Returns the whole file, or "" when it cannot be opened. A file of 10,000 bytes normally arrives
// as 4096, 4096 and 1808 bytes, and the next read of 0 ends the loop.
std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// The argument at index when it is there and above zero, else fallback: "20" gives 20, while "0",
// "-3" and "abc" (which atoi reads as 0) give the fallback. Trailing text is ignored, so "5x"
// gives 5.
int positive_arg(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

// Sizes perLevel and bounds the loop over levels in main. In print_results the row with this index
// is xsltproc's, so the names there need one entry more than there are levels.
constexpr int kLevels = 3;

// One page's results: ms/page at each cache level and through xsltproc, the
// page made at level 0, and whether xsltproc made the same.
struct PageResult {
    double perLevel[kLevels] = {0, 0, 0};
    double xsltproc = 0;
    // Written by time_level at level 0 and read by the later levels and by time_xsltproc, so level
    // 0 has to be timed first.
    std::string expected;
    bool sameAsXsltproc = false;
};

// Makes the page once at the cache's level and times it; the output must be
// level 0's. False (reported) on failure.
bool time_level(const TimingPlan& plan, int level, QXCPXSLDocumentCache& cache, const GeneratedPage& page,
                PageResult& result) {
    // This page is made outside the timing and is the one compared in full; the timed pages below
    // are only checked for not being empty.
    std::string output = make_page(cache, page.mainName, page.pagePath);
    if (output.empty() || (level > 0 && output != result.expected)) {
        std::fprintf(stderr, "%s, cache level %d: %s\n", page.title.c_str(), level,
                     output.empty() ? "the page could not be made" : "the page differs from level 0's");
        return false;
    }
    if (level == 0) result.expected = output;
    result.perLevel[level] =
        milliseconds_per_page(plan, [&] { return !make_page(cache, page.mainName, page.pagePath).empty(); });
    return result.perLevel[level] >= 0;
}

bool time_xsltproc(const TimingPlan& plan, const std::string& xslDir, const std::string& outPath,
                   const GeneratedPage& page, PageResult& result) {
    const std::string mainPath = xslDir + "/" + page.mainName;
    std::string error;
    // This run writes to outPath so that its page can be compared; the timed runs write to
    // /dev/null and keep that file's cost out of the figure.
    if (!run_xsltproc(mainPath, page.pagePath, outPath, kXsltprocTimeoutSeconds, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // A difference is recorded for the printout and does not stop the benchmark, unlike a
    // difference between cache levels.
    result.sameAsXsltproc = read_file(outPath) == result.expected;
    result.xsltproc = milliseconds_per_page(
        plan, [&] { return run_xsltproc(mainPath, page.pagePath, "/dev/null", kXsltprocTimeoutSeconds, error); });
    if (result.xsltproc < 0) std::fprintf(stderr, "%s\n", error.c_str());
    return result.xsltproc >= 0;
}

// results[i] belongs to files.pages[i]; both tables rely on that shared order to put figures under
// the right title.
void print_results(const TimingPlan& plan, const GeneratedStylesheets& files, const std::vector<PageResult>& results) {
    for (const GeneratedPage& page : files.pages)
        std::printf("%s: %s + %d imported files, %zu bytes, %d templates (xsl:import); input %zu bytes, %s\n",
                    page.title.c_str(), page.mainName.c_str(), files.importedFiles, page.stylesheetBytes,
                    files.templates, page.pageBytes, page.content.c_str());
    std::printf("timing: %d warm-up pages, then %d rounds of %d pages; median of the rounds' mean\n", plan.warmup,
                plan.rounds, plan.iterations);
    std::printf("level 0 runs without the shared cache set up, as the connector does\n");
    for (size_t i = 0; i < files.pages.size(); ++i)
        std::printf("output, %s: same page at every level; xsltproc's %s\n", files.pages[i].title.c_str(),
                    results[i].sameAsXsltproc ? "identical" : "differs (see the serialisation)");
    std::printf("\n%-16s", "");
    for (const GeneratedPage& page : files.pages) std::printf(" %25s", page.title.c_str());
    std::printf("\n%-16s", "");
    for (size_t i = 0; i < files.pages.size(); ++i) std::printf(" %12s %12s", "ms/page", "vs level 2");
    std::printf("\n");
    const char* names[] = {"cache level 0", "cache level 1", "cache level 2", "xsltproc"};
    // Runs up to and including kLevels: rows 0 to 2 read perLevel, row 3 reads xsltproc.
    for (int row = 0; row <= kLevels; ++row) {
        std::printf("%-16s", names[row]);
        for (const PageResult& r : results) {
            double value = row < kLevels ? r.perLevel[row] : r.xsltproc;
            // Level 2 is the yardstick, so its own row shows 1.00x; 3.0 ms against 1.5 ms at level
            // 2 shows 2.00x.
            std::printf(" %12.4f %11.2fx", value, value / r.perLevel[2]);
        }
        std::printf("\n");
    }
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer.
    // A ratio above 1 means the first of the two named is the slower.
    struct Ratio {
        const char* name;
        double (*of)(const PageResult&);
    } ratios[] = {
        {"level0/level2", [](const PageResult& r) { return r.perLevel[0] / r.perLevel[2]; }},
        {"level1/level2", [](const PageResult& r) { return r.perLevel[1] / r.perLevel[2]; }},
        {"level0/level1", [](const PageResult& r) { return r.perLevel[0] / r.perLevel[1]; }},
        {"xsltproc/level2", [](const PageResult& r) { return r.xsltproc / r.perLevel[2]; }},
        {"xsltproc/level0", [](const PageResult& r) { return r.xsltproc / r.perLevel[0]; }},
    };
    std::printf("\n%-16s", "");
    for (const GeneratedPage& page : files.pages) std::printf(" %10s", page.title.c_str());
    std::printf("\n");
    for (const Ratio& ratio : ratios) {
        std::printf("%-16s", ratio.name);
        for (const PageResult& r : results) std::printf(" %10.2f", ratio.of(r));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    TimingPlan plan;
    plan.iterations = positive_arg(argc, argv, 1, plan.iterations);
    plan.rounds = positive_arg(argc, argv, 2, plan.rounds);

    qxcp_test::TempDir root;
    if (root.path().empty()) {
        std::fprintf(stderr, "cannot create the temporary directory\n");
        return 1;
    }
    const std::string xslDir = root.path() + "/xsl";
    // mkdir makes one directory at a time, so each parent comes before its child in the list.
    for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc", "/xsl"}) ::mkdir((root.path() + sub).c_str(), 0700);
    setenv("QXCP_ROOT", root.path().c_str(), 1);

    GeneratedStylesheets files;
    std::string error;
    if (!write_generated_stylesheets(xslDir, files, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    xslRegisterExtensions();
    xsltSetGenericErrorFunc(&mainLog, log_xslt_error);
    xmlSetGenericErrorFunc(&mainLog, log_xml_error);

    // One entry per page, filled in steps by the level 0, level 1 and 2, and xsltproc passes
    // below.
    std::vector<PageResult> results(files.pages.size());
    // Level 0 as the programs run it: a process at cache level 0 never sets
    // the shared cache up, so libxml2 keeps its own allocation functions.
    {
        QXCPApplication::instance().setCacheLevel(0);
        QXCPXSLDocumentCacheSP cache = QXCPApplication::createXSLDocumentCache(xslDir);
        for (size_t i = 0; i < files.pages.size(); ++i)
            if (!time_level(plan, 0, *cache, files.pages[i], results[i])) return 1;
    }
    {
        // Declared outside the loop so that each level's cache object, local to the loop body, is
        // gone before the session ends, also on an early return.
        SharedCacheSession shared;
        if (!shared.ok()) {
            std::fprintf(stderr, "cannot set up the shared stylesheet cache\n");
            return 1;
        }
        for (int level = 1; level < kLevels; ++level) {
            QXCPApplication::instance().setCacheLevel(level);
            // Created after setCacheLevel and anew for each level, so no level is timed through
            // the previous one's cache object.
            QXCPXSLDocumentCacheSP cache = QXCPApplication::createXSLDocumentCache(xslDir);
            for (size_t i = 0; i < files.pages.size(); ++i)
                if (!time_level(plan, level, *cache, files.pages[i], results[i])) return 1;
        }
        QXCPApplication::instance().setCacheLevel(0);
    }

    // One output path serves all pages in turn: time_xsltproc reads it back before the next page's
    // run.
    const std::string xsltprocOut = root.path() + "/xsltproc.html";
    for (size_t i = 0; i < files.pages.size(); ++i)
        if (!time_xsltproc(plan, xslDir, xsltprocOut, files.pages[i], results[i])) return 1;

    print_results(plan, files, results);
    return 0;
}

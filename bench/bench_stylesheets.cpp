// Time per page of one stylesheet through the engine's stylesheet cache at
// levels 0, 1 and 2, and through the xsltproc command run once per page, on
// the same generated files, printed side by side with their ratios.
//
//   bench_stylesheets [iterations [rounds]]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

constexpr int kXsltprocTimeoutSeconds = 60;

// The shared stylesheet cache of the benchmark's root, released with
// everything it left in the system at the end of the scope.
class SharedCacheSession {
public:
    SharedCacheSession() : m_ok(InitializeXDocCache() == 1) {}
    ~SharedCacheSession() { UnInitializeXDocCache(); }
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
    QXCPXSLDocumentSP handle = cache.get(name);
    xsltStylesheetPtr style = handle ? handle->get() : nullptr;
    if (!style) return "";
    xmlDocPtr in = xmlReadFile(pagePath.c_str(), nullptr, 0);
    if (!in) return "";
    std::string result;
    if (xsltTransformContextPtr ctxt = xslNewTransformContext(style, in, nullptr)) {
        xmlDocPtr out = xsltApplyStylesheetUser(style, in, nullptr, nullptr, nullptr, ctxt);
        xsltFreeTransformContext(ctxt);
        if (out) {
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

std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

int positive_arg(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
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
    for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc", "/xsl"}) ::mkdir((root.path() + sub).c_str(), 0700);
    setenv("QXCP_ROOT", root.path().c_str(), 1);

    GeneratedStylesheets files;
    std::string error;
    if (!write_generated_stylesheets(xslDir, files, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string mainPath = xslDir + "/" + files.mainName;

    xslRegisterExtensions();
    xsltSetGenericErrorFunc(&mainLog, log_xslt_error);
    xmlSetGenericErrorFunc(&mainLog, log_xml_error);

    double perPage[3] = {0, 0, 0};
    std::string expected;
    {
        SharedCacheSession shared;
        if (!shared.ok()) {
            std::fprintf(stderr, "cannot set up the shared stylesheet cache\n");
            return 1;
        }
        for (int level = 0; level < 3; ++level) {
            QXCPApplication::instance().setCacheLevel(level);
            QXCPXSLDocumentCacheSP cache = QXCPApplication::createXSLDocumentCache(xslDir);
            std::string output = make_page(*cache, files.mainName, files.pagePath);
            if (output.empty() || (level > 0 && output != expected)) {
                std::fprintf(stderr, "cache level %d: %s\n", level,
                             output.empty() ? "the page could not be made" : "the page differs from level 0's");
                return 1;
            }
            expected = output;
            perPage[level] = milliseconds_per_page(
                plan, [&] { return !make_page(*cache, files.mainName, files.pagePath).empty(); });
        }
        QXCPApplication::instance().setCacheLevel(0);
    }

    const std::string xsltprocOut = root.path() + "/xsltproc.html";
    if (!run_xsltproc(mainPath, files.pagePath, xsltprocOut, kXsltprocTimeoutSeconds, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    bool sameAsXsltproc = read_file(xsltprocOut) == expected;
    double xsltproc = milliseconds_per_page(plan, [&] {
        return run_xsltproc(mainPath, files.pagePath, "/dev/null", kXsltprocTimeoutSeconds, error);
    });
    if (xsltproc < 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    std::printf("stylesheet: %d files, %zu bytes, %d templates (xsl:import); page: %zu bytes\n",
                files.stylesheetFiles, files.stylesheetBytes, files.templates, read_file(files.pagePath).size());
    std::printf("timing: %d warm-up pages, then %d rounds of %d pages; median of the rounds' mean\n", plan.warmup,
                plan.rounds, plan.iterations);
    std::printf("output: same page at every level; xsltproc's %s\n\n",
                sameAsXsltproc ? "identical" : "differs (see the serialisation)");
    std::printf("%-16s %12s %12s\n", "", "ms/page", "vs level 2");
    const char* names[] = {"cache level 0", "cache level 1", "cache level 2"};
    for (int level = 0; level < 3; ++level)
        std::printf("%-16s %12.4f %11.2fx\n", names[level], perPage[level], perPage[level] / perPage[2]);
    std::printf("%-16s %12.4f %11.2fx\n\n", "xsltproc", xsltproc, xsltproc / perPage[2]);
    std::printf("level0/level2   = %.2f\n", perPage[0] / perPage[2]);
    std::printf("level1/level2   = %.2f\n", perPage[1] / perPage[2]);
    std::printf("level0/level1   = %.2f\n", perPage[0] / perPage[1]);
    std::printf("xsltproc/level2 = %.2f\n", xsltproc / perPage[2]);
    std::printf("xsltproc/level0 = %.2f\n", xsltproc / perPage[0]);
    return 0;
}

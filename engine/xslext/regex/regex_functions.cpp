// kp:re-test, kp:re-match and kp:re-replace: the calls' arguments, results
// and failure reports around the operations of regex_operations.h.
#include "regex_functions.h"

#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpathInternals.h>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "regex_operations.h"
#include "regex_syntax.h"
#include "regex_text.h"

namespace {

// What kp:re-match and kp:re-replace build their answers in, kept from call
// to call of this thread: a page calls them on every row, and buffers that
// keep their capacity spare the allocations of each call. Each call starts
// them afresh; one that grew past kKeptBytes is let go after its call, so
// that one huge match does not stay in the thread's memory.
struct CallBuffers {
    RegexMatchTexts match;
    std::string replaced;
};

constexpr std::size_t kKeptBytes = 64 * 1024;

CallBuffers& buffers() {
    thread_local CallBuffers kept;
    return kept;
}

template <class Buffer>
void release_large(Buffer& buffer) {
    if (buffer.capacity() * sizeof(buffer[0]) > kKeptBytes) Buffer().swap(buffer);
}

// Lets go of what grew large, whichever way the call ended.
struct ReleaseLarge {
    CallBuffers& kept;
    ~ReleaseLarge() {
        release_large(kept.match.texts);
        release_large(kept.match.encoded);
        release_large(kept.replaced);
    }
};

// The "m" elements of a match, under the root of a result tree; the
// node-set of the root's children is the answer.
int push_match(xmlXPathParserContextPtr ctxt, const std::vector<std::string_view>& texts) {
    xmlDocPtr tree = xslNewResultTree(ctxt);
    // The names are looked up once per transformation, not per call.
    thread_local xslTreeNames treeNames{"root", "m"};
    const xmlChar* const* names = treeNames.of(tree);
    if (!names) return -1;
    const xslTreeMaker make;
    xmlNodePtr root = make.element(reinterpret_cast<xmlNodePtr>(tree), names[0]);
    if (!root) return -1;
    for (std::string_view text : texts) {
        xmlNodePtr m = make.element(root, names[1]);
        if (!m) return -1;
        // Raw text: a matched "&" is a character, not an entity reference;
        // an empty group leaves its element empty.
        if (!text.empty() && !make.text(m, text.data(), text.size())) return -1;
    }
    return xslPushTreeChildren(ctxt, root);
}

enum class Operation { Test, Match, Replace };

// The warning of a failed compile or match, XPath error 12 on the call and
// the operation's failure value. Out of line: calls seldom fail.
[[gnu::cold, gnu::noinline]] void fail_call(xmlXPathParserContextPtr ctxt, Operation operation,
                                            std::string_view pattern, const RegexFailure& failure) {
    xslLevelWarning << "regex \"" << regexPrintable(pattern) << "\", code " << failure.code << ", message "
                    << regexPrintable(failure.message) << xslFlush;
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
    if (operation == Operation::Test)
        xslPushBoolean(ctxt, false);
    else
        xslPushEmptyNodeSet(ctxt);
}

// The three functions, one body: a row often calls them in turn, and one
// body reads the arguments, keeps the buffers and pushes the answer for all
// of them, where three near-copies would each be read on every row.
void regex_call(xmlXPathParserContextPtr ctxt, int nargs, Operation operation) {
    // The subject, the pattern, kp:re-replace's replacement, then the
    // flags, each optional last argument empty when not given.
    const int least = operation == Operation::Replace ? 3 : 2;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(least, least + 1) != 0) return;
    xslArgText texts[4];
    for (int i = nargs - 1; i >= 0; --i) args.popText(texts[i]);
    const std::string_view subject = texts[0].view();
    const std::string_view pattern = texts[1].view();
    const std::string_view flags = texts[least].view();
    CallBuffers& kept = buffers();
    const ReleaseLarge release{kept};
    // A test records no groups.
    const RegexSyntax options = regexSyntax(flags, operation != Operation::Test);
    RegexFailure failure;
    bool done = false;
    bool found = false;
    switch (operation) {
        case Operation::Test:
            done = regexTest(subject, pattern, options, found, failure);
            break;
        case Operation::Match:
            // Views of the subject, read in place, or of the decoded texts:
            // the elements copy them, so the call makes no string per group.
            done = regexFirstMatch(subject, pattern, options, kept.match, failure);
            break;
        case Operation::Replace:
            done = regexReplace(subject, pattern, options, texts[2].view(), regexReplacesAll(flags), kept.replaced,
                                failure);
            break;
    }
    if (!done) {
        fail_call(ctxt, operation, pattern, failure);
        return;
    }
    switch (operation) {
        case Operation::Test:
            xslPushBoolean(ctxt, found);
            break;
        case Operation::Match:
            if (push_match(ctxt, kept.match.texts) != 0) xslPushEmptyNodeSet(ctxt);
            break;
        case Operation::Replace:
            xslPushString(ctxt, kept.replaced);
            break;
    }
}

}  // namespace

extern "C" void xslReTest(xmlXPathParserContextPtr ctxt, int nargs) { regex_call(ctxt, nargs, Operation::Test); }

extern "C" void xslReMatch(xmlXPathParserContextPtr ctxt, int nargs) { regex_call(ctxt, nargs, Operation::Match); }

extern "C" void xslReReplace(xmlXPathParserContextPtr ctxt, int nargs) {
    regex_call(ctxt, nargs, Operation::Replace);
}

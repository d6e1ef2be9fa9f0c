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

// The warning of a failed compile or match; the call fails with XPath
// error 12 and the caller pushes its failure value.
void reportRegexError(xmlXPathParserContextPtr ctxt, std::string_view pattern, const RegexFailure& failure) {
    xslLevelWarning << "regex \"" << regexPrintable(pattern) << "\", code " << failure.code << ", message "
                    << regexPrintable(failure.message) << xslFlush;
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
}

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

}  // namespace

extern "C" void xslReTest(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    xslArgText subject, pattern, flags;
    if (nargs == 3) args.popText(flags);
    args.popText(pattern);
    args.popText(subject);
    bool found = false;
    RegexFailure failure;
    if (!regexTest(subject.view(), pattern.view(), regexSyntax(flags.view(), false), found, failure)) {
        reportRegexError(ctxt, pattern.view(), failure);
        found = false;
    }
    xslPushBoolean(ctxt, found);
}

extern "C" void xslReMatch(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    xslArgText subject, pattern, flags;
    if (nargs == 3) args.popText(flags);
    args.popText(pattern);
    args.popText(subject);
    // Views of the subject, read in place, or of the decoded texts: the
    // elements copy them, so the call makes no string per group.
    CallBuffers& kept = buffers();
    const ReleaseLarge release{kept};
    RegexFailure failure;
    if (!regexFirstMatch(subject.view(), pattern.view(), regexSyntax(flags.view(), true), kept.match, failure)) {
        reportRegexError(ctxt, pattern.view(), failure);
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    if (push_match(ctxt, kept.match.texts) != 0) xslPushEmptyNodeSet(ctxt);
}

extern "C" void xslReReplace(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(3, 4) != 0) return;
    xslArgText subject, pattern, replacement, flagText;
    if (nargs == 4) args.popText(flagText);
    args.popText(replacement);
    args.popText(pattern);
    args.popText(subject);
    const std::string_view flags = flagText.view();
    CallBuffers& kept = buffers();
    const ReleaseLarge release{kept};
    std::string& result = kept.replaced;
    RegexFailure failure;
    if (!regexReplace(subject.view(), pattern.view(), regexSyntax(flags, true), replacement.view(),
                      regexReplacesAll(flags), result, failure)) {
        reportRegexError(ctxt, pattern.view(), failure);
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushString(ctxt, result);
}

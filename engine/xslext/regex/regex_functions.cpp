// kp:re-test, kp:re-match and kp:re-replace: the calls' arguments, results
// and failure reports around the operations of regex_operations.h.
#include "regex_functions.h"

#include <string>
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

// The warning of a failed compile or match; the call fails with XPath
// error 12 and the caller pushes its failure value.
void reportRegexError(xmlXPathParserContextPtr ctxt, const std::string& pattern, const RegexFailure& failure) {
    xslLevelWarning << "regex \"" << regexPrintable(pattern) << "\", code " << failure.code << ", message "
                    << regexPrintable(failure.message) << xslFlush;
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
}

// The "m" elements of a match, under the root of a result tree.
int push_match(xmlXPathParserContextPtr ctxt, const std::vector<std::string>& texts) {
    xmlDocPtr tree = xslNewResultTree(ctxt);
    if (!tree) return -1;
    xmlNodePtr root = xmlNewDocNode(tree, nullptr, BAD_CAST "root", nullptr);
    if (!root) return -1;
    xmlAddChild(reinterpret_cast<xmlNodePtr>(tree), root);
    std::vector<xmlNodePtr> nodes;
    for (const std::string& text : texts) {
        xmlNodePtr m = xmlNewDocNode(tree, nullptr, BAD_CAST "m", nullptr);
        if (!m) return -1;
        xmlAddChild(root, m);
        // Raw text: a matched "&" is a character, not an entity reference.
        xmlNodeAddContentLen(m, BAD_CAST text.data(), static_cast<int>(text.size()));
        nodes.push_back(m);
    }
    return xslPushTreeNodes(ctxt, nodes);
}

}  // namespace

extern "C" void xslReTest(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    std::string subject, pattern, flags;
    if (nargs == 3) args.popString(flags);
    args.popString(pattern);
    args.popString(subject);
    bool found = false;
    RegexFailure failure;
    if (!regexTest(subject, pattern, regexSyntax(flags, false), found, failure)) {
        reportRegexError(ctxt, pattern, failure);
        found = false;
    }
    xslPushBoolean(ctxt, found);
}

extern "C" void xslReMatch(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    std::string subject, pattern, flags;
    if (nargs == 3) args.popString(flags);
    args.popString(pattern);
    args.popString(subject);
    std::vector<std::string> texts;
    RegexFailure failure;
    if (!regexFirstMatch(subject, pattern, regexSyntax(flags, true), texts, failure)) {
        reportRegexError(ctxt, pattern, failure);
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    if (push_match(ctxt, texts) != 0) xslPushEmptyNodeSet(ctxt);
}

extern "C" void xslReReplace(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(3, 4) != 0) return;
    std::string subject, pattern, replacement, flags;
    if (nargs == 4) args.popString(flags);
    args.popString(replacement);
    args.popString(pattern);
    args.popString(subject);
    std::string result;
    RegexFailure failure;
    if (!regexReplace(subject, pattern, regexSyntax(flags, true), replacement, regexReplacesAll(flags), result,
                      failure)) {
        reportRegexError(ctxt, pattern, failure);
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushString(ctxt, result);
}

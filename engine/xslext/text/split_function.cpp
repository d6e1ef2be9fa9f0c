// kp:split: a text cut at every occurrence of a separator into elements of
// a result tree.
#include <string_view>

#include <libxml/tree.h>

#include "extension_args.h"
#include "extension_results.h"
#include "text_functions.h"

extern "C" void xslSplit(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    xslArgText nameArg, separatorArg, textArg;
    if (nargs == 3) args.popText(nameArg);
    args.popText(separatorArg);
    args.popText(textArg);
    const char* name = nargs == 3 ? nameArg.c_str() : "token";
    const std::string_view separator = separatorArg.view();
    const std::string_view text = textArg.view();

    xmlDocPtr tree = xslNewResultTree(ctxt);
    // The root's name and the default pieces' name are looked up once per
    // transformation, a name given by the call once per call.
    thread_local xslTreeNames treeNames{"split", "token"};
    const xmlChar* const* names = treeNames.of(tree);
    const xmlChar* pieceName = !names ? nullptr : nargs == 3 ? xslTreeName(tree, name) : names[1];
    const xslTreeMaker make;
    xmlNodePtr root = pieceName ? make.element(reinterpret_cast<xmlNodePtr>(tree), names[0]) : nullptr;
    if (!root) {
        xslRaiseError(ctxt, "cannot create the result document", XPATH_MEMORY_ERROR);
        return;
    }

    size_t from = 0;
    for (;;) {
        // An empty separator would be found again at the same place forever.
        const size_t at = separator.empty() ? std::string_view::npos : text.find(separator, from);
        const size_t end = at == std::string_view::npos ? text.size() : at;
        xmlNodePtr piece = make.element(root, pieceName);
        if (!piece) {
            xslRaiseError(ctxt, "cannot create the result document", XPATH_MEMORY_ERROR);
            return;
        }
        // The piece is text as it stands: no entity reference is read in it.
        if (end > from) make.text(piece, text.data() + from, end - from);
        if (at == std::string_view::npos) break;
        from = at + separator.size();
    }
    // The pieces are the root's children, in order: pushed from there
    // rather than listed a second time.
    xslPushTreeChildren(ctxt, root);
}

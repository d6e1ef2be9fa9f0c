// kp:split: a text cut at every occurrence of a separator into elements of
// a result tree.
#include <string_view>
#include <vector>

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
    // The pieces' name is looked up in the tree's dictionary once.
    const xmlChar* pieceName = xslTreeName(tree, name);
    xmlNodePtr root = pieceName ? xslNewTreeElement(reinterpret_cast<xmlNodePtr>(tree), xslTreeName(tree, "split"))
                                : nullptr;
    if (!root) {
        xslRaiseError(ctxt, "cannot create the result document", XPATH_MEMORY_ERROR);
        return;
    }

    std::vector<xmlNodePtr> pieces;
    // Room for a few pieces at once: most texts split into a handful.
    pieces.reserve(8);
    size_t from = 0;
    for (;;) {
        // An empty separator would be found again at the same place forever.
        const size_t at = separator.empty() ? std::string_view::npos : text.find(separator, from);
        const size_t end = at == std::string_view::npos ? text.size() : at;
        xmlNodePtr piece = xslNewTreeElement(root, pieceName);
        if (!piece) {
            xslRaiseError(ctxt, "cannot create the result document", XPATH_MEMORY_ERROR);
            return;
        }
        // The piece is text as it stands: no entity reference is read in it.
        if (end > from) xslNewTreeText(piece, text.data() + from, end - from);
        pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        from = at + separator.size();
    }
    xslPushTreeNodes(ctxt, pieces);
}

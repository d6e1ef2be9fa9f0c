// kp:split: a text cut at every occurrence of a separator into elements of
// a result tree.
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "extension_args.h"
#include "extension_results.h"
#include "text_functions.h"

extern "C" void xslSplit(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    std::string name = "token", separator, text;
    if (nargs == 3) args.popString(name);
    args.popString(separator);
    args.popString(text);

    xmlDocPtr tree = xslNewResultTree(ctxt);
    xmlNodePtr root = tree ? xmlNewDocNode(tree, nullptr, BAD_CAST "split", nullptr) : nullptr;
    if (!root) {
        xslRaiseError(ctxt, "cannot create the result document", XPATH_MEMORY_ERROR);
        return;
    }
    xmlAddChild(reinterpret_cast<xmlNodePtr>(tree), root);

    std::vector<xmlNodePtr> pieces;
    size_t from = 0;
    for (;;) {
        // An empty separator would be found again at the same place forever.
        const size_t at = separator.empty() ? std::string::npos : text.find(separator, from);
        const size_t end = at == std::string::npos ? text.size() : at;
        xmlNodePtr piece = xmlNewChild(root, nullptr, BAD_CAST name.c_str(), nullptr);
        if (!piece) {
            xslRaiseError(ctxt, "cannot create the result document", XPATH_MEMORY_ERROR);
            return;
        }
        // The piece is text as it stands: no entity reference is read in it.
        if (end > from) xmlNodeAddContentLen(piece, BAD_CAST text.data() + from, static_cast<int>(end - from));
        pieces.push_back(piece);
        if (at == std::string::npos) break;
        from = at + separator.size();
    }
    xslPushTreeNodes(ctxt, pieces);
}

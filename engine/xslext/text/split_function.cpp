// kp:split: a text cut at every occurrence of a separator into elements of
// a result tree.
#include <string_view>

#include <libxml/tree.h>

#include "extension_args.h"
#include "extension_results.h"
#include "text_functions.h"

namespace {

// The name the call gives its pieces (the third argument, popped here), as
// the elements of `tree` keep it; null without a tree or when it cannot be
// had. Out of line: most calls leave their pieces "token".
[[gnu::noinline]] const xmlChar* pop_piece_name(xslArgReader& args, xmlDocPtr tree) {
    xslArgText name;
    args.popText(name);
    return tree ? xslTreeName(tree, name.c_str()) : nullptr;
}

[[gnu::cold, gnu::noinline]] void raise_cannot_create(xmlXPathParserContextPtr ctxt) {
    xslRaiseError(ctxt, "cannot create the result document", XPATH_MEMORY_ERROR);
}

}  // namespace

extern "C" void xslSplit(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2, 3) != 0) return;
    xmlDocPtr tree = xslNewResultTree(ctxt);
    // The root's name and the default pieces' name are looked up once per
    // transformation, a name given by the call once per call.
    thread_local xslTreeNames treeNames{"split", "token"};
    const xmlChar* const* names = treeNames.of(tree);
    const xmlChar* pieceName =
        nargs == 3 ? pop_piece_name(args, names ? tree : nullptr) : names ? names[1] : nullptr;
    xslArgText separatorArg, textArg;
    args.popText(separatorArg);
    args.popText(textArg);
    const std::string_view separator = separatorArg.view();
    const std::string_view text = textArg.view();

    const xslTreeMaker make;
    xmlNodePtr root = pieceName ? make.element(reinterpret_cast<xmlNodePtr>(tree), names[0]) : nullptr;
    if (!root) {
        raise_cannot_create(ctxt);
        return;
    }

    size_t from = 0;
    for (;;) {
        // An empty separator would be found again at the same place forever.
        const size_t at = separator.empty() ? std::string_view::npos : text.find(separator, from);
        const size_t end = at == std::string_view::npos ? text.size() : at;
        xmlNodePtr piece = make.element(root, pieceName);
        if (!piece) {
            raise_cannot_create(ctxt);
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

/*
 * Implements kp:include for stylesheets compiled with a loader. compile_with_includes hangs a
 * functor on the document, libxslt calls the element's handler during compilation, and the handler
 * resolves the href and passes the path to that functor. For common_include this compiles the file
 * as an import of the including stylesheet, handing the functor on so that nested includes work.
 * Helpers throw, and the handler turns exceptions into counted stylesheet errors.
 */
#include "xsl_include.h"

#include <cerrno>
#include <stdexcept>

#include <libxml/uri.h>
#include <libxslt/documents.h>
#include <libxslt/imports.h>
#include <libxslt/xsltutils.h>

#include "extension_registration.h"
#include "file_paths.h"
#include "logger.h"
#include "protocol/xml_owners.h"

namespace {

// Included files are read like every other stylesheet file: no entity
// substitution, no DTD loading, no network.
const int kIncludeParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

}  // namespace

std::string include_href_path(xmlDocPtr doc, xmlNodePtr element) {
    XmlStringOwner href(xsltGetNsProp(element, BAD_CAST "href", BAD_CAST QXCP_XSL_NAMESPACE));
    if (!href) throw std::runtime_error("missing href attribute");
    XmlStringOwner base(xmlNodeGetBase(doc, element));
    // A relative href is joined to the element's base: "sub/a.xsl" in "/x/main.xsl" becomes
    // "/x/sub/a.xsl".
    XmlStringOwner uri(xmlBuildURI(href.get(), base.get()));
    if (!uri) throw std::runtime_error("invalid URI reference " + xml_text(href));
    std::string path;
    if (resolve_xsl_path(xml_text(uri).c_str(), path) != 0)
        throw std::runtime_error("cannot get external xsl entity path");
    return path;
}

bool is_include_element(xmlNodePtr node) {
    // The type test must precede the ns test, because declaration nodes are other structures
    // without an ns field.
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrEqual(node->ns->href, BAD_CAST QXCP_XSL_NAMESPACE) && xmlStrEqual(node->name, BAD_CAST "include");
}

namespace {

extern "C" void kp_include(xsltStylesheetPtr style, xmlNodePtr element) {
    if (!style || !element || !style->doc || !style->doc->_private) return;
    auto* functor = static_cast<preprocess_functor*>(style->doc->_private);
    // Exceptions must end here, since the caller is libxslt's C code. Raising style->errors is
    // what makes the compilation fail; the message alone would not.
    try {
        (*functor)(style, include_href_path(style->doc, element));
    } catch (const std::exception& e) {
        xsltTransformError(nullptr, style, element, "kp:include : %s\n", e.what());
        style->errors++;
    } catch (...) {
        xsltTransformError(nullptr, style, element, "kp:include : %s\n", "unexpected failure");
        style->errors++;
    }
}

const _xsltExtEntry g_include("include", &kp_include);

// An include of a file that is being compiled further up: the stylesheet
// itself or one of the stylesheets that (transitively) include it.
void check_import_recursion(xsltStylesheetPtr style, const std::string& path) {
    // The parent link is set before an import is compiled, so the walk reaches the top stylesheet
    // even from a nested include.
    for (xsltStylesheetPtr s = style; s && s->doc; s = s->parent) {
        if (s->doc->URL && path == reinterpret_cast<const char*>(s->doc->URL))
            throw std::runtime_error("recursion detected on imported URL " + path);
    }
}

}  // namespace

xsltStylesheetPtr compile_with_includes(xmlDocPtr doc, preprocess_functor& functor,
                                        const std::function<xsltStylesheetPtr(xmlDocPtr)>& compile) {
    doc->_private = &functor;
    xsltStylesheetPtr style = nullptr;
    try {
        style = compile(doc);
    } catch (...) {
        style = nullptr;
    }
    // The functor lives in the caller's scope, so the pointer must not outlast the compilation,
    // whether it succeeded or threw.
    doc->_private = nullptr;
    return style;
}

void common_include::include(xsltStylesheetPtr style, const std::string& path) {
    // A repeated include is a silent no-op. The top file is not in m_loaded, so an include leading
    // back to it goes on to the recursion check.
    if (m_loaded.count(path)) return;
    check_import_recursion(style, path);
    XmlDocOwner imported(xsltDocDefaultLoader(BAD_CAST path.c_str(), style->dict, kIncludeParseOptions, style,
                                              XSLT_LOAD_STYLESHEET));
    if (!imported) throw std::runtime_error("unable to load " + path);
    // Entered before compiling, so that nested includes of the same file stop above; taken out
    // again if the compilation fails.
    m_loaded.insert(path);
    if (style->doc) imported->_private = style->doc->_private;
    xsltStylesheetPtr sub = xsltParseStylesheetImportedDoc(imported.get(), style);
    imported->_private = nullptr;
    if (!sub) {
        m_loaded.erase(path);
        throw std::runtime_error("cannot parse stylesheet");
    }
    // The imported stylesheet frees its document.
    imported.release();
    // Put at the head, as libxslt does for xsl:import: including a and then b gives the list b, a,
    // so b's templates win.
    sub->next = style->imports;
    style->imports = sub;
}

void stylesheet_parse_failed(xmlDocPtr doc, const std::string& path) {
    int saved = errno;
    xmlFreeDoc(doc);
    // The document was read: what failed is its compilation, whose reasons
    // libxslt reported as it met them. errno tells nothing of it.
    mainLog.error("failed to parse '%s': compilation failed", path.c_str());
    errno = saved;
}

// The top-level element kp:include and the loaders behind it. While a
// stylesheet document is compiled, its _private holds the preprocess_functor
// of the load; the kp:include handler resolves the element's href and hands
// the path to it. Without a functor (plain loads, files pulled in by
// xsl:import) kp:include does nothing.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include <libxslt/xsltInternals.h>

// Pulls the file at `path` into `style` as an import; throws
// std::runtime_error with the text kp:include reports.
typedef std::function<void(xsltStylesheetPtr, const std::string&)> preprocess_functor;

// Levels 0 and 1: the included file is compiled into the including
// stylesheet's own import tree, once per load.
class common_include {
public:
    void include(xsltStylesheetPtr style, const std::string& path);

private:
    std::set<std::string> m_loaded;
};

struct include_node;

// Level 2: the included file comes from its shared import entry, one per
// file and stylesheet root (the root in force when the load began). The
// paths being compiled in this load end a cycle of includes with an error.
class custom_include {
public:
    explicit custom_include(const std::string& topPath);
    void include(xsltStylesheetPtr style, const std::string& path);
    // Makes sure the import entry of the path exists (compiles it when
    // not), without including it anywhere; failures are left to include.
    void prepare(const std::string& path);
    // The shared import dictionary, in which import entries intern their
    // names; null when there is none (each document then has its own).
    void set_dictionary(xmlDictPtr dict) { m_dictionary = dict; }
    xmlDictPtr dictionary() const { return m_dictionary; }
    // The shared index key of the import entry of `path`.
    std::string import_key(const std::string& path) const;

    // The include tree begun for the document being compiled, so that a
    // failed compilation can free it; forget once the stylesheet owns it.
    void drop_tree(xmlDocPtr doc);
    void keep_tree(xmlDocPtr doc) { m_trees.erase(doc); }

private:
    friend struct xsl_import_policy;
    std::string m_root;
    std::set<std::string> m_loading;
    std::map<xmlDocPtr, include_node*> m_trees;
    xmlDictPtr m_dictionary = nullptr;
};

// The file a kp:include element's href names (resolved against the
// element's base, inside the stylesheet directory); throws
// std::runtime_error with the text kp:include reports.
std::string include_href_path(xmlDocPtr doc, xmlNodePtr element);
// Whether the node is a kp:include element.
bool is_include_element(xmlNodePtr node);

// Runs the compilation `compile` of `doc` with `functor` reachable from the
// document, and clears the document's private pointer afterwards.
xsltStylesheetPtr compile_with_includes(xmlDocPtr doc, preprocess_functor& functor,
                                        const std::function<xsltStylesheetPtr(xmlDocPtr)>& compile);

// A stylesheet document that did not compile: frees it and logs "failed to
// parse '<path>': compilation failed"; errno stays as the compilation left
// it.
void stylesheet_parse_failed(xmlDocPtr doc, const std::string& path);

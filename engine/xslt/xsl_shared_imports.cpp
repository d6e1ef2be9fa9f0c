// Level-2 stylesheet loading: every file pulled in by kp:include is an
// import entry of its own in the shared index, compiled once for all
// processes and never released. A stylesheet records what it included in
// its include tree (hung in its _private) and, once compiled, reaches the
// included stylesheets through attached import records: bytewise copies of
// their libxslt records with their own parent, next and imports links. An
// import entry carries such records of its own includes as well: a template
// knows only the record of the file that defined it, and xsl:apply-imports
// in it searches below that record.
//
// libxslt matches modes and binds parameters by comparing interned strings
// (pointers), so a stylesheet and the files it includes must intern their
// names in one dictionary. Import entries, shared by every stylesheet that
// includes them, all intern into one shared import dictionary; each
// stylesheet interns into a dictionary of its own whose sub-dictionary is
// the import dictionary, so that a name an included file interned is the
// same string in the stylesheet. The stylesheet's includes are therefore
// compiled before its document is read. Transformations look names up in
// the stylesheet's own dictionary only; the import dictionary is read and
// written only while a level-2 stylesheet is compiled or freed, under the
// compile semaphore.
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/attributes.h>
#include <libxslt/extensions.h>
#include <libxslt/transform.h>

#include "file_paths.h"
#include "logger.h"
#include "shared_heap_allocator.h"
#include "shared_heap_locks.h"
#include "xml_documents.h"
#include "xsl_documents.h"
#include "xsl_include.h"

struct include_node {
    xsltStylesheetPtr stylesheet;
    include_node* next;
    include_node* children;
};

// The document policy of import entries.
struct xsl_import_policy {
    typedef xsltStylesheetPtr document_type;
    // The compiled stylesheet of the included file, from its entry (made
    // and published when there is none yet); null when it cannot be had.
    static xsltStylesheetPtr get(const std::string& path, custom_include& loader);
    static xsltStylesheetPtr load(const std::string& path, custom_include& loader);
    static void free(xsltStylesheetPtr style);
};

namespace {

typedef QXCPSharedCacheDocumentEntryT<xsl_import_policy> import_entry;

const char* const kSharedLoadSignature =
    "static xsltStylesheet* xslDocumentTraitsT<QXCPSharedCacheTraits>::do_load(const std::string&)";
const char* const kImportLoadSignature =
    "static xsltStylesheet* <unnamed>::xsl_import_policy::load(const std::string&, <unnamed>::preprocess_functor&)";

// Marks the attached import records, so that only they are freed with the
// stylesheet they were attached to.
char g_attachedMark;

// The shared import dictionary, under a key no path can take. Published
// once and never released.
const char kImportDictionaryKey[] = "\x01kp:include dictionary";

struct import_dictionary_entry : QXCPSharedCacheEntry {
    xmlDictPtr dict = nullptr;
    ~import_dictionary_entry() override {
        if (dict) xmlDictFree(dict);
    }
};

// The import dictionary, made and published on first use; null when it
// cannot be had. Runs under the compile semaphore with shared allocation on.
xmlDictPtr import_dictionary() {
    for (int round = 0; round < 2; ++round) {
        if (QXCPSharedCacheEntry* found = QXCPSharedCacheTraits::acquire(kImportDictionaryKey)) {
            auto* entry = dynamic_cast<import_dictionary_entry*>(found);
            // The publisher's reference keeps it.
            QXCPSharedCacheTraits::release(kImportDictionaryKey, found, false);
            return entry ? entry->dict : nullptr;
        }
        void* block = QXCPSharedCacheTraits::allocate(sizeof(import_dictionary_entry));
        if (!block) return nullptr;
        auto* entry = new (block) import_dictionary_entry();
        entry->dict = xmlDictCreate();
        if (entry->dict && QXCPSharedCacheTraits::publish(kImportDictionaryKey, entry) == 0) return entry->dict;
        QXCPSharedCacheTraits::destroy(entry);
    }
    return nullptr;
}

void log_failed(int line, const char* signature, const char* call) {
    mainLog.error("%s", failed_call_text("XSLTransformation", line, signature, call).c_str());
}

struct ResetLastError {
    ~ResetLastError() { xmlResetLastError(); }
};

include_node* new_node(xsltStylesheetPtr style) {
    auto* node = static_cast<include_node*>(xmlMalloc(sizeof(include_node)));
    if (!node) throw std::bad_alloc();
    node->stylesheet = style;
    node->next = nullptr;
    node->children = nullptr;
    return node;
}

void free_include_tree(include_node* node) {
    while (node) {
        include_node* next = node->next;
        free_include_tree(node->children);
        xmlFree(node);
        node = next;
    }
}

include_node* tree_of(xsltStylesheetPtr style) { return static_cast<include_node*>(style->_private); }

// A copy of the tree; each node's children come out in reverse order.
include_node* copy_include_tree(const include_node* source) {
    include_node* copy = new_node(source->stylesheet);
    try {
        for (const include_node* child = source->children; child; child = child->next) {
            include_node* sub = copy_include_tree(child);
            sub->next = copy->children;
            copy->children = sub;
        }
    } catch (...) {
        free_include_tree(copy);
        throw;
    }
    return copy;
}

// Returns the new root when the stylesheet had no tree yet.
include_node* add_include(xsltStylesheetPtr style, xsltStylesheetPtr included) {
    include_node* created = nullptr;
    include_node* root = tree_of(style);
    if (!root) root = created = new_node(style);
    include_node* node;
    try {
        node = tree_of(included) ? copy_include_tree(tree_of(included)) : new_node(included);
    } catch (...) {
        free_include_tree(created);
        throw;
    }
    node->next = root->children;
    root->children = node;
    style->_private = root;
    return created;
}

bool attached(xsltStylesheetPtr s) { return s && s->_private == &g_attachedMark; }

// The imports the compilation gave the stylesheet, past the records attached
// to it (an import entry carries those of its own includes).
xsltStylesheetPtr compiled_imports(xsltStylesheetPtr style) {
    xsltStylesheetPtr imports = style->imports;
    while (attached(imports)) imports = imports->next;
    return imports;
}

void attach_children(const include_node* node, xsltStylesheetPtr under, std::set<std::string>& seen) {
    for (; node; node = node->next) {
        std::string url = xslDocumentTraits::url(node->stylesheet);
        if (seen.count(url)) continue;
        auto* record = static_cast<xsltStylesheetPtr>(xmlMalloc(sizeof(xsltStylesheet)));
        if (!record) {
            QXCP_LOG_FAILED_CALL("xmlMalloc");
            continue;
        }
        std::memcpy(record, node->stylesheet, sizeof(xsltStylesheet));
        record->_private = &g_attachedMark;
        record->imports = compiled_imports(node->stylesheet);
        record->parent = under;
        record->next = under->imports;
        under->imports = record;
        seen.insert(url);
        attach_children(node->children, record, seen);
    }
}

void attach_includes(xsltStylesheetPtr style) {
    const include_node* root = tree_of(style);
    if (!root) return;
    std::set<std::string> seen;
    attach_children(root->children, style, seen);
}

// Attached records come first in an import list: they were prepended after
// the compilation made the list.
void free_attached_list(xsltStylesheetPtr& head) {
    while (attached(head)) {
        xsltStylesheetPtr record = head;
        head = record->next;
        free_attached_list(record->imports);
        xmlFree(record);
    }
}

void free_attached_imports(xsltStylesheetPtr style) { free_attached_list(style->imports); }

// The indexed import entry under the key with a reference; another kind of
// entry counts as absent.
import_entry* acquire_import(const std::string& key) {
    QXCPSharedCacheEntry* found = QXCPSharedCacheTraits::acquire(key);
    if (!found) return nullptr;
    auto* entry = dynamic_cast<import_entry*>(found);
    if (!entry && QXCPSharedCacheTraits::release(key, found, false) == 0) QXCPSharedCacheTraits::destroy(found);
    return entry;
}

xsltStylesheetPtr compile_imported(xmlDocPtr doc, custom_include& loader) {
    preprocess_functor functor = [&loader](xsltStylesheetPtr style, const std::string& path) {
        loader.include(style, path);
    };
    xsltStylesheetPtr style =
        compile_with_includes(doc, functor, [](xmlDocPtr d) { return xsltParseStylesheetImportedDoc(d, nullptr); });
    if (style)
        loader.keep_tree(doc);
    else
        loader.drop_tree(doc);
    return style;
}

}  // namespace

custom_include::custom_include(const std::string& topPath) : m_root(current_stylesheet_root()) {
    m_loading.insert(topPath);
}

std::string custom_include::import_key(const std::string& path) const { return rooted_key(path, m_root); }

void custom_include::include(xsltStylesheetPtr style, const std::string& path) {
    if (m_loading.count(path)) throw std::runtime_error("recursion detected on imported URL " + path);
    m_loading.insert(path);
    xsltStylesheetPtr imported = xsl_import_policy::get(path, *this);
    m_loading.erase(path);
    if (!imported) throw std::runtime_error("unable to load " + path);
    try {
        if (include_node* root = add_include(style, imported)) m_trees[style->doc] = root;
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("unable to load " + path);
    }
}

void custom_include::prepare(const std::string& path) {
    if (m_loading.count(path)) return;
    m_loading.insert(path);
    xsl_import_policy::get(path, *this);
    m_loading.erase(path);
}

void custom_include::drop_tree(xmlDocPtr doc) {
    auto it = m_trees.find(doc);
    if (it == m_trees.end()) return;
    free_include_tree(it->second);
    m_trees.erase(it);
}

xsltStylesheetPtr xsl_import_policy::get(const std::string& path, custom_include& loader) {
    // A refused publication means another process won; its entry is taken
    // on the next round. Bounded: a path held by another kind of entry, or
    // an index that is not there, never yields one.
    const std::string key = loader.import_key(path);
    for (int round = 0; round < 3; ++round) {
        if (import_entry* entry = acquire_import(key)) return entry->document;
        xsltStylesheetPtr imported = load(path, loader);
        if (!imported) return nullptr;
        const auto stamp = static_cast<std::int32_t>(get_file_mtime(xslDocumentTraits::url(imported)));
        void* block = QXCPSharedCacheTraits::allocate(sizeof(import_entry));
        if (!block) {
            free(imported);
            return nullptr;
        }
        auto* entry = new (block) import_entry();
        entry->document = imported;
        entry->setStamp(stamp);
        if (QXCPSharedCacheTraits::publish(key, entry) == 0) return imported;
        QXCPSharedCacheTraits::destroy(entry);
    }
    return nullptr;
}

xsltStylesheetPtr xsl_import_policy::load(const std::string& path, custom_include& loader) {
    xmlDocPtr doc = xmlDocumentTraits::load(path, loader.dictionary());
    if (!doc) {
        log_failed(358, kImportLoadSignature, "xmlDocumentTraits::load");
        return nullptr;
    }
    xsltStylesheetPtr style = compile_imported(doc, loader);
    if (style) {
        // xsl:apply-imports in one of the file's templates searches below
        // the file's own record, which is all the template knows.
        attach_includes(style);
        return style;
    }
    xmlFreeDoc(doc);
    log_failed(370, kImportLoadSignature, "xsltParseStylesheetImportedDoc");
    return nullptr;
}

void xsl_import_policy::free(xsltStylesheetPtr style) {
    if (!style) return;
    QXCPSharedLockGuard compiling(&g_compileSection);
    free_attached_imports(style);
    free_include_tree(tree_of(style));
    style->_private = nullptr;
    xsltFreeStylesheet(style);
}

namespace {

// Compiles (or finds) the import entries of the stylesheet file's own
// kp:include elements, so that their names are in the import dictionary
// before the stylesheet's document interns its own. A quiet look at the
// file (no entities, no DTD, no network): failures are left to the
// compilation, which reports them.
const int kLookOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void compile_includes_first(const std::string& path, custom_include& loader) {
    if (!loader.dictionary()) return;
    xmlDocPtr doc = xmlReadFile(path.c_str(), "UTF-8", kLookOptions);
    if (!doc) return;
    for (xmlNodePtr node = xmlDocGetRootElement(doc) ? xmlDocGetRootElement(doc)->children : nullptr; node;
         node = node->next) {
        if (!is_include_element(node)) continue;
        try {
            loader.prepare(include_href_path(doc, node));
        } catch (const std::exception&) {
        }
    }
    xmlFreeDoc(doc);
}

// The stylesheet's own dictionary over the import dictionary; null (the
// document then keeps a dictionary of its own) when there is none.
xmlDictPtr stylesheet_dictionary(xmlDictPtr imports) { return imports ? xmlDictCreateSub(imports) : nullptr; }

}  // namespace

xsltStylesheetPtr xslDocumentTraitsT<QXCPSharedCacheTraits>::load(const std::string& path) {
    ResetLastError reset;
    QXCPSharedLockGuard compiling(&g_compileSection);
    QXCPSharedAllocationBatch batch(shared_allocation());
    custom_include loader(path);
    if (compiling.held()) loader.set_dictionary(import_dictionary());
    if (!loader.dictionary()) mainLog.error("stylesheet '%s' is compiled without the shared import dictionary", path.c_str());
    compile_includes_first(path, loader);
    xmlDictPtr own = stylesheet_dictionary(loader.dictionary());
    xmlDocPtr doc = xmlDocumentTraits::load(path, own);
    // The document holds its dictionary now.
    if (own) xmlDictFree(own);
    if (!doc) return nullptr;
    xsltStylesheetPtr style = compile_imported(doc, loader);
    if (!style) {
        stylesheet_parse_failed(doc, path);
        return nullptr;
    }
    if (!xsltStyleGetExtData(style, BAD_CAST EXSLT_FUNCTIONS_NAMESPACE))
        log_failed(665, kSharedLoadSignature, "xsltStyleGetExtData");
    attach_includes(style);
    xsltResolveStylesheetAttributeSet(style);
    // Makes libxslt set up what it computes lazily on the first
    // transformation, now, while the stylesheet's memory is shared.
    xmlDocPtr empty = xmlNewDoc(nullptr);
    xsltTransformContextPtr ctxt = empty ? xsltNewTransformContext(style, empty) : nullptr;
    if (ctxt) xsltFreeTransformContext(ctxt);
    if (empty) xmlFreeDoc(empty);
    if (!ctxt) {
        free(style);
        log_failed(684, kSharedLoadSignature, "xsltNewTransformContext");
        return nullptr;
    }
    return style;
}

void xslDocumentTraitsT<QXCPSharedCacheTraits>::free(xsltStylesheetPtr style) {
    if (!style) return;
    // Freeing the stylesheet's dictionary lets go of the import dictionary.
    xsl_import_policy::free(style);
}

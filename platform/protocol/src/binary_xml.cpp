// Binary messages as XML text and back, in the XML protocol's layout: header
// fields as root attributes, element types as xsi:type with declared
// prefixes. XML comes from outside (the XML protocol, fixtures, other
// processes), so it is parsed without network access, entity substitution
// or DTD loading, and a document that still refers to an entity is refused
// rather than read with a hole in it.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "binary_internal.h"
#include "protocol/binary.h"

namespace QXL {
namespace binary {

namespace {

const char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
typedef std::unique_ptr<xmlDoc, DocFree> DocPtr;

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

std::string qualified(const xmlNs* ns, const xmlChar* name) {
    std::string q;
    if (ns != nullptr && ns->prefix != nullptr) {
        q = str(ns->prefix);
        q += ':';
    }
    q += str(name);
    return q;
}

bool isXsiType(const xmlAttr* a) {
    return a->ns != nullptr && a->ns->href != nullptr && std::strcmp(str(a->ns->href), kXsi) == 0 &&
           std::strcmp(str(a->name), "type") == 0;
}

class XmlReader {
public:
    explicit XmlReader(xmlDoc* doc) : doc_(doc) {}

    // Namespace declarations that some element or attribute name refers to.
    // The others served only the xsi:type values, which become element
    // types, and the writer declares them anew.
    void collectUsed(const xmlNode* top) {
        const xmlNode* n = top;
        while (n != nullptr) {
            if (n->type == XML_ELEMENT_NODE) {
                if (n->ns != nullptr) used_.insert(n->ns);
                for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
                    if (a->ns != nullptr && !isXsiType(a)) used_.insert(a->ns);
                }
                for (const xmlNs* ns = n->nsDef; ns != nullptr; ns = ns->next) declared_.insert(ns);
                if (n->children != nullptr) {
                    n = n->children;
                    continue;
                }
            }
            while (n != top && n->next == nullptr) n = n->parent;
            if (n == top) break;
            n = n->next;
        }
    }

    bool element(xmlNode* x, Node* parent, int depth, NodePtr* top, Header* header) {
        if (depth > QXL_BINARY_MAX_DEPTH) return false;
        Node* n = new Node;
        if (parent != nullptr) {
            appendChild(parent, n);
        } else {
            top->reset(n);
        }
        n->name = qualified(x->ns, x->name);
        for (const xmlNs* ns = x->nsDef; ns != nullptr; ns = ns->next) declare(ns, n);
        // An element read out of a larger tree names namespaces declared
        // above it: the top declares them, as a copy of the element would.
        if (parent == nullptr)
            for (const xmlNode* up = x->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent)
                for (const xmlNs* ns = up->nsDef; ns != nullptr; ns = ns->next)
                    if (declared_.count(ns) == 0 && !shadowedBelow(ns, x)) declare(ns, n);
        for (xmlAttr* a = x->properties; a != nullptr; a = a->next) {
            std::string value;
            if (!attributeValue(a, value)) return false;
            if (isXsiType(a)) {
                readType(x, value, n);
                continue;
            }
            if (header != nullptr && a->ns == nullptr) {
                HeaderField f = headerFieldOf(str(a->name));
                // A value the field cannot hold stays an attribute, as it
                // stays in the XML protocol, where reading it fails.
                if (f != kHeaderFieldCount && headerFromText(*header, f, value)) continue;
            }
            n->ext().attributes.emplace_back(qualified(a->ns, a->name), std::move(value));
        }
        for (xmlNode* c = x->children; c != nullptr; c = c->next) {
            switch (c->type) {
                case XML_ELEMENT_NODE:
                    if (!element(c, n, depth + 1, nullptr, nullptr)) return false;
                    break;
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    if (c->content != nullptr) {
                        std::string& segment = n->last != nullptr ? n->last->ext().tail : n->text;
                        segment += str(c->content);
                    }
                    break;
                case XML_ENTITY_REF_NODE:
                    return false;
                default:
                    break;  // comments and processing instructions carry no message content
            }
        }
        return true;
    }

private:
    void declare(const xmlNs* ns, Node* n) {
        if (used_.count(ns) == 0 || ns->href == nullptr) return;
        declared_.insert(ns);
        std::string name = ns->prefix != nullptr ? std::string("xmlns:") + str(ns->prefix) : "xmlns";
        n->ext().attributes.emplace_back(std::move(name), str(ns->href));
    }

    // Whether a declaration of the same prefix between `ns`'s element and
    // `x` (x included) hides it from x.
    static bool shadowedBelow(const xmlNs* ns, const xmlNode* x) {
        for (const xmlNode* n = x; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
            for (const xmlNs* d = n->nsDef; d != nullptr; d = d->next) {
                if (d == ns) return false;
                if (xmlStrEqual(d->prefix, ns->prefix)) return true;
            }
        }
        return false;
    }

    static bool attributeValue(const xmlAttr* a, std::string& value) {
        for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
            if (c->type == XML_TEXT_NODE) {
                if (c->content != nullptr) value += str(c->content);
            } else if (c->type == XML_ENTITY_REF_NODE) {
                return false;
            }
        }
        return true;
    }

    // "prefix:local" with the prefix declared in scope is the type
    // "namespace:local"; anything else (no prefix, an undeclared one, a
    // local part that is no name) names no type.
    void readType(xmlNode* x, const std::string& value, Node* n) {
        size_t colon = value.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) return;
        if (value.find(':', colon + 1) != std::string::npos) return;
        std::string prefix = value.substr(0, colon);
        xmlNs* ns = xmlSearchNs(doc_, x, reinterpret_cast<const xmlChar*>(prefix.c_str()));
        if (ns == nullptr || ns->href == nullptr || ns->href[0] == '\0') return;
        n->ext().type = std::string(str(ns->href)) + ':' + value.substr(colon + 1);
    }

    xmlDoc* doc_;
    std::unordered_set<const xmlNs*> used_;
    // Declared inside the element read, or already declared at its top.
    std::unordered_set<const xmlNs*> declared_;
};

void escapeText(std::string& out, const std::string& s, bool attribute) {
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char* rep = nullptr;
        char num[8];
        if (c == '&') {
            rep = "&amp;";
        } else if (c == '<') {
            rep = "&lt;";
        } else if (c == '>') {
            rep = "&gt;";
        } else if (c == '"' && attribute) {
            rep = "&quot;";
        } else if (c < 0x20 && (attribute || (c != '\t' && c != '\n'))) {
            // Kept as references so that line ends and tabs survive the
            // parser's normalisation; other control bytes cannot be XML at
            // all and make the text unreadable rather than silently different.
            std::snprintf(num, sizeof num, "&#%u;", c);
            rep = num;
        }
        if (rep == nullptr) continue;
        out.append(s, run, i - run);
        out += rep;
        run = i + 1;
    }
    out.append(s, run, std::string::npos);
}

// Namespace prefixes in scope while writing.
class Scope {
public:
    void bind(std::string prefix, std::string uri, int depth) {
        bindings_.push_back(Binding{std::move(prefix), std::move(uri), depth});
    }

    void leave(int depth) {
        while (!bindings_.empty() && bindings_.back().depth >= depth) bindings_.pop_back();
    }

    // The prefix bound to the URI and not shadowed by a nearer binding.
    const std::string* prefixOf(const std::string& uri) const {
        for (size_t i = bindings_.size(); i-- > 0;) {
            const Binding& b = bindings_[i];
            if (b.prefix.empty() || b.uri != uri) continue;
            bool shadowed = false;
            for (size_t j = i + 1; j < bindings_.size() && !shadowed; ++j) shadowed = bindings_[j].prefix == b.prefix;
            if (!shadowed) return &b.prefix;
        }
        return nullptr;
    }

    bool bound(const std::string& prefix) const {
        for (const Binding& b : bindings_) {
            if (b.prefix == prefix) return true;
        }
        return false;
    }

    std::string fresh(const char* base, int from) const {
        std::string p = from == 0 ? std::string(base) : base + std::to_string(from);
        for (int i = from + 1; bound(p); ++i) p = base + std::to_string(i);
        return p;
    }

private:
    struct Binding {
        std::string prefix;
        std::string uri;
        int depth;
    };
    std::vector<Binding> bindings_;
};

class XmlWriter {
public:
    explicit XmlWriter(std::string& out) : out_(out) {}

    void write(const Node* top) {
        const Node* n = top;
        int depth = 1;
        for (;;) {
            expandChildren(n);
            bool open = start(n, depth);
            if (open && n->first != nullptr) {
                n = n->first;
                ++depth;
                continue;
            }
            for (;;) {
                if (open) end(n);
                scope_.leave(depth);
                if (n == top) return;
                if (n->hasTail()) escapeText(out_, n->extra->tail, false);
                if (n->next != nullptr) {
                    n = n->next;
                    break;
                }
                n = n->parent;
                --depth;
                open = true;
            }
        }
    }

private:
    void attribute(const std::string& name, const std::string& value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        escapeText(out_, value, true);
        out_ += '"';
    }

    // Writes the start tag; false when the element closed itself.
    bool start(const Node* n, int depth) {
        out_ += '<';
        out_ += n->name;
        if (n->hasAttributes()) {
            for (const auto& a : n->extra->attributes) {
                attribute(a.first, a.second);
                if (a.first == "xmlns") {
                    scope_.bind(std::string(), a.second, depth);
                } else if (a.first.compare(0, 6, "xmlns:") == 0) {
                    scope_.bind(a.first.substr(6), a.second, depth);
                }
            }
        }
        if (n->hasType()) writeType(n->extra->type, depth);
        if (n->text.empty() && n->first == nullptr) {
            out_ += "/>";
            return false;
        }
        out_ += '>';
        escapeText(out_, n->text, false);
        return true;
    }

    void end(const Node* n) {
        out_ += "</";
        out_ += n->name;
        out_ += '>';
    }

    const std::string& declare(const std::string& uri, const char* base, int from, int depth) {
        const std::string* p = scope_.prefixOf(uri);
        if (p != nullptr) return *p;
        std::string prefix = scope_.fresh(base, from);
        attribute("xmlns:" + prefix, uri);
        scope_.bind(prefix, uri, depth);
        return *scope_.prefixOf(uri);
    }

    void writeType(const std::string& type, int depth) {
        size_t colon = type.rfind(':');
        std::string uri = type.substr(0, colon);
        std::string xsi = declare(kXsi, "xsi", 0, depth);
        std::string prefix = declare(uri, "ns", 1, depth);
        attribute(xsi + ":type", prefix + ':' + type.substr(colon + 1));
    }

    std::string& out_;
    Scope scope_;
};

}  // namespace

int parseXml(const char* text, size_t length, NodePtr* root, Header* header) {
    if (text == nullptr) return -1;
    if (length > 0 && text[length - 1] == '\0') --length;
    if (length == 0 || length > static_cast<size_t>(INT_MAX)) return -1;
    DocPtr doc(xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) return -1;
    return readXmlElement(xmlDocGetRootElement(doc.get()), root, header);
}

int readXmlElement(xmlNode* top, NodePtr* root, Header* header) {
    if (top == nullptr || top->type != XML_ELEMENT_NODE) return -1;
    try {
        XmlReader reader(top->doc);
        reader.collectUsed(top);
        NodePtr tree;
        Header h;
        if (!reader.element(top, nullptr, 1, &tree, header != nullptr ? &h : nullptr)) return -1;
        if (header != nullptr) takeAddressing(tree.get(), h);
        *root = std::move(tree);
        if (header != nullptr) *header = std::move(h);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

char* writeXml(const Node* node, bool declaration, size_t* length) {
    if (node == nullptr) return nullptr;
    try {
        std::string out;
        if (declaration) out = "<?xml version=\"1.0\"?>\n";
        XmlWriter(out).write(node);
        if (declaration) out += '\n';
        char* buf = static_cast<char*>(std::malloc(out.size() + 1));
        if (buf == nullptr) return nullptr;
        std::memcpy(buf, out.c_str(), out.size() + 1);
        if (length != nullptr) *length = out.size();
        return buf;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

char* writeMessageXml(const Content& content, bool declaration, size_t* length) {
    const Node* root = content.root.get();
    if (root == nullptr) return nullptr;
    if (content.header.set == 0) return writeXml(root, declaration, length);
    NodePtr form(cloneTree(root));
    if (!form) return nullptr;
    try {
        headerToTree(content.header, form.get());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return writeXml(form.get(), declaration, length);
}

}  // namespace binary
}  // namespace QXL

/*
 * Serialises a transformation's result tree to text, with a fast path for UTF-8 HTML and libxslt's
 * own serialiser for the rest. xslSaveResult reads the output settings, picks the path and puts
 * the encoding into the tree before writing. HtmlWriter then walks the nodes recursively,
 * appending straight to the caller's string, with the escaping, quoting and line breaks chosen per
 * element and attribute. A construct it does not handle, such as a namespaced element or an entity
 * reference, makes each level return false at once. The half-written text is then discarded and
 * the whole document is written again by xsltSaveResultToString, so a refusal costs time but not
 * output.
 */
#include "html_result.h"

#include <cstdint>
#include <cstring>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parserInternals.h>
#include <libxslt/imports.h>
#include <libxslt/xsltutils.h>

#include "protocol/xml_owners.h"

namespace {

const char* text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// xmlStrcasecmp's equality: ASCII letters folded, a missing name never
// equal; inline, since every element and attribute asks several times.
bool sameName(const xmlChar* name, const char* other) {
    if (!name) return false;
    for (;; ++name, ++other) {
        unsigned char a = *name, b = static_cast<unsigned char>(*other);
        if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
        if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
        if (a != b) return false;
        // Both bytes are equal here, so a zero means that both names ended together.
        if (!a) return true;
    }
}

// htmlTagLookup walks its whole table comparing names without case. A
// page's names come from its stylesheet's dictionary, so the same few
// dozen pointers recur: each is looked up once and kept by its address,
// checked against its text since a freed dictionary's address can return.
const htmlElemDesc* tagInfo(const xmlChar* name) {
    struct Slot {
        const xmlChar* address = nullptr;
        std::string text;
        const htmlElemDesc* info = nullptr;
    };
    // One table per thread, so no lock is needed. The index drops the low four address bits and
    // keeps the next eight: 0x7f10 and 0x8f10 both give slot 241, and the later one simply
    // replaces the earlier. A name libxml2 does not know is remembered too, with a null info.
    thread_local Slot slots[256];
    Slot& slot = slots[(reinterpret_cast<uintptr_t>(name) >> 4) & 255];
    if (slot.address == name && slot.text == text(name)) return slot.info;
    slot.address = name;
    slot.text = text(name);
    slot.info = htmlTagLookup(name);
    return slot.info;
}

bool isBooleanAttribute(const xmlChar* name) {
    static const char* const kNames[] = {"checked", "compact",  "declare",  "defer",    "disabled",
                                         "ismap",   "multiple", "nohref",   "noresize", "noshade",
                                         "nowrap",  "readonly", "selected"};
    // The bounds are those of the list, from "defer" and "ismap" (5) to "disabled" (8), and spare
    // most attributes the comparisons. A name of another length added to the list needs them
    // widened.
    const size_t length = std::strlen(text(name));
    if (length < 5 || length > 8) return false;
    for (const char* known : kNames)
        if (sameName(name, known)) return true;
    return false;
}

// Text as libxml2 escapes it in an HTML document: <, > and & as entities,
// every other byte as it is but the control characters, which are
// dropped. In an attribute, a server-side include "<!--...-->" and an HTML
// 4 script macro "&{...}" stay as they are.
void appendEscaped(std::string& out, const char* s, bool attribute) {
    // Bytes from run up to cur are pending and are copied in one piece when something must be
    // replaced. For "a<b", "a" is flushed, "&lt;" added, run moves to "b", and the last flush
    // writes it.
    const char* run = s;
    const char* cur = s;
    auto flush = [&] {
        out.append(run, cur - run);
    };
    while (*cur) {
        const unsigned char c = static_cast<unsigned char>(*cur);
        // Bytes from 0x80 up pass untouched, which keeps UTF-8 sequences whole. A control
        // character other than newline, tab and carriage return matches no branch below, so it is
        // stepped over after the flush and disappears.
        if (c >= 0x80 || (c >= 0x20 && c != '<' && c != '>' && c != '&') || c == '\n' || c == '\t' || c == '\r') {
            ++cur;
            continue;
        }
        flush();
        if (c == '<') {
            const char* end = nullptr;
            // Without a closing "-->" later in the value, the "<" is escaped like any other.
            if (attribute && cur[1] == '!' && cur[2] == '-' && cur[3] == '-' && (end = std::strstr(cur, "-->"))) {
                out.append(cur, end + 3 - cur);
                cur = end + 3;
                run = cur;
                continue;
            }
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            const char* close = nullptr;
            // The copy ends with the first "}": of "&{x};" the part "&{x}" is taken as it is, and
            // the scan resumes at ";".
            if (attribute && cur[1] == '{' && (close = std::strchr(cur, '}'))) {
                out.append(cur, close + 1 - cur);
                cur = close + 1;
                run = cur;
                continue;
            }
            out += "&amp;";
        }
        ++cur;
        run = cur;
    }
    flush();
}

bool isUriUnescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's terminating NUL, hence the separate test for zero. "%" is in
    // the list, so a value that is already escaped is not escaped twice; the double quote is not,
    // so it becomes %22.
    return std::strchr("-_.!~*'()@/:=?;#%&,+<>", c) != nullptr && c != 0;
}

// xmlURIEscapeStr with the HTML writer's list of bytes kept, into `out`.
void appendUriEscaped(std::string& out, const char* value, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (isUriUnescaped(c)) {
            out += static_cast<char>(c);
        } else {
            // Works byte by byte, so a character of several UTF-8 bytes yields several escapes: a
            // space gives %20, the bytes C3 A9 give %C3%A9.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

// A value in the quotes libxml2 chooses: double, single when the value
// holds a double quote, double again with &quot; when it holds both.
void appendQuoted(std::string& out, const std::string& value) {
    // appendEscaped leaves quotes alone, so they are dealt with here: a"b is written 'a"b', while
    // a"b'c becomes "a&quot;b'c".
    if (value.find('"') == std::string::npos) {
        out += '"';
        out += value;
        out += '"';
    } else if (value.find('\'') == std::string::npos) {
        out += '\'';
        out += value;
        out += '\'';
    } else {
        out += '"';
        for (char c : value) {
            if (c == '"')
                out += "&quot;";
            else
                out += c;
        }
        out += '"';
    }
}

class HtmlWriter {
public:
    HtmlWriter(std::string& out, bool format) : m_out(out), m_format(format) {}

    bool document(xmlDocPtr doc) {
        // The doctype comes first, wherever the DTD node stands among the children; node() passes
        // over that node later, so it is not written twice.
        if (doc->intSubset && !doctype(doc->intSubset)) return false;
        if (!doc->children) {
            m_out += '\n';
            return true;
        }
        for (xmlNodePtr child = doc->children; child; child = child->next)
            if (!node(child)) return false;
        m_out += '\n';
        return true;
    }

private:
    bool doctype(xmlDtdPtr dtd) {
        if (!dtd->name) return false;
        m_out += "<!DOCTYPE ";
        m_out += text(dtd->name);
        // A public identifier gives PUBLIC with the system identifier, if there is one, after it;
        // a system identifier alone gives SYSTEM. "about:legacy-compat" alone is left out, which
        // makes the plain <!DOCTYPE html>.
        if (dtd->ExternalID) {
            m_out += " PUBLIC ";
            appendQuoted(m_out, text(dtd->ExternalID));
            if (dtd->SystemID) {
                m_out += ' ';
                appendQuoted(m_out, text(dtd->SystemID));
            }
        } else if (dtd->SystemID && xmlStrcmp(dtd->SystemID, BAD_CAST "about:legacy-compat")) {
            m_out += " SYSTEM ";
            appendQuoted(m_out, text(dtd->SystemID));
        }
        m_out += ">\n";
        return true;
    }

    bool attribute(xmlAttrPtr attr) {
        if (attr->ns) return false;
        m_out += ' ';
        m_out += text(attr->name);
        // Boolean attributes lose their value whatever it is: checked="checked" is written as
        // checked.
        if (!attr->children || isBooleanAttribute(attr->name)) return true;
        std::string& value = m_value;
        value.clear();
        for (xmlNodePtr part = attr->children; part; part = part->next) {
            // An entity reference inside the value cannot be written here, so the whole document
            // is refused.
            if (part->type != XML_TEXT_NODE) return false;
            if (part->content) appendEscaped(value, text(part->content), true);
        }
        m_out += '=';
        const xmlNodePtr owner = attr->parent;
        // Only these attributes hold addresses, and name only on an a element. The value has been
        // through appendEscaped already, and "&" and ";" survive the URI escaping: " a b&c" is
        // first " a b&amp;c", then loses its leading space and ends as "a%20b&amp;c".
        if (owner && !owner->ns &&
            (sameName(attr->name, "href") || sameName(attr->name, "action") || sameName(attr->name, "src") ||
             (sameName(attr->name, "name") && sameName(owner->name, "a")))) {
            size_t start = 0;
            while (start < value.size() &&
                   (value[start] == ' ' || value[start] == '\t' || value[start] == '\n' || value[start] == '\r'))
                ++start;
            m_escaped.clear();
            appendUriEscaped(m_escaped, value.data() + start, value.size() - start);
            appendQuoted(m_out, m_escaped);
        } else {
            appendQuoted(m_out, value);
        }
        return true;
    }

    // Whether a line break may follow or precede `next`: libxml2 breaks
    // lines only between elements, never next to text.
    static bool breaksBeside(xmlNodePtr next) {
        return next->type != XML_TEXT_NODE && next->type != XML_ENTITY_REF_NODE;
    }

    // p, pre and param keep their content as it is.
    static bool keepsLayout(const xmlChar* name) { return !name || name[0] == 'p'; }

    // An element's namespace declarations, as libxml2's XML writer puts
    // them: a stylesheet that does not exclude its prefixes leaves them
    // on the page's top element.
    void namespaces(xmlNsPtr ns) {
        for (; ns; ns = ns->next) {
            // The xml prefix is bound by definition and needs no declaration.
            if (ns->type != XML_LOCAL_NAMESPACE || !ns->href || xmlStrEqual(ns->prefix, BAD_CAST "xml")) continue;
            if (ns->prefix) {
                m_out += " xmlns:";
                m_out += text(ns->prefix);
            } else {
                m_out += " xmlns";
            }
            m_out += '=';
            appendQuoted(m_out, text(ns->href));
        }
    }

    bool element(xmlNodePtr cur) {
        // The name is written without a prefix, so an element in a namespace is refused;
        // declarations on an element in none are still written below.
        if (cur->ns || !cur->name) return false;
        const htmlElemDesc* info = tagInfo(cur->name);
        // An element missing from libxml2's table counts as inline and gets no line breaks around
        // it.
        const bool block = info && !info->isinline;
        m_out += '<';
        m_out += text(cur->name);
        namespaces(cur->nsDef);
        for (xmlAttrPtr attr = cur->properties; attr; attr = attr->next)
            if (!attribute(attr)) return false;
        const xmlNodePtr parent = cur->parent;
        // Elements such as br end with the start tag, and children they may have are not written.
        if (info && info->empty) {
            m_out += '>';
        } else if (!cur->children) {
            // saveEndTag lets a childless element go without its end tag, but html and body keep
            // theirs, as does a name missing from the table: <foo></foo>.
            if (info && info->saveEndTag && std::strcmp(info->name, "html") && std::strcmp(info->name, "body")) {
                m_out += '>';
            } else {
                m_out += "></";
                m_out += text(cur->name);
                m_out += '>';
            }
        } else {
            m_out += '>';
            // Breaks inside need more than one child, and a name starting with "p" rules them out.
            // A div holding two p elements gives "<div>\n<p>a</p>\n<p>b</p>\n</div>": the outer
            // two breaks come from the div, the middle one from the first p.
            const bool breaks =
                m_format && block && cur->children != cur->last && !keepsLayout(cur->name);
            if (breaks && breaksBeside(cur->children)) m_out += '\n';
            for (xmlNodePtr child = cur->children; child; child = child->next)
                if (!node(child)) return false;
            if (breaks && breaksBeside(cur->last)) m_out += '\n';
            m_out += "</";
            m_out += text(cur->name);
            m_out += '>';
        }
        // Written only before a following sibling; after the last child the parent adds the break
        // itself, so the two do not double.
        if (m_format && block && cur->next && breaksBeside(cur->next) && parent && !keepsLayout(parent->name))
            m_out += '\n';
        return true;
    }

    bool node(xmlNodePtr cur) {
        switch (cur->type) {
            case XML_ELEMENT_NODE:
                return element(cur);
            case XML_TEXT_NODE: {
                if (!cur->content) return true;
                const xmlNodePtr parent = cur->parent;
                // The name is compared by address, since libxml2 marks text with output escaping
                // disabled by pointing it at this shared constant. Script and style content is raw
                // because HTML does not decode entities there.
                const bool raw = cur->name == xmlStringTextNoenc ||
                                 (parent && (sameName(parent->name, "script") || sameName(parent->name, "style")));
                if (raw)
                    m_out += text(cur->content);
                else
                    appendEscaped(m_out, text(cur->content), false);
                return true;
            }
            case XML_COMMENT_NODE:
                if (cur->content) {
                    m_out += "<!--";
                    m_out += text(cur->content);
                    m_out += "-->";
                }
                return true;
            case XML_PI_NODE:
                if (cur->name) {
                    m_out += "<?";
                    m_out += text(cur->name);
                    if (cur->content) {
                        m_out += ' ';
                        m_out += text(cur->content);
                    }
                    // A processing instruction in HTML ends with ">", not "?>".
                    m_out += '>';
                }
                return true;
            case XML_DTD_NODE:
                // Written from the document's internal subset.
                return true;
            default:
                // CDATA sections, entity references and other node types are left to libxslt's
                // serialiser.
                return false;
        }
    }

    std::string& m_out;
    const bool m_format;
    // An attribute's value, kept between attributes for its capacity.
    std::string m_value;
    std::string m_escaped;
};

}  // namespace

// False can come after part of the page was appended, so the caller must not use `out` then.
bool xslWriteHtmlDocument(xmlDocPtr doc, bool format, std::string& out) {
    out.clear();
    if (!doc || doc->type != XML_HTML_DOCUMENT_NODE) return false;
    // Grown a piece at a time, a page's text is copied over and over.
    out.reserve(16384);
    return HtmlWriter(out, format).document(doc);
}

bool xslSaveResult(xmlDocPtr result, xsltStylesheetPtr style, std::string& out) {
    out.clear();
    if (!result || !style) return false;
    // An empty result is a success with empty text, not a failure.
    if (!result->children) return true;

    const xmlChar* method;
    const xmlChar* encoding;
    int indent;
    // Each macro takes the value from the first stylesheet in import order that sets it. An indent
    // that none sets stays -1 and so counts as true below, which makes indented HTML the default.
    XSLT_GET_IMPORT_PTR(method, style, method)
    XSLT_GET_IMPORT_PTR(encoding, style, encoding)
    XSLT_GET_IMPORT_INT(indent, style, indent);
    const bool html = !style->methodURI && result->type == XML_HTML_DOCUMENT_NODE &&
                      (!method || xmlStrEqual(method, BAD_CAST "html"));
    const bool utf8 = !encoding || xmlStrcasecmp(encoding, BAD_CAST "UTF-8") == 0;
    if (html && utf8) {
        // A tree holding nothing but its doctype is answered as empty text.
        if (result->children->type == XML_DTD_NODE && !result->children->next) return true;
        // Changes the tree itself, setting the encoding in the head's meta element, so it has to
        // come before the writing.
        htmlSetMetaEncoding(result, encoding ? encoding : BAD_CAST "UTF-8");
        if (xslWriteHtmlDocument(result, indent != 0, out)) return true;
    }

    xmlChar* written = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&written, &length, result, style) != 0) return false;
    XmlStringOwner owned(written);
    // Drops what a refused fast path left behind; without it a null or empty result from libxslt
    // would return that fragment.
    out.clear();
    if (written && length > 0) out.assign(text(written), length);
    return true;
}

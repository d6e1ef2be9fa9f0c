/*
 * Builds the request packet and parses the texts that fill it. A packet is a tree with one
 * iterator resting on http_request; sections get iterators of their own, and the put functions
 * step into a new child, write its values and step back up, so calls can follow one another on the
 * same section. Query strings and url-encoded bodies are cut into pairs, decoded and checked for a
 * valid name before they become items; cookies are cut and checked but not decoded.
 */
#include "qxa_wrapper.h"

#include <libxml/tree.h>

#include <cstring>

#include "sdk/message_factory.h"

namespace qxcpmod {

std::unique_ptr<RequestPacket> RequestPacket::create(const LogSink& log) {
    MessagePtr message(QXL::QXLMsgFactory::createNew());
    if (!message || message->create("packet") != 0) {
        log("QXLMsgFactory::createNew() failed");
        return nullptr;
    }
    message->setPriority(0);
    message->setTarget("webcp");
    IteratorPtr at(message->newIterator());
    if (!at) {
        log("newIterator failed");
        return nullptr;
    }
    // Each newChild also moves the iterator into the new element, so the three calls nest data,
    // webcp and http_request, and the iterator ends on the last.
    if (at->newChild(std::string("data")) != 0 || at->newChild(E_WEBCP) != 0 || at->newChild(E_HTTP_REQUEST) != 0) {
        log("newChild failed");
        return nullptr;
    }
    std::unique_ptr<RequestPacket> packet(new RequestPacket);
    packet->m_message = std::move(message);
    packet->m_request = std::move(at);
    return packet;
}

QXL::QXLMessage* RequestPacket::sharedMessage() const {
    QXL::QXLMessage* shared = m_message->newInstance();
    if (shared) shared->attach(m_message.get());
    return shared;
}

IteratorPtr RequestPacket::addSection(const std::string& name) {
    // Working on a clone leaves the packet's own iterator on http_request, so later sections
    // become siblings of this one, not its children.
    IteratorPtr section(m_request->clone(false));
    if (!section || section->newChild(name) != 0) return nullptr;
    return section;
}

int put_request_parameter_ex(QXL::QXLMessageIterator* section, const char* name, const char* value, long length) {
    if (!section || !name || !value) return -1;
    if (length < 0) length = static_cast<long>(std::strlen(value));
    // putValue takes its length as an int, so a longer value would not survive the casts below.
    if (length > 0x7fffffffL) return -1;
    const size_t nameLength = std::strlen(name);
    if (nameLength > 0x7fffffffU) return -1;
    if (section->newChild(E_ITEM) != 0) return -1;
    // Both texts go in as bytes: the packet's element takes them as its
    // text without a string made for the call first.
    int rc = section->putValue(name, static_cast<int>(nameLength), E_NAME) == 0 &&
                     section->putValue(value, static_cast<int>(length), E_VALUE) == 0
                 ? 0
                 : -1;
    // Stepping up even after a failed putValue keeps the section's iterator in place; otherwise
    // the next item would land inside this one.
    section->seekParent();
    return rc;
}

int put_request_parameter(QXL::QXLMessageIterator* section, const char* name, const char* value) {
    return put_request_parameter_ex(section, name, value, -1);
}

int put_request_fileinfo(QXL::QXLMessageIterator* files, const std::string& inputName, const std::string& remotePath,
                         const std::string& localPath, const std::string& contentType) {
    if (!files || files->newChild(E_FILE_RECORD) != 0) return -1;
    int rc = files->putValue(inputName, std::string("input_name")) == 0 &&
                     files->putValue(localPath, std::string("local_path")) == 0 &&
                     files->putValue(remotePath, std::string("remote_path")) == 0 &&
                     files->putValue(contentType, std::string("content_type")) == 0
                 ? 0
                 : -1;
    files->seekParent();
    return rc;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string httpDecode(const char* text, size_t length) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < length && text[i] != '&'; ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Two characters, read as far as they are hexadecimal digits.
            int value = 0;
            size_t k = 0;
            for (; k < 2 && i + 1 + k < length; ++k) {
                int d = hex_digit(text[i + 1 + k]);
                if (d < 0) break;
                value = value * 16 + d;
            }
            // Both characters are skipped even if the second was no digit. In "%41" the value
            // becomes 4 * 16 + 1 = 65, an 'A', and 2 are taken; in "%4" at the end of the text
            // only 1 is left, giving byte 4.
            size_t taken = (i + 2 < length) ? 2 : length - i - 1;
            // Zero comes from "%00" and equally from a '%' with no hexadecimal digit after it;
            // either way the text ends here.
            if (value == 0) break;
            out += static_cast<char>(value);
            i += taken;
        } else {
            out += c;
        }
    }
    return out;
}

const char* parse_param(const char* text, const char* end, std::string* name, std::string* value) {
    name->clear();
    value->clear();
    if (!text || text >= end) return nullptr;
    // A pair ends at its '&' (or line break) whether or not it has an '=':
    // a name never reaches into the next pair, where it would take that
    // pair's value (a ticket or a password) under its own name.
    const char* stop = text;
    while (stop < end && *stop != '&' && *stop != '\n') ++stop;
    // For "a=1&b" the first call yields a and 1 and returns the position of b; the second finds no
    // terminator, yields b with an empty value and returns end, which stops the loop in
    // add_query_items.
    const char* next = stop < end ? stop + 1 : end;
    if (stop == text) return next;
    const char* eq = static_cast<const char*>(std::memchr(text, '=', static_cast<size_t>(stop - text)));
    *name = httpDecode(text, static_cast<size_t>((eq ? eq : stop) - text));
    if (eq) *value = httpDecode(eq + 1, static_cast<size_t>(stop - eq - 1));
    // A pair such as "=x" also lands here, since an empty name is no NCName; the null then ends
    // the caller's loop.
    if (!is_xml_name(*name)) {
        name->clear();
        value->clear();
        return nullptr;
    }
    return next;
}

namespace {

// ASCII bytes an NCName may start with (1) or hold further on (2); 0 for
// every other ASCII byte.
struct NameBytes {
    // Bytes not set below stay 0, the colon among them, since an NCName may not hold one.
    unsigned char kind[128] = {};
    constexpr NameBytes() {
        for (int c = 'a'; c <= 'z'; ++c) kind[c] = 1;
        for (int c = 'A'; c <= 'Z'; ++c) kind[c] = 1;
        kind[static_cast<int>('_')] = 1;
        for (int c = '0'; c <= '9'; ++c) kind[c] = 2;
        kind[static_cast<int>('-')] = 2;
        kind[static_cast<int>('.')] = 2;
    }
};
constexpr NameBytes kNameBytes;

}  // namespace

bool is_xml_name(const std::string& text) {
    if (text.empty()) return false;
    // The names of the CGI environment, the query and the cookies are ASCII
    // as a rule: answered from the table; anything else by libxml2.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    if (p[0] < 128 && kNameBytes.kind[p[0]] != 1) return false;
    size_t i = 0;
    while (i < text.size() && p[i] < 128 && kNameBytes.kind[p[i]] != 0) ++i;
    if (i == text.size()) return true;
    // libxml2 gets a C string and would judge only the part before a NUL.
    if (text.find('\0') != std::string::npos) return false;
    // Reached when the scan met a byte the table does not accept, which may belong to a non-ASCII
    // letter; the 0 admits no blanks around the name.
    return xmlValidateNCName(reinterpret_cast<const xmlChar*>(text.c_str()), 0) == 0;
}

void add_query_items(QXL::QXLMessageIterator* section, const std::string& text) {
    const char* at = text.data();
    const char* end = at + text.size();
    std::string name, value;
    while (at && at < end) {
        at = parse_param(at, end, &name, &value);
        if (!at) break;
        if (name.empty()) continue;
        put_request_parameter_ex(section, name.c_str(), value.data(), static_cast<long>(value.size()));
    }
}

void add_cookie_items(QXL::QXLMessageIterator* section, const std::string& header) {
    size_t pos = 0;
    const size_t n = header.size();
    for (;;) {
        while (pos < n && (header[pos] == ' ' || header[pos] == '\t' || header[pos] == '\r' || header[pos] == '\n'))
            ++pos;
        if (pos >= n) return;
        size_t eq = header.find('=', pos);
        if (eq == std::string::npos) return;
        // Searching after the first '=' keeps further ones in the value: "a=b=c; d=" gives a with
        // "b=c", and d is dropped for its empty value.
        size_t semi = header.find(';', eq + 1);
        size_t vend = semi == std::string::npos ? n : semi;
        std::string name = header.substr(pos, eq - pos);
        std::string value = header.substr(eq + 1, vend - eq - 1);
        if (is_xml_name(name) && !value.empty())
            put_request_parameter_ex(section, name.c_str(), value.data(), static_cast<long>(value.size()));
        if (semi == std::string::npos) return;
        pos = semi + 1;
    }
}

int add_auth_args(RequestPacket* packet, const char* xslRoot, const std::vector<std::string>& authTypes,
                  const char* actionType) {
    if (!packet) return -1;
    if (xslRoot || !authTypes.empty()) {
        IteratorPtr config(packet->request()->clone(false));
        if (config && config->newChild(E_CONFIG) == 0) {
            if (xslRoot && config->newChild(std::string("paths")) == 0) {
                put_request_parameter(config.get(), "xsl", xslRoot);
                // Back from paths to config, so that access becomes its sibling.
                config->seekParent();
            }
            if (!authTypes.empty() && config->newChild(std::string("access")) == 0) {
                for (const std::string& type : authTypes) {
                    if (type.empty()) continue;
                    if (config->newChild(E_AUTH) != 0) continue;
                    config->putValue(type, E_TYPE);
                    config->seekParent();
                }
            }
        }
    }
    // The match is exact, case included. The mode goes directly under http_request through the
    // packet's own iterator, which putValue leaves where it stands.
    if (actionType && std::strcmp(actionType, "AuthOnly") == 0)
        packet->request()->putValue(std::string("authonly"), std::string("mode"));
    return 0;
}

}  // namespace qxcpmod

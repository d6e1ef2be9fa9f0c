/*
 * Maps names to values whose elements live in one libxml2 document. value() adds elements on
 * demand, serialize writes the document out, and parse replaces it and rebuilds the map from the
 * root's children. The document owns the elements, so the map must be emptied before the document
 * is freed.
 */
#include "session_private_data.h"

#include <libxml/parser.h>

#include "logger.h"

namespace {

const char kRoot[] = "qxcp";
const char kEncoding[] = "UTF8";

}  // namespace

SessionPrivateData::SessionPrivateData() : m_doc(xmlNewDoc(BAD_CAST "1.0")) {
    if (!m_doc) return;
    xmlNodePtr root = xmlNewDocNode(m_doc, nullptr, BAD_CAST kRoot, nullptr);
    if (root) xmlDocSetRootElement(m_doc, root);
}

SessionPrivateData::~SessionPrivateData() { clear(); }

void SessionPrivateData::clear() {
    // The values' elements belong to the document.
    m_values.clear();
    if (m_doc) xmlFreeDoc(m_doc);
    m_doc = nullptr;
}

SessionValue* SessionPrivateData::value(const std::string& name) {
    SessionValue& v = m_values[name];
    if (v.getElement() || name.empty() || !m_doc) return &v;
    xmlNodePtr root = xmlDocGetRootElement(m_doc);
    // xmlValidateName returns 0 for a valid name. With a name such as "a b" the value stays
    // without an element and so does not appear in the serialized text.
    if (root && xmlValidateName(BAD_CAST name.c_str(), 0) == 0)
        v.setElement(xmlNewChild(root, nullptr, BAD_CAST name.c_str(), nullptr));
    return &v;
}

bool SessionPrivateData::isModified() const {
    for (const auto& entry : m_values)
        if (entry.second.isModified()) return true;
    return false;
}

void SessionPrivateData::serialize(std::string& out) {
    out.clear();
    // Runs before the dump, so names that were merely looked up leave no empty elements in the
    // stored text.
    for (auto& entry : m_values)
        if (!entry.second.hasContent()) entry.second.dropElement();
    if (!m_doc) return;
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpMemoryEnc(m_doc, &text, &length, kEncoding);
    if (text) out.assign(reinterpret_cast<const char*>(text), length > 0 ? static_cast<size_t>(length) : 0);
    xmlFree(text);
}

void SessionPrivateData::parse(const std::string& text) {
    clear();
    // The text comes back from the agent: no entities, DTDs or network.
    m_doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!m_doc) {
        QXCP_LOG_FAILED_CALL("xmlParseMemory");
        // With no document, value() still returns usable values, but they have no elements and
        // serialize gives "".
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(m_doc);
    for (xmlNodePtr child = root ? root->children : nullptr; child; child = child->next) {
        // Text between elements and childless elements are passed over. For a stored "<eid/>",
        // value("eid") therefore adds a second element, and once that is filled the next parse
        // takes it, as the first is skipped again.
        if (child->type != XML_ELEMENT_NODE || !child->children) continue;
        // The first of several equally named elements is the value.
        m_values.emplace(reinterpret_cast<const char*>(child->name), SessionValue(child));
    }
}

/*
 * Makes the session objects that operators work with and fills them from the values the agent
 * stored. create uses the installed maker, or falls back to a restored session. fromAgentValues
 * must run before valueText has anything to return, since it parses the private values out of
 * their XML text.
 */
#include "transformation_session.h"

#include <cstdlib>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

const int kNewSessionAuthType = 13;

QXCPTransformationSession::Maker g_maker = nullptr;

QXCPTransformationSession* make_restored() { return new QXCPRestoredSession(); }

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

}  // namespace

void QXCPTransformationSession::setSessionMaker(Maker maker) { g_maker = maker; }

QXCPTransformationSession* QXCPTransformationSession::create() { return (g_maker ? g_maker : make_restored)(); }

QXCPRestoredSession::QXCPRestoredSession() : m_authType(kNewSessionAuthType) {}

void QXCPRestoredSession::fromAgentValues(const QXCPAgentValues& values) {
    auto at = values.find("auth-type");
    std::string text;
    // A missing or empty value keeps the type set before; "7" gives 7, and text that does not
    // start with a number gives 0.
    if (at != values.end() && at->second.getText(text) == 0 && !text.empty())
        m_authType = std::atoi(text.c_str());
    auto token = values.find("token");
    if (token != values.end()) token->second.getObj(m_token);

    // Cleared ahead of the early returns, so a second call leaves no values of the first.
    m_private.clear();
    auto own = values.find("qxcp");
    std::string xml;
    if (own == values.end() || own->second.getText(xml) != 0 || xml.empty()) return;
    // Text the agent kept for us, still read as outside data.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) return;
    for (xmlNodePtr child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        // libxml2 returns an allocated copy here, which is freed once its text is stored.
        xmlChar* content = xmlNodeGetContent(child);
        m_private[reinterpret_cast<const char*>(child->name)].setText(content ? reinterpret_cast<char*>(content) : "");
        xmlFree(content);
    }
}

std::string QXCPRestoredSession::valueText(const std::string& name) const {
    auto it = m_private.find(name);
    std::string text;
    if (it == m_private.end() || it->second.getText(text) != 0) return std::string();
    return text;
}

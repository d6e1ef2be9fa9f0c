#include "flattened_stylesheet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <libxml/hash.h>
#include <libxml/xmlmemory.h>

#include "libxslt_match_layout.h"
#include "logger.h"

namespace {

// The eight lists of patterns that are not looked up by name.
xsltCompMatchPtr xsltStylesheet::*const kGenericLists[] = {
    &xsltStylesheet::rootMatch,   &xsltStylesheet::keyMatch,  &xsltStylesheet::elemMatch,
    &xsltStylesheet::attrMatch,   &xsltStylesheet::parentMatch, &xsltStylesheet::textMatch,
    &xsltStylesheet::piMatch,     &xsltStylesheet::commentMatch,
};

void free_match_list(xsltCompMatchPtr list) {
    while (list) {
        xsltCompMatchPtr next = list->next;
        xmlFree(list->steps);
        xmlFree(list);
        list = next;
    }
}

extern "C" void free_match_list_entry(void* payload, const xmlChar*) {
    free_match_list(static_cast<xsltCompMatchPtr>(payload));
}

// The stylesheets whose templates the copy merges, in libxslt's order of
// import precedence: the stylesheet, then its import tree depth first, an
// import before its own imports (the order xsltNextImport walks).
void collect_precedence(xsltStylesheetPtr style, std::vector<xsltStylesheetPtr>& out) {
    out.push_back(style);
    for (xsltStylesheetPtr imp = style->imports; imp; imp = imp->next) collect_precedence(imp, out);
}

struct PriorityScan {
    std::vector<float>* priorities;
};

void add_priorities(xsltCompMatchPtr list, std::vector<float>& out) {
    for (; list; list = list->next) out.push_back(list->priority);
}

extern "C" void scan_priorities(void* payload, void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
    add_priorities(static_cast<xsltCompMatchPtr>(payload), *static_cast<PriorityScan*>(data)->priorities);
}

// Within one stylesheet libxslt picks among matching patterns by priority
// (hash lists and generic lists compete), but across stylesheets import
// precedence decides whatever the priorities. The copied records therefore
// carry a priority of (precedence level, rank of the original priority): a
// record of a stylesheet with higher precedence outranks every record of one
// with lower precedence, and within one stylesheet the order, ties included,
// stays as compiled. Small integers, so the float holds them exactly.
class PriorityMap {
public:
    PriorityMap(const std::vector<xsltStylesheetPtr>& order) : m_levels(static_cast<int>(order.size())) {
        PriorityScan scan{&m_values};
        for (xsltStylesheetPtr s : order) {
            for (auto list : kGenericLists) add_priorities(s->*list, m_values);
            if (s->templatesHash) xmlHashScanFull(s->templatesHash, scan_priorities, &scan);
        }
        std::sort(m_values.begin(), m_values.end());
        m_values.erase(std::unique(m_values.begin(), m_values.end()), m_values.end());
    }
    bool fits() const {
        return static_cast<double>(m_levels) * (m_values.size() + 1) < double(1 << 24);
    }
    float encode(int precedence, float priority) const {
        int rank = static_cast<int>(std::lower_bound(m_values.begin(), m_values.end(), priority) - m_values.begin());
        int width = static_cast<int>(m_values.size());
        return static_cast<float>((m_levels - 1 - precedence) * width + rank);
    }

private:
    int m_levels;
    std::vector<float> m_values;
};

// Builds the copy; on a failed allocation `ok` turns false and what was
// copied so far stays linked into the copy, so free_fake_style frees it.
class Flattener {
public:
    Flattener(xsltStylesheetPtr flat, const PriorityMap& priorities) : m_flat(flat), m_priorities(priorities) {}

    bool ok() const { return m_ok; }

    // Appends copies of every list of `style` (at `precedence` in the order)
    // to the copy's lists. Imports get fresh extras slots above those of the
    // compiled stylesheet: an import's steps were numbered in its own or its
    // parent's space, and reusing those numbers would share (or overrun) the
    // transformation's extras.
    void merge(xsltStylesheetPtr style, int precedence) {
        m_precedence = precedence;
        m_renumber = precedence != 0;
        for (auto list : kGenericLists) append(m_flat->*list, copy_list(style->*list));
        if (style->templatesHash) xmlHashScanFull(style->templatesHash, merge_entry, this);
    }

private:
    static void merge_entry(void* payload, void* data, const xmlChar* name, const xmlChar* mode,
                            const xmlChar* modeURI) {
        auto* self = static_cast<Flattener*>(data);
        self->merge_hash_list(static_cast<xsltCompMatchPtr>(payload), name, mode, modeURI);
    }

    void merge_hash_list(xsltCompMatchPtr list, const xmlChar* name, const xmlChar* mode, const xmlChar* modeURI) {
        if (!m_ok) return;
        if (!m_flat->templatesHash) {
            m_flat->templatesHash = xmlHashCreate(1);
            if (!m_flat->templatesHash) {
                fail("xmlHashCreate");
                return;
            }
        }
        xsltCompMatchPtr copy = copy_list(list);
        if (!copy) return;
        auto* head = static_cast<xsltCompMatchPtr>(xmlHashLookup3(m_flat->templatesHash, name, mode, modeURI));
        if (head) {
            append(head, copy);
        } else if (xmlHashAddEntry3(m_flat->templatesHash, name, mode, modeURI, copy) != 0) {
            free_match_list(copy);
            fail("xmlHashAddEntry3");
        }
    }

    static void append(xsltCompMatchPtr& head, xsltCompMatchPtr tail) {
        xsltCompMatchPtr* at = &head;
        while (*at) at = &(*at)->next;
        *at = tail;
    }

    // A copy of the list in the same order; null when the list is empty or
    // memory ran out.
    xsltCompMatchPtr copy_list(xsltCompMatchPtr list) {
        xsltCompMatchPtr head = nullptr;
        xsltCompMatchPtr* at = &head;
        for (; list && m_ok; list = list->next) {
            xsltCompMatchPtr rec = copy_record(list);
            if (!rec) break;
            *at = rec;
            at = &rec->next;
        }
        if (!m_ok) {
            free_match_list(head);
            return nullptr;
        }
        return head;
    }

    xsltCompMatchPtr copy_record(xsltCompMatchPtr src) {
        auto* rec = static_cast<xsltCompMatchPtr>(xmlMalloc(sizeof(*src)));
        if (!rec) {
            fail("xmlMalloc");
            return nullptr;
        }
        std::memcpy(rec, src, sizeof(*src));
        rec->next = nullptr;
        rec->steps = nullptr;
        if (src->nbStep > 0 && src->steps) {
            rec->steps = static_cast<qxcpXsltStepOp*>(xmlMalloc(sizeof(qxcpXsltStepOp) * src->nbStep));
            if (!rec->steps) {
                xmlFree(rec);
                fail("xmlMalloc");
                return nullptr;
            }
            std::memcpy(rec->steps, src->steps, sizeof(qxcpXsltStepOp) * src->nbStep);
        }
        // The copy owns exactly nbStep steps.
        rec->maxStep = rec->steps ? src->nbStep : 0;
        rec->priority = m_priorities.encode(m_precedence, src->priority);
        if (m_renumber) {
            for (int i = 0; i < rec->nbStep; ++i) {
                rec->steps[i].previousExtra = m_flat->extrasNr++;
                rec->steps[i].indexExtra = m_flat->extrasNr++;
                rec->steps[i].lenExtra = m_flat->extrasNr++;
            }
        }
        return rec;
    }

    void fail(const char* call) {
        QXCP_LOG_FAILED_CALL(call);
        m_ok = false;
    }

    xsltStylesheetPtr m_flat;
    const PriorityMap& m_priorities;
    int m_precedence = 0;
    bool m_renumber = false;
    bool m_ok = true;
};

}  // namespace

xsltStylesheetPtr build_fake_style(xsltStylesheetPtr style) {
    if (!style) return nullptr;
    auto* flat = static_cast<xsltStylesheetPtr>(xmlMalloc(sizeof(*style)));
    if (!flat) {
        QXCP_LOG_FAILED_CALL("xmlMalloc");
        return nullptr;
    }
    std::memcpy(flat, style, sizeof(*style));
    for (auto list : kGenericLists) flat->*list = nullptr;
    flat->templatesHash = nullptr;

    std::vector<xsltStylesheetPtr> order;
    collect_precedence(style, order);
    PriorityMap priorities(order);
    if (!priorities.fits()) {
        mainLog.error("cannot flatten stylesheet: too many imports and priorities");
        free_fake_style(flat);
        return nullptr;
    }
    Flattener flattener(flat, priorities);
    for (size_t i = 0; i < order.size() && flattener.ok(); ++i) flattener.merge(order[i], static_cast<int>(i));
    if (!flattener.ok()) {
        free_fake_style(flat);
        return nullptr;
    }
    return flat;
}

void free_fake_style(xsltStylesheetPtr flat) {
    if (!flat) return;
    for (auto list : kGenericLists) free_match_list(flat->*list);
    if (flat->templatesHash) xmlHashFree(flat->templatesHash, free_match_list_entry);
    xmlFree(flat);
}

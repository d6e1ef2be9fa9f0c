/*
 * Turns a requested filter into pager clauses and collects the answered EIDs with their groups.
 * Both selections reset the result first and stop at the first pager failure. Each clause also
 * asks for the children of what it names, so a node brings its containers along.
 */
#include "env_selection.h"

const size_t kQXCPClauseBatch = 500;

// Doubling keeps an apostrophe from ending the literal early: O'Neil becomes 'O''Neil'.
std::string pagerLiteral(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

namespace {

// The clause naming a batch of EIDs, and the environments those EIDs hold
// (a node's containers).
std::string eidClause(std::vector<QXL::QXLEID>::const_iterator from, std::vector<QXL::QXLEID>::const_iterator to) {
    std::string where;
    for (auto it = from; it != to; ++it) {
        const std::string eid = pagerLiteral(it->toString());
        if (!where.empty()) where += " OR ";
        where += "pager.env.eid=" + eid + " OR pager.env.parent_eid=" + eid;
    }
    return where;
}

// The clause naming a unit's environments (with those of the units below
// it), and the environments those hold, as for EIDs: a node's containers
// are counted with the node.
std::string unitClause(const std::string& dn) {
    const std::string unit = "(unit " + pagerLiteral(dn) + ", recursive)";
    return "pager.env.eid in " + unit + " OR pager.env.parent_eid in " + unit;
}

}  // namespace

int selectEnvironments(const QXCPEnvPager& pager, const QXCPEnvSummaryFilter& requested, QXCPEnvSelection& out) {
    out = QXCPEnvSelection();
    out.filter.defaultMask = requested.defaultMask;
    std::vector<QXL::QXLEID> rows;
    if (requested.entries.empty()) {
        int rc = pager(std::string(), rows);
        if (rc != 0) return rc;
        out.visible.insert(rows.begin(), rows.end());
        for (const QXL::QXLEID& eid : out.visible) out.filter.entries[eid] = requested.defaultMask;
        return 0;
    }
    std::vector<QXL::QXLEID> keys;
    keys.reserve(requested.entries.size());
    for (const auto& entry : requested.entries) keys.push_back(entry.first);
    // The pager appends, so rows gathers the answers of all batches: 1200 keys make three calls,
    // of 500, 500 and 200. Nothing enters out.visible until every call has succeeded.
    for (size_t at = 0; at < keys.size(); at += kQXCPClauseBatch) {
        const size_t end = std::min(keys.size(), at + kQXCPClauseBatch);
        int rc = pager(eidClause(keys.begin() + at, keys.begin() + end), rows);
        if (rc != 0) return rc;
    }
    out.visible.insert(rows.begin(), rows.end());
    // Containers that came along with a node become visible but get no entry here;
    // QXCPEnvSummary::add falls back to the mask of their node.
    for (const auto& entry : requested.entries)
        if (out.isVisible(entry.first)) out.filter.entries.insert(entry);
    return 0;
}

int selectUnitEnvironments(const QXCPEnvPager& pager, const QXCPUnitSummaryFilter& units, QXCPEnvSelection& out) {
    out = QXCPEnvSelection();
    for (const auto& unit : units.entries) {
        // The list must start empty for each unit, or EIDs of earlier units would be given this
        // unit's groups too.
        std::vector<QXL::QXLEID> rows;
        int rc = pager(unitClause(unit.first), rows);
        if (rc != 0) return rc;
        for (const QXL::QXLEID& eid : rows) {
            out.visible.insert(eid);
            out.filter.entries[eid] = unit.second;
        }
    }
    return 0;
}

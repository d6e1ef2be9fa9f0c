// The stand-in agent's pager where clauses over the operation log and the
// environments (units included): any text either parses into a
// condition that SQLite accepts with its parameters bound, or is refused;
// nothing crashes, recurses without bound or reaches the SQL text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "agent_store.h"
#include "pager_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<qxagent::AgentStore> store = [] {
        std::string error;
        std::unique_ptr<qxagent::AgentStore> s = qxagent::AgentStore::open(":memory:", &error);
        qxagent::OpRecord op;
        op.opId = "a";
        op.operation = "xslt.backup";
        op.status = 1;
        s->appendOp(op);
        qxagent::NodeRecord node;
        node.eid = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
        node.name = "node1";
        s->addNode(node);
        s->setEnvUnit(node.eid, "ou=web,dc=example,dc=com");
        return s;
    }();
    // The first byte picks the object, so that both grammars (the
    // environments' with its units) are explored.
    if (size == 0) return 0;
    qxagent::PagerSelect select;
    select.fields.push_back(data[0] & 1 ? "pager.env.eid" : "pager.op_log.id");
    select.where.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    qxagent::PagerRows rows;
    std::string error;
    if (qxagent::runPagerSelect(store->db(), select, &rows, &error) != 0 && error.empty()) __builtin_trap();
    // The clause can never have removed or changed what it reads.
    qxagent::Statement count(store->db(), "SELECT COUNT(*) FROM op_log");
    if (count.step() != SQLITE_ROW || count.columnInt(0) != 1) __builtin_trap();
    qxagent::Statement nodes(store->db(), "SELECT COUNT(*) FROM nodes");
    if (nodes.step() != SQLITE_ROW || nodes.columnInt(0) != 1) __builtin_trap();
    return 0;
}

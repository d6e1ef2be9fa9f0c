// The pager ("pager/select") and the operation log it reads
// ("op_log/put_ops").
#include <cerrno>
#include <cstdlib>

#include "agent_commands.h"
#include "pager_query.h"
#include "sdk/info_records.h"

namespace qxagent {

namespace {

std::vector<std::string> fieldsAt(const QXL::QXLMessageIterator& at) {
    std::vector<std::string> fields;
    if (at.firstChild(std::string("field")) != 0) return fields;
    do {
        std::string name;
        if (at.getValue(name, 0) == 0) fields.push_back(name);
    } while (at.nextSibling(std::string("field")) == 0);
    at.seekParent();
    return fields;
}

bool readCount(const QXL::QXLMessageIterator& at, const char* name, long long* value) {
    std::string text = childText(at, std::string(name));
    if (text.empty()) return true;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (*end || errno != 0 || n < 0) return false;
    *value = n;
    return true;
}

AgentError readSelect(const QXL::QXLMessageIterator& at, PagerSelect* select) {
    select->fields = fieldsAt(at);
    if (at.seekPresence(std::string("where")) == 0 && at.getValueBase64(select->where, std::string("where")) != 0)
        return AgentError(AGENT_BAD_REQUEST, "the where clause is no Base64 text");
    if (at.seek(std::string("sort")) == 0) {
        select->sortFields = fieldsAt(at);
        select->descending = at.seekPresence(std::string("descending")) == 0;
        at.seekParent();
    }
    if (at.seek(std::string("limit")) == 0) {
        bool ok = readCount(at, "count", &select->count) && readCount(at, "offset", &select->offset);
        at.seekParent();
        if (!ok) return AgentError(AGENT_BAD_REQUEST, "the limit must hold whole numbers");
    }
    return agentOk();
}

AgentError select(CommandContext& c) {
    PagerSelect query;
    AgentError e = readSelect(c.command, &query);
    if (e.failed()) return e;
    PagerRows rows;
    std::string why;
    if (runPagerSelect(c.store.db(), query, &rows, &why) != 0) return AgentError(AGENT_BAD_REQUEST, why);
    QXL::QXLMessageIterator& at = c.answer;
    if (at.newChild(std::string("pager")) != 0 || at.newChild(E_ROW_SET) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the rows");
    for (const std::string& column : rows.columns) {
        if (at.newChild(E_PARAM) != 0 || at.putValue(column, E_NAME) != 0 || at.seekParent() != 0)
            return AgentError(AGENT_INTERNAL, "cannot write the rows");
    }
    for (const std::vector<std::string>& row : rows.rows) {
        if (at.newChild(E_ROW) != 0) return AgentError(AGENT_INTERNAL, "cannot write the rows");
        for (const std::string& cell : row) {
            if (at.newChild(E_PARAM) != 0 || at.putValueBase64(cell, E_VALUE) != 0 || at.seekParent() != 0)
                return AgentError(AGENT_INTERNAL, "cannot write the rows");
        }
        at.seekParent();
    }
    return agentOk();
}

// Each child of the command is one progress record of an operation; the
// reports are logged all or none.
AgentError putOps(CommandContext& c) {
    const QXL::QXLMessageIterator& at = c.command;
    Transaction t(c.store.db());
    if (!t.ok()) return AgentError(AGENT_INTERNAL, "cannot log the operations");
    if (firstElement(at) != 0) return AgentError(AGENT_BAD_REQUEST, "no operation to log");
    AgentError result;
    do {
        QXL::QXLRequestProgressData progress;
        if (QXL::QXLRequestProgressData::Reader()(at, progress) != 0 || progress.id.empty()) {
            result = AgentError(AGENT_BAD_REQUEST, "an operation report without an id");
            break;
        }
        OpRecord op;
        op.opId = progress.id;
        op.operation = progress.operation;
        op.origin = progress.origin.empty() ? c.request.getOrigin() : progress.origin;
        op.message = progress.info.getMessage();
        op.status = progress.status;
        op.progress = progress.progress;
        op.code = progress.code;
        op.time = c.now;
        if (c.store.appendOp(op) != 0) {
            result = AgentError(AGENT_INTERNAL, "cannot log the operations");
            break;
        }
    } while (nextElement(at) == 0);
    at.seekParent();
    if (result.failed()) return result;
    if (!t.commit()) return AgentError(AGENT_INTERNAL, "cannot log the operations");
    return answerOk(c);
}

}  // namespace

void addPagerCommands(CommandTable& table) {
    table["pager/select"] = select;
    table["op_log/put_ops"] = putOps;
}

}  // namespace qxagent

// The pager ("pager/select") and the operation log it reads
// ("op_log/put_ops").
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "agent_commands.h"
#include "pager_query.h"
#include "sdk/info_records.h"

namespace qxagent {

namespace {

enum { E_COUNT = QXL::elementId("count"), E_TOTAL = QXL::elementId("total") };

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

// Environments are seen through the session of the request: an
// administrator sees every one, a container's user only that container,
// anybody else none. Without a live session nothing is answered.
AgentError restrictToRequester(CommandContext& c, PagerSelect* select) {
    const std::string ticket = requestTicket(c.request);
    if (ticket.empty()) return AgentError(AGENT_AUTH_FAILED, "a select of environments needs a session");
    SessionRecord session;
    AgentError e = useLiveSession(c, ticket, &session);
    if (e.failed()) return e;
    // A restore link's session may only set its user's password.
    if (session.restoreOnly) return AgentError(AGENT_FORBIDDEN, "a restore session sees no environments");
    UserRecord user;
    if (!c.store.userById(session.userId, &user)) return AgentError(AGENT_INTERNAL, "the session's user is gone");
    // As the security manager judges: the node's users see every
    // environment, a container's user that container only.
    const bool administrator = std::find(user.roles.begin(), user.roles.end(), "administrator") != user.roles.end();
    select->restricted = !administrator && !user.domain.empty();
    select->visibleEid = user.domain;
    return agentOk();
}

bool selectsEnvironments(const PagerSelect& query) {
    const PagerObject* object = query.fields.empty() ? nullptr : pagerObjectOf(query.fields.front());
    return object && std::string(object->name) == "env";
}

AgentError select(CommandContext& c) {
    PagerSelect query;
    AgentError e = readSelect(c.command, &query);
    if (e.failed()) return e;
    if (selectsEnvironments(query)) {
        e = restrictToRequester(c, &query);
        if (e.failed()) return e;
    }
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
    if (at.putValue(static_cast<long long>(rows.rows.size()), E_COUNT) != 0 ||
        at.putValue(rows.total, E_TOTAL) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the rows");
    return agentOk();
}

// A report that says nothing new of its operation: the same status,
// progress, code and text as the newest one logged. An id names one
// operation, whose name its first report gave: a report that reaches the
// log twice (the reporter's own record and the daemon's copy of its
// progress event, named after the daemon's operator) is thus one line.
bool repeatsLatest(const AgentStore& store, const OpRecord& op) {
    OpRecord latest;
    if (!store.latestOp(op.opId, &latest)) return false;
    return op.status == latest.status && op.progress == latest.progress && op.code == latest.code &&
           op.message == latest.message;
}

// Each child of the command is one progress record of an operation; the
// reports are logged all or none. What is logged goes to the subscribers of
// request progress, one event with a record per logged report, once the
// log holds them.
AgentError putOps(CommandContext& c) {
    const QXL::QXLMessageIterator& at = c.command;
    Transaction t(c.store.db());
    if (!t.ok()) return AgentError(AGENT_INTERNAL, "cannot log the operations");
    if (firstElement(at) != 0) return AgentError(AGENT_BAD_REQUEST, "no operation to log");
    AgentError result;
    std::vector<QXL::QXLRequestProgressData> logged;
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
        if (repeatsLatest(c.store, op)) continue;
        OpRecord latest;
        if (c.store.latestOp(op.opId, &latest)) progress.operation = latest.operation;
        progress.origin = op.origin;
        if (c.store.appendOp(op) != 0) {
            result = AgentError(AGENT_INTERNAL, "cannot log the operations");
            break;
        }
        logged.push_back(progress);
    } while (nextElement(at) == 0);
    at.seekParent();
    if (result.failed()) return result;
    if (!t.commit()) return AgentError(AGENT_INTERNAL, "cannot log the operations");
    // The reports are logged whatever becomes of the push: the answer tells
    // the reporter of its log, not of the listeners.
    if (!logged.empty()) publishProgress(c, logged);
    return answerOk(c);
}

}  // namespace

void addPagerCommands(CommandTable& table) {
    table["pager/select"] = select;
    table["op_log/put_ops"] = putOps;
}

}  // namespace qxagent

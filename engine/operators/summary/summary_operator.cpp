/*
 * Answers the two summary commands by the same path: read the filter, turn it into a selection of
 * visible environments with the agent's help, then count that selection over the environment
 * cache. The commands differ in the kind of filter and in whether it may be missing;
 * writeSummary() serves both. preProcess() sets the agent's availability on m_access before a
 * command uses it, and postProcess() clears what is left queued there. Failures travel as errors
 * inside the answer, so the handlers themselves return 0.
 */
#include "summary_operator.h"

#include <memory>
#include <string>

#include "agent_summary_sources.h"
#include "env_cache.h"
#include "env_selection.h"
#include "env_summary.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "time_profile.h"

namespace {

constexpr int kFilter = QXL::elementId("filter");

boost::intrusive_ptr<QXL::QXLOpFactory> g_factory =
    QXL::makeOperatorFactory<QXCPSummaryM, char const*, 10, 20, 4, true>("qxcpsummarym", "", 10);

std::string requestId(const QXL::QXLMessageIterator& request) {
    std::string id;
    const QXL::QXLMessage* message = request.getMessage();
    if (message) message->getID(id);
    return id;
}

// The ticket the request runs under: the session header, or the ticket the
// panel wrote under its "session".
std::string requestSession(const QXL::QXLMessageIterator& request) {
    std::string session;
    const QXL::QXLMessage* message = request.getMessage();
    if (!message) return session;
    if (message->getSession(session) == 0 && !session.empty()) return session;
    std::unique_ptr<QXL::QXLMessageIterator> it(const_cast<QXL::QXLMessage*>(message)->newIterator());
    // Cleared on failure so that the caller gets an empty ticket and not a partly read one.
    if (!it || it->getValue(session, std::string("/session/ticket")) != 0) session.clear();
    return session;
}

// The filter element of the command, read with `reader`: 1 when the
// command has none, 0 when read, -1 when it does not read.
template <class Filter>
int readFilter(const QXL::QXLMessageIterator& request, Filter& filter) {
    std::unique_ptr<QXL::QXLMessageIterator> it(const_cast<QXL::QXLMessageIterator&>(request).clone(false));
    if (!it) return -1;
    // A missing filter has a result of its own because the commands judge it differently:
    // get_env_summary accepts it, get_unit_summary does not.
    if (it->firstChild(kFilter) != 0) return 1;
    return typename Filter::Reader()(*it, filter) == 0 ? 0 : -1;
}

// Lets the summaries look up other environments in the same list that writeSummary() walks. It
// holds a counted reference, so the list stays alive as long as the lookup does.
class CacheLookup : public QXCPEnvLookup {
public:
    explicit CacheLookup(const boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList>& list) : m_list(list) {}
    boost::shared_ptr<const QXL::QXLEnv> find(const QXL::QXLEID& eid) const override { return m_list->getEnv(eid); }

private:
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> m_list;
};

}  // namespace

const char* QXCPSummaryM::errorText(Error error) {
    switch (error) {
        case BAD_FILTER:
            return "summary filter format is invalid";
        case CANT_LOAD_ENVS:
            return "cannot load list of environments";
        case CANT_LOAD_UNITS:
            return "cannot load units structure";
        case CANT_OPEN_CACHE:
            return "cannot open environments cache";
    }
    // Reached only for a value outside the enumeration, as each named error returns from the
    // switch.
    return "";
}

QXCPSummaryM::QXCPSummaryM() : m_access(new QXCPSyncAccess(QXCPFakeAccesser::Owner{this})) {
    addMethod("get_env_summary", QXLOpMethodInfo(&QXCPSummaryM::get_env_summary, 100, 0));
    addMethod("get_unit_summary", QXLOpMethodInfo(&QXCPSummaryM::get_unit_summary, 100, 0));
}

QXCPSummaryM::~QXCPSummaryM() {}

void QXCPSummaryM::initAccesser(const QXL::QXLAccesserSP& accesser) {
    QXL::QXLOperatorDemandPrototype::initAccesser(accesser);
    // Runs after the base class has taken the accesser, and is skipped when there is none to carry
    // the operator's ID.
    if (getAccesser()) getAccesser()->setID(getID());
}

int QXCPSummaryM::preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator*) {
    QXL::QXLMessage* message = request ? request->getMessage() : nullptr;
    int type = 0;
    if (!message || message->getType(type) != 0) type = 0;
    // A missing message or an unreadable type counts as 0, which has no down flag, so the agent is
    // then taken as available.
    m_access->setAgentAvailable((type & QXL::QXL_TYPE_AGENT_DOWN) == 0);
    return 0;
}

int QXCPSummaryM::postProcess(QXL::QXLMessageIterator*, QXL::QXLMessageIterator*) {
    m_access->dropQueuedMessages();
    return 0;
}

int QXCPSummaryM::fail(QXL::QXLMessageIterator& answer, Error error) {
    addError(answer, ERROR_CODE, errorText(error));
    return 0;
}

int QXCPSummaryM::get_env_summary(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
    QXCPEnvSummaryFilter filter;
    // A named local, so the guard lives until the method returns and spans the selection as well
    // as the counting.
    QXCPTimeCheckPointGuard point("qxa:qxcpsummarym/get_env_summary:" + requestId(request));
    // Only -1 is an error here. A missing filter gives 1 and leaves no entries and the default
    // mask 63, which asks for every visible environment.
    if (readFilter(request, filter) < 0) return fail(answer, BAD_FILTER);
    QXCPEnvSelection selection;
    if (selectEnvironments(agentPager(m_access, requestSession(request)), filter, selection) != 0)
        return fail(answer, CANT_LOAD_ENVS);
    return writeSummary(answer, selection);
}

int QXCPSummaryM::get_unit_summary(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
    QXCPUnitSummaryFilter filter;
    QXCPTimeCheckPointGuard point("qxa:qxcpsummarym/get_unit_summary:" + requestId(request));
    // Both 1 and -1 are errors here, since without units there is nothing to select from.
    if (readFilter(request, filter) != 0) return fail(answer, BAD_FILTER);
    QXCPEnvSelection selection;
    if (selectUnitEnvironments(agentPager(m_access, requestSession(request)), filter, selection) != 0)
        return fail(answer, CANT_LOAD_UNITS);
    return writeSummary(answer, selection);
}

int QXCPSummaryM::writeSummary(QXL::QXLMessageIterator& answer, const QXCPEnvSelection& selection) {
    const std::string summary("summary");
    // Must stay ahead of the loop: maskOf() reads a filter without entries as every environment at
    // the default mask, while here it means that nothing was selected. It also spares opening the
    // cache.
    if (selection.empty()) {
        if (answer.newChild(summary) == 0) answer.seekParent();
        return 0;
    }
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    if (!list) return fail(answer, CANT_OPEN_CACHE);
    CacheLookup envs(list);
    QXCPAgentSummarySources sources(m_access);
    QXCPEnvSummary nodes(QXCPEnvSummary::NODES, sources, envs);
    QXCPEnvSummary containers(QXCPEnvSummary::CONTAINERS, sources, envs);
    for (auto it = list->begin(); it != list->end(); ++it) {
        // Only what the session sees is parsed.
        if (!selection.isVisible(it.core().eid)) continue;
        const QXL::QXLEnvCache::EnvValuesList::value_type env = *it;
        // An entry that yields no environment is left out of both summaries, and the rest are
        // still counted.
        if (!env) continue;
        nodes.add(*env, selection);
        containers.add(*env, selection);
    }
    if (answer.newChild(summary) != 0) return 0;
    const struct {
        const char* name;
        const QXCPEnvSummary& summary;
    } parts[] = {{"hn_summary", nodes}, {"ve_summary", containers}};
    for (const auto& part : parts) {
        // A successful newChild() moves the iterator into the new element, so each one is paired
        // with a seekParent(). After a failure the loop stops without that step, and the call
        // below the loop leaves the summary element.
        if (answer.newChild(std::string(part.name)) != 0) break;
        part.summary.write(answer);
        answer.seekParent();
    }
    answer.seekParent();
    return 0;
}

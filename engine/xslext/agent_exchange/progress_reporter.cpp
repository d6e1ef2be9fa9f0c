// Reading a progress report's arguments, its operation id, and sending it
// to the operation log and the running operator.
#include "progress_reporter.h"

#include <map>
#include <memory>
#include <vector>

#include <boost/any.hpp>

#include "agent_exchange_functions.h"
#include "extension_args.h"
#include "extension_context.h"
#include "logger.h"
#include "qxl/manager_clients.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "transformation_manager.h"

namespace {

const char kOperationPrefix[] = "xslt.";
const char kChildIdName[] = "child_id";

typedef std::map<std::string, std::string> OperationIds;

}  // namespace

const char* const progress_reporter::kOperandSlot = "add_task_operand_list";
const char* const progress_reporter::kOperationIdSlot = "progress_operation_ids";

int progress_reporter::readArguments(xslArgReader& args, int count) {
    if (args.checkArgs(4, 6) != 0) return -1;
    if (count == 6) {
        if (args.popString(m_childId) != 0) return -1;
        m_hasChildId = true;
    }
    if (count >= 5 && args.popEIDs(m_record.eids.eids) != 0) return -1;
    if (args.popString(m_name) != 0) return -1;
    m_record.operation = kOperationPrefix + m_name;
    unsigned int status = 0, progress = 0;
    if (args.popNumber(status) != 0 || args.popNumber(progress) != 0) return -1;
    m_record.status = static_cast<int>(status);
    m_record.progress = static_cast<int>(progress);
    m_record.id = operationId();
    return 0;
}

std::string progress_reporter::operationId() {
    boost::any& slot = xslNamedData(kOperationIdSlot);
    OperationIds* ids = boost::any_cast<OperationIds>(&slot);
    if (!ids) {
        slot = OperationIds();
        ids = boost::any_cast<OperationIds>(&slot);
    }
    OperationIds::const_iterator known = ids->find(m_name);
    if (known != ids->end()) return known->second;
    // The request's id names the request's first task; a second task under
    // the same id would overwrite the first one's entry of the log.
    std::string id;
    QXL::QXLMessage* request = m_op.getRequestMessage();
    if (ids->empty() && request) request->getID(id);
    if (id.empty()) id = QXL::generateID();
    (*ids)[m_name] = id;
    return id;
}

void progress_reporter::addChildId() {
    if (m_hasChildId) m_record.info.addParameter(kChildIdName, QXL::QXLInfo(m_childId, kChildIdName, false));
}

int progress_reporter::fromText(xmlXPathParserContextPtr ctxt, int count) {
    xslArgReader args(ctxt, count);
    if (readArguments(args, count) != 0) return -1;
    std::string message;
    if (args.popString(message) != 0) return -1;
    m_record.info.addToMessage(message);
    addChildId();
    addOperands();
    return 0;
}

int progress_reporter::fromTree(xmlXPathParserContextPtr ctxt, int count) {
    xslArgReader args(ctxt, count);
    if (readArguments(args, count) != 0) return -1;
    bool read = false;
    {
        DataPacket packet = popPacket(args, m_op);
        if (!packet) return -1;
        read = QXL::QXLInfo::Reader()(packet.at(), m_record.info) == 0;
    }
    // The tree's info replaces the record's: the child id is added to it.
    if (read) addChildId();
    addOperands();
    return read ? 0 : -1;
}

void progress_reporter::send() {
    QXL::QXLOpLogAgent log(QXL::QXLEID(), m_op.getAccess());
    const std::vector<QXL::QXLRequestProgressData> ops(1, m_record);
    if (log.sync(boost::intrusive_ptr<QXL::QXLRequestHandlerPrototype>(), m_record.id).putOps(ops) != 0)
        QXCP_LOG_FAILED_CALL("QXLOpLogAgent::putOps");

    QXL::QXLMessage* request = m_op.getRequestMessage();
    if (!request) return;
    // The operator names the operation by the message's id: a task of its
    // own id is reported over a copy of the request that carries it.
    std::string requestId;
    request->getID(requestId);
    QXL::auto_destroy<QXL::QXLMessage> copy;
    if (requestId != m_record.id) {
        copy.reset(request->copy(false));
        if (!copy.get() || copy->setID(m_record.id) != 0) {
            QXCP_LOG_FAILED_CALL("QXLMessage::setID");
            return;
        }
        request = copy.get();
    }
    std::unique_ptr<QXL::QXLMessageIterator> at(request->newIterator());
    if (!at) return;
    m_op.reportProgress(*at, m_record.info, m_record.progress, m_record.status, m_name.c_str(), &m_record.eids);
}

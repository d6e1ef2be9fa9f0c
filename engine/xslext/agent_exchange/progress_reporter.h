// progress_reporter: the work of one kp:report-progress or
// kp:report-progress-ex call. It reads the call's arguments into a progress
// record (operation "xslt.<name>"), describes the operand environments from
// the shared environment cache, writes the record to the agent's operation
// log and reports the same progress through the running operator.
//
// Each task name of a transformation is one operation of the log: the first
// name reported keeps the request's id, every other name gets an id of its
// own, and a transformation outside a request gives every name a fresh id.
// The same name reported again keeps its id, so a task's reports update one
// entry of the log.
#pragma once

#include <map>
#include <string>

#include <libxml/xpath.h>

#include "qxl/env_cache.h"
#include "sdk/guid.h"
#include "sdk/info_records.h"
#include "sdk/limited_length_string.h"

class TransformationManager;
class xslArgReader;

class progress_reporter {
public:
    // The description of one operand environment, kept for the rest of the
    // transformation in the named slot kOperandSlot (a map by EID).
    struct progress_env_info {
        QXL::QXLEnvInfo info;
        QXL::limited_length_string<16> type;
        QXL::QXLEID eid;  // empty until filled from the cache
        QXL::QXLEID parent;
    };
    typedef std::map<QXL::QXLEID, progress_env_info> OperandMap;

    static const char* const kOperandSlot;
    // The operation ids of the transformation's task names.
    static const char* const kOperationIdSlot;

    explicit progress_reporter(TransformationManager& op) : m_op(op) {}

    // kp:report-progress's reading: 0 when the reporter may send.
    int fromText(xmlXPathParserContextPtr ctxt, int count);
    // kp:report-progress-ex's reading: 0 when the reporter may send.
    int fromTree(xmlXPathParserContextPtr ctxt, int count);
    // Adds one parameter per operand environment the cache knows, then one
    // per distinct parent of those that are not nodes.
    void addOperands();
    // Writes the record to the operation log (a failure is logged) and
    // reports the progress through the running operator.
    void send();

    const QXL::QXLRequestProgressData& record() const { return m_record; }

private:
    // Reads arguments 6 to 2 (the last first); -1 when the count is
    // refused or an argument cannot be read.
    int readArguments(xslArgReader& args, int count);
    // The child id's parameter, when the call gave one.
    void addChildId();
    // The entry of the EID, filled from the environment list on first use;
    // null when the list does not know it.
    const progress_env_info* operandInfo(OperandMap& operands, const QXL::QXLEnvCache::EnvValuesList& envs,
                                         const QXL::QXLEID& eid);
    // The task's operation id in this transformation.
    std::string operationId();

    TransformationManager& m_op;
    std::string m_name;
    bool m_hasChildId = false;
    std::string m_childId;
    QXL::QXLRequestProgressData m_record{std::string()};
};

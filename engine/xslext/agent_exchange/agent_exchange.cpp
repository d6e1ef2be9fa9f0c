// Registration of the agent exchange functions in the panel's namespace,
// in the order the panel has always registered them.
#include "agent_exchange_functions.h"
#include "extension_registration.h"

namespace {

const _xsltExtEntry g_getVoc("get-voc", xslGetVoc);
const _xsltExtEntry g_reportProgress("report-progress", xslReportProgress);
const _xsltExtEntry g_reportProgressEx("report-progress-ex", xslReportProgressEx);
const _xsltExtEntry g_generateId("generate-id", xslGenerateId);
const _xsltExtEntry g_veauth("veauth", xslVeAuth);
const _xsltExtEntry g_send("send", xslSend);
const _xsltExtEntry g_recv("recv", xslRecv);
const _xsltExtEntry g_xchg("xchg", xslXchg);
const _xsltExtEntry g_reportTimeout("report-timeout", xslReportTimeout);

}  // namespace

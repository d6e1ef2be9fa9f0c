// kp:ve-eid, kp:hn-eid, units:current-dn and kp:context-object-id: what the
// web session says the page is working on.
#include <cstring>
#include <string>

#include "current_environment_functions.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "logger.h"
#include "session.h"
#include "session_keys.h"
#include "transformation_manager.h"

namespace {

// Level of the lines that say which value a page asked for.
const int kTraceLevel = 6;

struct KeyText {
    const char* name;
    const char* failure;
    const char* request;
};

const KeyText& textOf(CurrentSessionKey key) {
    static const KeyText texts[] = {
        {"eid", "Failed to get current VE EID", "Current VE EID requested - %s"},
        {"hn-eid", "Failed to get current HN EID", "Current HN EID requested - %s"},
        {"farmdir-parent-dn", "Failed to get current unit DN", "Current unit DN requested - %s"},
    };
    return texts[static_cast<int>(key)];
}

// The running operator's session, quietly null outside an operator: a
// missing session is no error of the page.
Session* currentSession() {
    QXCPXsltUserData* user = xslUserData();
    return user && user->m_operator ? user->m_operator->getSession() : nullptr;
}

void pushSessionValue(xmlXPathParserContextPtr ctxt, CurrentSessionKey key) {
    xslPushString(ctxt, currentSessionValue(key));
}

// Kinds of object a page may ask the id of; the comparison is exact.
// A kind answered by itself names the panel; the others a session value.
struct ObjectKind {
    const char* kind;
    bool itself;
    CurrentSessionKey key;
};

const ObjectKind kObjectKinds[] = {
    {"ve.qx.vt", false, CurrentSessionKey::ContainerEid},
    {"env.core.vt", false, CurrentSessionKey::ContainerEid},
    {"vm.vmware.vt", false, CurrentSessionKey::ContainerEid},
    {"hn.qx.vt", false, CurrentSessionKey::NodeEid},
    {"hn.core.vt", false, CurrentSessionKey::NodeEid},
    {"hn.vmware.vt", false, CurrentSessionKey::NodeEid},
    {"qxcp", true, CurrentSessionKey::ContainerEid},
    {"qxwd.qxcp", true, CurrentSessionKey::ContainerEid},
    {"qxjn.qxcp", true, CurrentSessionKey::ContainerEid},
    {"unit.farm", false, CurrentSessionKey::UnitDn},
};

const char kNoObject[] = "null";

}  // namespace

std::string currentSessionValue(CurrentSessionKey key) {
    const KeyText& text = textOf(key);
    Session* session = currentSession();
    if (!session) {
        mainLog.log(kTraceLevel, "getSessionKeyStr : failed to get session");
        mainLog.log(kTraceLevel, "%s", text.failure);
        return std::string();
    }
    const std::string value = session->value(text.name)->getString();
    mainLog.log(kTraceLevel, text.request, value.c_str());
    return value;
}

extern "C" void xslVeEid(xmlXPathParserContextPtr ctxt, int) {
    pushSessionValue(ctxt, CurrentSessionKey::ContainerEid);
}

extern "C" void xslHnEid(xmlXPathParserContextPtr ctxt, int) { pushSessionValue(ctxt, CurrentSessionKey::NodeEid); }

extern "C" void xslCurrentDn(xmlXPathParserContextPtr ctxt, int) {
    pushSessionValue(ctxt, CurrentSessionKey::UnitDn);
}

extern "C" void xslContextObjectId(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) {
        xslPushString(ctxt, kNoObject);
        return;
    }
    std::string kind;
    args.popString(kind);
    for (const ObjectKind& known : kObjectKinds) {
        if (kind != known.kind) continue;
        if (known.itself) {
            xslPushString(ctxt, kind);
        } else {
            pushSessionValue(ctxt, known.key);
        }
        return;
    }
    xslPushString(ctxt, kNoObject);
}

/*
 * Answers a stylesheet call with a roles document built from the agent's vocabulary, or with an
 * error document. The work runs as a chain: find the node, fetch its vocabulary, turn one category
 * into XML; the first step that fails picks the error text and skips the rest. Both outcomes leave
 * through the same push helper, which takes ownership of the message, so the stylesheet receives a
 * document either way.
 */
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "access_check_functions.h"
#include "application.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_documents.h"
#include "extension_results.h"
#include "logger.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/voc_map.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"
#include "transformation_manager.h"
#include "protocol/xml_message.h"

namespace {

constexpr int kRole = QXL::elementId("role");
constexpr int kCode = QXL::elementId("code");
constexpr int kMessage = QXL::elementId("message");
constexpr int kName = QXL::elementId("name");
const char kFunction[] = "kp:get-builtin-roles";
const char kCategory[] = "builtin_roles";

// The node whose vocabulary defines the roles: the master node, else this
// node; -1 when the agent's configuration names neither.
int rolesNode(QXL::QXLEID& eid) {
    QXL::QXLConfiguration conf = QXCPApplication::instance().getQXLConfiguration();
    // Zero means success here, so the master's EID stays in eid; otherwise the second lookup fills
    // it and its result becomes the caller's.
    if (conf.getMaster(eid) == 0) return 0;
    return conf.getEID(eid);
}

boost::shared_ptr<QXL::QXLVocMap> vocabularyOf(const QXL::QXLEID& eid) {
    TransformationManager* op = xslTransformationManager.get();
    // Without a running operator or its access object the result is an empty pointer, which the
    // caller reports as a vocabulary failure.
    boost::intrusive_ptr<QXL::QXLAccessPrototype> access = op ? op->getAccess() : nullptr;
    return access ? access->getVocabulary(eid) : boost::shared_ptr<QXL::QXLVocMap>();
}

// One role per parameter of the category that has a name, in order; null
// when the category is missing or has no parameter.
QXAXML* rolesOf(const QXL::QXLVocMap& map) {
    std::unique_ptr<QXL::QXLVocIterator> parameter(map.readCategory(kCategory));
    if (!parameter || parameter->firstParameter() != 0) return nullptr;
    // Owned from the start, so each early null return below also frees the half-built document.
    QXL::auto_destroy<QXAXML> roles(new QXAXML());
    if (roles->create("roles") != 0) return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> out(roles->newIterator());
    if (!out) return nullptr;
    do {
        std::string name;
        // In a do-while, continue still evaluates the condition, so a nameless parameter is
        // skipped and the walk advances: three parameters with the second nameless give two roles.
        if (parameter->getValue(name, kName) != 0) continue;
        if (out->newChild(kRole) != 0 || out->putValue(name, std::string("name")) != 0) return nullptr;
        // Only presence counts: the parameter's own content is not copied, and an absent flag is
        // no failure.
        if (parameter->seekPresence(std::string("readonly")) == 0 && out->putChild(std::string("readonly")) != 0)
            return nullptr;
        if (parameter->seekPresence(std::string("wellknown")) == 0 && out->putChild(std::string("wellknown")) != 0)
            return nullptr;
        // Climbs from the finished role back to "roles"; otherwise the next role would be nested
        // inside this one.
        out->seekParent();
    } while (parameter->nextParameter() == 0);
    out.reset();
    return roles.release();
}

QXL::QXLMessage* errorMessage(const std::string& text) {
    QXL::auto_destroy<QXL::QXLMessage> error(new QXL::QXLBinary());
    if (error->create("error") != 0) return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> at(error->newIterator());
    if (!at || at->putValue(1, kCode) != 0 || at->putValue(text, kMessage) != 0) return nullptr;
    at.reset();
    return error.release();
}

// The message's document (registered with the transformation) as the
// call's value; the message is freed.
void pushMessage(xmlXPathParserContextPtr ctxt, QXL::QXLMessage* message) {
    QXL::auto_destroy<QXL::QXLMessage> held(message);
    xslPushDocument(ctxt, held.get() ? xmlDocFromQXAMsg(held.get()) : nullptr);
}

}  // namespace

extern "C" void xslGetBuiltinRoles(xmlXPathParserContextPtr ctxt, int nargs) {
    // Arguments are ignored, but taken: a call must leave exactly its value
    // on the stack.
    xslArgReader args(ctxt, nargs);
    for (int i = 0; i < nargs; ++i) {
        XPathObjectImpostor ignored;
        args.popObject(ignored);
    }
    // Doubles as the flag: null means that roles holds a finished document.
    const char* failure = nullptr;
    QXL::QXLEID eid;
    boost::shared_ptr<QXL::QXLVocMap> map;
    QXAXML* roles = nullptr;
    if (rolesNode(eid) != 0) {
        failure = "Failed to determine master node EID";
    } else if (!(map = vocabularyOf(eid))) {
        failure = "Failed to get vocabulary";
    } else if (!(roles = rolesOf(*map))) {
        failure = "Failed to read builtin_roles category from vocabulary";
    }
    if (failure) {
        mainLog.log(6, "%s:  %s", kFunction, failure);
        pushMessage(ctxt, errorMessage(failure));
        return;
    }
    pushMessage(ctxt, roles);
}

// QXLOperatorFunctionalPrototype: command dispatch from the method table,
// the answer node, and the ok and error elements.
#include <memory>

#include "qxl/accesser.h"
#include "protocol/element_ids.h"
#include "qxl/operator_functional.h"
#include "sdk/access.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "protocol/time_text.h"

namespace QXL {

namespace {

// Runs the commands of an incoming packet against the method table and sends back one answer for
// all of them. Both entry points lead into dispatch, which prepares a reply if one is wanted,
// finds the operator's element and runs its children in order, each through preProcess, the method
// and postProcess. Failures are written into the answer as error elements and are not returned to
// the caller. Progress and time-out reports bypass the answer and go to the accesser while a
// command runs. Much of the rest is defaults for derived operators.
constexpr int kData = elementId("data");
constexpr int kError = elementId("error");
constexpr int kOk = elementId("ok");

typedef std::unique_ptr<QXLMessageIterator> IteratorPtr;

// Number of "error" children of the iterator's node.
int countErrors(const QXLMessageIterator& at) {
    // The search moves a clone, so the caller's iterator stays where it is; the cast is there
    // because clone is called on a non-const iterator. A failed clone counts as no errors.
    IteratorPtr probe(const_cast<QXLMessageIterator&>(at).clone(false));
    if (!probe || probe->firstChild(kError) != 0) return 0;
    // firstChild has already found one, so the loop adds only its siblings: with three errors
    // nextSibling succeeds twice and n ends at 3.
    int n = 1;
    while (probe->nextSibling(kError) == 0) ++n;
    return n;
}

bool wantsReply(const QXLMessage& message) {
    int type = 0;
    // The type is a set of bits, so the flag is masked out and not compared. A type that can't be
    // read means no reply.
    return message.getType(type) == 0 && (type & QXL_TYPE_WANT_REPLY) != 0;
}

}  // namespace

QXLOperatorFunctionalPrototype::QXLOperatorFunctionalPrototype() : m_trackProgress(false), m_asyncCommand(false) {}

QXLOperatorFunctionalPrototype::~QXLOperatorFunctionalPrototype() {}

void QXLOperatorFunctionalPrototype::handleIncoming(QXLMessage* message, const QXLAccesserSP& from) {
    dispatch(message, from);
}

// Passes no accesser, so the reply goes out through post.
int QXLOperatorFunctionalPrototype::process(QXLMessage* message) { return dispatch(message, QXLAccesserSP()); }

int QXLOperatorFunctionalPrototype::reconfigure() { return 0; }

int QXLOperatorFunctionalPrototype::dispatch(QXLMessage* incoming, const QXLAccesserSP& from) {
    // Owns the request for the whole run, so methods must not keep pointers into it. The iterators
    // are declared after their messages and are thus destroyed before them.
    auto_destroy<QXLMessage> message(incoming);
    if (!message.get()) return -1;
    IteratorPtr request(message->newIterator());
    if (!request) return -1;

    const bool reply = wantsReply(*message);
    auto_destroy<QXLMessage> answer;
    IteratorPtr answerData;
    if (reply) {
        answer.reset(message->genReply(getID()));
        if (answer.get()) answerData.reset(answer->newIterator());
        if (!answerData || answerData->newChild(kData) != 0) {
            // Without a reply the commands still run; nobody can be told.
            answer.reset();
            answerData.reset();
        }
    }

    // The operator's element: named like the operator, else the first one.
    bool haveCommands = request->seek(kData) == 0;
    std::string element;
    if (haveCommands) {
        // The search by name runs on a clone, so that request still stands at the data element if
        // it fails. For the operator "a", the children "b" and "a" select "a"; with "b" alone the
        // fallback selects "b".
        IteratorPtr named(request->clone(false));
        if (!getID().empty() && named && named->firstChild(getID()) == 0) {
            request.swap(named);
        } else {
            haveCommands = request->firstChild() == 0;
        }
        if (haveCommands) {
            // The name is taken before the iterator goes down to the first command; it names the
            // answer node when the operator has no ID.
            element = request->getName();
            haveCommands = request->firstChild() == 0;
        }
    }
    if (!haveCommands) {
        if (answerData) {
            saddError(*answerData, QXLErrors::NO_COMMAND, formatErrorWithCode(QXLErrors::table(), QXLErrors::NO_COMMAND));
            sendReply(answer.release(), from);
        }
        // Still 0: the packet was handled, and the error travels in the answer only.
        return 0;
    }

    IteratorPtr answerNode;
    if (answerData) {
        answerNode.reset(answerData->clone(false));
        // The node bears the operator's ID even when the fallback chose an element of another
        // name. If it can't be made, the commands run without an answer node.
        if (!answerNode || answerNode->newChild(getID().empty() ? element : getID()) != 0) answerNode.reset();
    }

    // Cleared before the first command. It holds for the whole packet: if it is set when the loop
    // ends, the common answer is not sent from here but destroyed on return.
    m_asyncCommand = false;
    do {
        const std::string command = request->getName();
        // The command gets its own clone to move about in, while request keeps its place for
        // nextSibling at the end of the loop.
        IteratorPtr commandIt(request->clone(false));
        IteratorPtr answerIt;
        if (answerNode) answerIt.reset(answerNode->clone(false));
        auto entry = m_methods.find(command);
        if (entry == m_methods.end() || !entry->second.method) {
            if (answerIt) addError(*answerIt, QXLErrors::table(), QXLErrors::UNKNOWN_COMMAND, {command});
            // In a do-while, continue goes to the condition, so the next command is still tried
            // after an unknown one.
            continue;
        }
        m_operationName = getID() + "." + command;
        // The commands share one answer node, so errors of earlier ones are already in it and only
        // the growth counts. With 1 before, 1 after and a non-zero rc, an INTERNAL error is added;
        // with 2 after, the method has reported its own.
        const int errorsBefore = answerIt ? countErrors(*answerIt) : 0;
        // A non-zero result skips the method but not postProcess, and is reported like a failure
        // of the method itself.
        int rc = preProcess(commandIt.get(), answerIt.get());
        if (rc == 0 && commandIt) {
            // A method without an answer node writes into a scratch copy of
            // the request, so every method gets a usable iterator.
            IteratorPtr scratch;
            QXLMessageIterator* target = answerIt.get();
            if (!target) {
                scratch.reset(request->clone(false));
                target = scratch.get();
            }
            rc = target ? entry->second.method(*this, *commandIt, *target) : -1;
        }
        // Its result is ignored, but an error it adds is counted below and so prevents the
        // INTERNAL one.
        postProcess(commandIt.get(), answerIt.get());
        if (rc != 0 && answerIt && countErrors(*answerIt) == errorsBefore) {
            addError(*answerIt, QXLErrors::table(), QXLErrors::INTERNAL, {"command " + command + " failed"});
        }
    } while (request->nextSibling() == 0);

    if (answer.get() && !m_asyncCommand) sendReply(answer.release(), from);
    m_asyncCommand = false;
    return 0;
}

// Takes the reply over and sends it the way the request came, or through post when no accesser was
// given.
void QXLOperatorFunctionalPrototype::sendReply(QXLMessage* reply, const QXLAccesserSP& from) {
    if (!reply) return;
    if (from) {
        from->send(reply, -1);
        return;
    }
    post(reply, -1);
}

int QXLOperatorFunctionalPrototype::reportProgress(QXLMessageIterator& it, const QXLInfo& info, int percent,
                                                   int status, const char* operation, const QXLEIDList* eids) {
    const QXLMessage* request = it.getMessage();
    QXLRequestProgressData record;
    // Uses the request's id, so that a receiver can match the event to it; without a readable one
    // a new id is made.
    if (!request || request->getID(record.id) != 0 || record.id.empty()) record.id = generateID();
    // With the ID "op", the operation "copy" gives "op.copy", and a null operation gives "op.".
    record.operation = getID() + "." + (operation ? operation : "");
    record.info = info;
    record.origin = getID();
    record.progress = percent;
    record.status = status;
    if (eids) record.eids = *eids;

    auto_destroy<QXLMessage> event(genPacket(QXLRequestProgressData::subscriptionName, 0,
                                             record.id, QXL_PROTOCOL_VERSION));
    if (!event.get()) return -1;
    IteratorPtr data(event->newIterator());
    if (!data || data->seek(kData) != 0) return -1;
    if (QXLWriterID(QXLRequestProgressData::Writer(), QXLRequestProgressData::eventTag)(*data, record) != 0) return -1;
    // The iterator goes before the event it works on is handed over.
    data.reset();
    // Straight to the accesser: a progress event is the framework's own
    // message, not one of the running command's agent requests.
    return QXLOperatorPrototype::post(event.release(), -1) == 0 ? 0 : -1;
}

int QXLOperatorFunctionalPrototype::reportTimeout(QXLMessageIterator& it, int seconds) {
    if (seconds <= 0) return -1;
    std::string id;
    const QXLMessage* message = it.getMessage();
    if (!message || message->getID(id) != 0) id.clear();
    QXLAccesserSP accesser = getAccesser();
    // Without an accesser there is nobody to tell, which counts as success. An unreadable id goes
    // on as an empty one.
    return accesser ? accesser->reportTimeout(id, seconds) : 0;
}

void QXLOperatorFunctionalPrototype::disconnectClient(const std::string&, const std::string&) {}

// Nothing can be cancelled here, hence -1; an operator with commands that can be cancelled must
// override this.
int QXLOperatorFunctionalPrototype::cancel(const std::string&, const std::string&) { return -1; }

int QXLOperatorFunctionalPrototype::startCallback(QXLMessageIterator&) { return 0; }

int QXLOperatorFunctionalPrototype::stopCallback() { return 0; }

int QXLOperatorFunctionalPrototype::preProcess(QXLMessageIterator*, QXLMessageIterator*) { return 0; }

int QXLOperatorFunctionalPrototype::postProcess(QXLMessageIterator*, QXLMessageIterator*) { return 0; }

int QXLOperatorFunctionalPrototype::reportStart(QXLMessageIterator&, const std::string&, const std::string&) {
    return 0;
}

int QXLOperatorFunctionalPrototype::reportStart(QXLMessageIterator&, const QXLInfo&, const QXLInfo&) { return 0; }

int QXLOperatorFunctionalPrototype::reportStart(QXLMessageIterator&) { return 0; }

int QXLOperatorFunctionalPrototype::reportFinish(QXLMessageIterator&) { return 0; }

QXLInfo QXLOperatorFunctionalPrototype::makeProgressInfo(const QXLInfo& info) { return info; }

int QXLOperatorFunctionalPrototype::addOk(QXLMessageIterator& it) { return it.putChild(kOk); }

int QXLOperatorFunctionalPrototype::saddError(QXLMessageIterator& it, int code, const std::string& text) {
    // The text is written as given, with no table lookup and no placeholders filled.
    return putErrorElement(it, code, text);
}

int QXLOperatorFunctionalPrototype::getCommandTimeout(const std::string& command) const {
    auto it = m_timeouts.find(command);
    // 0 stands for a command without an entry, so it can't be told from an entry whose timeout is
    // 0.
    return it == m_timeouts.end() ? 0 : it->second.timeout;
}

void QXLOperatorAsyncPrototype::disconnect(const QXLAccesserSP& accesser) {
    QXLOperatorFunctionalPrototype::disconnect(accesser);
}

boost::intrusive_ptr<QXLAccessPrototype> QXLOperatorAsyncPrototype::getLocalAccess() {
    // The default has no local access and returns a null pointer, so callers must test it.
    return boost::intrusive_ptr<QXLAccessPrototype>();
}

}  // namespace QXL

// Operators that answer commands from a method table.
//
// A request to such an operator carries its commands below "data",
// inside one element named like the operator (the agent's layout, see
// platform/agent/PROTOCOL.md):
//
//   <data><xslt><compile>...</compile><process>...</process></xslt></data>
//
// The operator's element is the child of "data" named like the operator's
// id; when "data" has no such child, its first child element stands for it
// (so a request addressed to the operator under another name still runs).
// Every child element of the operator's element is one command, run in
// document order: the command's name is looked up in the method table and
// its method is called with an iterator at the command element and an
// iterator at the answer node. preProcess runs before and postProcess after
// each command (postProcess also when preProcess failed).
//
// When the request wants a reply (type bit 0x2), the reply is the request's
// genReply with the operator's id as origin, and the answer node is its
// element "data"/<operator id>, shared by all commands of the request: a
// command writes its answer elements there, addOk adds "ok" and addError
// adds "error" with "code" and "message".
// A command that is not in the table answers error 401 "unknown command:
// <name>"; a request without any command answers 402 at "data"/"error"; a
// method that answers non-zero without writing an error gets error 500.
// Unknown commands never stop the commands after them. The reply goes back
// through the accesser the request came from (the operator's own accesser
// when none is known), unless a command declared itself asynchronous
// (QXLOperatorAsyncPrototype::asyncCommand): it then posts its answer
// itself, later.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "qxl/op_errors.h"
#include "qxl/operator.h"
#include "sdk/info_records.h"
#include "sdk/message_iterator.h"

namespace QXL {

class QXLAccessPrototype;

class QXLOperatorFunctionalPrototype : public QXLOperatorPrototype {
public:
    // One command of the method table: the method and the two values every
    // operator of the system registers after it (100 and 0; the framework
    // keeps them and reads neither).
    struct QXLOpMethodInfo {
        typedef std::function<int(QXLOperatorFunctionalPrototype&, QXLMessageIterator& request,
                                  QXLMessageIterator& answer)>
            Method;

        QXLOpMethodInfo() : priority(100), flags(0) {}
        // Any of: a member function of the operator class, int or void,
        // taking (request iterator, answer iterator); a function or callable
        // taking (operator reference or pointer, request, answer); a callable
        // taking (request, answer) alone. A void method answers 0.
        template <class F, class = typename std::enable_if<
                               !std::is_same<typename std::decay<F>::type, QXLOpMethodInfo>::value>::type>
        QXLOpMethodInfo(F f, int p = 100, int fl = 0) : method(wrap(f)), priority(p), flags(fl) {}

        Method method;
        int priority;
        int flags;

    private:
        template <class R>
        static int result(R&& r) {
            return static_cast<int>(r);
        }
        template <class Op, class R>
        static Method wrap(R (Op::*m)(QXLMessageIterator&, QXLMessageIterator&)) {
            return [m](QXLOperatorFunctionalPrototype& op, QXLMessageIterator& rq, QXLMessageIterator& an) -> int {
                Op* self = dynamic_cast<Op*>(&op);
                if (!self) return -1;
                if constexpr (std::is_void<R>::value) {
                    (self->*m)(rq, an);
                    return 0;
                } else {
                    return result((self->*m)(rq, an));
                }
            };
        }
        template <class F>
        static Method wrap(F f) {
            return [f](QXLOperatorFunctionalPrototype& op, QXLMessageIterator& rq, QXLMessageIterator& an) -> int {
                return call(f, op, rq, an);
            };
        }
        template <class F>
        static int call(const F& f, QXLOperatorFunctionalPrototype& op, QXLMessageIterator& rq,
                        QXLMessageIterator& an) {
            if constexpr (std::is_invocable<const F&, QXLOperatorFunctionalPrototype&, QXLMessageIterator&,
                                            QXLMessageIterator&>::value) {
                return invokeResult(f, op, rq, an);
            } else if constexpr (std::is_invocable<const F&, QXLOperatorFunctionalPrototype*, QXLMessageIterator&,
                                                   QXLMessageIterator&>::value) {
                return invokeResult(f, &op, rq, an);
            } else {
                (void)op;
                return invokeResult(f, rq, an);
            }
        }
        template <class F, class... A>
        static int invokeResult(const F& f, A&&... a) {
            if constexpr (std::is_void<typename std::invoke_result<const F&, A...>::type>::value) {
                f(std::forward<A>(a)...);
                return 0;
            } else {
                return static_cast<int>(f(std::forward<A>(a)...));
            }
        }
    };

    // A command's time-out in seconds; 0 for a new entry. The operator fills
    // the table from its configuration; the framework only keeps it.
    struct QXLOpTimeOutInfo {
        QXLOpTimeOutInfo() : timeout(0) {}
        explicit QXLOpTimeOutInfo(int t) : timeout(t) {}
        int timeout;
    };

    typedef std::map<std::string, QXLOpMethodInfo> MethodTable;
    typedef std::map<std::string, QXLOpTimeOutInfo> TimeoutTable;

    QXLOperatorFunctionalPrototype();
    ~QXLOperatorFunctionalPrototype() override;

    // Runs the commands of the request (see above); takes it over.
    void handleIncoming(QXLMessage* message, const QXLAccesserSP& from) override;
    int reconfigure() override;

    // Progress of the request `it` stands in: posts (through the operator's
    // accesser, not post()) a progress event that wants no reply, targeted
    // at QXLRequestProgressData::subscriptionName, with the operator's id
    // as origin and the request's id as id, holding under "data" one
    // QXLRequestProgressData::eventTag record: id = the request's id (a new
    // one when it has none), operation = "<operator id>.<operation>", the
    // info, origin = the operator's id, percent, status and the EIDs (none
    // when null). In the daemon the director takes it to the operation log.
    // 0 when posted, -1 otherwise.
    virtual int reportProgress(QXLMessageIterator& it, const QXLInfo& info, int percent, int status,
                               const char* operation, const QXLEIDList* eids);
    // The request `it` stands in (its id; a message without one stands for
    // the request being served) may take `seconds` more seconds from now:
    // the accesser's reportTimeout tells whoever times the request (in a
    // worker, its group re-arms the requester's time-out). -1 for seconds
    // <= 0 or when the report could not be sent; 0 otherwise, also where
    // nobody times the request.
    virtual int reportTimeout(QXLMessageIterator& it, int seconds);
    // Runs the commands of a request with no known sender (the reply goes
    // through the operator's own accesser); takes the message over. 0, or -1
    // when the message could not be read at all.
    virtual int process(QXLMessage* message);
    // A client of the director went away; nothing here.
    virtual void disconnectClient(const std::string& client, const std::string& session);
    virtual int cancel(const std::string& id, const std::string& reason);
    virtual int startCallback(QXLMessageIterator& it);
    virtual int stopCallback();
    // Around every command; 0 lets the command run.
    virtual int preProcess(QXLMessageIterator* request, QXLMessageIterator* answer);
    virtual int postProcess(QXLMessageIterator* request, QXLMessageIterator* answer);
    virtual int reportStart(QXLMessageIterator& it, const std::string& operation, const std::string& text);
    virtual int reportStart(QXLMessageIterator& it, const QXLInfo& start, const QXLInfo& finish);
    virtual int reportStart(QXLMessageIterator& it);
    virtual int reportFinish(QXLMessageIterator& it);
    virtual QXLInfo makeProgressInfo(const QXLInfo& info);

    // Adds "ok" at the iterator's node; 0 or the failing call's
    // result. The iterator stays on its node.
    static int addOk(QXLMessageIterator& it);
    // Adds an error element with the code and the text as given.
    static int saddError(QXLMessageIterator& it, int code, const std::string& text);
    int addError(QXLMessageIterator& it, int code, const std::string& text) { return saddError(it, code, text); }
    // Adds an error element whose text is `code` of `table` filled with
    // `args` (formatErrorWithCode). QXLErrors::table() is the framework's.
    int addError(QXLMessageIterator& it, const QXLErrorMap& table, int code,
                 const std::vector<std::string>& args = std::vector<std::string>()) {
        return saddError(it, code, formatErrorWithCode(table, code, args));
    }
    int addError(QXLMessageIterator& it, const QXLRequestErrorData& error) {
        return saddError(it, error.code, error.message);
    }

    // Method and time-out tables.
    void addMethod(const std::string& command, const QXLOpMethodInfo& info) { m_methods[command] = info; }
    template <size_t N>
    void addMethods(const scalarPair<MethodTable> (&entries)[N]) {
        m_methods.insert(entries, entries + N);
    }
    const MethodTable& getMethods() const { return m_methods; }
    TimeoutTable& getTimeouts() { return m_timeouts; }
    // The command's time-out from the table, 0 when it has none.
    int getCommandTimeout(const std::string& command) const;

    const std::string& getOperationName() const { return m_operationName; }
    QXLInfo& getProgressInfo() { return m_progressInfo; }
    const std::string& getErrorText() const { return m_errorText; }
    void setErrorText(const std::string& text) { m_errorText = text; }

protected:
    // Sends a reply made by the dispatcher: through `from` when given, else
    // post(). Takes the reply over.
    virtual void sendReply(QXLMessage* reply, const QXLAccesserSP& from);
    // Runs the commands (see above) and answers; takes the message over.
    int dispatch(QXLMessage* message, const QXLAccesserSP& from);

    // "<operator id>.<command>" of the running command.
    std::string m_operationName;
    QXLInfo m_progressInfo;
    std::string m_errorText;
    QXLEIDList m_eidList;
    // Set by commands that track their progress; the framework keeps it
    // and reads it nowhere.
    bool m_trackProgress;
    MethodTable m_methods;
    TimeoutTable m_timeouts;
    // Set by asyncCommand() while a command runs: the dispatcher sends no
    // reply for the request.
    bool m_asyncCommand;
};

// An operator served on demand from a pool; adds nothing.
class QXLOperatorDemandPrototype : public QXLOperatorFunctionalPrototype {
public:
    QXLOperatorDemandPrototype() {}
    void init() override {}
};

// An operator whose commands may answer later, through post().
class QXLOperatorAsyncPrototype : public QXLOperatorFunctionalPrototype {
public:
    QXLOperatorAsyncPrototype() {}

    // Called by a running command: the framework sends no reply for this
    // request; the command (or what it started) posts one itself.
    void asyncCommand() { m_asyncCommand = true; }
    void disconnect(const QXLAccesserSP& accesser) override;
    // The access object through which the operator's own agent clients and
    // subscribers reach the agent. None here; an operator that has one
    // overrides it.
    virtual boost::intrusive_ptr<QXLAccessPrototype> getLocalAccess();
};

}  // namespace QXL

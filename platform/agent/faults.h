// Fault controls of the stand-in agent, for tests: answer late, not at all,
// with a chosen error, close the connection instead of answering, or greet
// no new connection.
//
// A fault is one statement; a command is named "manager/command" as the
// request carries it ("sessionm/login", "system/logon"), or "*" for every
// command:
//
//   delay <command> <milliseconds>
//   drop <command>
//   error <command> <code> [text]
//   answer_error <command> <code> [text]
//   strip <command> <path>
//   close <command>
//   refuse_greeting
//
// "error" answers the agent's error reply ("/data/error"); "answer_error"
// answers the error inside the manager's own answer instead
// ("/data/<manager>/error" with "code" and "message"), the form of managers
// such as the pager; "strip" runs the command and takes every element at
// the path below "data" out of its answer ("pager/row_set/param": rows
// without their column declarations).
//
// A statement prefixed with "once" is forgotten after it fired once. Faults
// come from a control file (one statement a line, '#' starts a comment),
// from the environment variable QXAGENT_FAULTS (statements separated by ';'
// or new lines) and at run time from control messages; "clear" forgets all.
//
// The agent serves its connections from one thread; Faults is not locked.
#pragma once

#include <string>
#include <vector>

namespace qxagent {

// What the agent does about one request.
struct FaultDecision {
    int delayMs = 0;         // answer this much later
    bool drop = false;       // answer nothing
    bool close = false;      // answer nothing and close the connection
    int errorCode = 0;       // answer this error instead (0: none)
    std::string errorText;
    int answerErrorCode = 0;  // answer this error in the manager's answer (0: none)
    std::string answerErrorText;
    std::vector<std::string> strip;  // paths below "data" taken out of the answer
};

class Faults {
public:
    // Adds one statement (or clears on "clear"); -1 with *error on a
    // statement that does not parse, nothing added then.
    int add(const std::string& statement, std::string* error);
    // Statements separated by ';' or new lines; all or nothing.
    int addAll(const std::string& statements, std::string* error);
    int loadFile(const std::string& path, std::string* error);
    // QXAGENT_FAULTS when it is set; 0 when it is not.
    int loadEnvironment(std::string* error);
    void clear() { m_faults.clear(); }
    bool empty() const { return m_faults.empty(); }

    // The faults that apply to a request of `command`.
    FaultDecision decide(const std::string& command);
    // True when the next greeting is to be withheld.
    bool refuseGreeting();

private:
    struct Fault {
        enum Kind { DELAY, DROP, ERROR, ANSWER_ERROR, STRIP, CLOSE, REFUSE_GREETING } kind = DROP;
        std::string command;
        int delayMs = 0;
        int code = 0;
        std::string text;  // the error's text, or the path stripped
        bool once = false;
    };

    static int parse(const std::string& statement, std::vector<Fault>* out, bool* clear, std::string* error);

    std::vector<Fault> m_faults;
};

}  // namespace qxagent

/*
 * Turns fault statements into a list of faults and tells, request by request, which of them apply.
 * loadFile() and loadEnvironment() hand their text to addAll(), which splits it, has parse() read
 * the statements one by one and touches m_faults only once the whole text has parsed. decide() and
 * refuseGreeting() then read that list from two sides: the first skips greeting faults, the second
 * acts on nothing else. Both erase a "once" fault as it fires, so asking changes the state.
 */
#include "faults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qxagent {

namespace {

// Accepts a whole decimal number that fits an int. errno is reset first because strtol sets it on
// overflow but does not clear it, and the range test matters where long is wider than int. "12x"
// fails because *end is then 'x'.
bool toInt(const std::string& text, int* value) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

std::string trimmed(const std::string& s) {
    std::string::size_type b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// Adds at most one fault to *out; a blank statement adds none and succeeds, so empty lines and a
// trailing ';' are accepted. *clear must come in false: it is only ever set here, and a true value
// would keep the fault out of *out.
int Faults::parse(const std::string& statement, std::vector<Fault>* out, bool* clear, std::string* error) {
    std::istringstream in(statement);
    std::string word;
    Fault f;
    if (!(in >> word)) return 0;
    if (word == "once") {
        f.once = true;
        if (!(in >> word)) {
            *error = "\"once\" without a fault";
            return -1;
        }
    }
    // "once clear" fails this test and ends below as an unknown fault.
    if (word == "clear" && !f.once) {
        *clear = true;
    } else if (word == "refuse_greeting") {
        f.kind = Fault::REFUSE_GREETING;
    } else if (word == "delay" || word == "drop" || word == "error" || word == "answer_error" || word == "strip" ||
               word == "close") {
        if (!(in >> f.command)) {
            *error = "\"" + word + "\" needs a command";
            return -1;
        }
        if (word == "delay") {
            std::string ms;
            f.kind = Fault::DELAY;
            if (!(in >> ms) || !toInt(ms, &f.delayMs) || f.delayMs < 0) {
                *error = "\"delay\" needs milliseconds";
                return -1;
            }
        } else if (word == "error" || word == "answer_error") {
            std::string code;
            f.kind = word == "error" ? Fault::ERROR : Fault::ANSWER_ERROR;
            // Zero is refused because a FaultDecision with code 0 means no error.
            if (!(in >> code) || !toInt(code, &f.code) || f.code == 0) {
                *error = "\"" + word + "\" needs a non-zero code";
                return -1;
            }
            // The rest of the statement is the text, inner spaces included: "error system/logon 5
            // not now " gives code 5 and "not now".
            std::getline(in, f.text);
            f.text = trimmed(f.text);
            if (f.text.empty()) f.text = "error injected for " + f.command;
        } else if (word == "strip") {
            f.kind = Fault::STRIP;
            if (!(in >> f.text)) {
                *error = "\"strip\" needs a path";
                return -1;
            }
        } else {
            f.kind = word == "drop" ? Fault::DROP : Fault::CLOSE;
        }
    } else {
        *error = "unknown fault \"" + word + "\"";
        return -1;
    }
    std::string rest;
    if (f.kind != Fault::ERROR && f.kind != Fault::ANSWER_ERROR && in >> rest) {
        *error = "unexpected \"" + rest + "\" after the fault";
        return -1;
    }
    if (!*clear) out->push_back(f);
    return 0;
}

int Faults::add(const std::string& statement, std::string* error) { return addAll(statement, error); }

// "drop *; clear; delay system/logon 50" forgets the faults held so far, discards the drop parsed
// just before and leaves the delay alone.
int Faults::addAll(const std::string& statements, std::string* error) {
    std::vector<Fault> added;
    bool clearFirst = false;
    std::string one;
    std::istringstream in(statements);
    while (std::getline(in, one)) {
        std::istringstream parts(one);
        std::string statement;
        while (std::getline(parts, statement, ';')) {
            std::string::size_type hash = statement.find('#');
            if (hash != std::string::npos) statement.erase(hash);
            bool clear = false;
            if (parse(statement, &added, &clear, error) != 0) return -1;
            if (clear) {
                clearFirst = true;
                added.clear();
            }
        }
    }
    // Nothing is forgotten before the last statement has parsed; a failure above returns with
    // m_faults as it was.
    if (clearFirst) m_faults.clear();
    m_faults.insert(m_faults.end(), added.begin(), added.end());
    return 0;
}

int Faults::loadFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return -1;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (addAll(text.str(), error) != 0) {
        *error = path + ": " + *error;
        return -1;
    }
    return 0;
}

int Faults::loadEnvironment(std::string* error) {
    const char* value = std::getenv("QXAGENT_FAULTS");
    if (!value) return 0;
    if (addAll(value, error) != 0) {
        *error = "QXAGENT_FAULTS: " + *error;
        return -1;
    }
    return 0;
}

FaultDecision Faults::decide(const std::string& command) {
    FaultDecision d;
    for (std::vector<Fault>::iterator f = m_faults.begin(); f != m_faults.end();) {
        if (f->kind == Fault::REFUSE_GREETING || (f->command != "*" && f->command != command)) {
            ++f;
            continue;
        }
        switch (f->kind) {
        case Fault::DELAY:
            d.delayMs += f->delayMs;
            break;
        case Fault::DROP:
            d.drop = true;
            break;
        case Fault::CLOSE:
            d.close = true;
            break;
        case Fault::ERROR:
            // The first matching error in list order wins, whereas delays add up: 100 and 50 make
            // 150.
            if (d.errorCode == 0) {
                d.errorCode = f->code;
                d.errorText = f->text;
            }
            break;
        case Fault::ANSWER_ERROR:
            if (d.answerErrorCode == 0) {
                d.answerErrorCode = f->code;
                d.answerErrorText = f->text;
            }
            break;
        case Fault::STRIP:
            d.strip.push_back(f->text);
            break;
        case Fault::REFUSE_GREETING:
            break;
        }
        // erase() returns the fault after the erased one, so the loop header must not step as
        // well.
        f = f->once ? m_faults.erase(f) : f + 1;
    }
    return d;
}

bool Faults::refuseGreeting() {
    for (std::vector<Fault>::iterator f = m_faults.begin(); f != m_faults.end(); ++f) {
        if (f->kind != Fault::REFUSE_GREETING) continue;
        // Erasing invalidates f, so the return has to follow at once. One call uses up one fault:
        // two "once refuse_greeting" statements withhold two greetings.
        if (f->once) m_faults.erase(f);
        return true;
    }
    return false;
}

}  // namespace qxagent

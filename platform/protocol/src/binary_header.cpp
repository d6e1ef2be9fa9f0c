// Header fields of binary messages in their text form: the root attributes
// of the XML layout, so that a message reads the same in either protocol.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binary_internal.h"
#include "protocol/version_text.h"
#include "protocol/time_text.h"

namespace QXL {
namespace binary {

namespace {

// Indexed by HeaderField, so the names must stay in the enum's order: two names swapped here would
// swap two attributes in both directions.
const char* const kNames[kHeaderFieldCount] = {"version", "time", "progress", "log",     "type",
                                               "id",      "priority", "uid", "timeout", "timeout_limit"};

std::string decimal(int v) {
    // Room for any 32-bit int: "-2147483648" takes 11 characters plus the NUL.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%i", v);
    return buf;
}

// strtol stops at the first character that is no digit and gives 0 when there is no number, so
// "12x" reads as 12 and "abc" as 0. The number fields therefore accept every text in
// headerFromText.
int readDecimal(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Only the exact words count; for other text v keeps its value, so a refused field is left as it
// was.
bool readSwitch(const std::string& text, int& v) {
    if (text == "on") {
        v = 1;
    } else if (text == "off") {
        v = 0;
    } else {
        return false;
    }
    return true;
}

}  // namespace

const char* headerName(HeaderField f) { return kNames[f]; }

HeaderField headerFieldOf(std::string_view name) {
    for (int f = 0; f < kHeaderFieldCount; ++f) {
        if (name == kNames[f]) return static_cast<HeaderField>(f);
    }
    // The count doubles as "not a header field"; headerFromText refuses it.
    return kHeaderFieldCount;
}

std::string headerText(const Header& h, HeaderField f) {
    switch (f) {
        case kVersion:
            return versionToText(h.version);
        case kTime:
            return time2str(static_cast<time_t>(h.time));
        case kProgress:
            return h.progress ? "on" : "off";
        case kLog:
            return h.log ? "on" : "off";
        case kType:
            return decimal(h.type);
        case kId:
            return h.id;
        case kPriority:
            return decimal(h.priority);
        case kUid:
            return h.uid;
        case kTimeout:
            return decimal(h.timeout);
        case kTimeoutLimit:
            return decimal(h.timeoutLimit);
        case kHeaderFieldCount:
            break;
    }
    return std::string();
}

bool headerFromText(Header& h, HeaderField f, const std::string& text) {
    switch (f) {
        case kVersion:
            h.version = versionFromText(text);
            break;
        case kTime: {
            time_t t = str2time(text);
            // -1 is taken as a failed conversion, and the old time stays.
            if (t == static_cast<time_t>(-1)) return false;
            h.time = t;
            break;
        }
        case kProgress:
            if (!readSwitch(text, h.progress)) return false;
            break;
        case kLog:
            if (!readSwitch(text, h.log)) return false;
            break;
        case kType:
            h.type = readDecimal(text);
            break;
        case kId:
            h.id = text;
            break;
        case kPriority:
            h.priority = readDecimal(text);
            break;
        case kUid:
            h.uid = text;
            break;
        case kTimeout:
            h.timeout = readDecimal(text);
            break;
        case kTimeoutLimit:
            h.timeoutLimit = readDecimal(text);
            break;
        case kHeaderFieldCount:
            return false;
    }
    // Failing cases have returned before this point, so the bit is set only once the value is
    // stored.
    h.mark(f);
    return true;
}

namespace {

Node* leaf(const char* name, const std::string& text) {
    Node* n = new Node;
    n->name = name;
    n->text = text;
    return n;
}

// Nothing but a name and text, so a plain string can replace the element without loss. A tail
// doesn't count, since removeNode leaves it in place.
bool plainLeaf(const Node* n) { return n->first == nullptr && !n->hasAttributes() && !n->hasType(); }


// Finds the first plain leaf of that name. Blocks are expanded first, as a block node would hide
// the elements it stands for. A namesake with children, attributes or a type is passed over and
// stays payload.
Node* plainChild(const Node* parent, const char* name) {
    expandChildren(parent);
    for (Node* c = parent->first; c != nullptr; c = c->next) {
        if (c->name == name && plainLeaf(c)) return c;
    }
    return nullptr;
}

}  // namespace

void headerToTree(const Header& h, Node* root) {
    if (h.set == 0) return;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (int f = 0; f < kHeaderFieldCount; ++f) {
        HeaderField field = static_cast<HeaderField>(f);
        if (h.has(field)) attrs.emplace_back(kNames[f], headerText(h, field));
    }
    if (!attrs.empty()) {
        NodeExtra& e = root->ext();
        // The element's own attributes move behind the header's, then the joined list replaces the
        // old one.
        for (auto& a : e.attributes) attrs.push_back(std::move(a));
        e.attributes = std::move(attrs);
    }
    // Made back to front, so that they come out as origin, targets, session,
    // session id in front of the payload.
    if (h.has(kSessionIdBit)) prependChild(root, leaf("session_id", h.sessionId));
    if (h.has(kSessionBit)) prependChild(root, leaf("session", h.session));
    // Counts down without an unsigned wrap: with targets a and b, i is 1, then 0, so b is
    // prepended before a and the tree reads a, b. An empty list runs no pass.
    for (size_t i = h.targets.size(); i-- > 0;) prependChild(root, leaf("target", h.targets[i]));
    if (h.has(kOriginBit)) prependChild(root, leaf("origin", h.origin));
}

// Moves the leaves out of the tree into the header. Of origin, session and session_id only the
// first plain leaf is taken; a second one stays in the tree.
void takeAddressing(Node* root, Header& h) {
    if (Node* n = plainChild(root, "origin")) {
        // The text is copied before removeNode frees the element.
        h.origin = n->text;
        h.mark(kOriginBit);
        removeNode(n);
    }
    // Each removal lets the next search find the following target, which keeps document order and
    // ends the loop.
    while (Node* t = plainChild(root, "target")) {
        h.targets.push_back(t->text);
        removeNode(t);
    }
    if (!h.targets.empty()) h.mark(kTargetsBit);
    if (Node* n = plainChild(root, "session")) {
        h.session = n->text;
        h.mark(kSessionBit);
        removeNode(n);
    }
    if (Node* n = plainChild(root, "session_id")) {
        h.sessionId = n->text;
        h.mark(kSessionIdBit);
        removeNode(n);
    }
}

}  // namespace binary
}  // namespace QXL

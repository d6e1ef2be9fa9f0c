// The framework's error table, error texts and error answers.
#include <memory>

#include "protocol/element_ids.h"
#include "qxl/op_errors.h"
#include "sdk/auto_destroy.h"

namespace QXL {

namespace {

// Keeps the framework's table of error codes and texts and builds error answers from it. A code
// and its arguments are first formatted into a text; the code and the text are then written as an
// "error" element, either at a place the caller gives or in a fresh reply to a request.
constexpr int kData = elementId("data");
constexpr int kError = elementId("error");
constexpr int kCode = elementId("code");
constexpr int kMessage = elementId("message");

// Each row of the .def file becomes one pair here. The row's code column is not used: the key is
// the QXLErrors constant of that name.
const scalarPair<QXLErrorMap> kFrameworkErrors[] = {
#define QXL_FRAMEWORK_ERROR(code, name, text) {QXLErrors::name, text},
#include "protocol/protocol_errors.def"
#undef QXL_FRAMEWORK_ERROR
};

// Drops what separates an unfilled placeholder from the text before it.
void trimSeparator(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == ':' || text.back() == ',')) text.pop_back();
}

}  // namespace

const QXLErrorMap& QXLErrors::table() {
    // Built on the first call and shared from then on, so the reference stays valid for later
    // calls.
    static const QXLErrorMap errors = makeScalarMap(kFrameworkErrors);
    return errors;
}

std::string formatErrorWithCode(const QXLErrorMap& table, int code, const std::vector<std::string>& args) {
    auto entry = table.find(code);
    // A code without a text gives, for instance, "error 7", and the arguments are dropped.
    if (entry == table.end() || entry->second == nullptr) return "error " + std::to_string(code);
    const std::string format = entry->second;
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            // With the format "no %s: %s" and the single argument "disk", out is "no disk: " at
            // the second placeholder; the separators are trimmed and "no disk" is returned.
            // Arguments are appended as they are, so a % inside one is not expanded, and surplus
            // ones are ignored.
            if (next < args.size()) {
                out += args[next++];
                ++i;
                continue;
            }
            // The rest of the text belongs with the missing arguments.
            trimSeparator(out);
            return out;
        }
        // "%%" gives one percent sign. A % before any other character is copied as it stands.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

int putErrorElement(QXLMessageIterator& it, int code, const std::string& text) {
    // Works on a clone, so the caller's iterator keeps its place and several errors can be added
    // there as siblings.
    std::unique_ptr<QXLMessageIterator> writer(it.clone(false));
    if (!writer) return -1;
    int rc = writer->newChild(kError);
    if (rc != 0) return rc;
    rc = writer->putValue(code, kCode);
    if (rc != 0) return rc;
    return writer->putValue(text, kMessage);
}

QXLMessagePtr makeErrorReply(const QXLMessage& request, const std::string& origin, int code, const std::string& text) {
    // The caller owns the reply. A failure at any step returns null, never a reply without its
    // error.
    QXLMessagePtr reply(request.genReply(origin));
    if (!reply) return QXLMessagePtr();
    std::unique_ptr<QXLMessageIterator> it(reply->newIterator());
    if (!it || it->newChild(kData) != 0) return QXLMessagePtr();
    if (putErrorElement(*it, code, text) != 0) return QXLMessagePtr();
    return reply;
}

}  // namespace QXL

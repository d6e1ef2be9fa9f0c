#include "extension_guard.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <libxml/xpathInternals.h>
#include <libxslt/xsltutils.h>

#include "extension_context.h"
#include "extension_error_stream.h"
#include "extension_results.h"

namespace extension_guard {
namespace {

struct Entry {
    // The names it is kept under (views of the table's own keys).
    std::string_view namespaceURI;
    std::string_view name;
    xmlXPathFunction function = nullptr;
    xsltPreComputeFunction precompute = nullptr;
    xsltTransformFunction transform = nullptr;
    xsltTopLevelFunction topLevel = nullptr;
    // The bound guard of the function, if it has one (see below).
    xmlXPathFunction guard = nullptr;
};

// namespace -> name -> entry. Looked up with views of libxml2's strings, so
// a call allocates nothing.
using Names = std::map<std::string, Entry, std::less<>>;
using Namespaces = std::map<std::string, Names, std::less<>>;

// Filled during static initialisation by the declarations of every entry,
// read only afterwards: built on first use, so the order in which
// translation units initialise does not matter.
Namespaces& entries() {
    static Namespaces table;
    return table;
}

Entry& entry_of(const char* namespaceURI, const char* name) {
    auto ns = entries().try_emplace(namespaceURI).first;
    auto it = ns->second.try_emplace(name).first;
    it->second.namespaceURI = ns->first;
    it->second.name = it->first;
    return it->second;
}

const char* text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

const Entry* look_up(const xmlChar* namespaceURI, const xmlChar* name) {
    auto ns = entries().find(std::string_view(text(namespaceURI)));
    if (ns == entries().end()) return nullptr;
    auto it = ns->second.find(std::string_view(text(name)));
    return it == ns->second.end() ? nullptr : &it->second;
}

// The entries this thread found last, by the addresses of the names libxml2
// handed over: a compiled expression passes the same strings on every call,
// so a page calling an element (or a function past the bound guards below)
// once per row looks it up once. An address
// may have been freed and reused for another name since, so a remembered
// entry counts only when its own names still read the same.
struct Remembered {
    const xmlChar* namespaceURI = nullptr;
    const xmlChar* name = nullptr;
    const Entry* entry = nullptr;
};
constexpr std::size_t kRemembered = 128;
constexpr std::size_t kProbes = 4;
thread_local Remembered t_remembered[kRemembered];

// The entry's names are views of the table's keys, whose text ends in a
// NUL: compared as C strings, nothing is measured first.
bool remembers(const Remembered& slot, const xmlChar* namespaceURI, const xmlChar* name) {
    return slot.entry && slot.name == name && slot.namespaceURI == namespaceURI &&
           std::strcmp(slot.entry->name.data(), text(name)) == 0 &&
           std::strcmp(slot.entry->namespaceURI.data(), text(namespaceURI)) == 0;
}

const Entry* find(const xmlChar* namespaceURI, const xmlChar* name) {
    // Names lie a few bytes apart in a dictionary: every bit of the
    // addresses is mixed into the slot's number, and a name may sit in any
    // of a few slots from there, so that two names meeting on one slot do
    // not push each other out on every call.
    const std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name)) * golden ^
         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(namespaceURI))) * golden;
    const std::size_t first = static_cast<std::size_t>(mixed >> 32) % kRemembered;
    Remembered* free = nullptr;
    for (std::size_t probe = 0; probe < kProbes; ++probe) {
        Remembered& slot = t_remembered[(first + probe) % kRemembered];
        if (remembers(slot, namespaceURI, name)) return slot.entry;
        if (!free && !slot.entry) free = &slot;
    }
    const Entry* entry = look_up(namespaceURI, name);
    if (entry) *(free ? free : &t_remembered[first]) = Remembered{namespaceURI, name, entry};
    return entry;
}

// Guards bound to one function each. libxslt keeps the C entry it was given
// with each compiled call, so a bound guard reaches its function without
// the lookup above; the entry is read at the call, so a function kept
// again under its name is the one called. Filled during the static
// initialisation that registers the functions, read only afterwards.
constexpr std::size_t kBoundGuards = 256;
const Entry* g_bound[kBoundGuards];
std::size_t g_boundCount = 0;

void call_guarded(xmlXPathParserContextPtr ctxt, int nargs, const Entry* entry) noexcept;

template <std::size_t I>
void bound_guard(xmlXPathParserContextPtr ctxt, int nargs) {
    call_guarded(ctxt, nargs, g_bound[I]);
}

template <std::size_t... I>
constexpr std::array<xmlXPathFunction, sizeof...(I)> make_bound_guards(std::index_sequence<I...>) {
    return {{&bound_guard<I>...}};
}
constexpr std::array<xmlXPathFunction, kBoundGuards> kBoundGuardTable =
    make_bound_guards(std::make_index_sequence<kBoundGuards>());

const Entry* find_element(xmlNodePtr inst) {
    if (!inst || !inst->ns) return nullptr;
    return find(inst->ns->href, inst->name);
}

std::string what_of(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Whatever the function had half written to the error stream goes with
// the failure's own text.
void report_function_failure(xmlXPathParserContextPtr ctxt, const std::string& what) {
    xsltTransformContextPtr xslt = xsltXPathGetTransformContext(ctxt);
    try {
        xslErrorStream() << "unexpected failure: " << what << xslFlush;
    } catch (...) {
    }
    // The stream reports through the context of the running transformation;
    // without one the error still reaches libxslt.
    if (!QXCPXSLTransformationContextImpl::current())
        xsltTransformError(xslt, nullptr, nullptr, "%s() : unexpected failure: %s", text(ctxt->context->function),
                           what.c_str());
}

void report_element_failure(xsltTransformContextPtr ctxt, xsltStylesheetPtr style, xmlNodePtr inst,
                            const std::string& what) {
    const char* prefix = inst && inst->ns && inst->ns->prefix ? text(inst->ns->prefix) : "";
    xsltTransformError(ctxt, style, inst, "%s:%s : unexpected failure: %s", prefix, inst ? text(inst->name) : "",
                       what.c_str());
    if (style) style->errors++;
}

// Kept out of line: the bound guards are one jump each, and a page that
// calls many functions runs one copy of what they share.
__attribute__((noinline)) void call_guarded(xmlXPathParserContextPtr ctxt, int nargs, const Entry* entry) noexcept {
    if (!ctxt || !ctxt->context) return;
    if (!entry || !entry->function) {
        xmlXPathErr(ctxt, XPATH_UNKNOWN_FUNC_ERROR);
        return;
    }
    // The arguments lie on top of the value stack; a failure leaves the
    // stack as a call that popped them and pushed an empty string.
    const int base = ctxt->valueNr - nargs;
    try {
        entry->function(ctxt, nargs);
        return;
    } catch (...) {
        try {
            const std::string what = what_of(std::current_exception());
            while (ctxt->valueNr > base && ctxt->valueNr > 0) xmlXPathFreeObject(valuePop(ctxt));
            report_function_failure(ctxt, what);
        } catch (...) {
        }
    }
    try {
        xslPushString(ctxt, "", 0);
    } catch (...) {
    }
    if (ctxt->error == XPATH_EXPRESSION_OK) ctxt->error = XPATH_EXPR_ERROR;
}

}  // namespace

void keep_function(const char* namespaceURI, const char* name, xmlXPathFunction function) {
    entry_of(namespaceURI, name).function = function;
}

xmlXPathFunction function_guard(const char* namespaceURI, const char* name) {
    Entry& entry = entry_of(namespaceURI, name);
    if (entry.guard) return entry.guard;
    if (g_boundCount == kBoundGuards) return guarded_function;
    g_bound[g_boundCount] = &entry;
    entry.guard = kBoundGuardTable[g_boundCount++];
    return entry.guard;
}

void keep_element(const char* namespaceURI, const char* name, xsltPreComputeFunction precompute,
                  xsltTransformFunction transform) {
    Entry& entry = entry_of(namespaceURI, name);
    entry.precompute = precompute;
    entry.transform = transform;
}

void keep_top_level(const char* namespaceURI, const char* name, xsltTopLevelFunction function) {
    entry_of(namespaceURI, name).topLevel = function;
}

extern "C" void guarded_function(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!ctxt || !ctxt->context) return;
    call_guarded(ctxt, nargs, find(ctxt->context->functionURI, ctxt->context->function));
}

extern "C" xsltElemPreCompPtr guarded_precompute(xsltStylesheetPtr style, xmlNodePtr inst,
                                                 xsltTransformFunction) {
    const Entry* entry = find_element(inst);
    if (!entry || !entry->precompute) return nullptr;
    try {
        // The element's own transform is what its precomputed record names:
        // the guard in its place.
        return entry->precompute(style, inst, guarded_transform);
    } catch (...) {
        report_element_failure(nullptr, style, inst, what_of(std::current_exception()));
        return nullptr;
    }
}

extern "C" void guarded_transform(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
                                  xsltElemPreCompPtr comp) {
    const Entry* entry = find_element(inst);
    if (!entry || !entry->transform) return;
    try {
        entry->transform(ctxt, node, inst, comp);
    } catch (...) {
        report_element_failure(ctxt, nullptr, inst, what_of(std::current_exception()));
    }
}

extern "C" void guarded_top_level(xsltStylesheetPtr style, xmlNodePtr inst) {
    const Entry* entry = find_element(inst);
    if (!entry || !entry->topLevel) return;
    try {
        entry->topLevel(style, inst);
    } catch (...) {
        report_element_failure(nullptr, style, inst, what_of(std::current_exception()));
    }
}

}  // namespace extension_guard

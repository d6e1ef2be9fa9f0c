// The element kp:text-plural: the form of a text for a count, chosen by
// the catalogue's plural rule (or, without an entry, zero / single /
// multiple), with %name placeholders filled from its xsl:with-param
// children.
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "element_support.h"
#include "extension_registration.h"
#include "message_catalogue.h"
#include "text_format.h"
#include "translation_functions.h"

namespace {

// Filled by compile and only read when the element runs. The multiple form is required; the other
// two may be unset.
struct PluralSettings {
    OutputAttributes output{true, true, false};
    boost::optional<XmlAllocatedString> lang;
    XmlAllocatedString domain = kDefaultTextDomain;
    boost::optional<XmlAllocatedString> zero;
    boost::optional<XmlAllocatedString> single;
    boost::optional<XmlAllocatedString> multiple;
};

using PluralPreComp = ElementPreComp<PluralSettings>;

// Deletes the C++ settings before freeing the block whose pointer leads to them.
extern "C" void free_plural(xsltElemPreCompPtr comp) {
    PluralPreComp* plural = reinterpret_cast<PluralPreComp*>(comp);
    if (!plural) return;
    xml_delete(plural->settings);
    xmlFree(plural);
}

// Only wording for a refusal: compile deals with comments and elements before it asks for a name.
const char* kind_name(xmlElementType type) {
    switch (type) {
    case XML_TEXT_NODE: return "text node";
    case XML_CDATA_SECTION_NODE: return "CDATA node";
    case XML_ENTITY_REF_NODE: return "entity reference";
    case XML_ENTITY_NODE: return "entity";
    case XML_PI_NODE: return "processing instruction node";
    case XML_NOTATION_NODE: return "notation";
    case XML_DOCUMENT_NODE: return "document node";
    default: return "unknown node type";
    }
}

// Reports the text, marks the stylesheet as failed and returns false, so that compile can return
// the call directly. The text is passed as an argument to "%s" and is never read as a format
// itself.
bool refuse(xsltStylesheetPtr style, xmlNodePtr node, const std::string& text) {
    xsltTransformError(nullptr, style, node, "%s", text.c_str());
    style->errors++;
    return false;
}

std::string at_line(xmlNodePtr node) { return " at " + std::to_string(xmlGetLineNo(node)) + "\n"; }

// Accepts comments, xsl:with-param and at most one of each form element as children. The first
// other child refuses the stylesheet, so a run can rely on the structure.
bool compile(xsltStylesheetPtr style, xmlNodePtr inst, PluralSettings& settings) {
    readOutputAttributes(style, inst, "kp:text-plural", settings.output);
    if (XmlStringOwner lang = elementAttribute(inst, "lang")) settings.lang = xml_allocated(xml_text(lang));
    if (XmlStringOwner domain = elementAttribute(inst, "domain")) settings.domain = xml_allocated(xml_text(domain));
    for (xmlNodePtr child = inst->children; child; child = child->next) {
        if (child->type == XML_COMMENT_NODE) continue;
        if (child->type != XML_ELEMENT_NODE)
            return refuse(style, child, std::string("kp:text-plural: unexpected ") + kind_name(child->type) + at_line(child));
        const std::string name = nameOf(child);
        if (isXsltElement(child)) {
            // Parameters are left for the run, when their values can be evaluated.
            if (name == "with-param") continue;
            return refuse(style, child, "kp:text-plural: unexpected xsl:" + name + at_line(child));
        }
        // XSLT elements were handled above; an element without a namespace, or with a foreign one,
        // is refused here before its name is compared.
        if (!child->ns || !xmlStrEqual(child->ns->href, BAD_CAST QXCP_XSL_NAMESPACE))
            return refuse(style, child, "kp:text-plural: unexpected unknown:" + name + at_line(child));
        // Points at the setting this child fills, so that the checks for an unknown and a repeated
        // form and the store below serve all three names.
        boost::optional<XmlAllocatedString>* form = name == "text-zero"     ? &settings.zero
                                             : name == "text-single" ? &settings.single
                                             : name == "text-multiple" ? &settings.multiple
                                                                        : nullptr;
        if (!form) return refuse(style, child, "kp:text-plural: unexpected kp:" + name + at_line(child));
        // Tests whether the form was set, not whether it has text, so a second one is refused even
        // after an empty first.
        if (*form) return refuse(style, child, "kp:text-plural: duplicate kp:" + name + at_line(child));
        // Takes the text content alone: tags inside a form are dropped, and white space is kept as
        // written.
        XmlStringOwner content(xmlNodeGetContent(child));
        *form = xml_allocated(xml_text(content));
    }
    // This form is both the catalogue key and the fallback for larger counts, so a lookup cannot
    // do without it.
    if (!settings.multiple) return refuse(style, inst, "kp:text-plural: kp:text-multiple is absent\n");
    return true;
}

// The count a "num" parameter gives: XPath's number, truncated toward
// zero (NaN 0, beyond 32 bits the lowest int).
int count_of(const std::string& text) {
    // "2.9" gives 2, "-0.5" gives 0, and "abc" is no number and gives 0.
    const double number = xmlXPathCastStringToNumber(BAD_CAST text.c_str());
    if (std::isnan(number)) return 0;
    // Converting a double outside the range of int is undefined, so it is caught first. The limits
    // allow for truncation: 2147483647.5 still gives 2147483647.
    if (number >= 2147483648.0 || number <= -2147483649.0) return INT_MIN;
    return static_cast<int>(number);
}

// The newest parameter of that name.
const ElementParam* find_param(const std::list<ElementParam>& params, const std::string& name) {
    // The list is kept newest first, so the first match is the latest value given for the name.
    for (const ElementParam& p : params)
        if (p.name == name) return &p;
    return nullptr;
}

// Fills %name, %{name} and %% of a plural form; a "%" before anything else
// and an unclosed or empty "%{}" end the text there.
FormattedText fill(const std::string& text, const std::list<ElementParam>& params) {
    // Unlike TextFormat, this knows no prefixes, and a name without a parameter leaves nothing in
    // its place.
    FormattedText out;
    auto put = [&](const std::string& name) {
        if (const ElementParam* p = find_param(params, name)) out.value(p->value);
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            // Without a further percent sign find gives npos, which min turns into the end of the
            // text.
            const size_t end = std::min(text.find('%', i), text.size());
            out.literal(text.substr(i, end - i));
            i = end;
            continue;
        }
        const size_t next = i + 1;
        if (next < text.size() && text[next] == '%') {
            out.literal("%");
            i = next + 1;
        } else if (next < text.size() && text[next] == '{') {
            // The first closing brace ends the name; inner braces are not counted.
            const size_t close = text.find('}', next + 1);
            // What was filled so far is kept: "a %{" gives "a ".
            if (close == std::string::npos || close == next + 1) break;
            put(text.substr(next + 1, close - next - 1));
            i = close + 1;
        } else if (next < text.size() && isAsciiAlnum(text[next])) {
            size_t end = next;
            while (end < text.size() && isAsciiAlnum(text[end])) ++end;
            put(text.substr(next, end - next));
            i = end;
        } else {
            break;
        }
    }
    return out;
}

}  // namespace

extern "C" xsltElemPreCompPtr xslPreElemTextPlural(xsltStylesheetPtr style, xmlNodePtr inst,
                                                   xsltTransformFunction function) {
    return precompileElement<PluralSettings>(style, inst, function, free_plural, compile);
}

// Evaluates the parameters, takes the count from the one named num, asks the catalogue for the
// form and fills it. Without num nothing is written.
extern "C" void xslElemTextPlural(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
                                  xsltElemPreCompPtr comp) {
    if (!ctxt) {
        xsltTransformError(nullptr, nullptr, inst, "kp:text-plural: no transformation context\n");
        return;
    }
    const char* guard = !node ? "kp:text-plural: no current node\n"
                        : !inst || !comp ? "kp:text-plural: no instruction\n"
                        : !ctxt->insert ? "kp:text-plural: no insertion point\n"
                                        : nullptr;
    if (guard) {
        xsltTransformError(ctxt, nullptr, inst, "%s", guard);
        return;
    }
    const PluralSettings& settings = *reinterpret_cast<PluralPreComp*>(comp)->settings;
    std::list<ElementParam> params;  // newest first
    for (xmlNodePtr child = inst->children; child && ctxt->state != XSLT_STATE_STOPPED; child = child->next) {
        ElementParam param;
        // Putting each parameter in front gives the order find_param relies on; one that cannot be
        // evaluated is left out.
        if (isXsltElement(child, "with-param") && evaluateParam(ctxt, child, param)) params.push_front(param);
    }
    // The parameter stays in the list, so %num shows its text as given: "2.9" selects the form for
    // 2 but is written as 2.9.
    const ElementParam* num = find_param(params, "num");
    if (!num) return;
    const int n = count_of(num->value);
    // Truncation comes first, so "-1.9" also ends here without output.
    if (n == -1) return;

    const std::string zero = settings.zero ? plain_string(*settings.zero) : std::string();
    const std::string single = settings.single ? plain_string(*settings.single) : std::string();
    const std::string multiple = plain_string(*settings.multiple);
    std::string text;
    {
        // The lookup holds i18nLock and the thread's locale for as long as it lives. The block
        // ends it before the form is filled and written.
        CatalogueLookup lookup(elementLocale(plain_optional(settings.lang)), plain_string(settings.domain));
        // Without a catalogue entry 0 gives the zero form, 1 the single and 5 the multiple. With
        // an entry its plural rule decides for 0 as well. A negative count reaches the rule as a
        // very large unsigned number.
        text = lookup.plural(multiple, single, n == 0 ? zero : multiple,
                             static_cast<unsigned long>(static_cast<long>(n)));
    }
    const FormattedText result = fill(text, params);
    // A form such as "% off" ends at its first character and leaves no pieces.
    if (result.empty()) {
        xsltGenericError(xsltGenericErrorContext, "kp:text-plural: invalid format syntax\n");
        return;
    }
    outputText(ctxt, result, settings.output.noEscape);
}

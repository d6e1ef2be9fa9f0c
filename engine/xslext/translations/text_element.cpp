// The element kp:text: its body or select expression translated, with
// %name placeholders filled from its xsl:with-param children.
#include <cstring>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "element_support.h"
#include "message_catalogue.h"
#include "normalize_text.h"
#include "object_text.h"
#include "session_text.h"
#include "text_format.h"
#include "translation_functions.h"

namespace {

// What the element says, made once when the stylesheet is compiled.
struct TextSettings {
    // Unset when the element has no children or its body was not valid UTF-8; a body of parameters
    // alone gives an empty message, which is set.
    boost::optional<XmlAllocatedString> message;
    XmlAllocatedString selectText;
    xmlXPathCompExprPtr select = nullptr;
    OutputAttributes output;
    XmlAllocatedString domain = kDefaultTextDomain;
    boost::optional<XmlAllocatedString> lang;
    // Lets xslElemText skip the walk over the children when there is no parameter to evaluate.
    int paramCount = 0;
    // The namespaces in scope at the element, which the select expression's
    // prefixes name.
    xmlNsPtr* namespaces = nullptr;
    // The XPath context wants a count beside the array, which itself ends at a null pointer.
    int namespaceCount = 0;

    // xmlGetNsList allocates only the array; the namespaces it points to belong to the stylesheet
    // document and must not be freed here.
    ~TextSettings() {
        if (select) xmlXPathFreeCompExpr(select);
        if (namespaces) xmlFree(namespaces);
    }
};

using TextPreComp = ElementPreComp<TextSettings>;

// The settings hold C++ members, so they are destroyed before the block that points to them is
// given back with xmlFree.
extern "C" void free_text(xsltElemPreCompPtr comp) {
    TextPreComp* text = reinterpret_cast<TextPreComp*>(comp);
    if (!text) return;
    xml_delete(text->settings);
    xmlFree(text);
}

// The node with its markup as UTF-8 text, copied out before the buffer's owner releases it; empty
// when no buffer can be made.
std::string serialised(xmlNodePtr node, bool indent) {
    XmlOutputBufferOwner buffer(xmlAllocOutputBuffer(nullptr));
    if (!buffer) return std::string();
    xmlNodeDumpOutput(buffer.get(), node->doc, node, 0, indent ? 1 : 0, "UTF-8");
    xmlOutputBufferFlush(buffer.get());
    const xmlChar* content = xmlOutputBufferGetContent(buffer.get());
    return content ? std::string(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(buffer.get()))
                   : std::string();
}

// Reads the element's attributes and body into `settings`; false after
// reporting an error that refuses the stylesheet.
bool compile(xsltStylesheetPtr style, xmlNodePtr inst, TextSettings& settings) {
    // Read before the body: the loop below needs the indent flag, and body text must be able to
    // override the escaping flag afterwards.
    readOutputAttributes(style, inst, "kp:text", settings.output);
    if (XmlStringOwner lang = elementAttribute(inst, "lang")) settings.lang = xml_allocated(xml_text(lang));
    if (XmlStringOwner domain = elementAttribute(inst, "domain")) settings.domain = xml_allocated(xml_text(domain));
    XmlStringOwner select = elementAttribute(inst, "select");
    if (select) {
        settings.selectText = xml_allocated(xml_text(select));
        // Compiled once here, so that a run of the element only evaluates the expression.
        settings.select = xsltXPathCompile(style, select.get());
        if (!settings.select) {
            xsltTransformError(nullptr, style, inst, "kp:text : could not compile select expression '%s'\n",
                               settings.selectText.c_str());
            // libxslt refuses a stylesheet whose error count is not zero.
            style->errors++;
            return false;
        }
        settings.namespaces = xmlGetNsList(inst->doc, inst);
        if (settings.namespaces)
            while (settings.namespaces[settings.namespaceCount]) ++settings.namespaceCount;
    }
    std::string message;
    for (xmlNodePtr child = inst->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            // Text written in the body is the page's own text, whose markup
            // had to be escaped to be written there: it goes out as markup
            // whatever disable-output-escaping says, which then rules only
            // an element without body text (a select expression's text, a
            // body of elements). Values filled in stay text (see outputText).
            if (child->type == XML_TEXT_NODE) settings.output.noEscape = true;
            if (child->content) message += reinterpret_cast<const char*>(child->content);
        } else if (isXsltElement(child)) {
            // Other XSLT elements are let through here; once the element has a parameter,
            // xslElemText reports them as misplaced when it runs.
            if (isXsltElement(child, "with-param")) ++settings.paramCount;
        } else if (select) {
            xsltTransformError(nullptr, style, inst, "kp:text: select attribute not allowed when node have children\n");
            style->errors++;
            return false;
        } else {
            // An element in the body becomes part of the message with its tags, so the catalogue
            // key contains them as well.
            message += serialised(child, settings.output.indent);
        }
    }
    if (inst->children) {
        boost::optional<std::string> text = settings.output.noNormalize ? boost::make_optional(message) : normalizeText(message);
        // A body that normalizeText refuses leaves the message unset, and without a select
        // expression the element then writes nothing.
        if (text) settings.message = xml_allocated(*text);
    }
    return true;
}

// The message the select expression gives at the current node; none when
// it gives no object or a text that is not UTF-8.
boost::optional<std::string> selected(xsltTransformContextPtr ctxt, xmlNodePtr node, const TextSettings& settings) {
    // This context belongs to the whole transformation. What is changed here, and the size and
    // position that the evaluation may change, is put back before any return, or later expressions
    // would run against the wrong node or prefixes.
    xmlXPathContextPtr xp = ctxt->xpathCtxt;
    xmlNodePtr oldNode = xp->node;
    xmlNsPtr* oldNamespaces = xp->namespaces;
    const int oldNsNr = xp->nsNr;
    const int oldSize = xp->contextSize;
    const int oldPosition = xp->proximityPosition;
    xp->node = node;
    // Prefixes in the expression are those of the stylesheet element, not of the document being
    // transformed.
    xp->namespaces = settings.namespaces;
    xp->nsNr = settings.namespaceCount;
    xmlXPathObjectPtr value = xmlXPathCompiledEval(settings.select, xp);
    xp->node = oldNode;
    xp->namespaces = oldNamespaces;
    xp->nsNr = oldNsNr;
    xp->contextSize = oldSize;
    xp->proximityPosition = oldPosition;
    if (!value) return boost::none;
    // The text is copied out first because the object is freed on the next line.
    const std::string text = xpathObjectToText(xp->doc, value, settings.output.indent);
    xmlXPathFreeObject(value);
    return settings.output.noNormalize ? boost::make_optional(text) : normalizeText(text);
}

}  // namespace

extern "C" xsltElemPreCompPtr xslPreElemText(xsltStylesheetPtr style, xmlNodePtr inst,
                                             xsltTransformFunction function) {
    return precompileElement<TextSettings>(style, inst, function, free_text, compile);
}

// Takes the message from the body or the select expression, translates it, fills its placeholders
// and writes the result at the insertion point. The settings were made at compile time and are
// only read here, since the same element may run many times.
extern "C" void xslElemText(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst, xsltElemPreCompPtr comp) {
    if (!ctxt) {
        xsltTransformError(nullptr, nullptr, inst, "kp:test: no transformation context\n");
        return;
    }
    // The first condition that fails picks the report; the order matters because the context's
    // insertion point and the settings are used without further checks below.
    const char* guard = !node ? "kp:test: no current node\n"
                        : !inst ? "kp:test: no instruction\n"
                        : !ctxt->insert ? "kp:test: no insertion point\n"
                        : !comp ? "kp:test: no instruction\n"
                                : nullptr;
    if (guard) {
        xsltTransformError(ctxt, nullptr, inst, "%s", guard);
        return;
    }
    const TextSettings& settings = *reinterpret_cast<TextPreComp*>(comp)->settings;
    boost::optional<std::string> message;
    if (settings.message) message = plain_string(*settings.message);
    // A select result takes the place of the body's message. When the expression gives no object
    // and the transformation is not in error, the body's message, if there is one, still stands.
    if (settings.select) {
        boost::optional<std::string> chosen = selected(ctxt, node, settings);
        if (chosen) message = chosen;
        else if (ctxt->state == XSLT_STATE_ERROR) return;  // not UTF-8: reported
    }
    if (!message) return;

    std::string translation = *message;
    // With lang "C" the message is its own translation and no catalogue is asked, but its
    // placeholders are still filled.
    if (!settings.lang || *settings.lang != "C") {
        translation = translatedText(elementLocale(plain_optional(settings.lang)), plain_string(settings.domain), *message);
    }
    // An empty text gives no pieces, so without this branch it would be reported below as a format
    // error.
    if (translation.empty()) {
        outputText(ctxt, std::string(), settings.output.noEscape);
        return;
    }

    // The false flag makes %name read the parameters set below; session values are reached only
    // through the session prefix.
    TextFormat format(translation, false);
    if (settings.paramCount > 0) {
        // Evaluating a parameter can stop the transformation, so the state is checked before each
        // child.
        for (xmlNodePtr child = inst->children; child && ctxt->state != XSLT_STATE_STOPPED; child = child->next) {
            // Text and other elements among the children already went into the message at compile
            // time.
            if (!isXsltElement(child)) continue;
            if (!isXsltElement(child, "with-param")) {
                xsltGenericError(xsltGenericErrorContext, "%s:%s: misplaced xsl: %s\n", prefixOf(inst), nameOf(inst),
                                 nameOf(child));
                return;
            }
            ElementParam param;
            // A parameter that could not be evaluated is not set, so its placeholder stays in the
            // text as %name.
            if (evaluateParam(ctxt, child, param)) format.setParam(param.name, param.value);
        }
    }
    const FormattedText result = format.pieces(sessionValueText);
    // No pieces are left when, for example, the whole text is an unclosed "%{name".
    if (result.empty()) {
        xsltGenericError(xsltGenericErrorContext, "%s:%s: invalid format syntax\n", prefixOf(inst), nameOf(inst));
        return;
    }
    outputText(ctxt, result, settings.output.noEscape);
}

// Registration of extension functions and elements, and of the engine's
// extension module. Every function or element is declared by one global
// _xsltExtEntry whose constructor registers it with libxslt during static
// initialisation; the application's start-up then registers the module once
// (xslRegisterExtensions, installed as the application's extension
// registration step).
#pragma once

#include <libxml/xmlIO.h>
#include <libxml/xpath.h>
#include <libxslt/extensions.h>

#include "qxl/self_registering.h"

// The panel's extension namespace and its sub-namespaces.
#define QXCP_XSL_NAMESPACE "http://qxcp.local/xsl/cp"
#define QXCP_XSL_NAMESPACE_VT QXCP_XSL_NAMESPACE "/vt"
#define QXCP_XSL_NAMESPACE_CHECK QXCP_XSL_NAMESPACE "/check"
#define QXCP_XSL_NAMESPACE_UNITS QXCP_XSL_NAMESPACE "/units"
#define QXCP_XSL_NAMESPACE_BROWSE QXCP_XSL_NAMESPACE "/browse"

class _xsltExtEntry {
public:
    // A function in the panel's namespace.
    template <bool Linked = QXL_SELF_REGISTERING_UNIT>
    _xsltExtEntry(const char* name, xmlXPathFunction function) {
        QXL::requireSelfRegistering<Linked>();
        addFunction(name, QXCP_XSL_NAMESPACE, function);
    }
    // A function in another namespace (one of the sub-namespaces).
    template <bool Linked = QXL_SELF_REGISTERING_UNIT>
    _xsltExtEntry(const char* name, const char* namespaceURI, xmlXPathFunction function) {
        QXL::requireSelfRegistering<Linked>();
        addFunction(name, namespaceURI, function);
    }
    // A top-level element in the panel's namespace.
    template <bool Linked = QXL_SELF_REGISTERING_UNIT>
    _xsltExtEntry(const char* name, xsltTopLevelFunction function) {
        QXL::requireSelfRegistering<Linked>();
        addTopLevel(name, function);
    }
    // An element in the panel's namespace; both functions are required.
    template <bool Linked = QXL_SELF_REGISTERING_UNIT>
    _xsltExtEntry(const char* name, xsltPreComputeFunction precompute, xsltTransformFunction transform) {
        QXL::requireSelfRegistering<Linked>();
        addElement(name, precompute, transform);
    }

private:
    static void addFunction(const char* name, const char* namespaceURI, xmlXPathFunction function);
    static void addTopLevel(const char* name, xsltTopLevelFunction function);
    static void addElement(const char* name, xsltPreComputeFunction precompute, xsltTransformFunction transform);
};

// Input callbacks of a family for names of its own: `registration`
// registers them with libxml2 and is called once by xslRegisterExtensions,
// after the default callbacks, so that libxml2 asks them first. Names that
// `match` claims reach libxml2's loader as they are (other names are taken
// for stylesheet-relative files).
typedef int (*xslInputCallbacksRegistration)();

class _xsltInputCallbacksEntry {
public:
    template <bool Linked = QXL_SELF_REGISTERING_UNIT>
    _xsltInputCallbacksEntry(xmlInputMatchCallback match, xslInputCallbacksRegistration registration) {
        QXL::requireSelfRegistering<Linked>();
        add(match, registration);
    }

private:
    static void add(xmlInputMatchCallback match, xslInputCallbacksRegistration registration);
};

// Registers the extension module, all EXSLT modules, the default input
// callbacks and then the families' own, and the stylesheet-relative
// external-entity loader. Once per process (later calls do nothing); 0.
int xslRegisterExtensions();

// libxslt keeps its compiled match records private (pattern.c). The flattened
// stylesheet copies need to copy them, so their layout is restated here as it
// stands in the libxslt versions that the configure step accepts
// (cmake/libxslt_layout.cmake checks the version and probes this layout
// against a compiled stylesheet). Any other version must be checked again
// before it is added to that list.
#pragma once

#include <libxml/xpath.h>
#include <libxslt/pattern.h>
#include <libxslt/xsltInternals.h>

// One step of a compiled pattern.
struct qxcpXsltStepOp {
    int op;  // libxslt's xsltOp
    xmlChar* value;
    xmlChar* value2;
    xmlChar* value3;
    xmlXPathCompExprPtr comp;
    // Slots of the transformation's extras that cache positional predicates.
    int previousExtra;
    int indexExtra;
    int lenExtra;
};

// One compiled match pattern of a template (pattern.h only declares it).
struct _xsltCompMatch {
    struct _xsltCompMatch* next;
    float priority;
    const xmlChar* pattern;
    const xmlChar* mode;
    const xmlChar* modeURI;
    xsltTemplatePtr templ;
    xmlNodePtr node;
    int direct;
    int nbStep;
    int maxStep;
    xmlNsPtr* nsList;
    int nsNr;
    qxcpXsltStepOp* steps;
};

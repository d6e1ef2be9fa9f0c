// Running a test's stylesheet through an operator the way pages run: the
// result of applying a stylesheet to a document <in/> (the reports of the
// generic error channels are collected by xslt_run.h's GenericErrors).
#pragma once

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "sdk/auto_destroy.h"
#include "transformation_manager.h"
#include "protocol/xml_message.h"
#include "xslt/xslt_run.h"

namespace qxcp_test {

struct StylesheetResult {
    bool ok = false;     // the transformation gave a document
    std::string text;    // the string value of its root element
    std::string errors;  // filled by the caller
};

// The stylesheet of `directory` applied by the operator to a document <in/>;
// a stylesheet that cannot be loaded fails the test.
inline StylesheetResult applyToEmptyInput(TransformationManager& op, const std::string& name,
                                          const std::string& directory) {
    StylesheetResult r;
    QXCPXSLDocumentSP style = op.getStylesheet(name, directory);
    if (!style) {
        ADD_FAILURE() << "no stylesheet " << name;
        return r;
    }
    QXL::auto_destroy<QXAXML> input(new QXAXML());
    input->create("in");
    QXL::auto_destroy<QXAXML> output(op.applyStylesheet(style, input.get()));
    if (!output.get() || !output->m_doc) return r;
    r.ok = true;
    xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(output->m_doc));
    r.text = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return r;
}

}  // namespace qxcp_test

// A compiled-stylesheet handle made from stylesheet text instead of a file.
// The text is outside data: it is parsed without entity substitution, DTD
// loading or network access.
#pragma once

#include <string>

#include "xsl_documents.h"

class QXCPStringParsedXSLDocumentPrototype : public QXCPDocumentPrototypeT<xslDocumentTraits> {
public:
    explicit QXCPStringParsedXSLDocumentPrototype(const std::string& text);
    ~QXCPStringParsedXSLDocumentPrototype() override;
    QXCPStringParsedXSLDocumentPrototype(const QXCPStringParsedXSLDocumentPrototype&) = delete;
    QXCPStringParsedXSLDocumentPrototype& operator=(const QXCPStringParsedXSLDocumentPrototype&) = delete;

    // Null when the text did not parse or compile (logged).
    xsltStylesheetPtr get() const override { return m_style; }

private:
    xsltStylesheetPtr m_style;
};

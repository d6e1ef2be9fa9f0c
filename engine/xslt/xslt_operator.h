// XSLTOperator: the agent operator "xslt".
//
//   process  runs a stylesheet (by name in the stylesheet directory, or
//            given as Base64 text) over an input document (Base64 text; an
//            empty "empty" document when absent), optionally for a restored
//            web session and with string parameters, and answers the
//            serialised result Base64-encoded as "output";
//   compile  loads a stylesheet by name into the directory's cache (or
//            compiles a given text and drops it) and answers "ok".
//
// Errors: 400 for malformed requests and stylesheet text that does not
// compile, 10000 a failed transformation, 10001 a stylesheet file that
// cannot be loaded, 10002 a session that cannot be restored.
#pragma once

#include <string>

#include "qxl/op_errors.h"
#include "transformation_manager.h"

class XSLTOperator : public TransformationManager {
public:
    enum {
        CANT_PROCESS = 10000,
        CANT_LOAD_STYLESHEET = 10001,
        CANT_RESTORE_SESSION = 10002,
    };
    static const QXL::QXLErrorMap& errors();

    XSLTOperator();
    ~XSLTOperator() override;

    int post(QXL::QXLMessage* message, int timeout) override;
    int preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) override;
    int postProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) override;
    int getXsltParams(QXCPXSLTInputValues& params) override;
    QXL::QXLMessage* getRequestMessage() override;

    int process(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);
    int compile(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);

private:
    // The stylesheet of the request: 0 with `style` set, else -1 with the
    // error answered and logged. `path` is the named file ("" for text).
    int readStylesheetSource(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer, std::string& path,
                             std::string& source);
    int loadStylesheet(QXL::QXLMessageIterator& answer, const std::string& path, const std::string& source,
                       QXCPXSLDocumentSP& style);
    void invalidPacket(QXL::QXLMessageIterator& answer, const std::string& text, const std::string& logged);

    bool m_progressStarted;
    QXL::QXLMessageIterator* m_request;
};

// Transformation mode: one stylesheet applied to one document, like
// xsltproc, with the panel's extensions; the result goes to standard output
// or replaces the input file.
#include <unistd.h>

#include <memory>

#include "connector_modes.h"
#include "file_paths.h"
#include "input_loading.h"
#include "logger.h"
#include "output_file.h"
#include "reply_packet.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "webcp.h"
#include "protocol/xml_message.h"

namespace {

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The engine loads files only from inside the stylesheet directory, since
// what stylesheets load may come from a request. The stylesheet and the
// input of this mode are named by whoever runs the program: files of their
// directories load as named.
void allow_named_files(const std::string& stylesheetPath, const std::string& inputPath) {
    add_named_file_directory(directory_of(stylesheetPath));
    if (!is_standard_input(inputPath)) add_named_file_directory(directory_of(inputPath));
}

}  // namespace

int run_transformation_mode(WebCP& op, const std::string& stylesheetPath, const std::string& inputPath,
                            bool inPlace) {
    QXL::auto_destroy<QXL::QXLMessage> input(new QXAXML());
    ConnectorReply reply;
    if (!reply.isValid()) return -1;

    allow_named_files(stylesheetPath, inputPath);
    int rc = load_connector_input(inputPath, *input);
    if (rc != 0) return rc;

    // Standard input has no file to write back to.
    std::unique_ptr<ReplacementFile> replacement;
    if (inPlace && !is_standard_input(inputPath)) {
        replacement.reset(new ReplacementFile(inputPath));
        if (replacement->create() != 0) return -1;
    }

    std::unique_ptr<QXL::QXLMessageIterator> in(input->newIterator());
    if (!in) return -1;
    op.preProcess(in.get(), reply.answer());
    rc = op.applyXSL(stylesheetPath, input.get(), reply.answer());
    op.postProcess(in.get(), reply.answer());
    if (rc != 0) {
        mainLog.error("Failed to handle request");
        return rc;
    }

    std::string body;
    if (!reply.body(body)) {
        mainLog.error("Request processing failed");
        return 1;
    }
    const int out = replacement ? replacement->descriptor() : STDOUT_FILENO;
    if (write_result(out, body, replacement ? replacement->path() : "standard output") != 0) return -1;
    return replacement ? replacement->replaceTarget() : 0;
}

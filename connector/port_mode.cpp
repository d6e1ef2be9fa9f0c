// Port mode: the redirection ports of the node, from the agent.
#include <unistd.h>

#include "QXACall.h"
#include "connector_modes.h"
#include "logger.h"
#include "output_file.h"

int run_port_mode(const QXCPCallOperatorSP& op) {
    std::string ports;
    int rc = QXACall(op).getVtSettings(&ports);
    if (rc != 0) {
        mainLog.error("Failed to get control panel port(s): %m");
        return rc;
    }
    return write_result(STDOUT_FILENO, ports + "\n", "standard output");
}

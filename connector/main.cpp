// qxcpcon: the panel's engine from the command line. It runs the web
// request operator in its own process, without director or daemon, and does
// one thing per run: answers one request packet (-r), applies one
// stylesheet like xsltproc (-x, optionally writing the result back into the
// input file with -i), or prints the panel's redirection ports (-p). Unless
// -n is given it connects to the agent with the daemon's connection
// settings. Only errors are reported, on standard error.
#include <typeinfo>

#include <boost/intrusive_ptr.hpp>

#include "application.h"
#include "connector_modes.h"
#include "connector_options.h"
#include "logger.h"
#include "protocol/binary.h"
#include "qxl/event_loop.h"
#include "qxl/process_globals.h"
#include "sdk/message_factory.h"
#include "webcp.h"

namespace {

const char kOperatorName[] = "webcp";

// The first mode asked for, by precedence -p, -r, -x; 0 without any.
int run_mode(const ConnectorOptions& options, const boost::intrusive_ptr<WebCP>& op) {
    if (options.portMode) return run_port_mode(op);
    if (options.requestMode) return run_request_mode(*op, options.requestPath);
    if (options.transformMode)
        return run_transformation_mode(*op, options.stylesheetPath, options.inputPath, options.inPlace);
    return 0;
}

// The operator and the agent connection for the run. The destructor
// releases both, so every way out of the run lets the agent go.
class ConnectorSession {
public:
    // The operator is named as the daemon's factory names it; its accesser
    // takes that name, and an accesser without one counts as unconnected.
    ConnectorSession() : m_operator(new WebCP()), m_loop(new QXL::QXLEventLoopPrototype()) {
        m_operator->setID(kOperatorName);
    }
    ~ConnectorSession() {
        m_operator->setEventLoop(nullptr);
        if (const QXL::QXLAccesserSP& accesser = m_operator->getAccesser()) accesser->terminate();
        m_operator->initAccesser(nullptr);
        m_loop.reset();
    }
    ConnectorSession(const ConnectorSession&) = delete;
    ConnectorSession& operator=(const ConnectorSession&) = delete;

    int connect() {
        if (QXCPApplication::instance().connect(m_operator) != 0) return -1;
        m_operator->setEventLoop(m_loop);
        return 0;
    }
    // The configuration document, then the operator's own set-up.
    void configure() {
        QXCPApplication::ConfigurationSP conf = QXCPApplication::instance().getConfiguration();
        m_operator->setConfiguration(conf ? conf->getMessage().get() : nullptr);
        m_operator->reconfigure();
        m_operator->initAll();
    }
    const boost::intrusive_ptr<WebCP>& getOperator() const { return m_operator; }

private:
    boost::intrusive_ptr<WebCP> m_operator;
    QXL::QXLEventLoopSP m_loop;
};

int run(int argc, char** argv) {
    QXL::debug_level = 0;
    ConnectorOptions options;
    if (parse_connector_options(argc, argv, options) != 0) return -1;

    mainLog.setFlags(QXCPLogger::TO_STDERR);
    agentLog.setFlags(0);
    transformationLog.setFlags(0);
    QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));

    // Cache level 0: the connector never attaches to the daemon's shared
    // stylesheet cache.
    if (QXCPApplication::instance().init(options.configPath, options.debugLevel, 0) != 0) return -1;
    mainLog.log(1, "QXCPCON Started");

    int result;
    {
        ConnectorSession session;
        if (options.connect && session.connect() != 0) return -1;
        session.configure();
        result = run_mode(options, session.getOperator());
    }
    mainLog.log(1, "QXCPCON Finished");
    return result;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv) & 0xff; }

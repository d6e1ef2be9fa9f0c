// The two ends of a web request's connection as the agent calls read them:
// a client at a fixed address talking to the given server address.
#pragma once

#include <string>

#include "request_endpoints.h"

namespace qxcp_test {

class Endpoints : public QXCPRequestEndpoints {
public:
    explicit Endpoints(const std::string& server) : m_server(server) {}
    std::string getRemoteAddr() const override { return "192.0.2.7"; }
    int getRemotePort() const override { return 50123; }
    std::string getServerAddr() const override { return m_server; }
    int getServerPort() const override { return 443; }

private:
    std::string m_server;
};

}  // namespace qxcp_test

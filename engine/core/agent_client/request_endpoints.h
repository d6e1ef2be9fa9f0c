// What the agent calls read of a web request: the user's log-on record and
// the two ends of the request's connection. The web request operator's
// HttpRequest provides them.
#pragma once

#include <string>

#include "sdk/security_records.h"

// The log-on of a user as the web request keeps it.
struct QXCPLogOnRecord {
    QXL::QXLAuthName name;
    std::string password;
    // The web client's address (REMOTE_ADDR), by which the agent also
    // throttles failed log-ons; "" when there is none.
    std::string client;
};

class QXCPRequestEndpoints {
public:
    virtual ~QXCPRequestEndpoints() {}
    virtual std::string getRemoteAddr() const = 0;  // REMOTE_ADDR
    virtual int getRemotePort() const = 0;          // REMOTE_PORT
    virtual std::string getServerAddr() const = 0;  // SERVER_ADDR
    virtual int getServerPort() const = 0;          // SERVER_PORT
};

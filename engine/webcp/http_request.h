// HttpRequest: one web request as the "webcp" operator reads it from the
// request packet that the web-server module sends.
//
// The packet holds under data/webcp/http_request the sections "env", "get",
// "post", "files", the configuration section ("config": "paths" with the
// stylesheet root, "access" with the allowed log-on types), "mode"
// ("authonly") and "cookies"; each section is a list of items ("item") with
// a "name" and a "value". Where a name occurs twice in a section the first
// occurrence counts.
#pragma once

#include <bitset>
#include <string>

#include "protocol/log_masking.h"
#include "request_endpoints.h"
#include "sdk/security_records.h"

namespace QXL {
class QXLMessageIterator;
}

class HttpRequest : public QXCPRequestEndpoints {
public:
    HttpRequest();

    // Reads the packet that `where` belongs to (from its root; `where` is
    // not moved and must not be null). 0, or -1 after logging why; the
    // record keeps what was read before the failure.
    int init(QXL::QXLMessageIterator* where);
    // Whether the log-on method of that type id may log this request on.
    bool isAuthTypeAllowed(int type) const;

    std::string getRemoteAddr() const override { return remoteAddr; }
    int getRemotePort() const override { return remotePort; }
    std::string getServerAddr() const override { return serverAddr; }
    int getServerPort() const override { return serverPort; }

    int serverPort;
    int remotePort;
    int veid;                          // cookie "qxcpVEID"; -1 without one
    std::bitset<32> allowedAuthTypes;  // bit n: log-on type id n allowed
    bool authOnly;
    bool noRestore;                    // false when a password restore is asked
    bool ticketInQuery;                // the query named a ticket (get "LoginTicket" non-empty)
    QXL::QXLAuthName login;            // post "LoginUser": user name and domain
    std::string password;              // post "LoginPass"
    std::string email;                 // post "LoginEmail"
    std::string samlToken;             // post "SAMLResponse", decoded
    std::string ticket;                // the first non-empty of post and get LoginTicket, else the cookie "qxcpSession"
    std::string restoreToken;          // get "RestoreToken": the token of a password restore link
    std::string newPassword;           // post "NewPassword" and "NewPasswordAgain": a restore link's new password
    std::string newPasswordAgain;
    std::string xslRoot;               // stylesheet root of the request's location
    std::string scheme;                // "https" or "http"
    std::string requestUri;
    std::string httpHost;
    std::string pathInfo;
    std::string scriptUri;
    std::string remoteAddr;
    std::string scriptName;
    std::string serverAddr;
    std::string requestMethod;
    std::string origin;                // env HTTP_ORIGIN: the origin of the page that made the request
    std::string fetchSite;             // env HTTP_SEC_FETCH_SITE: the browser's word on the same
    std::string fetchMode;             // env HTTP_SEC_FETCH_MODE: "navigate" for a page the browser opens
    std::string fetchDest;             // env HTTP_SEC_FETCH_DEST: "document" for a page of its own (not a frame)
    std::string queryString;           // env QUERY_STRING: the query as the client sent it
};

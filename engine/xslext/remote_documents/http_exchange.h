// Sending a prepared remote-document request over HTTP or HTTPS and taking
// its answer whole, within the given limits.
#pragma once

#include <string>

#include "remote_limits.h"
#include "soap_request.h"

struct HttpAnswer {
    // A 2xx answer whose body was taken whole.
    bool ok = false;
    // The answer's status; 0 when none arrived.
    long status = 0;
    std::string body;
    // Why the exchange failed, for the log.
    std::string failure;
};

// Sends the request once: its method (GET when empty), its body with its
// length (also when empty), the content type "text/xml; charset=utf-8" and
// its header lines. Only http and https are spoken, redirects are not
// followed, a TLS peer must present a certificate that is trusted and names
// the host, and the exchange ends at the limits' time-outs; a body longer
// than the size cap or a status outside 2xx fails the exchange.
HttpAnswer sendHttpRequest(const SoapRequest& request, const RemoteDocumentLimits& limits);

// Prepares the HTTP client for the process; called once at start-up,
// before threads are started.
void initHttpClient();

// A ticket handed over by a link: another console opens the panel for a
// user already logged on there by naming the session's ticket in the query
// ("LoginTicket"). The panel makes that ticket the browser's session cookie
// and sends the browser on to the same address without the ticket, so the
// ticket leaves the address bar, the history, the Referer of what follows
// and the logs of every later request.
//
// The sending on is a page that refreshes at once (the Refresh header), not
// a redirect: the session cookie is SameSite=Strict, and a browser does not
// send such a cookie along a redirect that another site's link started, so
// the page a 303 led to would not be logged on. A refresh is the panel's own
// page navigating, which the cookie goes with; it replaces the ticket's
// entry in the history, and the page sends no Referer.
#pragma once

#include <string>

class HttpRequest;

namespace QXL {
class QXLMessageIterator;
}

// Whether the request hands its ticket over: a page opened as a whole
// (request_origin.h, top_level_navigation) whose query names a ticket that
// a cookie can carry, and not an authentication-only check.
bool hands_over_ticket(const HttpRequest& request);

// The address the request was sent to, path and query, with every
// "LoginTicket" parameter of the query left out and every byte that has no
// place in a URL percent-encoded; a path that would name another host
// ("//host") starts with one slash.
std::string address_without_ticket(const HttpRequest& request);

// The Set-Cookie value that makes `ticket` the browser's session for the
// panel's pages (those below SCRIPT_NAME), as a log-on sets it.
std::string session_cookie(const HttpRequest& request, const std::string& ticket);

// The answer under `reply` (data/webcp): the session cookie of `ticket` and
// a page that goes on to `target` at once. 0 or -1.
int save_ticket_handover(QXL::QXLMessageIterator* reply, const HttpRequest& request, const std::string& ticket,
                         const std::string& target);

// Whether a request that changes something comes from the panel's own
// pages. The session cookie alone proves nothing: a browser sends it with
// a form that any page of the same site posts, and a container's own web
// site may share the panel's site. So a request that logs on or off, posts
// anything, or names a ticket in its query, is refused when the browser
// says another origin made it: its Origin header names a scheme, host or
// port other than the ones the request was addressed to (Host), or its
// Sec-Fetch-Site header says anything but "same-origin" or "none" (the
// user's own typing or bookmark). A request with neither header (a
// command-line client) goes on.
//
// A ticket in the query of a page the browser opens as a whole, by a link
// or typed, is how another console hands its user over to the panel: such
// a request goes on from any site (ticket_handover.h takes the ticket out
// of the address at once). A frame, a script's fetch or an image that
// names a ticket is still refused.
//
// One such request is wanted: single sign-on. The identity provider hands
// its SAML response to the panel as a form that the browser posts from the
// provider's own origin. That post may still log on, by single sign-on
// alone: none of its tickets, passwords or other fields count, and its
// answer is the panel's start page, not the page it was posted to.
#pragma once

#include <string>

class HttpRequest;

// Why the request must be refused as another origin's, for the log (the
// headers quoted, the panel's origin named); "" when it may go on.
std::string foreign_origin_refusal(const HttpRequest& request);

// Whether the request is a GET that opens a page in the browser's window:
// Sec-Fetch-Mode "navigate" with Sec-Fetch-Dest "document", or no fetch
// metadata and no Origin at all (a browser too old to send fetch metadata,
// a command-line client).
bool top_level_navigation(const HttpRequest& request);

// Whether a request that another origin's page made may still log on by
// single sign-on: a page request (not an authentication-only check) that
// posts a SAML response to a panel allowing the log-on type "sso".
bool single_sign_on_post(const HttpRequest& request);

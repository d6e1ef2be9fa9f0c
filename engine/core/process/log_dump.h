// The text of a document or an agent message for a log dump
// (QXCPLogger::dump). The dump is made from a copy, never the original:
//
// - secrets are masked (protocol/log_masking.h): the content of secret elements and
//   attributes, the "value" of an item whose "name" is a secret name, secret
//   fields in any text (a query string, a cookie header), the values the
//   caller knows to be secret, and a message's session header fields. A
//   session element's own text is a ticket; every ticket the document
//   shows where a ticket stands (header, element, attribute, item) is
//   masked wherever else it appears too;
// - control characters inside text, attribute values, comments and
//   instructions are escaped as the log escapes them (log_escaped), so the
//   dump's only line breaks are its own formatting and no value can start a
//   line of the log. Text of white space only is left as it is: it is
//   formatting and holds nothing;
// - each of those values is cut to the log's bound once masked
//   (protocol/log_bound.h).
#pragma once

#include <string>

#include <libxml/tree.h>

#include "protocol/log_masking.h"

namespace QXL {
class QXLMessage;
}

// The document, indented; "" without one.
std::string xml_dump_text(xmlDocPtr doc, const LogSecrets& secrets);
// The message in its own text form, parsed and written back by libxml2 to
// be masked; a placeholder when it has no readable text form.
std::string message_dump_text(const QXL::QXLMessage* message, const LogSecrets& secrets = LogSecrets());

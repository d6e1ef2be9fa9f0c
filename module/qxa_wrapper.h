// The webcp request packet the module sends for each request: its creation
// and the sections "env", "get", "post", "files", the configuration section,
// "mode" and "cookies" under data/webcp/http_request. Nothing here knows the
// web server: the Apache glue hands in the request's texts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module_log.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace qxcpmod {

// Element ids of the packets, by their names in the element-id map.
enum {
    E_ITEM = QXL::elementId("item"),
    E_NAME = QXL::elementId("name"),
    E_VALUE = QXL::elementId("value"),
    E_DATA = QXL::elementId("data"),
    E_WEBCP = QXL::elementId("webcp"),
    E_HTTP_REQUEST = QXL::elementId("http_request"),
    E_HTTP_RESPONSE = QXL::elementId("http_response"),
    E_CONFIG = QXL::elementId("config"),
    E_AUTH = QXL::elementId("auth"),
    E_TYPE = QXL::elementId("type"),
    E_FILE_RECORD = QXL::elementId("file"),
};

using MessagePtr = QXL::QXLMessagePtr;
using IteratorPtr = std::unique_ptr<QXL::QXLMessageIterator>;

// One request packet: the message and an iterator standing on its
// http_request element.
class RequestPacket {
public:
    // A new packet (root "packet", priority 0, target "webcp", and
    // data/webcp/http_request); null after a failure (logged).
    static std::unique_ptr<RequestPacket> create(const LogSink& log);

    QXL::QXLMessage* message() const { return m_message.get(); }
    // A new message sharing the packet's tree, for a pipe that takes and
    // frees what it writes: the packet stays whole for a resend, and its
    // tree is neither copied nor freed per write. Its header (id, origin,
    // ...) is the packet's own; null after a failure.
    QXL::QXLMessage* sharedMessage() const;
    QXL::QXLMessageIterator* request() const { return m_request.get(); }
    // A new iterator on a new child `name` of http_request, or null.
    IteratorPtr addSection(const std::string& name);

private:
    MessagePtr m_message;
    IteratorPtr m_request;
};

// One item under the section: name, then `length` bytes of the value
// (-1: the NUL-terminated text). 0, or -1.
int put_request_parameter_ex(QXL::QXLMessageIterator* section, const char* name, const char* value, long length);
int put_request_parameter(QXL::QXLMessageIterator* section, const char* name, const char* value);
// One file record (element "file") under the "files" section. 0, or -1.
int put_request_fileinfo(QXL::QXLMessageIterator* files, const std::string& inputName, const std::string& remotePath,
                         const std::string& localPath, const std::string& contentType);

// URL decoding of the text up to its first '&' (or its end): '+' is a
// space, '%' and two characters the byte they give in hexadecimal; a decoded
// NUL ends the text.
std::string httpDecode(const char* text, size_t length);
// One pair at the start of [text, end), up to its '&' or line break: the
// position after that terminator with name and value decoded, or null (the
// text is used up, or a name that is no NCName; name and value are then
// cleared). As browsers read a query, a pair without '=' is a name with an
// empty value, and an empty pair leaves the name empty (nothing to add).
const char* parse_param(const char* text, const char* end, std::string* name, std::string* value);
// True for an NCName of Namespaces in XML 1.0 (the XML 1.0 second edition's
// character classes, as libxml2 knows them).
bool is_xml_name(const std::string& text);

// Items for the pairs of a query string or a url-encoded body ("a" alone
// gives "a" with an empty value; empty pairs give nothing), up to the first
// pair whose name is no NCName.
void add_query_items(QXL::QXLMessageIterator* section, const std::string& text);
// Items for the cookies of a Cookie header: NCName names with non-empty
// values, as they stand.
void add_cookie_items(QXL::QXLMessageIterator* section, const std::string& header);

// The configuration section (stylesheet root, allowed log-on types) and the
// authentication-only mode. 0, or -1 without a packet.
int add_auth_args(RequestPacket* packet, const char* xslRoot, const std::vector<std::string>& authTypes,
                  const char* actionType);

}  // namespace qxcpmod

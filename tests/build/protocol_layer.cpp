// Compiled by the build's tests, not linked, with exactly the protocol
// library's include directories: the message layer's headers build on
// their own, and a header of a layer above is not found.
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "protocol/msg_xml_document.h"
#include "protocol/protocol_errors.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"
#include "sdk/message.h"
#include "sdk/reader_writer.h"
#include "sdk/request.h"

#ifdef QXCP_PROBE_LAYER_ABOVE
#include "qxl/handlers.h"
#endif

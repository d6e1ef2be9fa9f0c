// QXCPSystemAgent: the client of the daemon's own target "system", which
// takes a whole new configuration document.
#pragma once

#include <libxml/tree.h>

#include "sdk/request.h"

class QXCPSystemAgent : public QXL::QXLRequestModificatorAgent<QXCPSystemAgent> {
public:
    explicit QXCPSystemAgent(const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider);
    QXCPSystemAgent& getThis() override { return *this; }

    // Sends the document as the "configuration" command and waits: 0 when
    // the daemon stored and applied it, non-zero otherwise.
    int configuration(xmlDocPtr doc);
};

#include "xmlsec_library.h"

#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>

namespace qxagent {

namespace {

bool initialise() {
    if (xmlSecInit() < 0) return false;
    xmlSecErrorsDefaultCallbackEnableOutput(0);
    if (xmlSecCheckVersion() != 1) return false;
    return xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
}

}  // namespace

bool xmlSecReady() {
    // A function-local static: the first caller initialises, every thread
    // after it sees the outcome. The library stays up until the process ends.
    static const bool ready = initialise();
    return ready;
}

}  // namespace qxagent

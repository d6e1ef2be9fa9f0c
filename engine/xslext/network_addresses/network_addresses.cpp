// Registration of the network address functions in the panel's namespace.
#include "extension_registration.h"
#include "network_address_functions.h"

namespace {

const _xsltExtEntry g_ip2number("ip2number", xslIp2Number);
const _xsltExtEntry g_ips2number("ips2number", xslIps2Number);
const _xsltExtEntry g_number2ip("number2ip", xslNumber2Ip);
const _xsltExtEntry g_validateNetmask("validate-netmask", xslValidateNetmask);

}  // namespace

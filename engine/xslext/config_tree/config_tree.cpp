// Registration of the configuration tree functions, in their registration
// order.
#include "config_tree_functions.h"
#include "extension_registration.h"

namespace {

const _xsltExtEntry g_addChild("add-child", xslAddChild);
const _xsltExtEntry g_delChild("del-child", xslDelChild);
const _xsltExtEntry g_updateConfig("update-config", xslUpdateConfig);

}  // namespace

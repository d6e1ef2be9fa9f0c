// The web session's values as translated texts read them.
#pragma once

#include <string>

// The text of the running operator's session value `name`; "" outside a
// request with a session.
std::string sessionValueText(const std::string& name);

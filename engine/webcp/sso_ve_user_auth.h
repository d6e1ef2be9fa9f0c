// Single-sign-on log-on of container users (type "sso"): the method itself
// is known to the rest of the system through its registration only; these
// are the two readers of the user name it takes from an accepted SAML
// response.
#pragma once

#include <string>

// The text of the response's NameID (the first one of the response's
// assertion subject): 0, or 1 after logging why not. The text is parsed
// without network access, DTD loading or entity substitution.
int saml_name_id(const std::string& response, std::string& out);

// The user name a NameID carries: the Base64 text before its first "_",
// decoded. 0, or 1 after logging why not.
int sso_login_from_name_id(const std::string& nameId, std::string& out);

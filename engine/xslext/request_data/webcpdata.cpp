// Registration of the request data functions and of the file upload in
// the panel's namespace.
#include "extension_registration.h"
#include "file_upload/upload_file_function.h"
#include "request_data_functions.h"

namespace {

// Nothing else in this file uses these constants: defining one is what registers the function.
const _xsltExtEntry g_getreq("getreq", xslGetReq);
const _xsltExtEntry g_config("config", xslConfig);
const _xsltExtEntry g_login("login", xslLogin);
const _xsltExtEntry g_document("document", xslDocument);
// The three check names share one handler, so a change to its argument count or answer reaches all
// of them.
const _xsltExtEntry g_checkQxcp("check-qxcp-credential", xslCheckCredential);
const _xsltExtEntry g_checkVe("check-ve-credential", xslCheckCredential);
const _xsltExtEntry g_checkHn("check-hn-credential", xslCheckCredential);
const _xsltExtEntry g_accessRights("get-access-rights", xslGetAccessRights);
const _xsltExtEntry g_uploadFile("upload-file", xslUploadFile);
const _xsltExtEntry g_credSet("cred-set", xslCredSet);
const _xsltExtEntry g_param("param", xslParam);
// Stops at the first "post" match and gives a string, where param gathers every non-empty match as
// elements.
const _xsltExtEntry g_postget("postget", xslPostGet);
const _xsltExtEntry g_superUser("super-user", xslSuperUser);

}  // namespace

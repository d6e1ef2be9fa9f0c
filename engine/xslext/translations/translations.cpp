// Registration of the translation functions and elements in the panel's
// namespace, and the lock every catalogue lookup holds.
#include "extension_registration.h"
#include "message_catalogue.h"
#include "translation_functions.h"

QXL::QXLLock i18nLock;

namespace {

const _xsltExtEntry g_setLocale("setlocale", xslSetLocale);
const _xsltExtEntry g_textSubst("text-subst", xslTextSubst);
const _xsltExtEntry g_text("text", xslText);
const _xsltExtEntry g_textElement("text", xslPreElemText, xslElemText);
const _xsltExtEntry g_textPluralElement("text-plural", xslPreElemTextPlural, xslElemTextPlural);

}  // namespace

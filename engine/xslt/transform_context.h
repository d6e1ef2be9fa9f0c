// Making the libxslt context of one transformation. Every transformation
// the engine runs gets its context here, so that all of them run under the
// same rules: XInclude on, errors to the main log, the security preferences
// (no file writes, no directory creation, no network writes) and the
// extension module's per-transformation context made current.
#pragma once

#include <libxslt/security.h>
#include <libxslt/xsltInternals.h>

#include "extension_context.h"

// The context for applying `style` to `doc`, with `user` (may be null) on
// its private pointer; null when libxslt cannot make one. Freed with
// xsltFreeTransformContext, which ends the extension context too.
xsltTransformContextPtr xslNewTransformContext(xsltStylesheetPtr style, xmlDocPtr doc, QXCPXsltUserData* user);

// The process's security preferences: reading stays allowed, writing files,
// creating directories and writing to the network are forbidden.
xsltSecurityPrefsPtr xslSecurityPrefs();

/*
 * Looks the running operator up afresh on each access and downcasts it to WebCP.
 */
#include "webcp_extension.h"

#include "extension_error_stream.h"

WebCP* xsltImpostor<WebCP>::operator->() const {
    TransformationManager* op = xslTransformationManager.get();
    // Callers test get() first, since a member call through `->` would dereference this null.
    if (!op) return nullptr;
    WebCP* web = dynamic_cast<WebCP*>(op);
    if (!web) xslLevelError << "cannot get WebCP in " << "operator->" << xslFlush;
    return web;
}

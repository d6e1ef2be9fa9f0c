// WebCP: the stylesheet directory of a request and the parameters its
// stylesheets get.
#include <memory>
#include <string>
#include <vector>

#include "env_cache.h"
#include "request_context.h"
#include "sdk/message_iterator.h"
#include "webcp.h"

std::string WebCP::getXslDirectory() {
    // The request's own root takes precedence, so pages, input steps and error pages are all
    // looked up below the same directory during a request.
    if (currentRequest && !currentRequest->getRequest().xslRoot.empty()) return currentRequest->getRequest().xslRoot;
    return TransformationManager::getXslDirectory();
}

void WebCP::collectLogSecrets(LogSecrets& secrets) const {
    // Adds the current request's credentials to those of the base class. A new credential field in
    // HttpRequest has to be added here as well, or the log masking won't know its value.
    TransformationManager::collectLogSecrets(secrets);
    if (!currentRequest) return;
    const HttpRequest& request = currentRequest->getRequest();
    secrets.addTicket(request.ticket);
    secrets.addSecret(request.password);
    secrets.addSecret(request.samlToken);
    secrets.addSecret(request.restoreToken);
    secrets.addSecret(request.newPassword);
    secrets.addSecret(request.newPasswordAgain);
}

namespace {

// The first configured address of the environment, from the agent's
// environment cache; "" when the cache, the environment or an address is
// missing.
std::string firstAddress(const QXL::QXLEID& env) {
    // Tested first, so an invalid id doesn't touch the cache.
    if (env == QXL::QXLEID::EID_INVALID) return std::string();
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    if (!list) return std::string();
    QXL::QXLEnvCache::EnvValuesList::value_type record = list->getEnv(env);
    QXL::QXLOptionalProperty<std::vector<std::string> > addresses;
    if (!record || record->getConfig().getIPAddresses(addresses) != 0 || addresses->empty()) return std::string();
    return addresses->front();
}

}  // namespace

std::string WebCP::ownAddress() const { return firstAddress(ownVEEID); }

int WebCP::getXsltParams(QXCPXSLTInputValues& params) {
    const QXL::QXLMessage* conf = getConfiguration();
    // The cast is needed because newIterator() isn't const; the loop below only reads the
    // configuration.
    std::unique_ptr<QXL::QXLMessageIterator> it(conf ? const_cast<QXL::QXLMessage*>(conf)->newIterator() : nullptr);
    if (it && it->seek(std::string("/defines")) == 0 && it->firstChild() == 0) {
        do {
            const std::string name = it->getName();
            std::string value;
            // In a do-while loop `continue` still evaluates the condition, so a skipped define
            // moves on to its next sibling. A define with an empty value is not passed, which
            // leaves a stylesheet's own xsl:param default in force.
            if (name.empty() || it->getValue(value, std::string()) != 0 || value.empty()) continue;
            set_xslt_string_param(name, value, params);
        } while (it->nextSibling() == 0);
    }

    std::string site, base, url;
    int result = 0;
    if (currentRequest) {
        site = currentRequest->getSiteUrl();
        base = currentRequest->getBaseUrl();
        url = currentRequest->getRequestUrl();
        result = currentRequest->getAuthResult();
    }
    // Without a current request these three are passed as empty strings rather than left out, so a
    // default in the stylesheet doesn't apply to them.
    set_xslt_string_param("siteurl", site, params);
    set_xslt_string_param("baseurl", base, params);
    set_xslt_string_param("requesturl", url, params);
    // A number with a request and an empty string without one, so a stylesheet can tell a result
    // of 0 from no request at all.
    if (currentRequest)
        set_xslt_param_int("auth-result", result, params);
    else
        set_xslt_string_param("auth-result", std::string(), params);
    // Empty when ownVEEID is invalid, or when the cache holds no record or address for it.
    set_xslt_string_param("sveip", ownAddress(), params);
    set_xslt_string_param("refusal", currentRequest ? currentRequest->refusal : std::string(), params);
    set_xslt_string_param("restore-state", currentRequest ? currentRequest->restoreState : std::string(), params);
    // The base class adds its parameters last, and its result is the only one returned: a missing
    // configuration or unreadable define is no failure.
    return TransformationManager::getXsltParams(params);
}

/*
 * Follows the running transformation's user data to its operator and session, giving an empty text
 * where a link is missing.
 */
#include "session_text.h"

#include "extension_context.h"
#include "session.h"
#include "transformation_manager.h"

std::string sessionValueText(const std::string& name) {
    QXCPXsltUserData* user = xslUserData();
    Session* session = user && user->m_operator ? user->m_operator->getSession() : nullptr;
    return session ? session->value(name)->getString() : std::string();
}

/*
 * Holds one counted reference to a request context through a raw pointer, until it is replaced or
 * the handler is destroyed.
 */
#include "sdk/request.h"
#include "sdk/request_handler.h"

namespace QXL {

void QXLRequestHandlerPrototype::setContext(const boost::intrusive_ptr<QXLRequestContextPrototype>& context) {
    // Adding before releasing keeps the context alive when the same one is set again.
    if (context) intrusive_ptr_add_ref(context.get());
    if (m_context) intrusive_ptr_release(m_context);
    m_context = context.get();
}

QXLRequestHandlerPrototype::~QXLRequestHandlerPrototype() {
    if (m_context) intrusive_ptr_release(m_context);
}

boost::intrusive_ptr<QXLRequestContextPrototype> QXLRequestHandlerPrototype::getContext() const {
    return boost::intrusive_ptr<QXLRequestContextPrototype>(m_context);
}

}  // namespace QXL

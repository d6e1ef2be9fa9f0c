// The operators of the daemon's own library that the program runs. Their
// factories are held here, in the program, rather than in the library: a
// test that links the library registers stand-ins under the same names.
#include "QXCPQXAServConnection.h"

namespace {

const boost::intrusive_ptr<QXL::QXLOpFactory> servconn_factory = makeServconnFactory();

}  // namespace

// The stand-in agent's request handling: any message that the binary
// protocol reads (a frame or XML text) is answered or dropped, never
// crashes the agent, and every answer can be written as a frame again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent_service.h"
#include "agent_store.h"
#include "faults.h"
#include "fixture.h"
#include "protocol/binary.h"

namespace {

const char kFixture[] =
    "<agent><realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='S' builtin='true' base_dn='dc=n'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='n'>"
    "<vocabulary name='V' version='1'><param category='c' id='i'>v</param></vocabulary>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='c'><private name='p'>x</private></node></node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw'/></agent>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<qxagent::AgentStore> store = [] {
        std::string error;
        std::unique_ptr<qxagent::AgentStore> s = qxagent::AgentStore::open(":memory:", &error);
        s->setPasswordIterations(1);
        qxagent::loadFixtureText(*s, kFixture, &error);
        return s;
    }();
    static qxagent::Faults faults;
    static qxagent::AgentService service(*store, faults);

    QXL::QXLMessage* request = new QXL::QXLBinary;
    if (request->parse(reinterpret_cast<const char*>(data), static_cast<int>(size), 0) != 0) {
        request->destroy();
        return 0;
    }
    qxagent::Outcome outcome = service.serve(request, "fuzz");
    for (QXL::QXLMessage* reply : outcome.replies) {
        char* frame = nullptr;
        int length = 0;
        if (reply->serialize(&frame, &length, nullptr, 0) != 0) __builtin_trap();
        std::free(frame);
    }
    qxagent::destroyAll(outcome);
    faults.clear();
    service.disconnected("fuzz");
    return 0;
}

// The web-server module's request packet builder on arbitrary query
// strings, url-encoded bodies and Cookie headers: every item it writes must
// survive the wire whole, and only NCNames become item names.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qxa_wrapper.h"
#include "protocol/binary.h"
#include "sdk/message_factory.h"

// Splits the input at its first 0x01 byte into a query and a cookie header, builds one packet from
// them, serializes it and parses the frame into a second message. The checks read only that second
// message, so they cover the builder and the binary protocol together. A broken expectation
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = (QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary)), true);
    (void)once;
    std::string input(reinterpret_cast<const char*>(data), size);
    // "a=1\x01b=2" gives query "a=1" and cookies "b=2"; with no 0x01, the whole input is the query
    // and cookies stay empty.
    size_t cut = input.find('\x01');
    std::string query = input.substr(0, cut);
    std::string cookies = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    qxcpmod::LogSink log = [](const std::string&) {};
    std::unique_ptr<qxcpmod::RequestPacket> packet = qxcpmod::RequestPacket::create(log);
    if (!packet) std::abort();
    qxcpmod::IteratorPtr get = packet->addSection("get");
    qxcpmod::add_query_items(get.get(), query);
    qxcpmod::IteratorPtr post = packet->addSection("post");
    // Takes the whole input, separator and NULs included, with an explicit length, so the later
    // comparison is byte for byte.
    qxcpmod::put_request_parameter_ex(post.get(), "raw", input.data(), static_cast<long>(input.size()));
    qxcpmod::IteratorPtr jar = packet->addSection("cookies");
    qxcpmod::add_cookie_items(jar.get(), cookies);

    char* frame = nullptr;
    int length = 0;
    if (packet->message()->serialize(&frame, &length, nullptr, 0) != 0) std::abort();
    QXL::QXLMessage* back = new QXL::QXLBinary;
    if (back->parse(frame, length, 0) != 0) std::abort();
    std::free(frame);
    std::unique_ptr<QXL::QXLMessageIterator> at(back->newIterator());
    std::string raw;
    if (at->seek(std::string("/data/webcp/http_request/post/item")) != 0 || at->getValue(raw, qxcpmod::E_VALUE) != 0 ||
        raw != input)
        std::abort();
    for (const char* section : {"/data/webcp/http_request/get", "/data/webcp/http_request/cookies"}) {
        // The previous search left the iterator elsewhere, so each section is sought from the
        // root.
        at->seekRoot();
        if (at->seek(std::string(section)) != 0) std::abort();
        // A section without items ends the loop at once and passes.
        for (int rc = at->firstChild(qxcpmod::E_ITEM); rc == 0; rc = at->nextSibling(qxcpmod::E_ITEM)) {
            std::string name;
            if (at->getValue(name, qxcpmod::E_NAME) != 0 || !qxcpmod::is_xml_name(name)) std::abort();
        }
    }
    // The iterator came from this message, so it is released first.
    at.reset();
    back->destroy();
    return 0;
}

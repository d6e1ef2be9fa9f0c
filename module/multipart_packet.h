// The multipart parser's sink for the request packet: ordinary fields
// become items of "post", file parts upload files described in "files"
// (each section made at its first use, so the two stand in the order in
// which the body holds the first part of each kind).
#pragma once

#include <functional>
#include <string>

#include "mfd_parsers.h"
#include "qxa_wrapper.h"

namespace qxcpmod {

class PacketFormSink : public MultipartSink {
public:
    // `uploaded` is told the path of every upload file right after it was
    // created, so that it goes when the request ends however it ends.
    PacketFormSink(RequestPacket& packet, std::string uploadDir, std::function<void(const std::string&)> uploaded,
                   const LogSink& log)
        : m_packet(packet), m_uploadDir(std::move(uploadDir)), m_uploaded(std::move(uploaded)), m_log(log) {}

    int beginField(const std::string& name) override;
    int addField(const std::string& name, const std::string& value) override;
    int openUpload(const std::string& fieldName, const std::string& fileName, const PartHeaders& headers,
                   QXL::QXLHandle* file) override;

private:
    RequestPacket& m_packet;
    std::string m_uploadDir;
    std::function<void(const std::string&)> m_uploaded;
    const LogSink& m_log;
    IteratorPtr m_post;
    IteratorPtr m_files;
};

// Parses a multipart/form-data body into the packet, with everything but
// file content limited to `formLimit` bytes: the parse's result code, logged
// as "multi-form data request processing error, errcode=%d" when it is not 0.
int cpmsg_mfd_post_args(RequestPacket& packet, const char* contentType, const BodyReader& read,
                        const std::string& uploadDir, std::function<void(const std::string&)> uploaded,
                        const LogSink& log, size_t formLimit = static_cast<size_t>(-1));

}  // namespace qxcpmod

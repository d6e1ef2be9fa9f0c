/*
 * Receives the parts of a multipart body one by one and writes them into the request packet,
 * fields as items and file parts as a file on disk plus a record naming it. A field has to be
 * begun before it is added, and an upload hands its open file back to the caller. The sink lives
 * for one parse, while the sections it fills stay in the packet.
 */
#include "multipart_packet.h"

#include <utility>

#include "upload_files.h"

namespace qxcpmod {

int PacketFormSink::beginField(const std::string&) {
    if (!m_post) m_post = m_packet.addSection("post");
    return m_post ? 0 : MFD_EINVAL;
}

int PacketFormSink::addField(const std::string& name, const std::string& value) {
    // The section exists only after beginField has succeeded, so a value arriving without it is
    // refused.
    if (!m_post) return MFD_EINVAL;
    return put_request_parameter_ex(m_post.get(), name.c_str(), value.data(), static_cast<long>(value.size())) == 0
               ? 0
               : MFD_EINVAL;
}

int PacketFormSink::openUpload(const std::string& fieldName, const std::string& fileName, const PartHeaders& headers,
                               QXL::QXLHandle* file) {
    std::string remote = remote_file_name(fileName);
    if (remote.empty() || m_uploadDir.empty()) return MFD_EINVAL;
    // The name goes on to the agent as the name of the stored file.
    if (!remote_name_acceptable(remote)) {
        m_log("invalid remote file name \"" + printable_text(remote.data(), remote.size()) + "\"");
        return MFD_BAD_REQUEST;
    }
    if (!m_files) m_files = m_packet.addSection("files");
    if (!m_files) return MFD_EINVAL;
    std::string path;
    QXL::QXLHandle upload = create_upload_file(m_uploadDir, &path, m_log);
    if (!upload.isValid()) return MFD_EINVAL;
    // Told before the record is written: if that step fails below, the caller already knows the
    // file on disk and can remove it.
    m_uploaded(path);
    const std::string* type = headers.find("Content-Type");
    if (put_request_fileinfo(m_files.get(), fieldName, remote, path, type ? *type : std::string()) != 0)
        return MFD_EINVAL;
    *file = std::move(upload);
    return 0;
}

int cpmsg_mfd_post_args(RequestPacket& packet, const char* contentType, const BodyReader& read,
                        const std::string& uploadDir, std::function<void(const std::string&)> uploaded,
                        const LogSink& log, size_t formLimit) {
    int rc;
    {
        PacketFormSink sink(packet, uploadDir, std::move(uploaded), log);
        rc = mfd_post_args(contentType, read, sink, log, formLimit);
    }
    if (rc != 0) log(format_text("multi-form data request processing error, errcode=%d", rc));
    return rc;
}

}  // namespace qxcpmod

// The file operator ("filer"): downloads and uploads of an environment's
// files in chunks. The request's "dst" names the environment (the hardware
// node without one); its files live in its own directory of the agent's
// environments directory, and no path reaches past that directory.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "agent_commands.h"
#include "environment_files.h"
#include "sdk/file_records.h"

namespace qxagent {

namespace {

// The module asks for 16384 bytes at a time; a larger chunk is refused
// rather than read whole into memory and sent as one message.
const long long kMaxChunk = 1024 * 1024;

bool readCount(const QXL::QXLMessageIterator& at, const char* name, long long* value) {
    return at.getValue(*value, std::string(name)) == 0 && *value >= 0;
}

AgentError download(CommandContext& c) {
    const QXL::QXLMessageIterator& at = c.command;
    std::string cwd, path;
    long long offset = 0, size = 0;
    if (at.seekPresence(E_CWD) == 0 && at.getValueBase64(cwd, E_CWD) != 0)
        return AgentError(AGENT_BAD_REQUEST, "the download's cwd is no Base64 text");
    if (at.seek(E_FILE) != 0) return AgentError(AGENT_BAD_REQUEST, "the download names no file");
    bool complete = at.getValueBase64(path, E_PATH) == 0 && !path.empty() && readCount(at, "offset", &offset) &&
                    readCount(at, "size", &size);
    at.seekParent();
    if (!complete) return AgentError(AGENT_BAD_REQUEST, "a download needs a path, an offset and a size");
    if (size > kMaxChunk) return AgentError(AGENT_BAD_REQUEST, "a download chunk is at most 1048576 bytes");

    std::string eid;
    AgentError e = requestedNode(c, &eid);
    if (e.failed()) return e;
    std::vector<std::string> parts;
    if (!environmentPathParts(cwd, path, &parts)) return AgentError(AGENT_FORBIDDEN, "path outside the environment: " + path);
    QXL::QXLHandle file;
    switch (openEnvironmentFile(c.service.environmentsDir() + "/" + eid, parts, &file)) {
    case ENV_FILE_OK:
        break;
    case ENV_FILE_OUTSIDE:
        return AgentError(AGENT_FORBIDDEN, "path outside the environment: " + path);
    case ENV_FILE_MISSING:
        return AgentError(AGENT_NOT_FOUND, "no such file " + path);
    case ENV_FILE_NOT_FILE:
        return AgentError(AGENT_BAD_REQUEST, "not a regular file: " + path);
    default:
        return AgentError(AGENT_INTERNAL, "cannot open " + path);
    }

    // What the file holds of the chunk; past its end, nothing.
    off_t end = lseek(file.get(), 0, SEEK_END);
    if (end < 0) return AgentError(AGENT_INTERNAL, "cannot read " + path);
    long long length = offset >= end ? 0 : std::min<long long>(size, end - offset);
    std::string bytes(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(file.get(), &bytes[done], bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AgentError(AGENT_INTERNAL, "cannot read " + path);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    QXL::QXLMessageIterator& out = c.answer;
    if (out.newChild(E_FILER) != 0 || out.newChild(E_FILE) != 0 || out.putValueBase64(bytes, E_BODY) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the chunk");
    return agentOk();
}

// One chunk of an upload into the file of the environment: the first
// (offset -2) makes the file anew, the others follow at their offsets. The
// filer options of the command change nothing here.
AgentError upload(CommandContext& c) {
    QXL::QXLFileUploadInfo chunk;
    if (c.command.getObject(chunk, QXL::QXLFileUploadInfo::Reader(), E_FILE) != 0)
        return AgentError(AGENT_BAD_REQUEST, "an upload needs a file with a path, a size, an offset and that many bytes");
    const std::string& path = chunk.getDst();
    const long long offset = chunk.getOffset();
    if (offset < 0 && offset != QXL::QXLFileInfo::FIRST_CHUNK)
        return AgentError(AGENT_BAD_REQUEST, "an upload's offset is -2 (a new file) or a position in the file");

    std::string eid;
    AgentError e = requestedNode(c, &eid);
    if (e.failed()) return e;
    std::vector<std::string> parts;
    if (!environmentPathParts(std::string(), path, &parts))
        return AgentError(AGENT_FORBIDDEN, "path outside the environment: " + path);
    if (parts.empty()) return AgentError(AGENT_BAD_REQUEST, "not a regular file: " + path);
    // An environment's directory is made with its first upload.
    const std::string dir = c.service.environmentsDir() + "/" + eid;
    if (makeDirectories(dir) != 0) return AgentError(AGENT_INTERNAL, "cannot make the environment's directory");
    QXL::QXLHandle parent;
    EnvironmentFileStatus status = openEnvironmentParent(dir, parts, &parent);
    if (status == ENV_FILE_OK) status = writeEnvironmentChunk(parent.get(), parts.back(), offset, chunk.getData());
    switch (status) {
    case ENV_FILE_OK:
        return answerOk(c);
    case ENV_FILE_OUTSIDE:
        return AgentError(AGENT_FORBIDDEN, "path outside the environment: " + path);
    case ENV_FILE_MISSING:
        return AgentError(AGENT_NOT_FOUND, offset < 0 ? "no such directory for " + path : "no such file " + path);
    case ENV_FILE_NOT_FILE:
        return AgentError(AGENT_BAD_REQUEST, "not a regular file: " + path);
    case ENV_FILE_GAP:
        return AgentError(AGENT_BAD_REQUEST, "the chunk at " + std::to_string(offset) + " does not follow the end of " +
                                                 path);
    default:
        return AgentError(AGENT_INTERNAL, "cannot write " + path);
    }
}

}  // namespace

void addFilerCommands(CommandTable& table) {
    table["filer/download"] = download;
    table["filer/upload"] = upload;
}

}  // namespace qxagent

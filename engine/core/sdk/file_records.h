// Records of the agent's file operator ("filer"): the file record of a
// transfer, the upload record (one chunk of a file with its bytes) and the
// options of a filer command. The panel writes them into its upload
// commands; the stand-in agent reads them back with the same field names.
#pragma once

#include <string>

#include "sdk/reader_writer.h"

namespace QXL {

// One file of a transfer: where it comes from, where it goes, and which
// part of it a message is about (`size` bytes from `offset`).
class QXLFileInfo {
public:
    // The offset of a file's first chunk: the destination is made anew
    // (created, or emptied when it exists).
    static constexpr long long FIRST_CHUNK = -2;

    QXLFileInfo() : m_size(0), m_offset(0) {}
    QXLFileInfo(const std::string& source, const std::string& path, long long size, long long offset)
        : m_path(path), m_size(size), m_offset(offset), m_source(source) {}
    virtual ~QXLFileInfo() {}

    const std::string& getSrc() const { return m_source; }
    const std::string& getDst() const { return m_path; }
    long long getSize() const { return m_size; }
    long long getOffset() const { return m_offset; }

    // <source> and <path>, both Base64, <size>, <offset>.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLFileInfo& info) const;
    };
    // The path, size and offset are required, the source not; the record
    // is replaced only when it reads whole.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLFileInfo& info) const;
    };

private:
    std::string m_path;
    long long m_size;
    long long m_offset;
    std::string m_source;
};

// One chunk of a file on its way to the agent: the file record and the
// chunk's bytes.
class QXLFileUploadInfo : public QXLFileInfo {
public:
    QXLFileUploadInfo() {}
    QXLFileUploadInfo(const std::string& source, const std::string& path, long long offset, const std::string& data)
        : QXLFileInfo(source, path, static_cast<long long>(data.size()), offset), m_data(data) {}

    const std::string& getData() const { return m_data; }

    // The file record's fields and <body> (Base64).
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLFileUploadInfo& info) const;
    };
    // The body is required and must hold as many bytes as the size says.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLFileUploadInfo& info) const;
    };

private:
    std::string m_data;
};

// The options of a filer command, one set of flags.
class QXLFilerOptions {
public:
    explicit QXLFilerOptions(int flags = 0) : m_flags(flags) {}
    int getFlags() const { return m_flags; }

    // <options> at the current node.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLFilerOptions& options) const;
    };

private:
    int m_flags;
};

}  // namespace QXL

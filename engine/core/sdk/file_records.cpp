/*
 * Writes and reads the file transfer records, with paths and file contents in Base64 and sizes and
 * offsets as plain numbers. The upload record builds on the file record: its writer and reader run
 * the base ones first at the same node, then handle the body.
 */
#include "sdk/file_records.h"

#include "protocol/element_ids.h"

namespace QXL {

namespace {

constexpr int PATH = elementId("path");
constexpr int SIZE = elementId("size");
constexpr int BODY = elementId("body");
// Elements the element-id map has no id for: written by name.
const std::string SOURCE = "source";
const std::string OFFSET = "offset";
const std::string OPTIONS = "options";

}  // namespace

int QXLFileInfo::Writer::operator()(QXLMessageIterator& it, const QXLFileInfo& info) const {
    int rc = it.putValueBase64(info.m_source, SOURCE);
    if (rc == 0) rc = it.putValueBase64(info.m_path, PATH);
    if (rc == 0) rc = it.putValue(info.m_size, SIZE);
    if (rc == 0) rc = it.putValue(info.m_offset, OFFSET);
    return rc;
}

int QXLFileInfo::Reader::operator()(const QXLMessageIterator& it, QXLFileInfo& info) const {
    QXLFileInfo read;
    // The source may be absent, but one that is present and does not decode fails the record.
    if (it.seekPresence(SOURCE) == 0 && it.getValueBase64(read.m_source, SOURCE) != 0) return -1;
    if (it.getValueBase64(read.m_path, PATH) != 0 || it.getValue(read.m_size, SIZE) != 0 ||
        it.getValue(read.m_offset, OFFSET) != 0)
        return -1;
    info = read;
    return 0;
}

int QXLFileUploadInfo::Writer::operator()(QXLMessageIterator& it, const QXLFileUploadInfo& info) const {
    int rc = QXLFileInfo::Writer()(it, info);
    return rc == 0 ? it.putValueBase64(info.m_data, BODY) : rc;
}

int QXLFileUploadInfo::Reader::operator()(const QXLMessageIterator& it, QXLFileUploadInfo& info) const {
    QXLFileUploadInfo read;
    // The base reader assigns only the file record's part of the object; the bytes are read
    // separately.
    if (QXLFileInfo::Reader()(it, read) != 0 || it.getValueBase64(read.m_data, BODY) != 0) return -1;
    // The size must match the decoded bytes, not the Base64 text: "abc" travels as "YWJj", and its
    // size must be 3, not 4. A body cut short is refused here.
    if (read.getSize() != static_cast<long long>(read.m_data.size())) return -1;
    info = read;
    return 0;
}

int QXLFilerOptions::Writer::operator()(QXLMessageIterator& it, const QXLFilerOptions& options) const {
    return it.putValue(options.m_flags, OPTIONS);
}

}  // namespace QXL

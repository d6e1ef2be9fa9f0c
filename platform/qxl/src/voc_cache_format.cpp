/*
 * Turns the vocabulary entries into one byte string and back. encode writes a magic, the entry
 * count, the entries with their length-prefixed parts, and last a checksum over all bytes before
 * it. decode tests magic and checksum first, then reads the entries through the bounded Reader and
 * derives each key again from name and version. Both sides must keep the same field order and
 * widths.
 */
#include "voc_cache_format.h"

#include <cstdint>
#include <cstring>

#include "protocol/binary.h"

namespace QXL {
namespace voccache {

namespace {

const char kMagic[] = "QXLVOC01";
const size_t kMagicSize = 8;
const char kFrameMagic[] = "QXB1";

uint64_t fnv1a(const char* data, size_t length) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

// Lowest byte first, whatever the machine's byte order: 258 in two bytes is written as 2, 1.
void putNumber(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void putText(std::string& out, const QXLVocID::Text& text) {
    std::string s = text.c_str();
    putNumber(out, s.size(), 2);
    out += s;
}

// Reads from a byte range and never past its end.
class Reader {
public:
    Reader(const char* data, size_t size) : m_data(data), m_size(size), m_pos(0) {}

    bool number(int bytes, uint64_t* value) {
        // Compared with what is left rather than by adding to m_pos, so a huge length from the
        // file can't wrap around and pass.
        if (m_size - m_pos < static_cast<size_t>(bytes)) return false;
        *value = 0;
        for (int i = 0; i < bytes; ++i) *value |= static_cast<uint64_t>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
        m_pos += bytes;
        return true;
    }
    bool bytes(size_t length, std::string* out) {
        if (m_size - m_pos < length) return false;
        out->assign(m_data + m_pos, length);
        m_pos += length;
        return true;
    }
    // A zero byte inside is refused because the text is later handed on as a C string, which would
    // end there.
    bool text(std::string* out) {
        uint64_t length = 0;
        return number(2, &length) && length <= QXLVocID::Text::capacity && bytes(length, out) &&
               out->find('\0') == std::string::npos;
    }
    bool atEnd() const { return m_pos == m_size; }

private:
    const char* m_data;
    size_t m_size;
    size_t m_pos;
};

}  // namespace

std::string encode(const QXLVocList::Entries& entries) {
    std::string out(kMagic, kMagicSize);
    putNumber(out, entries.size(), 4);
    for (const QXLVocList::Entries::value_type& e : entries) {
        out.append(reinterpret_cast<const char*>(e.first.data()), QXLVocKey::size);
        putText(out, e.second.getID().getName());
        putText(out, e.second.getID().getVersion());
        putNumber(out, e.second.frame().size(), 4);
        out += e.second.frame();
    }
    putNumber(out, fnv1a(out.data(), out.size()), 8);
    return out;
}

int decode(const std::string& bytes, QXLVocList::Entries* entries) {
    // The shortest form is 8 bytes of magic, 4 of count and 8 of checksum, 20 in all, so the
    // subtraction below can't go under zero.
    if (bytes.size() < kMagicSize + 4 + 8 || bytes.compare(0, kMagicSize, kMagic) != 0) return -1;
    size_t body = bytes.size() - 8;
    Reader checksum(bytes.data() + body, 8);
    uint64_t stored = 0;
    if (!checksum.number(8, &stored) || stored != fnv1a(bytes.data(), body)) return -1;

    Reader in(bytes.data() + kMagicSize, body - kMagicSize);
    uint64_t count = 0;
    if (!in.number(4, &count)) return -1;
    QXLVocList::Entries read;
    for (uint64_t i = 0; i < count; ++i) {
        std::string key, frame, name, version;
        uint64_t frameLength = 0;
        if (!in.bytes(QXLVocKey::size, &key) || !in.text(&name) || !in.text(&version) || !in.number(4, &frameLength) ||
            frameLength > QXL_BINARY_MAX_FRAME || !in.bytes(frameLength, &frame))
            return -1;
        if (name.empty() || frame.compare(0, 4, kFrameMagic) != 0) return -1;
        QXLVocID id(name.c_str(), version);
        QXLVocKey expected;
        // The stored key must be the one its name and version produce, or a lookup would find an
        // entry under a foreign key.
        if (QXLVocBasic::generateID(expected, id) != 0 ||
            std::memcmp(expected.data(), key.data(), QXLVocKey::size) != 0)
            return -1;
        read.insert(std::make_pair(expected, QXLVocBasic(id, frame)));
    }
    // Bytes left after the counted entries make the whole text invalid.
    if (!in.atEnd()) return -1;
    // Swapped in only after every check has passed, so a failed decode leaves the caller's entries
    // as they were.
    entries->swap(read);
    return 0;
}

}  // namespace voccache
}  // namespace QXL

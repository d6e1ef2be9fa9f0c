// GUIDs and environment ids (EIDs) of the agent: 16 bytes, written as text
// in the form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower-case hex; braces
// around it are accepted when reading).
#pragma once

#include <cstring>
#include <string>

#include "sdk/reader_writer.h"

namespace QXL {

class QXLGUID {
public:
    enum { SIZE = 16 };

    QXLGUID() { std::memset(m_bytes, 0, SIZE); }
    explicit QXLGUID(const unsigned char* bytes) { std::memcpy(m_bytes, bytes, SIZE); }

    const unsigned char* bytes() const { return m_bytes; }
    bool isEmpty() const {
        for (unsigned char b : m_bytes)
            if (b) return false;
        return true;
    }

    std::string toString() const {
        static const char hex[] = "0123456789abcdef";
        std::string s;
        s.reserve(36);
        for (int i = 0; i < SIZE; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
            s += hex[m_bytes[i] >> 4];
            s += hex[m_bytes[i] & 15];
        }
        return s;
    }

    // 0, or -1 (and the GUID unchanged) when the text is no GUID.
    int fromString(const std::string& text) {
        std::string t = text;
        if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
        if (t.size() != 36) return -1;
        unsigned char out[SIZE];
        int n = 0;
        for (size_t i = 0; i < t.size();) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (t[i] != '-') return -1;
                ++i;
                continue;
            }
            int hi = hexValue(t[i]), lo = hexValue(t[i + 1]);
            if (hi < 0 || lo < 0) return -1;
            out[n++] = static_cast<unsigned char>(hi * 16 + lo);
            i += 2;
        }
        std::memcpy(m_bytes, out, SIZE);
        return 0;
    }

    bool operator==(const QXLGUID& o) const { return std::memcmp(m_bytes, o.m_bytes, SIZE) == 0; }
    bool operator!=(const QXLGUID& o) const { return !(*this == o); }
    bool operator<(const QXLGUID& o) const { return std::memcmp(m_bytes, o.m_bytes, SIZE) < 0; }

    struct Writer;
    struct Reader;

private:
    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    unsigned char m_bytes[SIZE];
};

// An environment id. The empty GUID is EID_INVALID.
class QXLEID : public QXLGUID {
public:
    QXLEID() {}
    QXLEID(const QXLGUID& g) : QXLGUID(g) {}
    static const QXLEID EID_INVALID;
};

inline const QXLEID QXLEID::EID_INVALID = QXLEID();

// A GUID (or EID) is written as its text at the current node.
struct QXLGUID::Writer : QXLWriterBase {
    int operator()(QXLMessageIterator& it, const QXLGUID& guid) const { return it.putValue(guid.toString(), 0); }
};

// Reads the text at the current node; -1 (GUID unchanged) when it is no GUID.
struct QXLGUID::Reader {
    int operator()(const QXLMessageIterator& it, QXLGUID& guid) const {
        std::string text;
        int rc = it.getValue(text, 0);
        if (rc != 0) return rc;
        return guid.fromString(text);
    }
};

}  // namespace QXL

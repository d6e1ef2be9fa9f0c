// QXL::QXLVocID: names one vocabulary of the agent by its name and version,
// each at most 255 characters.
#pragma once

#include <string>

#include "sdk/limited_length_string.h"

namespace QXL {

class QXLVocID {
public:
    typedef limited_length_string<256u, char> Text;

    QXLVocID() {}
    QXLVocID(const char* name, const std::string& version) : m_name(name), m_version(version) {}

    const Text& getName() const { return m_name; }
    const Text& getVersion() const { return m_version; }
    // A null name leaves the name unspecified.
    void setName(const char* name) { m_name = name; }
    void setVersion(const std::string& version) { m_version = version; }

    // By name, then by version; an unspecified text comes first.
    bool operator<(const QXLVocID& o) const {
        int byName = m_name.compare(o.m_name);
        return byName != 0 ? byName < 0 : m_version.compare(o.m_version) < 0;
    }

private:
    Text m_name;
    Text m_version;
};

}  // namespace QXL

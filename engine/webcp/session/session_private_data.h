// SessionPrivateData: the private values of a web session, one child
// element each of a document whose root is "qxcp". The agent keeps the
// document as one text.
#pragma once

#include <map>
#include <string>

#include <libxml/tree.h>

#include "session_value.h"

class SessionPrivateData {
public:
    // A "qxcp" document without values.
    SessionPrivateData();
    ~SessionPrivateData();
    SessionPrivateData(const SessionPrivateData&) = delete;
    SessionPrivateData& operator=(const SessionPrivateData&) = delete;

    // The value of that name, entered when missing. A value without element
    // gets a new child of the root when the name is a valid XML name and
    // there is a document; otherwise it lives only for this request.
    SessionValue* value(const std::string& name);
    // Drops the elements of values left empty, then the document as text
    // (encoding name "UTF8"); "" without document.
    void serialize(std::string& out);
    // Replaces everything by the stored text. Unparsable text leaves no
    // document (one error line).
    void parse(const std::string& text);
    // Frees the document and forgets every value.
    void clear();

    bool isModified() const;
    xmlDocPtr getDocument() const { return m_doc; }

private:
    xmlDocPtr m_doc;
    std::map<std::string, SessionValue> m_values;
};

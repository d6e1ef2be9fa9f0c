// QXAXML: the agent message interface on a libxml2 document. Used wherever
// the system has XML at hand (configuration text, stylesheet results,
// documents built by extension functions) and registered as the protocol
// "QXAXML".
//
// The header fields other than origin, target and session are attributes of
// the root element. Parsing a NUL-terminated text defers the outermost
// "data" element: the tree then holds only the header and the siblings of the
// payload, `m_text` keeps the whole text, and the payload is parsed when an
// iterator first reads below "data" or writes anything. A message whose
// payload was never touched serialises as the exact text it was parsed from.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "sdk/message.h"

class QXAXML : public QXL::QXLMessage {
public:
    QXAXML();

    int parse(char* text) override;
    int create(const char* root) override;
    int serialize(char** out, int* length, const QXL::QXLMessageIterator* from, int flag) override;
    using QXL::QXLMessage::serialize;
    int parse(const char* buffer, int length, int) override;
    int prepare() override;
    int load(const std::string& file) override;
    QXL::QXLMessage* newInstance() override;
    // Copies the tree (and the kept text of a deferred payload, which stays
    // deferred in the copy) without a round trip through the text; null for
    // a message without a tree, like a copy through the wire.
    QXL::QXLMessage* copy(bool shallow) const override;
    QXL::QXLMessage* hardcopy() const override;
    QXL::QXLMessageIterator* newIterator() override;
    const QXL::QXLMessageIterator* newIterator() const override;

    int getVersion(int& v) const override;
    int setVersion(int v) override;
    int getTime(time_t& v) const override;
    int setTime(time_t v) override;
    int getProgress(int& v) const override;
    int setProgress(int v) override;
    int getLog(int& v) const override;
    int setLog(int v) override;
    int getType(int& v) const override;
    int setType(int v) override;
    int getID(std::string& v) const override;
    int setID(const std::string& v) override;
    int getPriority(int& v) const override;
    int setPriority(int v) override;
    int getUID(std::string& v) const override;
    int setUID(const std::string& v) override;
    int getTimeout(int& v) const override;
    int setTimeout(int v) override;
    int getTimeoutLimit(int& v) const override;
    int setTimeoutLimit(int v) override;

    const char* getProtocolName() const override;

    int validate() override;
    // Shares the other message's tree and text without copying; this message
    // never frees what it shares (detach makes its own copy).
    void attach(QXL::QXLMessage* other) override;
    int detach() override;
    QXL::QXLMessage* release() override;
    int parseDeferred() override;
    bool isParsed() const override;

    // Counts every replacement of the tree, so that iterators notice a new
    // tree even when it happens to reuse the old root's address.
    unsigned generation() const { return m_generation; }

    // The message tree (owned); code that builds a QXAXML may read it or
    // hand the message a finished document by assigning it.
    xmlDocPtr m_doc;
    // While the "data" element is deferred: the whole text (malloc'd, owned).
    char* m_text;

protected:
    ~QXAXML() override;

private:
    // Parses a buffer into a new tree, replacing the old one; the kept text
    // is left alone.
    int parseTree(const char* buffer, int length);
    void setTree(xmlDocPtr doc);
    void dropText();
    int getOnOff(const char* name, int& v) const;
    int getIntAttribute(const char* name, int& v) const;
    int getStringAttribute(const char* name, std::string& v) const;
    int setStringAttribute(const char* name, const std::string& v);

    // What attach() shares with another message: never freed here.
    xmlDocPtr m_sharedDoc;
    char* m_sharedText;
    unsigned m_generation;
};

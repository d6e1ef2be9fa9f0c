// One value of an agent session (QXL::QXLSession::ValueData): the content of
// a value element ("value"), either a text or a tree (a record, or any
// subtree). A tree lives in a private message whose root element stands for
// the value element; copies share it, and nobody changes it once it is set.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"

namespace QXL {

struct QXLSession {
    class ValueData {
    public:
        enum { VALUE_ELEMENT = elementId("value") };

        // An empty text value.
        ValueData() : m_elementId(VALUE_ELEMENT) {}
        ValueData(const ValueData&) = default;
        ValueData& operator=(const ValueData&) = default;

        int getElementID() const { return m_elementId; }
        bool isTree() const { return static_cast<bool>(m_tree); }

        void setText(const std::string& text) {
            m_tree.reset();
            m_text = text;
        }
        // The text of a text value; of a tree, the value element's own text.
        int getText(std::string& text) const;

        // The value becomes the record, written at the value element with
        // T::Writer into a message of the default protocol. -1 (value
        // unchanged) when no message can be made or the writer fails.
        template <class T>
        int putObj(const T& object) {
            auto_destroy<QXLMessage> message(QXLMsgFactory::createNew());
            if (!message.get() || message->create("value") != 0) return -1;
            {
                std::unique_ptr<QXLMessageIterator> it(message->newIterator());
                if (!it || it->putObj(object, 0) != 0) return -1;
            }
            setTree(message.release());
            return 0;
        }
        // Reads a record from a tree value with T::Reader; -1 for a text
        // value.
        template <class T>
        int getObj(T& object) const {
            if (!m_tree) return -1;
            std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage&>(*m_tree).newIterator());
            if (!it) return -1;
            return it->getObj(object, 0);
        }

        // The tree's message (null for a text value); its root element is
        // the value element.
        boost::shared_ptr<const QXLMessage> getTree() const { return m_tree; }

        // Writes the value at the current node: the text, or the tree's
        // element type and copies of its children.
        struct Writer : QXLWriterBase {
            int operator()(QXLMessageIterator& it, const ValueData& value) const;
        };
        // Reads the element at the current node into a tree value (a new
        // message of the iterator's protocol).
        struct Reader {
            int operator()(const QXLMessageIterator& it, ValueData& value) const;
        };

    private:
        void setTree(QXLMessage* message);

        int m_elementId;
        std::string m_text;
        boost::shared_ptr<const QXLMessage> m_tree;
    };
};

}  // namespace QXL

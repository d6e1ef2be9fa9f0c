/*
 * Reads and writes the OS and resource limit records, and answers queries against a private copy
 * of a configuration element. A configuration copies the children of its source element into a new
 * message once, at construction, and its getters then walk that copy through the stored iterator.
 * Copies of a configuration share the message but have separate iterators, because seeking moves
 * an iterator even through a const reference. The list getters keep three outcomes apart: no
 * configuration, no such list, and a list that was found.
 */
#include "sdk/env_records.h"

#include <climits>
#include <memory>

#include <cerrno>
#include <cstdlib>

#include "sdk/auto_destroy.h"
#include "sdk/reader_writer.h"
#include "sdk/record_fields.h"

namespace QXL {

// The top of the range doubles as the marker for no limit, so a real limit of LLONG_MAX cannot be
// told apart from it; read as digits it also becomes unlimited.
const long long QXLQoS::unlimited = LLONG_MAX;

const char* const QXLEnvConfig::osElement = "os";
const char* const QXLEnvConfig::addressListElement = "ip_addresses";
const char* const QXLEnvConfig::addressElement = "ip_address";
const char* const QXLVEnvConfig::qosListElement = "qos";
const char* const QXLVEnvConfig::qosElement = "limit";

namespace {

int copyChild(const QXLMessageIterator& from, QXLMessageIterator& to) { return to.copyToChild(&from); }

const char kUnlimited[] = "unlimited";

// Turns the marker into the word that readLimit turns back, so 1024 is written as "1024" and
// LLONG_MAX as "unlimited", not as its digits.
std::string limitText(long long value) { return value == QXLQoS::unlimited ? kUnlimited : std::to_string(value); }

// A missing value is 0; text that is no whole decimal number fails.
int readLimit(const QXLMessageIterator& it, const char* name, long long& value) {
    std::string text;
    int rc = it.getValue(text, std::string(name));
    // Only -1 is taken as a missing element; other failures go back to the caller.
    if (rc == -1) {
        value = 0;
        return 0;
    }
    if (rc != 0) return rc;
    if (text == kUnlimited) {
        value = QXLQoS::unlimited;
        return 0;
    }
    // Empty text needs its own check: strtoll converts nothing, leaves end on the terminator and
    // may not set errno, so the test below could pass it as 0.
    if (text.empty()) return -1;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise fail a good number. "12x" is refused because end stops at the x, and
    // "99999999999999999999" because errno becomes ERANGE.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return -1;
    value = parsed;
    return 0;
}

}  // namespace

int QXLOS::Writer::operator()(QXLMessageIterator& it, const QXLOS& os) const {
    if (fields::putOptional(it, os.platform, std::string("platform")) != 0 ||
        fields::putOptional(it, os.name, std::string("name")) != 0 ||
        fields::putOptional(it, os.kernel, std::string("kernel")) != 0 ||
        fields::putOptional(it, os.version, std::string("version")) != 0)
        return -1;
    return 0;
}

int QXLOS::Reader::operator()(const QXLMessageIterator& it, QXLOS& os) const {
    // Fields are gathered in a local record and assigned together, so a failure halfway leaves the
    // caller's record as it was.
    QXLOS read;
    if (fields::getOptional(it, read.platform, std::string("platform")) != 0 ||
        fields::getOptional(it, read.name, std::string("name")) != 0 ||
        fields::getOptional(it, read.kernel, std::string("kernel")) != 0 ||
        fields::getOptional(it, read.version, std::string("version")) != 0)
        return -1;
    os = read;
    return 0;
}

int QXLQoS::Writer::operator()(QXLMessageIterator& it, const QXLQoS& qos) const {
    if (it.putValue(qos.name, std::string("name")) != 0 || it.putValue(limitText(qos.soft), std::string("soft")) != 0 ||
        it.putValue(limitText(qos.hard), std::string("hard")) != 0 ||
        it.putValue(qos.enforced ? 1 : 0, std::string("enforced")) != 0)
        return -1;
    return 0;
}

int QXLQoS::Reader::operator()(const QXLMessageIterator& it, QXLQoS& qos) const {
    QXLQoS read;
    // The name is the key by which limits are ordered in a set, so a record without one is
    // refused.
    if (it.getValue(read.name, std::string("name")) != 0) return -1;
    if (readLimit(it, "soft", read.soft) != 0 || readLimit(it, "hard", read.hard) != 0) return -1;
    long long enforced = 0;
    // Borrowing readLimit makes a missing flag 0, but it also accepts the word "unlimited", which
    // means nothing for a flag and is refused here. Any other nonzero number, such as 2, counts as
    // enforced.
    if (readLimit(it, "enforced", enforced) != 0 || enforced == QXLQoS::unlimited) return -1;
    read.enforced = enforced != 0;
    qos = read;
    return 0;
}

// Each early return leaves the object without message and iterator, which the getters report as
// -1; the type is kept even then.
QXLEnvConfig::QXLEnvConfig(const QXLMessageIterator* at, int type) : m_type(type) {
    if (!at || !at->getMessage()) return;
    // auto_destroy owns the new message until release() below, so a failed copy does not leak it.
    auto_destroy<QXLMessage> message(at->getMessage()->newInstance());
    if (!message.get() || message->create(at->getName().c_str()) != 0) return;
    std::unique_ptr<QXLMessageIterator> to(message->newIterator());
    if (!to) return;
    // Calls copyChild for the children of the source element, placing them under the new root,
    // which bears the source element's name.
    QXLReaderListAllT<int (*)(const QXLMessageIterator&, QXLMessageIterator&)> copy(copyChild, QXL_READER_OPTIONAL);
    if (copy(*at, *to) != 0) return;
    to.reset();
    // Ownership passes to the shared pointer with ifDestroy as its deleter, in place of a plain
    // delete.
    m_message.reset(message.release(), ifDestroy<QXLMessage>);
    attachIterator();
}

// Only the message is shared; the other object's iterator is not, since a seek through one copy
// would move the other.
QXLEnvConfig::QXLEnvConfig(const QXLEnvConfig& other) : m_message(other.m_message), m_type(other.m_type) {
    attachIterator();
}

QXLEnvConfig& QXLEnvConfig::operator=(const QXLEnvConfig& other) {
    if (this != &other) {
        // The old iterator must go first: the next assignment may drop the last reference to the
        // message it walks.
        m_iterator.reset();
        m_message = other.m_message;
        m_type = other.m_type;
        attachIterator();
    }
    return *this;
}

QXLEnvConfig::~QXLEnvConfig() { m_iterator.reset(); }

// Each copy walks the shared message with an iterator of its own.
void QXLEnvConfig::attachIterator() {
    m_iterator.reset();
    // The cast calls newIterator on a const message, so the shared message is walked for reading
    // only. Without a message the iterator stays null.
    if (m_message) m_iterator.reset(static_cast<const QXLMessage&>(*m_message).newIterator());
}

int QXLEnvConfig::getStringListAttr(QXLOptionalProperty<std::set<std::string> >& attr, int id) const {
    if (!m_iterator) return -1;
    attr.get().clear();
    attr.specify(false);
    QXLReaderListT<int, QXLReaderSetDataT<QXLReaderString> > list(QXLReaderSetDataT<QXLReaderString>(), id,
                                                                 QXL_READER_REQUIRED);
    // Children that exist but fail to read still count as present, hence the second test.
    bool present = list(*m_iterator, attr.get()) == 0 || m_iterator->seekPresence(id) == 0;
    if (present) {
        // A lone empty item stands for an empty list: {""} becomes {}, while {"", "a"} keeps both.
        // Several empty items collapse to one in the set and so also give {}.
        if (attr.get().size() == 1 && attr.get().begin()->empty()) attr.get().clear();
        attr.specify(true);
    }
    return 0;
}

int QXLEnvConfig::getText(const char* name, std::string& value) const {
    if (!m_iterator) return -1;
    return m_iterator->getValue(value, std::string(name)) == 0 ? 0 : -1;
}

int QXLEnvConfig::getOS(QXLOS& os) const {
    if (!m_iterator) return -1;
    return QXLReaderID(QXLOS::Reader(), std::string(osElement), QXL_READER_REQUIRED)(*m_iterator, os);
}

int QXLEnvConfig::getIPAddresses(QXLOptionalProperty<std::vector<std::string> >& addresses) const {
    if (!m_iterator) return -1;
    addresses.get().clear();
    addresses.specify(false);
    // Testing for the list first separates a missing list, which is a success left unspecified,
    // from one that is there but does not read, which is -1.
    if (m_iterator->seekPresence(std::string(addressListElement)) != 0) return 0;
    typedef QXLReaderListT<std::string, QXLReaderListDataT<QXLReaderString> > List;
    List list(QXLReaderListDataT<QXLReaderString>(), addressElement, QXL_READER_OPTIONAL);
    if (QXLReaderIDT<std::string, List>(list, addressListElement, QXL_READER_REQUIRED)(*m_iterator,
                                                                                      addresses.get()) != 0) {
        // A failed read may have added some addresses already; they are dropped so that no partial
        // list is seen.
        addresses.get().clear();
        return -1;
    }
    addresses.specify(true);
    return 0;
}

// Works like getIPAddresses, but fills a set that compares limits by name alone, so two limits of
// the same name cannot both be held.
int QXLVEnvConfig::getQoSes(QXLOptionalProperty<std::set<QXLQoS> >& limits) const {
    const QXLMessageIterator* it = getIterator();
    if (!it) return -1;
    limits.get().clear();
    limits.specify(false);
    if (it->seekPresence(std::string(qosListElement)) != 0) return 0;
    typedef QXLReaderListT<std::string, QXLReaderSetDataT<QXLQoS::Reader> > List;
    List list(QXLReaderSetDataT<QXLQoS::Reader>(), qosElement, QXL_READER_OPTIONAL);
    if (QXLReaderIDT<std::string, List>(list, qosListElement, QXL_READER_REQUIRED)(*it, limits.get()) != 0) {
        limits.get().clear();
        return -1;
    }
    limits.specify(true);
    return 0;
}

}  // namespace QXL

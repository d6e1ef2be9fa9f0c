// QXCPDirectorPrototype: the pools' settings, the "configuration" command
// with the rewrite of the configuration file, and stylesheet preloading.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <libxml/globals.h>

#include "QXCPCONDirector.h"
#include "application.h"
#include "configuration.h"
#include "file_paths.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/handle.h"
#include "qxl/op_errors.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "protocol/xml_message.h"

namespace {

// Everything here turns on m_configuration: reconfigure() derives one settings message per
// accesser from it through poolSettings() and lends each to its accesser by swapping it into
// m_configuration for one call. A configuration command is decoded and parsed, then
// applyConfiguration() installs it, pushes it to the accessers and last of all replaces the file
// on disk, going back to a saved copy when a step fails. Stylesheet preloading reads the same
// configuration and routes a single request to "xslt" through handleIncoming().
constexpr int kData = QXL::elementId("data");

const char kOperators[] = "/operators";
const char kDefaultPool[] = "default_pool";
const char kTempName[] = "qxcp_config.XXXXXX";

// Lets a unique_ptr release the text from toText() with free(); the default delete would not
// match.
struct FreeText {
    void operator()(char* p) const { std::free(p); }
};

// Keeps errno across clean-up calls.
struct ErrnoKeeper {
    // Captured at construction, so the keeper has to be declared before the call that may change
    // errno.
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

// Writes the whole buffer; 0 or -1 with errno.
int write_all(int fd, const char* data, size_t length) {
    // write() may take only part: of 10000 bytes with 4096 accepted, the next round starts 4096
    // further on with 5904 left. A length of zero succeeds without a call.
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// The document's text with libxml2's indented output on.
char* indented_text(const QXL::QXLMessage& document) {
    // The setting belongs to libxml2, not to this document, so it is put back for whatever is
    // serialised next. The caller frees the returned text.
    const int previous = xmlIndentTreeOutput;
    xmlIndentTreeOutput = 1;
    char* text = document.toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION);
    xmlIndentTreeOutput = previous;
    return text;
}

// "/etc/qxcp/a.conf" gives "/etc/qxcp", "a.conf" gives "." and "/a.conf" gives "/"; without its
// own case the last would give an empty string.
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// Until the rename succeeds the file at `path` is untouched, so a failure at an earlier step
// leaves the previous configuration readable. applyConfiguration() reads errno after a -1 to tell
// the requester why.
int overwrite_configuration_file(const std::string& path, const QXL::QXLMessage& document) {
    if (path.empty()) {
        mainLog.error("path to configuration file is empty");
        errno = EINVAL;
        return -1;
    }
    // Next to the file: the rename then replaces it in one step on the same
    // file system.
    std::string temporary;
    QXL::QXLHandle file(open_tmp_file(directory_of(path) + "/" + kTempName, temporary));
    if (!file.isValid()) return -1;

    std::unique_ptr<char, FreeText> text(indented_text(document));
    int rc = 0;
    if (!text) {
        errno = EINVAL;
        rc = -1;
    } else if (write_all(file.get(), text.get(), std::strlen(text.get())) != 0) {
        QXCP_LOG_FAILED_CALL("write");
        rc = -1;
    } else if (fsync(file.get()) != 0) {
        QXCP_LOG_FAILED_CALL("fsync");
        rc = -1;
    }
    // Closed whatever happened before, but a close error is reported only when nothing failed
    // earlier. Some file systems deliver a write error only here, hence the check before the
    // rename.
    if (file.close() != 0 && rc == 0) {
        QXCP_LOG_FAILED_CALL("close");
        rc = -1;
    }
    if (rc == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
        QXCP_LOG_FAILED_CALL("rename");
        rc = -1;
    }
    if (rc != 0) {
        // unlink() may set errno itself; the caller needs the value from the failure.
        ErrnoKeeper keep;
        unlink(temporary.c_str());
    }
    return rc;
}

// The caller owns the result; null means that this accesser gets no settings. m_configuration must
// not be null, which reconfigure() checks before calling.
QXL::QXLMessage* QXCPDirectorPrototype::poolSettings(const std::string& name) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m_configuration->newIterator());
    if (!it || it->seek(std::string(kOperators)) != 0) return nullptr;
    // Only tests that the pool has an element of its own or that "default_pool" exists; the
    // iterator's position is not handed to buildPoolSettings().
    if (it->firstChild(name) != 0 &&
        (it->seek(std::string(kOperators)) != 0 || it->firstChild(std::string(kDefaultPool)) != 0)) {
        QXCP_LOG_FAILED_CALL("cit->seek");
        return nullptr;
    }
    QXL::auto_destroy<QXL::QXLMessage> settings(buildPoolSettings(name));
    if (!settings.get()) {
        QXCP_LOG_FAILED_CALL("msg->create");
        return nullptr;
    }
    if (addPoolSections(*settings) != 0) {
        QXCP_LOG_FAILED_CALL("copyToChild");
        return nullptr;
    }
    return settings.release();
}

int QXCPDirectorPrototype::addPoolSections(QXL::QXLMessage& settings) const {
    std::unique_ptr<QXL::QXLMessageIterator> target(settings.newIterator());
    std::unique_ptr<const QXL::QXLMessageIterator> source(m_configuration->newIterator());
    const std::string path = kPoolSectionsPath;
    const size_t last = path.rfind('/');
    // The path is split at its last slash: "/a/b" would seek "/a", which must already exist in the
    // settings, and create "b" there. The sections are then copied under the new element.
    if (!target || !source || target->seek(path.substr(0, last)) != 0 ||
        target->newChild(path.substr(last + 1)) != 0)
        return -1;
    for (const char* const* section = kPoolSections; *section; ++section) {
        // A section the file leaves out is left out: its defaults apply.
        if (source->seek(std::string("/") + *section) == 0 && target->copyToChild(source.get()) != 0) return -1;
    }
    return 0;
}

int QXCPDirectorPrototype::reconfigure() {
    // The functional base's part; the pool loop below replaces the director
    // base's own.
    QXL::QXLOperatorFunctionalPrototype::reconfigure();
    // Done ahead of the checks below, so the socket limits change even when this returns -1.
    setPanelSocketLimits(PanelSocketLimits::fromConfiguration(m_configuration.get()));
    if (!m_Accesser) return -1;
    std::unique_ptr<const QXL::QXLMessageIterator> it(m_configuration ? m_configuration->newIterator() : nullptr);
    if (!it) {
        QXCP_LOG_FAILED_CALL("newIterator");
        return -1;
    }
    if (it->seek(std::string(kOperators)) != 0) {
        mainLog.debug("there is no operators section in qxcpd config file");
        return -1;
    }
    // A copy, so that the loop stays valid and the accessers stay referenced if a call changes the
    // table.
    accessers_t accessers = m_accessers;
    for (auto& entry : accessers) {
        if (!entry.second) continue;
        QXL::auto_destroy<QXL::QXLMessage> settings(poolSettings(entry.first));
        // An accesser without settings is skipped and the others still get theirs; a failing one
        // is logged and does not change the result either.
        if (!settings.get()) continue;
        // The accesser reads the director's configuration: the pool's
        // settings stand in for it meanwhile.
        QXL::QXLMessagePtr own(std::move(m_configuration));
        m_configuration = std::move(settings);
        if (entry.second->reconfigure() != 0) QXCP_LOG_FAILED_CALL("pacc->reconfigure");
        // Must be back before the next round, because poolSettings() reads the whole configuration
        // from this member.
        m_configuration = std::move(own);
    }
    return 0;
}

// Returns 0 on every path: a refusal or failure travels to the requester as an error in the
// answer.
int QXCPDirectorPrototype::configuration(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
    if (m_commandFromWebClient) {
        mainLog.error("configuration command from a web-server client refused");
        addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST,
                 {"configuration is not accepted from a web-server client"});
        return 0;
    }
    QXL::auto_destroy<QXAXML> document(new QXAXML());
    std::string text;
    if (request.getValueBase64(text, std::string()) != 0 || text.empty()) {
        addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST);
        return 0;
    }
    std::string buffer(text);
    if (document->parse(&buffer[0]) != 0) {
        addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST);
        return 0;
    }
    applyConfiguration(answer, *document);
    return 0;
}

void QXCPDirectorPrototype::applyConfiguration(QXL::QXLMessageIterator& answer, QXL::QXLMessage& document) {
    // Taken before setConfiguration() replaces the current one; null if there was none.
    QXL::auto_destroy<QXL::QXLMessage> kept(m_configuration ? m_configuration->copy(false) : nullptr);
    QXCPConfiguration parsed;
    if (QXCPConfiguration::parse(document, parsed) != 0) {
        addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST);
    } else {
        setConfiguration(&document);
        if (reconfigure() != 0) {
            addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST);
        } else {
            const std::string path = QXCPApplication::instance().getConfigPath();
            if (overwrite_configuration_file(path, document) == 0) {
                // Updated only once the file is written, so a failed command leaves the
                // application object with its earlier configuration.
                QXCPApplication::instance().setConfiguration(parsed);
                addOk(answer);
                return;
            }
            // Turned into text at once, before the calls below can change errno.
            const std::string reason = std::strerror(errno);
            addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::CONFIG_WRITE, {path, reason});
        }
    }
    // The old configuration again, in the director and the pools.
    setConfiguration(kept.get());
    reconfigure();
}

// Returns -1 only when the configuration, its "cache" section or the level cannot be read. Nothing
// to preload, or a request that cannot be built, gives 0.
int QXCPDirectorPrototype::preloadStylesheets() {
    std::unique_ptr<const QXL::QXLMessageIterator> conf(m_configuration ? m_configuration->newIterator() : nullptr);
    int level = 0;
    if (!conf || conf->seek(std::string("/cache")) != 0 || conf->getValue(level, std::string("level")) != 0)
        return -1;
    if (level == 0) return 0;
    if (conf->firstChild(std::string("preload")) != 0) return 0;

    QXL::auto_destroy<QXL::QXLMessage> preload(QXL::QXLMsgFactory::createNew());
    if (!preload.get() || preload->create("packet") != 0) return 0;
    preload->setTarget("xslt");
    preload->setOrigin("unknown");
    preload->setID(QXL::generateID());
    preload->setVersion(m_version);
    preload->setType(QXL::QXL_TYPE_WANT_REPLY);
    std::unique_ptr<QXL::QXLMessageIterator> out(preload->newIterator());
    if (!out || out->newChild(kData) != 0 || out->newChild(std::string("xslt")) != 0) return 0;
    // One "compile" command a stylesheet, in file order, under the one
    // "xslt" element (the operator runs every command of it).
    do {
        std::string path;
        // One unreadable entry drops the whole request, including the stylesheets already added.
        if (conf->getValue(path, std::string()) != 0) return 0;
        // Two steps: a path names existing elements where it can.
        if (out->newChild(std::string("compile")) != 0 || out->newChild(std::string("stylesheet")) != 0 ||
            out->putValue(path, std::string("path")) != 0 || out->seek(std::string("/data/xslt")) != 0)
            return 0;
    } while (conf->nextSibling(std::string("preload")) == 0);
    // The iterator goes first, since handleIncoming() takes the message over.
    out.reset();
    handleIncoming(preload.release(), QXL::QXLAccesserSP());
    return 0;
}

/*
 * Turns the XML configuration file into a QXCPConfiguration. The parse that takes a path loads the
 * text and builds a message; the other one collects cache level, profile flag, paths and log
 * settings from it and keeps a copy of the document. parse_peer supplies the agent connection, the
 * one section that must be present. Errors are logged and answered with -1, by which time conf may
 * be partly filled, so callers should parse into a fresh object as QXCPApplication::init does.
 */
#include "configuration.h"

#include <memory>

#include "file_util.h"
#include "logger.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "protocol/xml_message.h"

namespace {
// Class names of the agent pipes.
const char kNamedPipeClass[] = "NamedPipe";
// Must equal QXCPSshPipePrototype::getClassName(), since the pipe factory is asked for this very
// type.
const char kSshPipeClass[] = "QXCPSSH";
}  // namespace

// The null pointer marks the end of the list; new sections go before it.
const char* const kPoolSections[] = {"restore", nullptr};
const char kPoolSectionsPath[] = "/data/qxcpd/document";

// The log level -1 stands for "not configured" and is refused by QXCPApplication::setLogLevel.
QXCPConfiguration::QXCPConfiguration() : m_logLevel(-1), m_cacheLevel(0), m_profile(false) {}

std::string QXCPConfiguration::getPath(const std::string& name) const {
    Paths::const_iterator it = m_paths.find(name);
    // An unknown name gives an empty string. parse stores no empty values, so an empty answer
    // means that the path is not configured.
    return it == m_paths.end() ? std::string() : it->second;
}

int QXCPConfiguration::parse(const std::string& path, QXCPConfiguration& conf) {
    std::string text;
    if (read_whole_file(path, text) != 0) {
        mainLog.error("Fail to read config file %s: %m", path.c_str());
        return -1;
    }
    QXL::auto_destroy<QXAXML> message(new QXAXML());
    // The terminating zero byte is part of the buffer handed to the parser.
    if (message->parse(text.c_str(), static_cast<int>(text.size()) + 1, 0) != 0) {
        mainLog.error("Invalid syntax in config file %s", path.c_str());
        return -1;
    }
    // The message is destroyed when this function returns; conf keeps the copy made by the other
    // parse.
    return parse(*message, conf);
}

int QXCPConfiguration::parse(QXL::QXLMessage& message, QXCPConfiguration& conf) {
    std::unique_ptr<QXL::QXLMessageIterator> it(message.newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("_message.newIterator");
        return -1;
    }

    // Stays -1 if the file has no cache section, and the application then keeps its current level.
    int cacheLevel = -1;
    bool profile = false;
    if (it->seek("/cache") == 0) it->getValue(cacheLevel, "level");
    if (it->seek("/profile") == 0) {
        std::string time;
        // The comparison is exact: "true" switches profiling on, while "TRUE" or "1" leaves it
        // off.
        if (it->getValue(time, "time") == 0) profile = (time == "true");
        it->seekParent();
    }
    conf.m_profile = profile;

    // Gathered in a local map and swapped into conf after the last step that can fail.
    Paths paths;
    if (it->seek("/paths") == 0 && it->firstChild() == 0) {
        do {
            std::string name = it->getName();
            // libxml2 names text nodes "text", so this passes over the white space between
            // elements. In a do-while loop, continue jumps to the condition, so nextSibling still
            // advances. A path cannot be called "text" for the same reason.
            if (name == "text") continue;
            std::string value;
            if (it->getValue(value, "") != 0) {
                mainLog.error("fail to get path from config");
                return -1;
            }
            // If a name occurs twice, the later non-empty value wins.
            if (!name.empty() && !value.empty()) paths[name] = value;
        } while (it->nextSibling() == 0);
        it->seekParent();
    }

    if (parse_peer(message, conf.m_connection) != 0) return -1;

    // The message belongs to the caller, so conf needs a document of its own.
    QXL::QXLMessage* copy = message.copy(false);
    if (!copy) {
        QXCP_LOG_FAILED_CALL("_message.copy");
        return -1;
    }
    // The shared pointer gets ifDestroy as its deleter, so the copy is released that way and not
    // by a plain delete.
    conf.m_document.reset(copy, &QXL::ifDestroy<QXL::QXLMessage>);
    conf.m_cacheLevel = cacheLevel;
    conf.m_paths.swap(paths);

    // Read last and optional: without this section the log names and the level keep the values
    // conf came with.
    if (it->seek("/logging") == 0) {
        it->getValue(conf.m_logLevel, "level");
        it->getValue(conf.m_agentLog, "qxagent");
        it->getValue(conf.m_mainLog, "main");
        it->getValue(conf.m_transformationLog, "transformation");
    }
    return 0;
}

// Translates the connection section into a pipe type with its address and credentials. The result
// is built in `work` and assigned at the end, so info is unchanged on failure.
int parse_peer(QXL::QXLMessage& configuration, QXL::QXLConnectionInfo& info) {
    std::unique_ptr<QXL::QXLMessageIterator> it(configuration.newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("_configuration.newIterator");
        return -1;
    }

    QXL::QXLConnectionInfo work;
    // A remote section takes precedence; the local one is looked for if there is none.
    if (it->seek("/connection/remote") != 0) {
        if (it->seek("/connection/local") != 0) {
            mainLog.error("Failed to determine connection method");
            return -1;
        }
        // The type is enough for a local agent, because QXCPApplication::getConnectionInfo works
        // out the socket address when connecting.
        work.setType(kNamedPipeClass);
        info = work;
        return 0;
    }

    std::string protocol, address;
    if (it->getValue(protocol, "protocol") != 0 || it->getValue(address, "address") != 0) {
        mainLog.error("unspecified remote connection protocol or address");
        return -1;
    }
    // Protocol names are compared exactly, so "ssh2" ends in the error branch below.
    const bool ssh = (protocol == "SSH1" || protocol == "SSH2");
    if (protocol == "SSL" || protocol == "TCP") {
        work.setType(protocol);
    } else if (ssh) {
        work.setType(kSshPipeClass);
    } else {
        mainLog.error("Unknown remote connection protocol was specified '%s'", protocol.c_str());
        return -1;
    }

    // The user is optional; this default is set beforehand for a file that names none.
    std::string user = QXL::QXLConnectionInfo::defaultUser();
    it->getValue(user, "user");
    std::string password;
    it->getValue(password, "password");
    work.setUser(QXL::QXLAuthName(user));
    work.setPassword(password);

    if (!ssh) {
        int port = 0;
        it->getValue(port, "port");
        work.setPort(port);
        work.setAddress(address);
    } else {
        QXL::QXLSshAddress ssh_address;
        ssh_address.setVersion(protocol == "SSH1" ? QXL::QXLSshAddress::SSH1 : QXL::QXLSshAddress::SSH2);
        ssh_address.setUser(user);
        ssh_address.setPassword(password);
        std::string keyFile;
        it->getValue(keyFile, "key_file");
        ssh_address.setKeyFile(keyFile);
        // One of the two is enough: a key file without a password passes, and so does a password
        // without a key file.
        if (keyFile.empty() && password.empty()) {
            mainLog.error("Either password or key_file must be not empty for remote SSH connection.");
            return -1;
        }
        ssh_address.setHost(address);
        // The command serves as a check as well as a result: an empty one means that the address
        // was not accepted, any other becomes the connection's address.
        std::string command = ssh_address.getCommand("");
        if (command.empty()) {
            mainLog.error("Invalid remote SSH connection address '%s'", address.c_str());
            return -1;
        }
        work.setAddress(command);
    }
    info = work;
    return 0;
}

// Descriptions of a connection to the agent: the endpoint (pipe class name,
// address, port), the log-on (authentication name and password) and the SSH
// address from which the SSH pipe's command line is built.
#pragma once

#include <string>

#include "sdk/security_records.h"

namespace QXL {

// An endpoint: the pipe class name ("NamedPipe", "SSL", "TCP", "QXCPSSH"),
// the address (a socket path, a host, or an SSH command line) and the port
// (0 when none).
class QXLConnectivityInfo {
public:
    QXLConnectivityInfo() : m_port(0) {}
    QXLConnectivityInfo(const std::string& type, const std::string& address, int port)
        : m_type(type), m_address(address), m_port(port) {}
    virtual ~QXLConnectivityInfo() {}
    QXLConnectivityInfo(const QXLConnectivityInfo&) = default;
    QXLConnectivityInfo& operator=(const QXLConnectivityInfo&) = default;

    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }
    const std::string& getAddress() const { return m_address; }
    void setAddress(const std::string& address) { m_address = address; }
    int getPort() const { return m_port; }
    void setPort(int port) { m_port = port; }

private:
    std::string m_type;
    std::string m_address;
    int m_port;
};

// An endpoint with the log-on to use there. A fresh description logs on as
// "qxagent0" (no domain) with an empty password.
class QXLConnectionInfo : public QXLConnectivityInfo {
public:
    static const char* defaultUser() { return "qxagent0"; }

    QXLConnectionInfo() : m_user(defaultUser()) {}

    QXLAuthName& getUser() { return m_user; }
    const QXLAuthName& getUser() const { return m_user; }
    void setUser(const QXLAuthName& user) { m_user = user; }
    const std::string& getPassword() const { return m_password; }
    void setPassword(const std::string& password) { m_password = password; }

private:
    QXLAuthName m_user;
    std::string m_password;
};

// The connection description of an agent.
class QXLAgentConnectionInfo : public QXLConnectionInfo {};

// Where and how the SSH pipe reaches a remote agent. The password never
// appears on the command line: the SSH pipe hands it over separately.
class QXLSshAddress {
public:
    enum { SSH1 = 0, SSH2 = 1 };

    QXLSshAddress() : m_version(SSH2) {}

    const std::string& getHost() const { return m_host; }
    void setHost(const std::string& host) { m_host = host; }
    int getVersion() const { return m_version; }
    void setVersion(int version) { m_version = version; }
    const std::string& getUser() const { return m_user; }
    void setUser(const std::string& user) { m_user = user; }
    const std::string& getPassword() const { return m_password; }
    void setPassword(const std::string& password) { m_password = password; }
    const std::string& getKeyFile() const { return m_keyFile; }
    void setKeyFile(const std::string& keyFile) { m_keyFile = keyFile; }

    // The ssh command line: "ssh -1|-2 [-l user] [-i key_file] host
    // [extra]". The SSH pipe splits it at spaces and runs it without a
    // shell, so a host, user or key file that holds white space or a control
    // character, or starts with '-' (it would become an option of ssh), is
    // refused: the answer is then "". An empty host is refused too.
    std::string getCommand(const std::string& extra) const;

private:
    std::string m_host;
    int m_version;
    std::string m_user;
    std::string m_password;
    std::string m_keyFile;
};

}  // namespace QXL

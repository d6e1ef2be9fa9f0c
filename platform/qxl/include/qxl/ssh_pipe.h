// The SSH pipe ("SSH"): runs the ssh command and talks to the remote agent
// over the command's stdin and stdout.
//
// The command line is QXLSshAddress::getCommand of the address properties
// with the remote command appended (or, without address properties, the
// connection description's address, which is such a command line, followed
// by the remote command). It is split at spaces and run with fork and execve,
// never through a shell; its first word must be "ssh", looked up on PATH.
// stderr stays the caller's.
//
// The password never appears on the command line: when one is given, ssh
// gets it from a small askpass helper (SSH_ASKPASS with
// SSH_ASKPASS_REQUIRE=force) that prints the environment variable
// QXCP_SSH_PASSWORD, which only the ssh process and its helper see. Key
// files (QXLSshAddress's key file, "-i") need no helper.
//
// The command is started in a session of its own (no controlling terminal).
// When the connection ends the command is reaped: it gets a moment to end by
// itself, then SIGTERM, then SIGKILL, so no zombie is left.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "qxl/io_pipe.h"
#include "sdk/connection_info.h"

namespace QXL {

class QXLSshPipePrototype : public QXLEventLoopPipePrototype {
public:
    QXLSshPipePrototype();
    ~QXLSshPipePrototype() override;

    static const char* getClassName() { return "SSH"; }
    std::string getPipeType() const override { return "SSH"; }

    // The remote command run on the far side when none is set.
    static const char* defaultRemoteCommand() { return "qxagent --stdio"; }

    void setAddressProperties(const QXLSshAddress& address);
    const QXLSshAddress& getAddressProperties() const { return m_address; }
    // Words (split at spaces) appended to the ssh command line.
    void setRemoteCommand(const std::string& command) { m_remoteCommand = command; }
    const std::string& getRemoteCommand() const { return m_remoteCommand; }

    // Starts the command. 0, or -1 with errno: EINVAL (no usable command
    // line: getCommand refused the address, or the first word is not "ssh"),
    // ENOENT (no ssh on PATH), or the error of starting it.
    int connect(const QXLConnectionInfo& description) override;

    // Ends the connection. hard 0: in order (what is queued is written,
    // the command's stdin is closed and it gets a moment to end by itself);
    // otherwise at once (SIGKILL). 0.
    int close(int hard);

    // The command's process id while it runs, else -1.
    pid_t getChildPid() const { return m_child; }
    // The argument vector of the last start (for diagnostics and tests).
    const std::vector<std::string>& getArguments() const { return m_argv; }

protected:
    void closeTransport(int code, bool forced) override;
    // Set by the first ordered close.
    bool m_closing;

private:
    // The command line's words, or empty (errno set).
    std::vector<std::string> commandWords(const QXLConnectionInfo& description) const;
    // Writes the askpass helper into a new private directory: 0 with the
    // helper's path, or -1 with errno (nothing left behind).
    int makeAskpass(std::string* helper);
    // Runs the command on two new pipes, which become the pipe's handles.
    // 0, or -1 with errno (the command is not running).
    int startCommand(const std::string& program, const std::vector<std::string>& words,
                     const std::vector<std::string>& env);
    void reapChild(bool hard);
    void removeAskpass();

    QXLSshAddress m_address;
    bool m_haveAddress;
    std::string m_remoteCommand;
    std::vector<std::string> m_argv;
    pid_t m_child;
    pid_t m_owner;  // the process that started the command
    std::string m_askpassDir;
};

}  // namespace QXL

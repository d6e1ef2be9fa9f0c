// The demo as ./run.sh starts it, under a test's own root and on a free
// port: the stand-in agent with its demo data, the daemon with
// demo/qxcpcon.conf.in and Debian's Apache with demo/httpd.conf.in, their
// @NAMES@ replaced the way run.sh replaces them. Apache serves the node's
// panel on 127.0.0.1 and container ct101's panel on its own address.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <libgen.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/panel_fixture.h"
#include "support/test_locales.h"
#include "support/test_support.h"

namespace demo_test {

using e2e::ApacheProcess;
using e2e::DaemonProcess;
using e2e::HttpResult;
using panel_test::cookieValue;
using panel_test::has;
using panel_test::textOf;

const char kNodeHost[] = "127.0.0.1";
// ct101's loopback address in the agent's demo data.
const char kContainerHost[] = "127.0.0.101";
const char kContainerEid[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

// What the demo's pages and error pages are sent as, and the headers the
// demo's Apache adds to every answer.
const char kHtml[] = "text/html; charset=UTF-8";
const char kPolicy[] = "default-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

// One answer of requests sent all at once.
struct Answer {
    int status = 0;
    double seconds = 0;  // curl's own count, from connecting to the last byte
    std::string body;
};

// A demo template of the source tree with every @NAME@ of `names` replaced;
// a line that is just "@USER@" becomes `user`, as run.sh makes it.
inline std::string fromTemplate(const std::string& file, const std::map<std::string, std::string>& names,
                                const std::string& user = std::string()) {
    std::string text = qxcp_test::read_file(QXCP_SOURCE_DIR "/demo/" + file);
    const std::string userLine = "\n@USER@\n";
    for (size_t at; (at = text.find(userLine)) != std::string::npos;)
        text.replace(at, userLine.size(), "\n" + user + (user.empty() || user.back() == '\n' ? "" : "\n"));
    for (const auto& name : names) {
        const std::string placeholder = "@" + name.first + "@";
        for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += name.second.size())
            text.replace(at, placeholder.size(), name.second);
    }
    return text;
}

// The directory of the built programs (mod_qxcp.so and qxcpcon beside it).
inline std::string binDir() {
    std::string path = MOD_QXCP_PATH;
    return dirname(&path[0]);
}

// The panel fixture (panel_fixture.h) started as the demo.
class DemoPanel : public panel_test::Panel {
protected:
    void startDemo() {
        const std::string r = root.path();
        e2e::makeDirs(r, {"/etc/apache2", "/var/run", "/var/log/apache2", "/var/log/qxcp", "/var/www"});
        ASSERT_TRUE(agent.start(agentArgs)) << agent.errors();
        // The catalogues and locales the pages speak in, as run.sh installs
        // them; the daemon started below reads the locales through LOCPATH.
        locales.reset(new qxcp_test::TestLocales());
        ASSERT_TRUE(locales->ok) << locales->why;
        ASSERT_TRUE(qxcp_test::compileCatalogues(r + "/usr/share/qxcp/locale"));
        const std::map<std::string, std::string> names{
            {"ROOT", r},
            {"XSL", QXCP_SOURCE_DIR "/demo/xsl"},
            {"STATIC", QXCP_SOURCE_DIR "/demo/static"},
            {"BIN", binDir()},
            {"DEMO", QXCP_SOURCE_DIR "/demo"}};
        std::string config = fromTemplate("qxcpcon.conf.in", names);
        for (const auto& edit : configEdits) {
            const size_t at = config.find(edit.first);
            ASSERT_NE(std::string::npos, at) << "not in the demo's configuration: " << edit.first;
            config.replace(at, edit.first.size(), edit.second);
        }
        daemon.writeConfig(config);
        daemon.setMainLogPath(r + "/var/log/qxcp/qxcpd.log");
        ASSERT_TRUE(daemon.startForeground(daemonArgs)) << daemon.errors() << daemon.mainLog();
        apache.reset(new ApacheProcess(
            root,
            [&](int port, const std::string& user) {
                std::map<std::string, std::string> withPort = names;
                withPort["PORT"] = std::to_string(port);
                return fromTemplate("httpd.conf.in", withPort, user) + httpdExtra;
            },
            r + "/var/run/apache2.pid", r + "/var/log/apache2/error.log"));
        ASSERT_TRUE(apache->running()) << apache->stderrLog() << apache->errorLog();
    }

    // The demo with ct101's identity provider's certificate replaced by
    // `certificate` (PEM), for responses a test signs itself.
    void startDemoTrusting(const std::string& certificate) {
        std::string fixture = qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml");
        const size_t begin = fixture.find("-----BEGIN CERTIFICATE-----");
        const std::string endMark = "-----END CERTIFICATE-----";
        const size_t end = fixture.find(endMark, begin);
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
        fixture.replace(begin, end + endMark.size() - begin, certificate);
        const std::string path = root.path() + "/fixture.xml";
        std::ofstream(path) << fixture;
        agentArgs = {"--fixture", path};
        ASSERT_NO_FATAL_FAILURE(startDemo());
    }

    // Logs on through the login form of the panel at `host`.
    HttpResult logOnAt(const std::string& host, const std::string& user, const std::string& password) {
        return apache->curl("/cp/", {"--data-urlencode", "LoginUser=" + user, "--data-urlencode", "LoginPass=" + password},
                            host);
    }

    // Sends every request (a path and curl's further arguments) at once,
    // one curl each, and waits for them all.
    std::vector<Answer> atOnce(const std::vector<std::pair<std::string, std::vector<std::string>>>& requests) {
        const std::string dir = root.path() + "/at-once/";
        e2e::makeDirs(root.path(), {"/at-once"});
        std::vector<pid_t> pids;
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string n = dir + std::to_string(i);
            std::vector<std::string> args{"curl", "-s", "-g", "--max-time", "90", "-o", n + ".body",
                                          "-w", "%{http_code} %{time_total}"};
            args.insert(args.end(), requests[i].second.begin(), requests[i].second.end());
            args.push_back(apache->url(requests[i].first));
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                const int out = ::open((n + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (out < 0 || dup2(out, 1) < 0) _exit(127);
                execvp(argv[0], argv.data());
                _exit(127);
            }
            pids.push_back(pid);
        }
        std::vector<Answer> answers(requests.size());
        for (size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] > 0) waitpid(pids[i], nullptr, 0);
            const std::string n = dir + std::to_string(i);
            const std::string out = qxcp_test::read_file(n + ".out");
            answers[i].status = std::atoi(out.c_str());
            const size_t space = out.find(' ');
            if (space != std::string::npos) answers[i].seconds = std::atof(out.c_str() + space + 1);
            answers[i].body = qxcp_test::read_file(n + ".body");
        }
        return answers;
    }

    std::unique_ptr<qxcp_test::TestLocales> locales;
    // More arguments of the daemon (e.g. its log level), and more lines at
    // the end of Apache's configuration (overriding the demo's).
    std::vector<std::string> daemonArgs;
    std::string httpdExtra;
    // Changes of the daemon's configuration: the first place of each first
    // text in the demo's own becomes the second.
    std::vector<std::pair<std::string, std::string>> configEdits;
};

}  // namespace demo_test

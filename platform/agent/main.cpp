// qxagent: the stand-in management agent. For now it sets up its state
// (database, fixture, faults, message log) and, with --check, reports what
// it loaded and exits; serving connections comes with the transport.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>

#include "agent_service.h"
#include "agent_store.h"
#include "faults.h"
#include "fixture.h"
#include "message_log.h"
#include "qxl/binary.h"
#include "qxl/root_path.h"
#include "sdk/message_factory.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: qxagent [--db FILE] [--fixture FILE | --demo] [--faults FILE] [--log FILE] --check\n"
                 "  --db FILE       the state database (default: qxagent.db in the agent's directory)\n"
                 "  --fixture FILE  start from the data of a fixture file (the database is made anew)\n"
                 "  --demo          start from the demo data\n"
                 "  --faults FILE   fault statements for tests (also QXAGENT_FAULTS)\n"
                 "  --log FILE      log every received message, secrets masked\n"
                 "  --check         set everything up, report and exit\n");
}

int fail(const std::string& text) {
    std::fprintf(stderr, "qxagent: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    static const option options[] = {{"db", required_argument, nullptr, 'b'},
                                     {"fixture", required_argument, nullptr, 'f'},
                                     {"demo", no_argument, nullptr, 'D'},
                                     {"faults", required_argument, nullptr, 'F'},
                                     {"log", required_argument, nullptr, 'l'},
                                     {"check", no_argument, nullptr, 'c'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::string dbPath = QXL::getAgentInstallPath("qxagent.db", true);
    std::string fixture, faultsFile, logFile;
    bool check = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (opt) {
        case 'b':
            dbPath = optarg;
            break;
        case 'f':
            fixture = optarg;
            break;
        case 'D':
            fixture = QXAGENT_DEMO_FIXTURE;
            break;
        case 'F':
            faultsFile = optarg;
            break;
        case 'l':
            logFile = optarg;
            break;
        case 'c':
            check = true;
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 1;
        }
    }
    if (optind != argc) {
        usage(stderr);
        return 1;
    }
    QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));

    // A fixture describes the whole state: it never mixes with an older one.
    if (!fixture.empty() && dbPath != ":memory:") {
        for (const std::string& file : {dbPath, dbPath + "-journal"})
            if (unlink(file.c_str()) != 0 && errno != ENOENT)
                return fail("cannot remove " + file + ": " + std::strerror(errno));
    }
    std::string error;
    std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(dbPath, &error);
    if (!store) return fail(error);
    if (!fixture.empty() && qxagent::loadFixtureFile(*store, fixture, &error) != 0) return fail(error);

    qxagent::Faults faults;
    if (!faultsFile.empty() && faults.loadFile(faultsFile, &error) != 0) return fail(error);
    if (faults.loadEnvironment(&error) != 0) return fail(error);
    qxagent::MessageLog log;
    if (!logFile.empty() && log.open(logFile, &error) != 0) return fail(error);
    qxagent::AgentService service(*store, faults, &log);

    if (!check) return fail("serving connections is not available yet; use --check");
    std::printf("qxagent: %s ready: %zu environments, %zu realms\n", dbPath.c_str(), store->nodes().size(),
                store->realms().size());
    return 0;
}

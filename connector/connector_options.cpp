/*
 * Turns the command line of qxcpcon into a ConnectorOptions and prints the usage text. The parser
 * first stores the default configuration path, then lets getopt_long walk the options, and at the
 * end checks the rules that tie -x, -i and the plain arguments together. Each failing path prints
 * the usage before it returns -1, so a caller has nothing to add. Apart from the configuration
 * path, a field whose option is absent keeps the value it had on entry.
 */
#include "connector_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "qxl/root_path.h"

namespace {

const char kDefaultConfig[] = "/etc/qxcp/qxcpcon.conf";

// -d and -c: the short forms always carry a value; the long forms may go
// without one and then mean 1.
int level_argument(const char* text) { return text ? std::atoi(text) : 1; }

}  // namespace

void print_connector_usage() {
    std::fputs("qxcpcon [<options>]\n"
               "\t-f,--config <file>\tread config from <file>\n"
               "\t-r,--request <file>\tspecify input request\n"
               "\t-d,--debug <level>\tspecify debug level\n"
               "\t-c,--cache 0|1|2\tspecify cache level\n"
               "\t-p,--getport\tget QXCP redirection port(s) number\n"
               "\t-x,--xsltproc <xsl> <xml>\tprocess transformation like xsltproc utility\n"
               "\t-i,--inplace\twrite result of transformation to input file (used only with -x)\n"
               "\t-n,--noconnect\tdo not connect to qxagent on start\n"
               "\t-h,--help\tthis help\n",
               stderr);
}

int parse_connector_options(int argc, char** argv, ConnectorOptions& options) {
    // Set before the loop so that -f can overwrite it. Only this default goes through rootPath; a
    // path given with -f is used as typed.
    options.configPath = QXL::rootPath(kDefaultConfig);

    static const struct option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"config", required_argument, nullptr, 'f'},
        {"request", required_argument, nullptr, 'r'},
        {"debug", optional_argument, nullptr, 'd'},
        {"cache", optional_argument, nullptr, 'c'},
        {"getport", no_argument, nullptr, 'p'},
        {"xsltproc", required_argument, nullptr, 'x'},
        {"inplace", no_argument, nullptr, 'i'},
        {"noconnect", no_argument, nullptr, 'n'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the usage text says what is wrong
    int option;
    while ((option = getopt_long(argc, argv, "hpnf:r:d:c:x:i", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'f':
            options.configPath = optarg;
            break;
        case 'r':
            options.requestMode = true;
            options.requestPath = optarg;
            break;
        case 'd':
            // The long form takes a value only when it is attached: --debug=3 gives 3, while
            // "--debug 3" leaves optarg null, gives 1 and turns 3 into a plain argument.
            options.debugLevel = level_argument(optarg);
            break;
        case 'c':
            // Accepted for the command line's sake: the connector never
            // shares the stylesheet cache, it always runs at level 0.
            (void)level_argument(optarg);
            break;
        case 'p':
            options.portMode = true;
            break;
        case 'x':
            options.transformMode = true;
            options.stylesheetPath = optarg;
            break;
        case 'i':
            options.inPlace = true;
            break;
        case 'n':
            options.connect = false;
            break;
        default:  // -h, an unknown option, a missing value
            print_connector_usage();
            return -1;
        }
    }
    if (options.transformMode) {
        // When the loop ends, optind is the index of the first plain argument. For "qxcpcon -x
        // a.xsl b.xml" it is 3 with argc 4, so b.xml is the input; without b.xml it equals argc.
        // Arguments after the input are ignored.
        if (optind >= argc) {
            print_connector_usage();
            return -1;
        }
        options.inputPath = argv[optind];
    } else if (options.inPlace) {
        // Tested after the loop, so -i may stand before or after -x.
        print_connector_usage();
        return -1;
    }
    return 0;
}

// RestoreSettings: how the panel answers password restores, from the
// configuration's section "restore":
//   <restore>
//     <mail_command>/usr/sbin/sendmail</mail_command>  run as "COMMAND -t"
//     <mail_timeout>30</mail_timeout>                  seconds it may take before
//                                                      its process group is killed
//     <link_lifetime>1800</link_lifetime>              seconds a mailed link works
//     <throttle><count>5</count><period>900</period></throttle>
//                                                      requests per user name, per
//                                                      mail address and per client
//                                                      address within the period (s)
//     <answer_time>500</answer_time>                   milliseconds every restore
//                                                      request's answer takes at least
//   </restore>
// A missing value keeps its default; so does one that is not a positive
// number. A number above its setting's most becomes that most.
#pragma once

#include <string>
#include <vector>

namespace QXL {
class QXLMessage;
}

struct RestoreSettings {
    std::string mailCommand = "/usr/sbin/sendmail";
    int mailTimeout = 30;
    int linkLifetime = 1800;
    int throttleCount = 5;
    int throttlePeriod = 900;
    int answerTimeMs = 500;

    // Reads the section at the path `section` of the configuration. Each
    // value that is not taken as written adds a line to *complaints (when
    // not null) naming the setting, its range and what applies instead.
    void read(const QXL::QXLMessage* configuration, const std::string& section = "/restore",
              std::vector<std::string>* complaints = nullptr);
};

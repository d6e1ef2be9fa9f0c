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
// A value that is missing or not a positive number keeps its default.
#pragma once

#include <string>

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

    void read(const QXL::QXLMessage* configuration);
};

#include "extension_calls.h"

const std::vector<ExtensionBenchFamily>& extension_bench_families() {
    static const std::vector<ExtensionBenchFamily> families = {
        {"regex",
         {
             "kp:re-test(., '^user-\\d+@', 'i')",
             "kp:re-match(., '(\\w+)=(\\w*)')[3]",
             "kp:re-replace(., '(\\d+)-(\\d+)-(\\d+)', '$3.$2.$1', 'g')",
         },
         ""},
    };
    return families;
}

std::string extension_bench_row_text(int n) {
    const std::string day = std::to_string(n % 28 + 1);
    return "user-" + std::to_string(n) + "@example.com key=value" + std::to_string(n) + " 2010-01-" +
           (day.size() < 2 ? "0" : "") + day;
}

/*
 * Supplies a fixed table of XPath calls grouped by family, and the row text those calls work on.
 * The two halves depend on each other: the regex patterns match because the text begins with
 * user-, digits and an at sign, and then holds a key=value pair and a dashed date. A change to the
 * text's shape can therefore change what those calls measure.
 */
#include "extension_calls.h"

const std::vector<ExtensionBenchFamily>& extension_bench_families() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ExtensionBenchFamily> families = {
        {"base64",
         {
             "kp:base64-encode(.)",
             "kp:base64-decode(kp:base64-encode(.))",
         },
         ""},
        {"text",
         {
             "kp:uc(.)",
             "kp:escape(.)",
             "kp:sql-escape(.)",
             "count(kp:split(., ' '))",
             "kp:permissions-str(@n)",
         },
         ""},
        {"html_escaping",
         {
             "kp:html-escape(concat('<', ., '>'))",
             "kp:html-unescape(concat('&lt;', ., '&gt;'))",
         },
         ""},
        {"distinguished_names",
         {
             "count(kp:explode-dn(concat('cn=', kp:escape-dn-attribute(.), ',o=example')))",
         },
         ""},
        {"network_addresses",
         {
             "kp:number2ip(@n + 167772160)",
             "kp:ip2number(kp:number2ip(@n))",
         },
         ""},
        {"time",
         {
             "kp:utime2qxatime(@n * 86400)",
             "kp:qxatime2utime(kp:utime2qxatime(@n * 86400))",
             "kp:strftime(@n * 86400, '%Y-%m-%d %H:%M', 'UTC')",
         },
         ""},
        {"template_utils",
         {
             "kp:if(@n mod 2, 'odd', 'even')",
             "kp:bitwise-and(@n, 255)",
         },
         ""},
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
    // Stays within 1 to 28 for n of zero or more: 27 gives 28, and 28 wraps round to 1.
    const std::string day = std::to_string(n % 28 + 1);
    return "user-" + std::to_string(n) + "@example.com key=value" + std::to_string(n) + " 2010-01-" +
           (day.size() < 2 ? "0" : "") + day;
}

/*
 * Builds all benchmark input as strings in memory and then writes it to disk, imported stylesheets
 * first and each page's main stylesheet and input after them. Template names tie the pieces
 * together: the same id function names the templates, the calls to them and the item kinds, so a
 * name written in one place is found in another. Both main stylesheets share one head, which opens
 * elements that each builder must close itself. The content depends on constants alone, so every
 * run writes the same bytes.
 */
#include "generated_stylesheets.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

constexpr int kImportedFiles = 4;
// The pages call templates by fixed index, up to 25 in the form's field table, so a value below 26
// would leave calls to names that are not written.
constexpr int kTemplatesPerFile = 33;  // each one named and one matching
constexpr int kPageItems = 30;

const char* const kStylesheetOpen =
    "<?xml version='1.0'?>\n"
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n";

// The file number is part of the id, so index 4 gives 0_4 and 1_4 in two files. With equal names,
// the import of higher precedence would hide the other.
std::string template_id(int file, int index) { return std::to_string(file) + "_" + std::to_string(index); }

// One imported stylesheet: named templates t<f>_<i> that format a value and
// matching templates (mode m<f>) for the items of kind k<f>_<i>.
std::string imported_stylesheet(int file) {
    std::ostringstream s;
    s << kStylesheetOpen;
    for (int i = 0; i < kTemplatesPerFile; ++i) {
        const std::string id = template_id(file, i);
        // The index doubles as the threshold of the choice: with i = 4, a value of 10 gives
        // "big-10", 4 gives "equal" and 2 gives "2.00".
        s << "<xsl:template name='t" << id << "'>\n"
          << "  <xsl:param name='v'/>\n"
          << "  <span class='c" << id << "'>\n"
          << "    <xsl:choose>\n"
          << "      <xsl:when test='$v &gt; " << i << "'><b><xsl:value-of select=\"concat('big-', $v)\"/></b></xsl:when>\n"
          << "      <xsl:when test='$v = " << i << "'><i>equal</i></xsl:when>\n"
          << "      <xsl:otherwise><xsl:value-of select='format-number($v, \"#,##0.00\")'/></xsl:otherwise>\n"
          << "    </xsl:choose>\n"
          << "  </span>\n"
          << "</xsl:template>\n"
          << "<xsl:template match=\"item[@kind='k" << id << "']\" mode='m" << file << "'>\n"
          << "  <tr id='{@id}' class='row" << id << "'>\n"
          << "    <td><xsl:value-of select='@name'/></td>\n"
          << "    <td><xsl:call-template name='t" << id << "'><xsl:with-param name='v' select='@n'/></xsl:call-template></td>\n"
          << "    <td><xsl:for-each select='tag'><xsl:sort select='.'/><em><xsl:value-of select='.'/></em></xsl:for-each></td>\n"
          << "  </tr>\n"
          << "</xsl:template>\n";
    }
    // Catches items whose kind belongs to another file. A bare name has default priority 0 against
    // 0.5 for a pattern with a predicate, so this one yields to a matching kind. Without it, the
    // built-in rules would copy the text of the item's tags into the page.
    s << "<xsl:template match='item' mode='m" << file << "'/>\n"
      << "</xsl:stylesheet>\n";
    return s.str();
}

std::string imports() {
    std::ostringstream s;
    for (int f = 0; f < kImportedFiles; ++f) s << "<xsl:import href='part" << f << ".xsl'/>\n";
    return s.str();
}

// A page's main stylesheet up to its body: the imports, HTML output and the
// root template's head with the page's title.
std::string main_stylesheet_head() {
    // The imports directly follow the opening tag because XSLT 1.0 requires them before all other
    // top-level elements. The stylesheet, the root template, html and body are left open for the
    // caller to close.
    return std::string(kStylesheetOpen) + imports() +
           "<xsl:output method='html' encoding='UTF-8'/>\n"
           "<xsl:template match='/'>\n"
           "  <html><head><title><xsl:value-of select='page/@title'/></title></head><body>";
}

// The value lands inside a double-quoted attribute, so it may hold single quotes, as the form's
// field paths do, but no double quotes.
std::string call_template(const std::string& id, const std::string& value) {
    return "<xsl:call-template name='t" + id + "'><xsl:with-param name='v' select=\"" + value +
           "\"/></xsl:call-template>";
}

// The list page's stylesheet: imports the others and runs every item
// through each file's mode, plus a few named templates called directly.
std::string list_stylesheet() {
    std::ostringstream s;
    s << main_stylesheet_head() << "<table>\n"
      << "    <xsl:for-each select='page/item'>\n";
    // An item's kind names a single file, so one of these modes gives a row and the others end in
    // their empty fallback.
    for (int f = 0; f < kImportedFiles; ++f) s << "      <xsl:apply-templates select='.' mode='m" << f << "'/>\n";
    s << "    </xsl:for-each>\n"
      << "  </table>\n";
    // Calls 0_0, 1_7, 2_14 and 3_21. The count of 30 items is above each index, so each one takes
    // the "big-" branch.
    for (int f = 0; f < kImportedFiles; ++f)
        s << "  <p>" << call_template(template_id(f, f * 7), "count(page/item)") << "</p>\n";
    s << "  </body></html>\n"
      << "</xsl:template>\n"
      << "</xsl:stylesheet>\n";
    return s.str();
}

std::string list_page() {
    std::ostringstream s;
    s << "<?xml version='1.0'?>\n<page title='Containers'>\n";
    for (int i = 0; i < kPageItems; ++i) {
        // The multipliers spread values and kinds without random numbers. Item 5 gets n = 185 mod
        // 61 = 2 and kind k1_22 (5 mod 4, 55 mod 33), so its value, below 22, is formatted as
        // "2.00".
        s << "  <item id='ve" << i << "' name='container-" << i << "' n='" << (i * 37) % 61 << "' kind='k"
          << template_id(i % kImportedFiles, (i * 11) % kTemplatesPerFile) << "'>"
          << "<tag>net" << i % 3 << "</tag><tag>disk" << i % 5 << "</tag></item>\n";
    }
    s << "</page>\n";
    return s.str();
}

// The fields of the form page: name, label, value, and the imported
// template that formats the value next to the field (empty: none).
struct FormField {
    const char* name;
    const char* label;
    const char* value;
    // Negative when no template formats the value; the index is then not read.
    int file;
    int index;
};
// These texts are put unescaped into single-quoted XML attributes, and the names also into XPath
// strings, so they must hold no single quote, ampersand or less-than sign.
const FormField kFormFields[] = {
    {"hostname", "Host name", "ct101.example.com", -1, 0},
    {"memory", "Memory (MB)", "2048", 0, 4},
    {"swap", "Swap (MB)", "512", 1, 9},
    {"disk", "Disk quota (GB)", "40", 2, 17},
    {"cpus", "CPU units", "1000", 3, 25},
    {"description", "Description", "web server", -1, 0},
};
// The imported templates the form calls: the fields' and the summary's.
int form_calls() {
    // Starts at 1 for the summary line's call; the four fields with a file number bring it to 5.
    int calls = 1;
    for (const FormField& field : kFormFields) calls += field.file >= 0;
    return calls;
}

// The form page's stylesheet: a settings form over the same imports, one
// row per field, the same handful of imported templates called for the
// numeric fields and for a summary line.
std::string form_stylesheet() {
    std::ostringstream s;
    s << main_stylesheet_head() << "\n"
      << "  <form method='post' action='{page/form/@action}'><table class='form'>\n";
    for (const FormField& field : kFormFields) {
        // A path such as page/form/field[@name='memory'], relative to the document root, where the
        // root template runs.
        const std::string at = std::string("page/form/field[@name='") + field.name + "']";
        s << "    <tr><td><label for='f-" << field.name << "'><xsl:value-of select=\"" << at << "/@label\"/></label></td>"
          << "<td><input id='f-" << field.name << "' name='" << field.name << "' value=\"{" << at << "/@value}\"/></td>"
          << "<td>";
        if (field.file >= 0) s << call_template(template_id(field.file, field.index), at + "/@value");
        s << "</td></tr>\n";
    }
    s << "  </table>\n"
      << "  <p>" << call_template(template_id(0, 1), "count(page/form/field)") << "</p>\n"
      << "  <input type='submit' value='Save'/></form>\n"
      << "  </body></html>\n"
      << "</xsl:template>\n"
      << "</xsl:stylesheet>\n";
    return s.str();
}

std::string form_page() {
    std::ostringstream s;
    s << "<?xml version='1.0'?>\n<page title='Container settings'>\n"
      << "  <form id='settings' action='/ct/ct101/settings'>\n";
    for (const FormField& field : kFormFields)
        s << "    <field name='" << field.name << "' label='" << field.label << "' value='" << field.value << "'/>\n";
    s << "  </form>\n</page>\n";
    return s.str();
}

// The stream is tested after close, so a failure while flushing the last buffer counts too. Binary
// mode keeps the bytes on disk equal to the string's size, which the byte counts rely on.
bool write_file(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

}  // namespace

bool write_generated_stylesheets(const std::string& directory, GeneratedStylesheets& out, std::string& error) {
    // Drops results of an earlier call. After a failure the structure may be partly filled.
    out = GeneratedStylesheets();
    std::size_t importedBytes = 0;
    for (int f = 0; f < kImportedFiles; ++f) {
        std::string text = imported_stylesheet(f);
        if (!write_file(directory + "/part" + std::to_string(f) + ".xsl", text, error)) return false;
        importedBytes += text.size();
    }
    out.importedFiles = kImportedFiles;
    struct {
        const char* title;
        const char* mainName;
        const char* pageName;
        std::string stylesheet, page, content;
    } pages[] = {
        {"list page", "main.xsl", "page.xml", list_stylesheet(), list_page(),
         std::to_string(kPageItems) + " items, each through " + std::to_string(kImportedFiles) + " modes"},
        {"form page", "form.xsl", "form.xml", form_stylesheet(), form_page(),
         std::to_string(std::size(kFormFields)) + " fields, " + std::to_string(form_calls()) +
             " imported templates called"},
    };
    for (const auto& p : pages) {
        GeneratedPage page;
        page.title = p.title;
        page.mainName = p.mainName;
        page.pagePath = directory + "/" + p.pageName;
        page.content = p.content;
        // The imported bytes count towards each page, since both main stylesheets import all the
        // parts.
        page.stylesheetBytes = importedBytes + p.stylesheet.size();
        page.pageBytes = p.page.size();
        if (!write_file(directory + "/" + page.mainName, p.stylesheet, error) ||
            !write_file(page.pagePath, p.page, error))
            return false;
        out.pages.push_back(page);
    }
    // Each file holds 33 named templates, 33 matching ones and the fallback; the main stylesheet
    // adds its root template: 4 * 67 + 1 = 269.
    out.templates = kImportedFiles * (2 * kTemplatesPerFile + 1) + 1;
    return true;
}

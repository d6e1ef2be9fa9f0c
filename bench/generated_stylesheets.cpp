#include "generated_stylesheets.h"

#include <fstream>
#include <sstream>

namespace {

constexpr int kImportedFiles = 4;
constexpr int kTemplatesPerFile = 33;  // each one named and one matching
constexpr int kPageItems = 30;

const char* const kStylesheetOpen =
    "<?xml version='1.0'?>\n"
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n";

std::string template_id(int file, int index) { return std::to_string(file) + "_" + std::to_string(index); }

// One imported stylesheet: named templates t<f>_<i> that format a value and
// matching templates (mode m<f>) for the items of kind k<f>_<i>.
std::string imported_stylesheet(int file) {
    std::ostringstream s;
    s << kStylesheetOpen;
    for (int i = 0; i < kTemplatesPerFile; ++i) {
        const std::string id = template_id(file, i);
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
    s << "<xsl:template match='item' mode='m" << file << "'/>\n"
      << "</xsl:stylesheet>\n";
    return s.str();
}

// The main stylesheet: imports the others and runs every item through each
// file's mode, plus a few named templates called directly.
std::string main_stylesheet() {
    std::ostringstream s;
    s << kStylesheetOpen;
    for (int f = 0; f < kImportedFiles; ++f) s << "<xsl:import href='part" << f << ".xsl'/>\n";
    s << "<xsl:output method='html' encoding='UTF-8'/>\n"
      << "<xsl:template match='/'>\n"
      << "  <html><head><title><xsl:value-of select='page/@title'/></title></head><body><table>\n"
      << "    <xsl:for-each select='page/item'>\n";
    for (int f = 0; f < kImportedFiles; ++f) s << "      <xsl:apply-templates select='.' mode='m" << f << "'/>\n";
    s << "    </xsl:for-each>\n"
      << "  </table>\n";
    for (int f = 0; f < kImportedFiles; ++f)
        s << "  <p><xsl:call-template name='t" << template_id(f, f * 7) << "'>"
          << "<xsl:with-param name='v' select='count(page/item)'/></xsl:call-template></p>\n";
    s << "  </body></html>\n"
      << "</xsl:template>\n"
      << "</xsl:stylesheet>\n";
    return s.str();
}

std::string page() {
    std::ostringstream s;
    s << "<?xml version='1.0'?>\n<page title='Containers'>\n";
    for (int i = 0; i < kPageItems; ++i) {
        s << "  <item id='ve" << i << "' name='container-" << i << "' n='" << (i * 37) % 61 << "' kind='k"
          << template_id(i % kImportedFiles, (i * 11) % kTemplatesPerFile) << "'>"
          << "<tag>net" << i % 3 << "</tag><tag>disk" << i % 5 << "</tag></item>\n";
    }
    s << "</page>\n";
    return s.str();
}

bool write_file(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

}  // namespace

bool write_generated_stylesheets(const std::string& directory, GeneratedStylesheets& out, std::string& error) {
    out = GeneratedStylesheets();
    for (int f = 0; f < kImportedFiles; ++f) {
        std::string text = imported_stylesheet(f);
        if (!write_file(directory + "/part" + std::to_string(f) + ".xsl", text, error)) return false;
        out.stylesheetBytes += text.size();
        out.templates += 2 * kTemplatesPerFile + 1;
    }
    std::string text = main_stylesheet();
    out.mainName = "main.xsl";
    if (!write_file(directory + "/" + out.mainName, text, error)) return false;
    out.stylesheetBytes += text.size();
    out.templates += 1;
    out.stylesheetFiles = kImportedFiles + 1;
    out.pagePath = directory + "/page.xml";
    return write_file(out.pagePath, page(), error);
}

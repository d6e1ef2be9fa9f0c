// The translation functions and elements through real transformations: the
// catalogues of both demo languages, placeholders, the page's locale and
// the web session's, values put into unescaped output, refused stylesheets
// and catalogues that are missing or damaged.
#include <clocale>
#include <cstdlib>
#include <string>

#include "session.h"
#include "translation_fixture.h"

namespace {

// Runs small stylesheet bodies through real transformations and compares the text or markup they
// give, and the errors they log, with tables of expected results. in() and markupIn() put a
// kp:setlocale call before the body, so the locale is chosen before the body translates anything;
// tests that call run() or value() directly get the locale from the session or from none. Tests
// that use session values log on first and then store them. The catalogue directory is shared
// state of the fixture, which the test of damaged catalogues replaces several times and which each
// test's SetUp() sets again.
const std::string kGerman = "de_DE.UTF-8";
// The English catalogue turns "Log out" into "Sign out", so a result in this locale can be told
// from an untranslated text, which would read "Log out".
const std::string kEnglish = "en_US.UTF-8";

class TranslationsTest : public qxcp_test::TranslationTest {
protected:
    // The body run after kp:setlocale(locale).
    Result in(const std::string& locale, const std::string& body) {
        // The xsl:value-of adds nothing to the result, because kp:setlocale gives an empty
        // node-set (the tests count it as 0). The expected text is therefore that of the body
        // alone. The locale is pasted into a single-quoted XPath string inside a double-quoted
        // attribute, so it must contain neither kind of quote.
        return run("<xsl:value-of select=\"kp:setlocale('" + locale + "')\"/>" + body);
    }
    Result markupIn(const std::string& locale, const std::string& body) {
        // Same prefix as in(), but the content of the result's root element comes back written as
        // XML. Use it where escaping matters: a string comparison can't tell a b element from its
        // text content.
        return markup("<xsl:value-of select=\"kp:setlocale('" + locale + "')\"/>" + body);
    }
    void setSessionValue(const std::string& name, const std::string& value) {
        // The value goes into the session of the fixture's request, so the tests here call
        // loggedOnAs() before this.
        request->getSession()->value(name)->setString(value);
    }
};

// A kp:text-plural element over the forms given, with num = n.
std::string plural(const std::string& forms, const std::string& n) {
    // n is pasted in as an XPath expression, so "2.9" and "-1" arrive as numbers. The parameter
    // follows the forms, as a direct child of kp:text-plural.
    return "<kp:text-plural>" + forms + "<xsl:with-param name='num' select='" + n + "'/></kp:text-plural>";
}

// Pins how placeholders are read when nothing supplies a value. kp:text leaves %name alone and
// reduces %{name} to %name, while a prefixed name such as %{session:login} is replaced, here by
// nothing. Braces nest, so '%{a{b}c}!' gives "%a{b}c!", and a brace that is never closed cuts the
// text there: 'before %{x after' gives "before ". kp:text-subst also replaces the plain %name. The
// last row relies on concat evaluating its arguments from left to right, so the locale is set
// before the text is looked up.
TEST_F(TranslationsTest, EdgeCases) {
    // Functions, in the locale of a page without session ("C"), so every
    // message is its own translation.
    expectValues({
        {"kp:text('  Not in  any\tcatalogue ')", "Not in any catalogue"},
        {"kp:text('Hello %name')", "Hello %name"},
        {"kp:text('Hello %{name}')", "Hello %name"},
        {"kp:text('x%{session:login}y')", "xy"},
        {"kp:text('a%{get:x}b%{post:x}c%{G:x}d%{P:x}e')", "abcde"},
        {"kp:text('a%{foo:x}b')", "ab"},
        {"kp:text('ends in %')", "ends in %"},
        {"kp:text('50% off')", "50% off"},
        {"kp:text('100%% sure')", "100% sure"},
        {"kp:text('before %{x after')", "before "},
        {"kp:text('%{a{b}c}!')", "%a{b}c!"},
        {"kp:text('')", ""},
        {"kp:text(/nothing)", ""},
        {"kp:text-subst('Hello %name')", "Hello "},
        {"kp:text('Log out', 'another-domain')", "Log out"},
        {"concat(count(kp:setlocale('de_DE.UTF-8')), '|', kp:text('Log out'))", "0|Abmelden"},
    });
    // A text node of a node-set is written as XML: its key is escaped.
    Result amp = run("<xsl:variable name='t'>a&amp;b</xsl:variable><xsl:value-of select='kp:text(exsl:node-set($t)/text())'/>");
    EXPECT_EQ("a&amp;b", amp.text) << amp.errors;

    // Elements, on a German page, with messages the catalogue does not have.
    const struct {
        // Pasted into the stylesheet as XML, so markup characters meant as text have to be escaped
        // here.
        std::string body;
        std::string expected;
        std::string reported;  // in the errors; "" for none
    } cases[] = {
        {"<kp:text>Hi %who<xsl:with-param name='who' select=\"'World'\"/></kp:text>", "Hi World", ""},
        {"<kp:text>%who and %who<xsl:with-param name='who' select=\"'a'\"/><xsl:with-param name='who' select=\"'b'\"/></kp:text>",
         "b and b", ""},
        {"<kp:text>Hi %who</kp:text>", "Hi %who", ""},
        {"<kp:text>  spaced \n  out  </kp:text>", "spaced out", ""},
        {"<kp:text disable-text-normalize='yes'> kept </kp:text>", " kept ", ""},
        {"<kp:text select=\"concat('sel', 'ected')\"/>", "selected", ""},
        {"<kp:text select='/nothing'/>", "", ""},
        {"<kp:text/>", "", ""},
        {"<kp:text>%{get:x}</kp:text>", "", "kp:text: invalid format syntax\n"},
        {"<kp:text>a<xsl:with-param name='p' select='1'/><xsl:value-of select='1'/></kp:text>", "",
         "kp:text: misplaced xsl: value-of\n"},
        {"<kp:text lang='C'>Log out</kp:text>", "Log out", ""},
        {plural("<kp:text-multiple>%num things</kp:text-multiple>", "0"), "", "kp:text-plural: invalid format syntax\n"},
        {plural("<kp:text-single>one thing</kp:text-single><kp:text-multiple>%num things</kp:text-multiple>", "1"),
         "one thing", ""},
        {plural("<kp:text-multiple>%num things</kp:text-multiple>", "5"), "5 things", ""},
        {plural("<kp:text-multiple>%{num} things</kp:text-multiple>", "2.9"), "2.9 things", ""},
        {plural("<kp:text-multiple>%num: 50% off</kp:text-multiple>", "2"), "2: 50", ""},
        {plural("<kp:text-multiple>%num%% or %{} more</kp:text-multiple>", "2"), "2% or ", ""},
        {plural("<kp:text-multiple>%num and %{num</kp:text-multiple>", "2"), "2 and ", ""},
        {plural("<kp:text-multiple>%num %unknown</kp:text-multiple>", "2"), "2 ", ""},
        {plural("<kp:text-multiple>%num</kp:text-multiple>", "-1"), "", ""},
        {"<kp:text-plural><kp:text-multiple>%num things</kp:text-multiple></kp:text-plural>", "", ""},
    };
    // The two elements treat a percent sign differently. kp:text keeps an unknown %who as it
    // stands, while a plural form ends at the first placeholder it can't fill or read: "%num: 50%
    // off" with 2 gives "2: 50", and "%num %unknown" gives "2 ". A parameter given twice counts
    // with its last value, hence "b and b". A count of 0 without a kp:text-zero form, a count of
    // -1 and a missing num all give an empty text.
    for (const auto& c : cases) {
        Result r = in(kGerman, c.body);
        // Also holds for the rows that report a format error: the element then writes nothing, the
        // message is logged and the transformation still succeeds.
        EXPECT_TRUE(r.ok) << c.body << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.body;
        // An empty string is found in every text, so searching for it would prove nothing. Rows
        // without a message check the result alone and do not assert that the log is empty.
        if (!c.reported.empty()) {
            EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.body << ": " << r.errors;
        }
    }
    // Wrong argument counts push nothing and fail the transformation.
    expectFailures({
        {"kp:setlocale()", "kp:setlocale() : invalid number of args 0"},
        {"kp:setlocale('a', 'b')", "kp:setlocale() : invalid number of args 2"},
        {"kp:text()", "kp:text() : invalid number of args 0"},
        {"kp:text('a', 'b', 'c')", "kp:text() : invalid number of args 3"},
        {"kp:text-subst()", "kp:text-subst() : invalid number of args 0"},
    });
}

// When the catalogue has an entry, its plural forms replace those written in the page, even the
// zero form: 0 files reads "0 files" in English although the page offers "no files", and 1 reads
// "1 file", not "one file". Without an entry, or in the locale "C", the page's own forms are used,
// chosen by the count.
TEST_F(TranslationsTest, BothLanguagesWithAndWithoutACatalogueEntry) {
    // "%num files" has an entry in both catalogues (German: one form for 1,
    // another for every other count); "%num widgets" has none.
    const std::string files =
        "<kp:text-zero>no files</kp:text-zero><kp:text-single>one file</kp:text-single>"
        "<kp:text-multiple>%num files</kp:text-multiple>";
    // Has the same three forms as the files above, so a difference between the two sets of results
    // comes from the catalogue entry and not from the shape of the element.
    const std::string widgets =
        "<kp:text-zero>no widgets</kp:text-zero><kp:text-single>one widget</kp:text-single>"
        "<kp:text-multiple>%num widgets</kp:text-multiple>";
    const struct {
        std::string locale;
        std::string forms;
        std::string n;
        std::string expected;
    } cases[] = {
        {kEnglish, files, "0", "0 files"},     {kEnglish, files, "1", "1 file"},
        {kEnglish, files, "2", "2 files"},     {kEnglish, files, "5", "5 files"},
        {kGerman, files, "0", "0 Dateien"},    {kGerman, files, "1", "1 Datei"},
        {kGerman, files, "2", "2 Dateien"},    {kGerman, files, "5", "5 Dateien"},
        {kEnglish, widgets, "0", "no widgets"}, {kEnglish, widgets, "1", "one widget"},
        {kEnglish, widgets, "2", "2 widgets"}, {kEnglish, widgets, "5", "5 widgets"},
        {kGerman, widgets, "0", "no widgets"}, {kGerman, widgets, "1", "one widget"},
        {kGerman, widgets, "2", "2 widgets"},  {kGerman, widgets, "5", "5 widgets"},
        {"C", files, "0", "no files"},         {"C", files, "1", "one file"},
        {"C", files, "5", "5 files"},
    };
    for (const auto& c : cases) {
        Result r = in(c.locale, plural(c.forms, c.n));
        EXPECT_TRUE(r.ok) << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.locale << " n=" << c.n << " " << c.forms;
    }
    // The lang attribute chooses the catalogue whatever the page's locale.
    EXPECT_EQ("2 Dateien", in(kEnglish, "<kp:text-plural lang='de_DE.UTF-8'>" + files +
                                            "<xsl:with-param name='num' select='2'/></kp:text-plural>").text);

    // The literal for the German word is split before its final e because a C++ hex escape takes
    // every hex digit that follows; unsplit, \x9fe would be read as one oversized escape. That row
    // also shows a key outside ASCII being found. The row with a line break inside "Log out" needs
    // whitespace to be normalised before the lookup, since the key has a single space. A percent
    // sign inside a parameter's value is not read as a placeholder again, so "50% off" survives.
    const struct {
        std::string locale;
        std::string body;
        std::string expected;
    } texts[] = {
        {kEnglish, "<xsl:value-of select=\"kp:text('Log out')\"/>", "Sign out"},
        {kGerman, "<xsl:value-of select=\"kp:text('Log out')\"/>", "Abmelden"},
        {kGerman, "<xsl:value-of select=\"kp:text(' Log\n out ')\"/>", "Abmelden"},
        {kGerman, "<xsl:value-of select=\"kp:text('Not translated')\"/>", "Not translated"},
        {kGerman, "<xsl:value-of select=\"kp:text('Gr\xc3\xb6\xc3\x9f" "e')\"/>", "Gr\xc3\xb6\xc3\x9f" "e (Bytes)"},
        {kGerman, "<kp:text>Hello %who<xsl:with-param name='who' select=\"'Welt'\"/></kp:text>", "Hallo Welt"},
        {kEnglish, "<kp:text>Hello %who<xsl:with-param name='who' select=\"'World'\"/></kp:text>", "Hello World"},
        {kGerman, "<kp:text select=\"'Log out'\"/>", "Abmelden"},
        {kGerman, "<kp:text lang='en_US.UTF-8'>Log out</kp:text>", "Sign out"},
        {kEnglish, "<kp:text domain='elsewhere'>Log out</kp:text>", "Log out"},
        // The text's value is the plain text, the value as it was given.
        {kGerman, "<kp:text>Hello %who<xsl:with-param name='who'>50% off &amp; a&amp;b</xsl:with-param></kp:text>",
         "Hallo 50% off & a&b"},
    };
    for (const auto& c : texts) {
        Result r = in(c.locale, c.body);
        EXPECT_TRUE(r.ok) << c.body << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.locale << " " << c.body;
    }
}

TEST_F(TranslationsTest, PageLocaleComesFromTheSessionUnlessThePageSetsIt) {
    // Logging on comes first because the three values below are stored in the session.
    loggedOnAs("admin", "demo-admin");
    // This is the value a page takes its locale from when it calls no kp:setlocale: the first row
    // below sets nothing and still answers in German.
    setSessionValue("active_locale", kGerman);
    setSessionValue("name", "Ann");
    setSessionValue("login", "ann");
    expectValues({
        {"kp:text('Log out')", "Abmelden"},
        {"kp:text-subst('Hello %name')", "Hello Ann"},
        {"kp:text-subst('Hello %{name}, %{S:name}, %missing.')", "Hello Ann, Ann, ."},
        {"kp:text('Hello %name and %{session:name}')", "Hello %name and Ann"},
        {"concat(count(kp:setlocale('en_US.UTF-8')), kp:text('Log out'))", "0Sign out"},
        {"concat(count(kp:setlocale('C')), kp:text('Log out'))", "0Log out"},
    });
    // The message is found although the login differs from user to user, so it is looked up with
    // its placeholder and the name is filled in afterwards.
    Result element = run("<kp:text>Welcome, %{session:login}</kp:text>");
    EXPECT_EQ("Willkommen, ann", element.text) << element.errors;
    // The page's choice lasts for its own transformation only.
    EXPECT_EQ("Abmelden", value("kp:text('Log out')").text);
}

TEST_F(TranslationsTest, APageLocaleDoesNotStayInTheProcess) {
    // Day names of strftime follow the process's locale: a German page must
    // leave none of its language for the page after it, nor for what it
    // formats itself after a translation.
    const std::string thursday = "kp:strftime(0, '%A', 'UTC')";
    // Second 0 falls on Thursday, 1 January 1970. kp:text runs first in the concat, so if
    // translating left the process in the German locale, the day would come out as "Donnerstag".
    Result german = in(kGerman, "<xsl:value-of select=\"concat(kp:text('Log out'), '|', " + thursday + ")\"/>");
    EXPECT_EQ("Abmelden|Thursday", german.text) << german.errors;
    // A second page without a locale of its own: both halves must be English, the first because no
    // message locale is left over, the second because no time locale is.
    expectValues({{"concat(kp:text('Log out'), '|', " + thursday + ")", "Log out|Thursday"}});
    // With a null pointer setlocale just reports the current locale, so the check itself changes
    // nothing. It covers all categories at once, whereas the day name above depends on the time
    // category alone.
    EXPECT_STREQ("C", std::setlocale(LC_ALL, nullptr));
    EXPECT_EQ(nullptr, std::getenv("LANGUAGE"));
    // A locale that cannot be set is logged; the text stays untranslated.
    Result unknown = in("xx_NOWHERE.UTF-8", "<xsl:value-of select=\"kp:text('Log out')\"/>");
    EXPECT_EQ("Log out", unknown.text);
    EXPECT_NE(std::string::npos, unknown.errors.find("setting locale xx_NOWHERE.UTF-8 failed")) << unknown.errors;
}

TEST_F(TranslationsTest, ALanguageTheProcessWasGivenNeitherWinsNorIsLost) {
    // gettext prefers LANGUAGE to the locale.
    setenv("LANGUAGE", "en_US.UTF-8", 1);
    // The environment asks for English and the page for German, so "Sign out" here would mean that
    // LANGUAGE had won.
    Result german = in(kGerman, "<xsl:value-of select=\"kp:text('Log out')\"/>");
    const char* language = std::getenv("LANGUAGE");
    // Copied before unsetenv, because the pointer from getenv refers to the environment's own
    // storage and must not be used once the variable is removed.
    const std::string after = language ? language : "";
    unsetenv("LANGUAGE");
    EXPECT_EQ("Abmelden", german.text) << german.errors;
    EXPECT_EQ("en_US.UTF-8", after);
}

// The bytes travel through session values because the XML parser would already reject them inside
// a stylesheet. That way the checks made by the translation functions and by the element are what
// gets tested.
TEST_F(TranslationsTest, TextThatIsNotUtf8IsRefused) {
    loggedOnAs("admin", "demo-admin");
    // The bytes FF and FE occur nowhere in valid UTF-8. The readable start makes sure that the
    // whole value is checked, not just its first byte.
    setSessionValue("bad", "ok \xff\xfe");
    // ED A0 80 has the shape of a three-byte sequence but decodes to U+D800, a surrogate, which
    // UTF-8 does not allow.
    setSessionValue("surrogate", "\xed\xa0\x80");
    // C0 AF is a two-byte form of the slash, 2F. UTF-8 requires the shortest form, so a decoder
    // that merely follows the bit pattern would accept this one.
    setSessionValue("overlong", "\xc0\xaf");
    for (const std::string name : {"bad", "surrogate", "overlong"}) {
        expectFailures({
            {"kp:text(kp:sesgetstr('" + name + "'))", "kp:text() : input non-UTF8"},
            {"kp:text-subst(kp:sesgetstr('" + name + "'))", "kp:text-subst() : input non-UTF8"},
        });
        Result element = run("<kp:text select=\"kp:sesgetstr('" + name + "')\"/>");
        // Unlike a format error, which is logged while the page runs on, input that is not UTF-8
        // fails the whole transformation.
        EXPECT_FALSE(element.ok) << name;
        EXPECT_NE(std::string::npos, element.errors.find("input non-UTF8")) << element.errors;
    }
}

TEST_F(TranslationsTest, ElementsRefuseTheirStylesheet) {
    const struct {
        std::string body;
        std::string reported;
    } cases[] = {
        {"<kp:text select=\"'a'\"><b/></kp:text>", "kp:text: select attribute not allowed when node have children\n"},
        {"<kp:text select='((('/>", "kp:text : could not compile select expression '((('\n"},
        {"<kp:text-plural><kp:text-single>x</kp:text-single></kp:text-plural>", "kp:text-plural: kp:text-multiple is absent\n"},
        {"<kp:text-plural>\n<kp:text-multiple>m</kp:text-multiple>\n<kp:text-multiple>n</kp:text-multiple></kp:text-plural>",
         "kp:text-plural: duplicate kp:text-multiple at 5\n"},
        {"<kp:text-plural>loose<kp:text-multiple>m</kp:text-multiple></kp:text-plural>",
         "kp:text-plural: unexpected text node at 3\n"},
        {"<kp:text-plural>\n<xsl:value-of select='1'/><kp:text-multiple>m</kp:text-multiple></kp:text-plural>",
         "kp:text-plural: unexpected xsl:value-of at 4\n"},
        {"<kp:text-plural><kp:text-many>m</kp:text-many></kp:text-plural>", "kp:text-plural: unexpected kp:text-many at 3\n"},
        {"<kp:text-plural><u:x/><kp:text-multiple>m</kp:text-multiple></kp:text-plural>",
         "kp:text-plural: unexpected unknown:x at 3\n"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_TRUE(refused(c.body, errors)) << c.body;
        EXPECT_NE(std::string::npos, errors.find(c.reported)) << c.body << ": " << errors;
    }
    // Attribute values they do not know are warnings: the page runs.
    const struct {
        std::string body;
        std::string expected;
        std::string reported;
    } warnings[] = {
        {"<kp:text disable-output-escaping='maybe'>a</kp:text>", "a",
         "kp:text: disable-output-escaping allows only yes or no\n"},
        {"<kp:text disable-text-normalize='maybe'> a </kp:text>", "a",
         "kp:text: disable-text-normalize allows only yes,no or indent\n"},
        {"<kp:text-plural disable-output-escaping='1'><kp:text-multiple>%num</kp:text-multiple>"
         "<xsl:with-param name='num' select='3'/></kp:text-plural>",
         "3", "kp:text-plural: disable-output-escaping allows only yes or no\n"},
        {"<kp:text-plural disable-text-normalize='x'><!-- a comment --><kp:text-multiple>%num</kp:text-multiple>"
         "<xsl:with-param name='num' select='4'/></kp:text-plural>",
         "4", "kp:text-plural: disable-text-normalize allows only yes,no or indent\n"},
    };
    for (const auto& w : warnings) {
        std::string errors;
        // Compiling alone is enough to collect the message, since these attributes are checked
        // when the stylesheet is compiled. The body is then compiled again and run, to show what
        // the element does with a value it does not know: it still normalises " a " to "a".
        EXPECT_FALSE(refused(w.body, errors)) << w.body;
        EXPECT_NE(std::string::npos, errors.find(w.reported)) << w.body << ": " << errors;
        Result r = run(w.body);
        EXPECT_TRUE(r.ok) << r.errors;
        EXPECT_EQ(w.expected, r.text) << w.body;
    }
}

TEST_F(TranslationsTest, ValuesAPageFillsInArriveAsText) {
    loggedOnAs("admin", "demo-admin");
    setSessionValue("nick", "<b>bold</b> & co");
    // The XML parser undoes the entities, so the value that reaches the element is the plain
    // string <b>x</b>.
    const std::string typed = "<xsl:with-param name='who' select=\"'&lt;b&gt;x&lt;/b&gt;'\"/>";
    const struct {
        std::string locale;
        std::string body;
        std::string written;  // the page's answer
    } cases[] = {
        // Catalogue texts keep their markup, values are escaped in them.
        {kGerman, "<kp:text>Read the <b>manual</b></kp:text>", "Lies das <b>Handbuch</b>"},
        {kGerman, "<kp:text>Hello %who" + typed + "</kp:text>", "Hallo &lt;b&gt;x&lt;/b&gt;"},
        {kGerman, "<kp:text>Hi %{session:nick}</kp:text>", "Hi &lt;b&gt;bold&lt;/b&gt; &amp; co"},
        {kEnglish, "<kp:text-plural><kp:text-multiple>%num files by %who</kp:text-multiple>" + typed +
                       "<xsl:with-param name='num' select='2'/></kp:text-plural>",
         "2 files by &lt;b&gt;x&lt;/b&gt;"},
        // Text written in the body goes out as markup whatever the element
        // says about escaping; values filled in are still escaped once.
        {kGerman, "<kp:text disable-output-escaping='no'>Hello %who" + typed + "</kp:text>",
         "Hallo &lt;b&gt;x&lt;/b&gt;"},
        {kGerman, "<kp:text lang='C' disable-output-escaping='no'>x &lt;i&gt;y&lt;/i&gt;</kp:text>", "x <i>y</i>"},
        {kGerman, "<kp:text disable-output-escaping='no'>Read the <b>manual</b></kp:text>", "Lies das <b>Handbuch</b>"},
        // Without body text, escaped output escapes the whole text once.
        {kGerman, "<kp:text disable-output-escaping='no' select=\"'a &lt;i&gt; %who'\">" + typed + "</kp:text>",
         "a &lt;i&gt; &lt;b&gt;x&lt;/b&gt;"},
        {kGerman, "<kp:text disable-output-escaping='no'><b>manual</b></kp:text>", "&lt;b&gt;manual&lt;/b&gt;"},
        // A function's result is a string the page writes out escaped.
        {kGerman, "<xsl:value-of select=\"kp:text-subst('Hi %nick')\"/>", "Hi &lt;b&gt;bold&lt;/b&gt; &amp; co"},
        {kGerman, "<xsl:value-of select=\"kp:text('Hi %{S:nick}')\"/>", "Hi &lt;b&gt;bold&lt;/b&gt; &amp; co"},
    };
    for (const auto& c : cases) {
        Result r = markupIn(c.locale, c.body);
        EXPECT_TRUE(r.ok) << c.body << ": " << r.errors;
        // The written form tells the three possible outcomes apart. A value escaped once reads
        // &lt;b&gt;, one escaped twice would read &amp;lt;b&amp;gt;, and one not escaped would
        // appear as a real b element.
        EXPECT_EQ(c.written, r.text) << c.body;
    }
}

// Where a page takes the elements' result as a string (a variable written
// out, an attribute, a parameter's string) the value filled in is escaped
// once, when the page is written, and the string itself is the plain text.
TEST_F(TranslationsTest, AResultUsedAsAStringIsEscapedOnceWhenWrittenOut) {
    // After XML parsing the value is R&D <lab>. It holds an ampersand as well as angle brackets,
    // so a second escaping would show up as &amp;amp;.
    const std::string who = "<xsl:with-param name='who' select=\"'R&amp;D &lt;lab&gt;'\"/>";
    const std::string hello = "<kp:text>Hello %who" + who + "</kp:text>";
    // The German catalogue has no entry for this message, so its English text is expected even
    // though every case runs on a German page.
    const std::string files = "<kp:text-plural><kp:text-multiple>%num files by %who</kp:text-multiple>" + who +
                              "<xsl:with-param name='num' select='2'/></kp:text-plural>";
    const struct {
        std::string body;
        std::string written;
    } cases[] = {
        {"<xsl:variable name='v'>" + hello + "</xsl:variable><xsl:value-of select='$v'/>",
         "Hallo R&amp;D &lt;lab&gt;"},
        {"<xsl:variable name='v'>" + hello + "</xsl:variable><xsl:copy-of select='$v'/>", "Hallo R&amp;D &lt;lab&gt;"},
        {"<a><xsl:attribute name='title'>" + hello + "</xsl:attribute></a>", "<a title=\"Hallo R&amp;D &lt;lab&gt;\"/>"},
        {"<xsl:variable name='v'>" + files + "</xsl:variable><xsl:value-of select='$v'/>",
         "2 files by R&amp;D &lt;lab&gt;"},
        // A translation's own markup stays markup where the text is
        // written out as it is.
        {"<xsl:variable name='v'><kp:text>Read the <b>manual</b>, %who" + who +
             "</kp:text></xsl:variable><xsl:copy-of select='$v'/>",
         "Read the <b>manual</b>, R&amp;D &lt;lab&gt;"},
    };
    for (const auto& c : cases) {
        Result r = markupIn(kGerman, c.body);
        EXPECT_TRUE(r.ok) << c.body << ": " << r.errors;
        EXPECT_EQ(c.written, r.text) << c.body;
    }
    // Checks the strings themselves, before any output escaping: the value must read R&D <lab>,
    // with no entities left in it from the way the element builds its result.
    Result plain = in(kGerman, "<xsl:variable name='h'>" + hello + "</xsl:variable><xsl:variable name='f'>" + files +
                                   "</xsl:variable><xsl:value-of select=\"concat(string($h), '|', string($f))\"/>");
    EXPECT_EQ("Hallo R&D <lab>|2 files by R&D <lab>", plain.text) << plain.errors;
}

TEST_F(TranslationsTest, MissingOrDamagedCataloguesLeaveTextsUntranslated) {
    // The directory is "de" although the locale is de_DE.UTF-8: gettext also looks under the bare
    // language name. Every damaged file below is a copy of this sound one with a single part
    // altered, apart from the empty one and the one made of x characters.
    const std::string good = qxcp_test::read_file(catalogues + "/de/LC_MESSAGES/qxcp.mo");
    // The header of an .mo file is seven 32-bit words, 28 bytes. The words read below at offsets
    // 12, 20 and 24 lie within it.
    ASSERT_GT(good.size(), 28u);
    std::string offsetOut = good;
    // Offset 12 holds the position of the key table as a little-endian word, so byte 15 is its
    // highest byte.
    offsetOut[15] = '\x7f';  // the table of keys far behind the end
    std::string stringOut = good;
    // The first key's offset points behind the file.
    const uint32_t keys = *reinterpret_cast<const uint32_t*>(good.data() + 12);
    // Each entry of the key table is a length followed by an offset, four bytes each, so keys + 4
    // is the lowest byte of the first offset. Setting its two low bytes to FF makes the offset at
    // least 65535, which lies outside the file as long as the catalogue is smaller than that.
    stringOut[keys + 4] = '\xff';
    stringOut[keys + 5] = '\xff';
    std::string unterminated = good;
    // Removes the NUL that ends the last string. Its length still fits in the file, but a reader
    // that expects a terminated string would run past the end.
    unterminated.resize(good.size() - 1);
    std::string hashOut = good;
    const uint32_t hashSize = *reinterpret_cast<const uint32_t*>(good.data() + 20);
    const uint32_t hash = *reinterpret_cast<const uint32_t*>(good.data() + 24);
    // With an empty hash table the two loops below would change nothing, and the last two cases
    // would be testing a sound catalogue.
    ASSERT_GT(hashSize, 0u);
    // Little-endian words: the high byte makes each slot far beyond the
    // strings, whatever their number.
    for (uint32_t i = 0; i < hashSize; ++i) hashOut[hash + i * 4 + 3] = '\x7f';
    // A slot holds the number of a string plus one, and 0 marks it as empty. A lookup of an absent
    // key stops at an empty slot, so in a table where every slot holds 1 the search would have no
    // end.
    std::string hashFull = good;
    for (uint32_t i = 0; i < hashSize; ++i) {
        const char first[4] = {1, 0, 0, 0};
        hashFull.replace(hash + i * 4, 4, first, 4);
    }
    const struct {
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"", "too short for a header"},
        {std::string(100, 'x'), "no catalogue magic number"},
        {good.substr(0, 40), "string tables outside the file"},
        {offsetOut, "string tables outside the file"},
        {stringOut, "a string outside the file"},
        {unterminated, "a string outside the file"},
        {hashOut, "hash table names a string that is not there"},
        {hashFull, "hash table without an empty slot"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets a directory of its own, so it can't be answered from a file that was
        // already loaded from the same path.
        const std::string root = dir.path() + "/bad" + std::to_string(++n);
        ASSERT_EQ(0, std::system(("mkdir -p " + root + "/de/LC_MESSAGES").c_str()));
        const std::string file = dir.write("bad" + std::to_string(n) + "/de/LC_MESSAGES/qxcp.mo", c.bytes);
        useCatalogues(root);
        // Two lookups on one page, a plain one and a plural one. Untranslated they give "Log out"
        // and the page's own form "one", which together read "Log outone".
        Result r = in(kGerman, "<xsl:value-of select=\"kp:text('Log out')\"/>" +
                                   plural("<kp:text-single>one</kp:text-single><kp:text-multiple>%num files</kp:text-multiple>", "1"));
        EXPECT_TRUE(r.ok) << c.problem;
        EXPECT_EQ("Log outone", r.text) << c.problem;
        EXPECT_NE(std::string::npos,
                  r.errors.find("message catalogue " + file + " is damaged (" + c.problem + "): its texts stay untranslated"))
            << r.errors;
    }
    // A catalogue file that is a directory; then no catalogue at all.
    const std::string root = dir.path() + "/odd";
    // Here the path of the catalogue exists but names a directory, so it can be found and still
    // not be read as a file.
    ASSERT_EQ(0, std::system(("mkdir -p " + root + "/de/LC_MESSAGES/qxcp.mo").c_str()));
    useCatalogues(root);
    Result odd = in(kGerman, "<xsl:value-of select=\"kp:text('Log out')\"/>");
    EXPECT_EQ("Log out", odd.text);
    EXPECT_NE(std::string::npos, odd.errors.find("is damaged (not a regular file)")) << odd.errors;
    useCatalogues(dir.path() + "/none");
    Result none = in(kGerman, "<xsl:value-of select=\"kp:text('Log out')\"/>");
    EXPECT_EQ("Log out", none.text);
    EXPECT_NE(std::string::npos, none.errors.find("no message catalogue of domain 'qxcp' for locale 'de_DE.UTF-8' in " +
                                                  dir.path() + "/none: its texts stay untranslated"))
        << none.errors;
    // The sound catalogue works again; what it answered is not taken for
    // the answer of another directory.
    useCatalogues(catalogues);
    EXPECT_EQ("Abmelden", in(kGerman, "<xsl:value-of select=\"kp:text('Log out')\"/>").text);
    useCatalogues(dir.path() + "/none");
    EXPECT_EQ("Log out", in(kGerman, "<xsl:value-of select=\"kp:text('Log out')\"/>").text);
}

TEST_F(TranslationsTest, HugeMessagesAndValues) {
    // One mebibyte, 1048576 characters. It serves as a message, as the name of a placeholder and
    // as a value. As a name it has no value in the session, so the whole text shrinks to length 0.
    const std::string big(1 << 20, 'y');
    expectValues({
        {"string-length(kp:text('" + big + "'))", std::to_string(1 << 20)},
        {"string-length(kp:text-subst('%" + big + "'))", "0"},
    });
    // The value is filled in twice, so the result is just over two mebibytes long and would not
    // fit a buffer sized for the message or for one copy of the value.
    Result element = in(kGerman, "<kp:text>%who and %who<xsl:with-param name='who' select=\"'" + big + "'\"/></kp:text>");
    EXPECT_TRUE(element.ok) << element.errors;
    EXPECT_EQ(big + " and " + big, element.text);
    // Every pair of percent signs stands for one, so 100000 of them come out as 50000.
    Result many = in(kGerman, "<kp:text>" + std::string(100000, '%') + "</kp:text>");
    EXPECT_TRUE(many.ok) << many.errors;
    EXPECT_EQ(std::string(50000, '%'), many.text);
}

}  // namespace

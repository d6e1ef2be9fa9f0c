/*
 * Turns a pager select into two SQL statements, one reading a page of rows and one counting every
 * row its conditions match. runPagerSelect resolves field names through pagerObjectOf, and a
 * Parser fed by a Lexer rewrites the where clause as SQL. SQL text and bound values grow side by
 * side, so the n-th "?" must always meet the n-th parameter: the clause's values come first, then
 * the visible environment, then count and offset. Results are built in local objects and handed
 * over only on success, while a failure leaves a message in *error.
 */
#include "pager_query.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "directory_units.h"
#include "natural_order.h"

namespace qxagent {

namespace {

// Each SQL expression is used unchanged in the select list, the where clause and ORDER BY, so it
// must be one scalar expression valid in all three. The subqueries refer to the outer row by the
// table's own name, which works because runPagerSelect gives that table no alias. COALESCE
// supplies '' or 0 for an environment without a details row; veid has none and stays NULL there.
const PagerObject kObjects[] = {
    {"op_log",
     "op_log",
     {{"id", "op_log.op_id", false},
      {"op", "op_log.operation", false},
      {"status", "op_log.status", false},
      {"progress", "op_log.progress", false},
      {"code", "op_log.code", false},
      {"message", "op_log.message", false},
      {"origin", "op_log.origin", false},
      {"time", "op_log.time", false},
      // The newest report of its operation.
      {"latest", "(op_log.seq = (SELECT MAX(l.seq) FROM op_log AS l WHERE l.op_id = op_log.op_id))", true}}},
    {"env",
     "nodes",
     {{"eid", "nodes.eid", false},
      {"parent_eid", "nodes.parent", false},
      {"name", "nodes.name", false, true},
      {"type", "nodes.type", false},
      {"status", "nodes.status", false},
      {"transition", "nodes.transition", false},
      {"os", "nodes.os", false},
      // The addresses in the order they were given, as one text.
      {"addresses",
       "COALESCE((SELECT group_concat(address, ' ') FROM (SELECT address FROM env_addresses"
       " WHERE env_addresses.eid = nodes.eid ORDER BY rowid)), '')",
       false},
      {"platform", "COALESCE((SELECT platform FROM env_details WHERE env_details.eid = nodes.eid), '')", false},
      {"veid", "(SELECT veid FROM env_details WHERE env_details.eid = nodes.eid)", false},
      {"alert", "COALESCE((SELECT alert FROM env_details WHERE env_details.eid = nodes.eid), 0)", false}}},
};

// An array rather than a pointer, so that sizeof gives its length: 7 bytes with the terminator, 6
// without.
const char kPrefix[] = "pager.";

// The environments of a directory unit, for "pager.env.eid in (unit ...)";
// "pager.env.parent_eid in (unit ...)" selects the environments held by
// them (a node's containers).
const char kUnitObject[] = "env";
const char* const kUnitFields[] = {"eid", "parent_eid"};
// Left open on purpose: parseUnit adds "1))" or "0))", whose first parenthesis closes the function
// call and the second the "IN (" written by parseIn. "pager.env.eid in (unit 'X', recursive)" ends
// as nodes.eid IN (SELECT ... qx_unit_within(env_units.dn, ?, 1)).
const char kUnitMembers[] = "SELECT env_units.eid FROM env_units WHERE qx_unit_within(env_units.dn, ?, ";

// Texts are equal only if both end at the same place, so a keyword's mere beginning does not
// match. The casts matter because tolower is undefined for negative char values.
bool equalsIgnoreCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The kind keeps quoted text apart from keywords: 'and' in quotes is a TEXT value and can never
// act as the operator.
struct Token {
    enum Kind { END, WORD, TEXT, NUMBER, SYMBOL } kind;
    std::string text;
};

// Keeps a reference to the clause, not a copy, so the string must outlive the lexer.
class Lexer {
public:
    explicit Lexer(const std::string& s) : m_s(s), m_pos(0) {}

    // -1 on a character that starts no token or an unterminated literal.
    int next(Token* t) {
        while (m_pos < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
        t->text.clear();
        if (m_pos >= m_s.size()) {
            t->kind = Token::END;
            return 0;
        }
        char c = m_s[m_pos];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t->kind = Token::WORD;
            // Dots belong to a word, so a full field name such as pager.env.name arrives as one
            // token.
            while (m_pos < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_pos])) ||
                                          m_s[m_pos] == '_' || m_s[m_pos] == '.'))
                t->text += m_s[m_pos++];
            return 0;
        }
        // A minus is always a sign, never an operator: "5-3" gives the numbers 5 and -3, and the
        // parser then refuses the second as unexpected text. A lone "-" is an error, and there are
        // no fractions, since "1.5" stops at the dot.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            t->kind = Token::NUMBER;
            t->text += m_s[m_pos++];
            while (m_pos < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_pos]))) t->text += m_s[m_pos++];
            return t->text == "-" ? -1 : 0;
        }
        if (c == '\'') {
            t->kind = Token::TEXT;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_s.size()) return -1;
                if (m_s[m_pos] == '\'') {
                    // A doubled quote is one quote inside the text: 'it''s' yields it's. A single
                    // one ends the literal, also when it is the clause's last character.
                    if (m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '\'') {
                        t->text += '\'';
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    return 0;
                }
                t->text += m_s[m_pos++];
            }
        }
        t->kind = Token::SYMBOL;
        // Tried before the single characters, or "<=" would be read as "<" followed by "=". Near
        // the end of the clause compare simply sees fewer characters and does not match.
        static const char* const two[] = {"<=", ">=", "<>", "!="};
        for (const char* op : two) {
            if (m_s.compare(m_pos, 2, op) == 0) {
                t->text = op;
                m_pos += 2;
                return 0;
            }
        }
        if (c == '=' || c == '<' || c == '>' || c == '(' || c == ')' || c == ',') {
            t->text = c;
            ++m_pos;
            return 0;
        }
        return -1;
    }

private:
    const std::string& m_s;
    size_t m_pos;
};

// Recursive descent with one token of lookahead: a parse method starts with its first token in
// m_token and on success leaves there the token after its own part. SQL is written while parsing,
// so after a failure *out holds a fragment and must be dropped. Depth and error are not reset, so
// one Parser serves one clause.
class Parser {
public:
    Parser(const std::string& clause, const PagerObject& object, SqlCondition* out)
        : m_lexer(clause), m_object(object), m_out(out), m_depth(0) {}

    int parse(std::string* error) {
        // The clause must be used up: "pager.env.eid = 'a' )" parses as a comparison, but the ")"
        // left over is refused. fail returns true so that it can stand inside this condition.
        if (advance() != 0 || parseOr() != 0 || (m_token.kind != Token::END && fail("unexpected text"))) {
            *error = m_error.empty() ? "syntax error in where clause" : m_error;
            return -1;
        }
        return 0;
    }

private:
    bool fail(const std::string& why) {
        // The first message wins, as it comes from the place nearest the fault.
        if (m_error.empty()) m_error = why;
        return true;
    }

    int advance() {
        if (m_lexer.next(&m_token) != 0) {
            fail("syntax error in where clause");
            return -1;
        }
        return 0;
    }

    bool isWord(const char* word) const { return m_token.kind == Token::WORD && equalsIgnoreCase(m_token.text, word); }
    bool isSymbol(const char* symbol) const { return m_token.kind == Token::SYMBOL && m_token.text == symbol; }

    int parseOr() {
        // The whole clause counts as level 1, so with a limit of 32 there is room for 31 nested
        // parentheses or "not"s. The depth is lowered only on success, since a failure ends the
        // parse.
        if (++m_depth > PAGER_MAX_DEPTH) {
            fail("where clause nested too deeply");
            return -1;
        }
        // These parentheses also stand for the ones in the clause, which parseUnary does not write
        // itself. They keep an OR together under a NOT or beside an AND.
        m_out->sql += "(";
        if (parseAnd() != 0) return -1;
        while (isWord("or")) {
            m_out->sql += " OR ";
            if (advance() != 0 || parseAnd() != 0) return -1;
        }
        m_out->sql += ")";
        --m_depth;
        return 0;
    }

    int parseAnd() {
        if (parseUnary() != 0) return -1;
        // A loop, not recursion, so a long chain of conditions uses up no depth. No parentheses
        // are needed, as AND binds tighter than OR in SQL too.
        while (isWord("and")) {
            m_out->sql += " AND ";
            if (advance() != 0 || parseUnary() != 0) return -1;
        }
        return 0;
    }

    int parseUnary() {
        if (isWord("not")) {
            // Each "not" recurses, so it counts as a level; otherwise a long row of them could
            // exhaust the stack.
            if (++m_depth > PAGER_MAX_DEPTH) {
                fail("where clause nested too deeply");
                return -1;
            }
            // SQL's NOT binds looser than a comparison, so "NOT nodes.eid = ?" negates the whole
            // comparison.
            m_out->sql += "NOT ";
            if (advance() != 0 || parseUnary() != 0) return -1;
            --m_depth;
            return 0;
        }
        if (isSymbol("(")) {
            if (advance() != 0 || parseOr() != 0) return -1;
            if (!isSymbol(")")) {
                fail("missing ')' in where clause");
                return -1;
            }
            return advance();
        }
        return parseComparison();
    }

    int parseComparison() {
        if (m_token.kind != Token::WORD) {
            fail("a field is expected in where clause");
            return -1;
        }
        const PagerField* field = nullptr;
        const PagerObject* object = pagerObjectOf(m_token.text, &field);
        // Compares addresses within kObjects, which refuses unknown fields (null) and fields of
        // another object in one test.
        if (object != &m_object) {
            fail("unknown field in where clause: " + m_token.text);
            return -1;
        }
        if (advance() != 0) return -1;
        bool negated = false;
        if (isWord("not")) {
            negated = true;
            if (advance() != 0) return -1;
        }
        if (isWord("in")) return parseIn(*field, negated);
        std::string op;
        const bool like = isWord("like");
        if (like) {
            op = negated ? " NOT LIKE " : " LIKE ";
        } else if (negated) {
            fail("'not' must precede 'in' or 'like'");
            return -1;
        } else if (isSymbol("=") || isSymbol("<") || isSymbol(">") || isSymbol("<=") || isSymbol(">=")) {
            // The token's own text may enter the SQL here because it is one of the five symbols
            // just tested.
            op = " " + m_token.text + " ";
        } else if (isSymbol("!=") || isSymbol("<>")) {
            op = " <> ";
        } else {
            fail("a comparison is expected in where clause");
            return -1;
        }
        if (advance() != 0) return -1;
        m_out->sql += field->sql;
        m_out->sql += op;
        if (literal(*field) != 0) return -1;
        // "escape" is looked for only after a like; behind any other comparison it is left over
        // and refused as unexpected text.
        return like && isWord("escape") ? parseEscape() : 0;
    }

    // "escape 'c'" after a like's pattern, the current token being
    // "escape": one character, as SQL's ESCAPE takes it.
    int parseEscape() {
        if (advance() != 0) return -1;
        if (m_token.kind != Token::TEXT || utf8Characters(m_token.text) != 1) {
            fail("'escape' takes one character in quotes");
            return -1;
        }
        if (m_out->parameters.size() >= PAGER_MAX_PARAMETERS) {
            fail("too many values in where clause");
            return -1;
        }
        m_out->sql += " ESCAPE ?";
        m_out->parameters.push_back(SqlValue::text(m_token.text));
        return advance();
    }

    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, of which
    // only C3 counts, so it is one character.
    static size_t utf8Characters(const std::string& s) {
        size_t n = 0;
        for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    }

    int parseIn(const PagerField& field, bool negated) {
        if (advance() != 0) return -1;
        if (!isSymbol("(")) {
            fail("missing '(' after 'in'");
            return -1;
        }
        m_out->sql += field.sql;
        m_out->sql += negated ? " NOT IN (" : " IN (";
        if (advance() != 0) return -1;
        if (isWord("unit")) return parseUnit(field);
        const char* separator = "";
        bool first = true;
        // literal leaves the token after the value in m_token, so every round but the first begins
        // by stepping over the comma. An empty list fails, because ")" is no value.
        do {
            if (!first && advance() != 0) return -1;
            first = false;
            m_out->sql += separator;
            separator = ", ";
            if (literal(field) != 0) return -1;
        } while (isSymbol(","));
        if (!isSymbol(")")) {
            fail("missing ')' after 'in' list");
            return -1;
        }
        m_out->sql += ")";
        return advance();
    }

    // "unit 'DN' [, recursive] )", the current token being "unit".
    int parseUnit(const PagerField& field) {
        bool takesUnit = false;
        for (const char* name : kUnitFields) takesUnit = takesUnit || std::strcmp(field.name, name) == 0;
        if (std::strcmp(m_object.name, kUnitObject) != 0 || !takesUnit) {
            fail(std::string("field ") + field.name + " takes no unit");
            return -1;
        }
        if (advance() != 0) return -1;
        if (m_token.kind != Token::TEXT) {
            fail("a unit is named by its DN in quotes");
            return -1;
        }
        if (m_out->parameters.size() >= PAGER_MAX_PARAMETERS) {
            fail("too many values in where clause");
            return -1;
        }
        // Bound before its "?" is written with kUnitMembers below; the order still holds, as
        // nothing in between adds a parameter.
        m_out->parameters.push_back(SqlValue::text(m_token.text));
        if (advance() != 0) return -1;
        bool recursive = false;
        if (isSymbol(",")) {
            if (advance() != 0) return -1;
            if (!isWord("recursive")) {
                fail("only 'recursive' may follow a unit");
                return -1;
            }
            recursive = true;
            if (advance() != 0) return -1;
        }
        if (!isSymbol(")")) {
            fail("missing ')' after the unit");
            return -1;
        }
        m_out->sql += kUnitMembers;
        m_out->sql += recursive ? "1))" : "0))";
        return advance();
    }

    // The current token as a bound parameter.
    int literal(const PagerField& field) {
        if (m_out->parameters.size() >= PAGER_MAX_PARAMETERS) {
            fail("too many values in where clause");
            return -1;
        }
        SqlValue value;
        // Checked before the kinds of token, so a boolean field refuses 1 and the quoted 'true' as
        // well as other words.
        if (field.boolean && !isWord("true") && !isWord("false")) {
            fail(std::string("field ") + field.name + " takes true or false");
            return -1;
        }
        if (m_token.kind == Token::TEXT) {
            value = SqlValue::text(m_token.text);
        } else if (m_token.kind == Token::NUMBER) {
            // strtoll reports overflow only through errno and never clears it, so an old value
            // would refuse a good number. 9223372036854775808 is one too large and is refused.
            errno = 0;
            char* end = nullptr;
            long long n = std::strtoll(m_token.text.c_str(), &end, 10);
            if (errno != 0 || *end) {
                fail("number out of range in where clause");
                return -1;
            }
            value = SqlValue::integer(n);
        } else if (isWord("true") || isWord("false")) {
            if (!field.boolean) {
                fail(std::string("field ") + field.name + " is no boolean");
                return -1;
            }
            value = SqlValue::integer(isWord("true") ? 1 : 0);
        } else {
            fail("a value is expected in where clause");
            return -1;
        }
        m_out->sql += "?";
        m_out->parameters.push_back(value);
        return advance();
    }

    Lexer m_lexer;
    // Must be the entry of kObjects itself, as pagerObjectOf returns it: a copy has another
    // address and none of its fields would be recognised.
    const PagerObject& m_object;
    SqlCondition* m_out;
    Token m_token;
    int m_depth;
    std::string m_error;
};

}  // namespace

const PagerField* PagerObject::field(const std::string& name) const {
    for (const PagerField& f : fields)
        if (name == f.name) return &f;
    return nullptr;
}

// "pager.env.name" loses its 6-character prefix, and the dot at position 3 of "env.name" parts
// object from field. *field is set only when the field is found.
const PagerObject* pagerObjectOf(const std::string& fieldName, const PagerField** field) {
    if (fieldName.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return nullptr;
    std::string rest = fieldName.substr(sizeof kPrefix - 1);
    std::string::size_type dot = rest.find('.');
    if (dot == std::string::npos) return nullptr;
    for (const PagerObject& object : kObjects) {
        if (rest.compare(0, dot, object.name) != 0 || object.name[dot] != '\0') continue;
        const PagerField* f = object.field(rest.substr(dot + 1));
        if (!f) return nullptr;
        if (field) *field = f;
        return &object;
    }
    return nullptr;
}

int parseWhereClause(const std::string& clause, const PagerObject& object, SqlCondition* out, std::string* error) {
    if (clause.size() > PAGER_MAX_CLAUSE) {
        *error = "where clause too long";
        return -1;
    }
    // Parsed into a local condition, so *out is untouched when the clause is refused.
    SqlCondition made;
    if (clause.find_first_not_of(" \t\r\n") == std::string::npos) {
        made.sql = "1";
    } else if (Parser(clause, object, &made).parse(error) != 0) {
        return -1;
    }
    *out = made;
    return 0;
}

int runPagerSelect(sqlite3* db, const PagerSelect& select, PagerRows* out, std::string* error) {
    if (select.fields.empty()) {
        *error = "a select names no field";
        return -1;
    }
    const PagerObject* object = nullptr;
    std::string columns;
    for (const std::string& name : select.fields) {
        const PagerField* field = nullptr;
        const PagerObject* of = pagerObjectOf(name, &field);
        // The first field decides the object, and each later one must belong to the same, since
        // the statement reads from one table.
        if (!of || (object && of != object)) {
            *error = "unknown field: " + name;
            return -1;
        }
        object = of;
        columns += columns.empty() ? "" : ", ";
        columns += field->sql;
    }
    SqlCondition where;
    if (parseWhereClause(select.where, *object, &where, error) != 0) return -1;
    // The limit to one environment becomes part of where.sql, which the count uses too, so the
    // total does not give away how many others exist.
    if (select.restricted && std::strcmp(object->name, kUnitObject) == 0) {
        where.sql = "(" + where.sql + ") AND nodes.eid = ?";
        where.parameters.push_back(SqlValue::text(select.visibleEid));
    }
    // The clause's values, the count and the offset must all bind.
    if (where.parameters.size() + 2 > static_cast<size_t>(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1))) {
        *error = "too many values in where clause";
        return -1;
    }
    // Defining a function makes SQLite prepare the connection's statements
    // anew: only a clause that names a unit needs it.
    if (where.sql.find("qx_unit_within") != std::string::npos && registerUnitFunction(db) != 0) {
        *error = "the pager cannot run the select";
        return -1;
    }
    std::string order;
    for (const std::string& name : select.sortFields) {
        const PagerField* field = nullptr;
        // object is not null here, so this refuses an unknown name as well as another object's
        // field.
        if (pagerObjectOf(name, &field) != object) {
            *error = "unknown sort field: " + name;
            return -1;
        }
        order += order.empty() ? " ORDER BY " : ", ";
        order += field->sql;
        // The collation is added for sorting only; comparisons in the where clause do not get it.
        if (field->natural) order += std::string(" COLLATE ") + kNaturalCollation;
        order += select.descending ? " DESC" : " ASC";
    }
    // Without a sort field the rows come in rowid order, so that successive offsets step through
    // one defined sequence.
    if (order.empty()) order = std::string(" ORDER BY ") + object->table + ".rowid";
    std::string sql = "SELECT " + columns + " FROM " + object->table + " WHERE " + where.sql + order + " LIMIT ? OFFSET ?";
    Statement s(db, sql);
    if (!s.ok()) {
        *error = "the pager cannot run the select";
        return -1;
    }
    s.bindAll(where.parameters);
    // SQLite numbers parameters from 1: after three values in the clause, the count is parameter 4
    // and the offset 5.
    int next = static_cast<int>(where.parameters.size()) + 1;
    // A negative LIMIT means no limit in SQLite. A count of 0 is passed on and gives no rows, but
    // still a total.
    s.bind(next, select.count < 0 ? -1LL : select.count).bind(next + 1, select.offset < 0 ? 0LL : select.offset);
    PagerRows rows;
    rows.columns = select.fields;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (size_t i = 0; i < select.fields.size(); ++i) row.push_back(s.columnText(static_cast<int>(i)));
        rows.rows.push_back(row);
    }
    // Anything but SQLITE_DONE means the reading broke off, and the rows gathered so far are
    // dropped rather than returned as a short page.
    if (rc != SQLITE_DONE) {
        *error = "the pager's select failed";
        return -1;
    }
    // Neither LIMIT nor OFFSET here, so only the values of where.parameters are bound, afresh for
    // this second statement.
    Statement counted(db, std::string("SELECT COUNT(*) FROM ") + object->table + " WHERE " + where.sql);
    if (!counted.ok()) {
        *error = "the pager cannot run the select";
        return -1;
    }
    counted.bindAll(where.parameters);
    if (counted.step() != SQLITE_ROW) {
        *error = "the pager's select failed";
        return -1;
    }
    rows.total = counted.columnInt(0);
    *out = rows;
    return 0;
}

}  // namespace qxagent

// The agent's pager: selects over the objects it keeps (the operation log,
// the environments), named by fields such as "pager.op_log.status".
//
// A where clause is parsed, never pasted: every field must be one of the
// object's whitelisted fields, which map to SQL expressions of the program's
// own, and every literal becomes a bound parameter. Grammar (keywords in
// any case):
//
//   clause     := or
//   or         := and { "or" and }
//   and        := unary { "and" unary }
//   unary      := "not" unary | "(" or ")" | comparison
//   comparison := field op literal | field ["not"] "like" literal "escape" 'C'
//               | field ["not"] "in" "(" literal { "," literal } ")"
//               | unitfield ["not"] "in" "(" "unit" 'DN' [ "," "recursive" ] ")"
//   unitfield  := "pager.env.eid" | "pager.env.parent_eid"
//   op         := "=" | "!=" | "<>" | "<" | "<=" | ">" | ">=" | ["not"] "like"
//   literal    := 'text' (a quote doubled inside) | integer | "true" | "false"
//
// "like" matches as SQL's LIKE does ("%" any text, "_" one character,
// ASCII letters in either case); with "escape", the one character C
// makes the "%", "_" or C that follows it in the pattern stand for
// itself, so that a search matches the text as it was typed.
// A boolean field (pager.op_log.latest) compares only with true and false.
// "unit 'DN'" stands for the environments of that directory unit, with
// "recursive" also those of the units below it (directory_units.h); with
// "pager.env.parent_eid" it selects the environments that those hold (the
// containers of a node in the unit). The DN is a bound parameter like any
// literal.
#pragma once

#include <string>
#include <vector>

#include "sqlite_statement.h"

namespace qxagent {

struct PagerField {
    const char* name;  // the part after "pager.<object>."
    const char* sql;   // the SQL expression of the field
    bool boolean;      // compared with true and false
    bool natural = false;  // sorted as a person reads it (natural_order.h)
};

struct PagerObject {
    const char* name;   // "op_log", "env"
    const char* table;  // the SQL table the fields are read from
    std::vector<PagerField> fields;
    const PagerField* field(const std::string& name) const;
};

// The object a full field name belongs to ("pager.op_log.id" -> op_log) and
// the field itself; null when it is not a known field.
const PagerObject* pagerObjectOf(const std::string& fieldName, const PagerField** field = nullptr);

// Limits that keep a hostile clause from costing more than it may: a size
// far above any page's clause (a list of thousands of EIDs fits), the
// nesting, and the values, which stay below SQLite's own limit of bound
// variables (runPagerSelect also checks the connection's).
enum { PAGER_MAX_CLAUSE = 1 << 20, PAGER_MAX_DEPTH = 32, PAGER_MAX_PARAMETERS = 30000 };

struct SqlCondition {
    std::string sql;  // built only from the program's own SQL text and "?"
    std::vector<SqlValue> parameters;
};

// Parses a where clause over the fields of `object`; an empty (or blank)
// clause is the condition "1". -1 with a message in *error on any fault.
int parseWhereClause(const std::string& clause, const PagerObject& object, SqlCondition* out, std::string* error);

struct PagerSelect {
    std::vector<std::string> fields;  // full field names, in answer order
    std::string where;
    std::vector<std::string> sortFields;
    bool descending = false;
    long long count = -1;  // at most this many rows; -1 for all
    long long offset = 0;
    // Environments are seen through the requester: a restricted select of
    // them sees only the environment `visibleEid` ("" for none).
    bool restricted = false;
    std::string visibleEid;
};

struct PagerRows {
    std::vector<std::string> columns;  // the full field names
    std::vector<std::vector<std::string> > rows;
    long long total = 0;  // the rows the clause selects without count and offset
};

// Runs a select; every field, sort field and clause field must belong to
// one object. A natural field sorts by the connection's collation
// kNaturalCollation, which AgentStore::open registers. -1 with a message in *error when the select is refused or
// the database fails.
int runPagerSelect(sqlite3* db, const PagerSelect& select, PagerRows* out, std::string* error);

}  // namespace qxagent

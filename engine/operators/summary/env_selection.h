// Which environments a summary counts: the pager answers, for the
// requesting session, the EIDs it may see among those asked for; only those
// are counted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sdk/guid.h"
#include "summary_filter.h"

// Runs one pager select of "pager.env.eid" with the clause for the
// requesting session and appends the EIDs of the answer's rows (rows whose
// first cell is no EID are passed over). 0, or non-zero when the select
// failed.
typedef std::function<int(const std::string& where, std::vector<QXL::QXLEID>& rows)> QXCPEnvPager;

// The most EIDs one clause names; longer lists are asked in batches so that
// no clause exceeds what the pager takes.
extern const size_t kQXCPClauseBatch;

// A text value as the pager's clause reads it: between apostrophes, an
// apostrophe inside doubled.
std::string pagerLiteral(const std::string& text);

// Selects the environments of an environment filter. Without entries,
// every environment the session sees is selected in the filter's default
// groups. With entries, those the session sees keep their groups and the
// rest are dropped; the containers the session sees on a selected node are
// selected too (counted with the node's groups). 0, or the pager's failure.
int selectEnvironments(const QXCPEnvPager& pager, const QXCPEnvSummaryFilter& requested, QXCPEnvSelection& out);

// Selects the environments of the units (and the units below them) that
// the session sees, with the containers the session sees on a node of
// those units; an environment found in several units takes the groups
// of the unit whose DN sorts last, an entry without groups of its own the
// default of all groups. 0, or the pager's failure for any unit.
int selectUnitEnvironments(const QXCPEnvPager& pager, const QXCPUnitSummaryFilter& units, QXCPEnvSelection& out);

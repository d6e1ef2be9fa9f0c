// QXCPSummaryM: the agent operator "qxcpsummarym", which counts the
// environments a session may see.
//
//   get_env_summary   counts the environments named in the optional
//                     "filter" ("env_filter" entries by EID; without
//                     entries every environment the session sees);
//   get_unit_summary  counts the environments of the directory units named
//                     in the required "filter" ("unit_filter" entries by DN,
//                     units below them included).
//
// Each entry and the filter itself may list the groups to count ("group"
// elements with group type names, summary_groups.h). The answer is
// "summary" holding "hn_summary" (the hardware nodes) and "ve_summary" (the
// containers), each a "total" and one "group" item per counted key (its
// "type", "name" and "count"); an empty
// "summary" when the session sees none of the environments asked for.
//
// Errors, all with the code 400 (kErrorCode): the texts of the error table.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "qxl/op_errors.h"
#include "qxl/operator_functional.h"
#include "summary_filter.h"
#include "sync_access.h"

class QXCPSummaryM : public QXL::QXLOperatorDemandPrototype {
public:
    enum {
        ERROR_CODE = 400,
    };
    enum Error {
        BAD_FILTER,
        CANT_LOAD_ENVS,
        CANT_LOAD_UNITS,
        CANT_OPEN_CACHE,
    };
    // The answer text of each error.
    static const char* errorText(Error error);

    QXCPSummaryM();
    ~QXCPSummaryM() override;

    void initAccesser(const QXL::QXLAccesserSP& accesser) override;
    int preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) override;
    int postProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) override;

    int get_env_summary(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);
    int get_unit_summary(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);

private:
    int fail(QXL::QXLMessageIterator& answer, Error error);
    // Counts the selection over the environment cache into "summary".
    int writeSummary(QXL::QXLMessageIterator& answer, const QXCPEnvSelection& selection);

    boost::intrusive_ptr<QXCPSyncAccess> m_access;
};

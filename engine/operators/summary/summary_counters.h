// The counters of a summary. Each counts the items of its group by key:
// status name, platform, virtualization type, alert; the container
// summary's memory and disk counters add up resource limits instead
// (resource_counters.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "sdk/ref_counter.h"
#include "summary_groups.h"
#include "summary_item.h"

class QXCPSummaryCounter : public QXL::QXLRefCounter {
public:
    typedef std::map<std::string, int64_t> Counts;

    ~QXCPSummaryCounter() override {}
    virtual void count(QXCPSummaryItem& item) = 0;
    // The group type name of the counter (summary_groups.h).
    virtual std::string groupType() const = 0;
    QXCPGroupTypeFilter bit() const { return groupTypeBit(groupType()); }
    // Keys in byte order with their counts.
    const Counts& counts() const { return m_counts; }

protected:
    // The count of a key, made 0 when new.
    int64_t& touch(const std::string& key) { return m_counts[key]; }

private:
    Counts m_counts;
};

typedef boost::intrusive_ptr<QXCPSummaryCounter> QXCPSummaryCounterSP;

// By status name; codes without a name are not counted.
class QXCPStatusCounter : public QXCPSummaryCounter {
public:
    explicit QXCPStatusCounter(const std::map<int, std::string>& names) : m_names(names) {}
    void count(QXCPSummaryItem& item) override;
    std::string groupType() const override { return "env_status_type"; }

private:
    std::map<int, std::string> m_names;
};

// By lower-cased platform; items without one are not counted.
class QXCPOSCounter : public QXCPSummaryCounter {
public:
    void count(QXCPSummaryItem& item) override;
    std::string groupType() const override { return "env_platform_type"; }
};

// Containers by their type.
class QXCPVEVtCounter : public QXCPSummaryCounter {
public:
    void count(QXCPSummaryItem& item) override;
    std::string groupType() const override { return "env_vt_type"; }
};

// Running nodes by each type of environment they can hold.
class QXCPHNVtCounter : public QXCPSummaryCounter {
public:
    void count(QXCPSummaryItem& item) override;
    std::string groupType() const override { return "env_vt_type"; }
};

// Items with an alert raised, under "alerted".
class QXCPAlertedCounter : public QXCPSummaryCounter {
public:
    void count(QXCPSummaryItem& item) override;
    std::string groupType() const override { return "env_alerted_type"; }
};

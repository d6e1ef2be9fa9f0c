// Timing of one page's making: a warm-up, then a few rounds of N pages, each
// round giving its mean time per page; the median of the rounds is the
// result, so one disturbed round does not move it.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

struct TimingPlan {
    int warmup = 5;
    int iterations = 100;
    int rounds = 5;
};

// Milliseconds per page; `page` answers false on failure, which stops the
// measurement with a negative result.
template <class Page>
double milliseconds_per_page(const TimingPlan& plan, Page page) {
    for (int i = 0; i < plan.warmup; ++i)
        if (!page()) return -1;
    std::vector<double> means;
    for (int r = 0; r < plan.rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < plan.iterations; ++i)
            if (!page()) return -1;
        std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        means.push_back(spent.count() / plan.iterations);
    }
    std::sort(means.begin(), means.end());
    return means[means.size() / 2];
}

// Two pages timed side by side, for their ratio: after the warm-up, one
// page of each in turn (first one, then the other first), each page timed
// alone, so that a machine that slows down or speeds up during the run
// moves both sides alike. Each side's result is the median of its pages'
// times: a page interrupted by other work does not move it. False on a
// failed page.
template <class First, class Second>
bool paired_milliseconds_per_page(const TimingPlan& plan, First first, Second second, double& firstMs,
                                  double& secondMs) {
    for (int i = 0; i < plan.warmup; ++i)
        if (!first() || !second()) return false;
    const int pages = plan.iterations * plan.rounds;
    std::vector<double> firstTimes, secondTimes;
    firstTimes.reserve(pages);
    secondTimes.reserve(pages);
    auto timed = [](auto& page, std::vector<double>& times) {
        auto start = std::chrono::steady_clock::now();
        if (!page()) return false;
        std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        times.push_back(spent.count());
        return true;
    };
    for (int i = 0; i < pages; ++i) {
        const bool ok = i % 2 == 0 ? timed(first, firstTimes) && timed(second, secondTimes)
                                   : timed(second, secondTimes) && timed(first, firstTimes);
        if (!ok) return false;
    }
    auto median = [](std::vector<double>& times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    firstMs = median(firstTimes);
    secondMs = median(secondTimes);
    return true;
}

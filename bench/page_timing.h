// Timing of one page's making: a warm-up, then a few rounds of N pages, each
// round giving its mean time per page; the median of the rounds is the
// result, so one disturbed round does not move it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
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

// Pages timed side by side, for their ratios: after the warm-up, one page
// of each in turn, the order rotating from turn to turn, each page timed
// alone, so that a machine that slows down or speeds up during the run
// moves every side alike. Each side's result is the median of its pages'
// times: a page interrupted by other work does not move it. False on a
// failed page.
inline bool interleaved_milliseconds_per_page(const TimingPlan& plan,
                                              const std::vector<std::function<bool()>>& pages,
                                              std::vector<double>& ms) {
    for (int i = 0; i < plan.warmup; ++i)
        for (const auto& page : pages)
            if (!page()) return false;
    const int turns = plan.iterations * plan.rounds;
    std::vector<std::vector<double>> times(pages.size());
    for (auto& side : times) side.reserve(static_cast<std::size_t>(turns));
    for (int turn = 0; turn < turns; ++turn) {
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(turn)) % pages.size();
            auto start = std::chrono::steady_clock::now();
            if (!pages[side]()) return false;
            std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
            times[side].push_back(spent.count());
        }
    }
    ms.clear();
    for (auto& side : times) {
        std::sort(side.begin(), side.end());
        ms.push_back(side.empty() ? 0 : side[side.size() / 2]);
    }
    return true;
}

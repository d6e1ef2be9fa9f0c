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

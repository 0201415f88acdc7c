#pragma once
// Times two ways of doing the same request one call at a time, alternating
// which goes first, so whatever else the machine does in the meantime falls
// on both sides alike. Compares medians: a descheduled thread or a timer
// tick lands on a few calls and moves a total, but hardly a median.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <sched.h>

namespace zuvavir::testing {

// Keeps the calling thread, and every thread it starts from now on, on the
// one CPU it runs on. Over loopback a request wakes the server's thread for
// that connection; on another CPU of a virtual machine that wake-up costs
// 20-200 us depending on where the scheduler put the thread, which swamps
// the client's own cost and differs between connections. Call it before the
// fake server starts. Returns the CPU, or -1 when pinning is not possible.
inline int pin_to_one_cpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

class LatencySamples {
 public:
  void add(std::chrono::steady_clock::duration taken) {
    micros_.push_back(std::chrono::duration<double, std::micro>(taken).count());
    sorted_ = false;
  }
  std::size_t size() const { return micros_.size(); }

  // Nearest-rank percentile in microseconds, `fraction` in [0, 1].
  double percentile(double fraction) {
    if (micros_.empty()) return 0;
    sort();
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(micros_.size() - 1) + 0.5);
    return micros_[std::min(rank, micros_.size() - 1)];
  }
  double median() { return percentile(0.5); }
  double max() { return percentile(1.0); }
  // Sum of the fastest `keep` share of calls, in microseconds.
  double trimmed_total(double keep) {
    sort();
    const auto count = static_cast<std::size_t>(keep * static_cast<double>(micros_.size()));
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) total += micros_[i];
    return total;
  }

 private:
  void sort() {
    if (!sorted_) std::sort(micros_.begin(), micros_.end());
    sorted_ = true;
  }
  std::vector<double> micros_;
  bool sorted_ = true;
};

struct PairedResult {
  LatencySamples measured;
  LatencySamples baseline;
};

// Calls each side `warm_up` times untimed, then `count` timed times each.
template <class Measured, class Baseline>
PairedResult time_paired(int warm_up, int count, Measured&& measured, Baseline&& baseline) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < warm_up; ++i) {
    measured();
    baseline();
  }
  PairedResult result;
  auto timed = [](auto& call, LatencySamples& into) {
    const auto started = Clock::now();
    call();
    into.add(Clock::now() - started);
  };
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      timed(measured, result.measured);
      timed(baseline, result.baseline);
    } else {
      timed(baseline, result.baseline);
      timed(measured, result.measured);
    }
  }
  return result;
}

inline void print_side(const char* name, LatencySamples& samples) {
  std::printf("  %-26s median %7.1f us  p90 %7.1f us  p99 %7.1f us  max %8.1f us\n", name, samples.median(),
              samples.percentile(0.9), samples.percentile(0.99), samples.max());
}

// Prints both distributions and the two ratios; the median one is the
// figure held against `target`.
inline void print_paired(const char* measured_name, const char* baseline_name, PairedResult& result,
                         double target) {
  print_side(measured_name, result.measured);
  print_side(baseline_name, result.baseline);
  const double median_ratio = result.measured.median() / result.baseline.median();
  const double trimmed_ratio = result.measured.trimmed_total(0.9) / result.baseline.trimmed_total(0.9);
  std::printf("  ratio of medians %.3f (target <= %.2f)%s; of fastest-90%% totals %.3f\n", median_ratio, target,
              median_ratio <= target ? "" : " -- OVER TARGET", trimmed_ratio);
}

}  // namespace zuvavir::testing

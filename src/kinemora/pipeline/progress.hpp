#pragma once
// A named section of a conversion: timed like every section (ScopedTiming,
// timings.hpp) and announced to the caller's progress hook
// (Services::progress) as it begins. PartsDone tells the hook how many of a
// per-part step's parts are finished; it may be called from any thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "kinemora/timings.hpp"

namespace kinemora::pipeline {

// Progress of one conversion: a section begins (done = total = 0), or `done`
// of `total` parts of a per-part step are finished. Called from worker
// threads during per-part steps; empty: nothing is told.
using Progress = std::function<void(const std::string& section, std::size_t done, std::size_t total)>;

class Section {
 public:
  Section(const Progress& progress, const std::string& label) : timing_(label) {
    if (progress) progress(label, 0, 0);
  }

 private:
  ScopedTiming timing_;
};

class PartsDone {
 public:
  PartsDone(const Progress& progress, std::string label, std::size_t total)
      : progress_(progress), label_(std::move(label)), total_(total) {}
  void one_more() {
    if (progress_) progress_(label_, done_.fetch_add(1) + 1, total_);
  }

 private:
  const Progress& progress_;
  const std::string label_;
  const std::size_t total_;
  std::atomic<std::size_t> done_{0};
};

}  // namespace kinemora::pipeline

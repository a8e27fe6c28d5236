#pragma once
// A named section of a conversion: timed like every section (ScopedTiming,
// timings.hpp) and announced to the caller's progress hook
// (Services::progress) as it begins. PartsDone tells the hook how many of a
// per-part step's parts are finished; it may be called from any thread.
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include "kinemora/pipeline/services.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::pipeline {

class Section {
 public:
  Section(const Services& services, const std::string& label) : timing_(label) {
    if (services.progress) services.progress(label, 0, 0);
  }

 private:
  ScopedTiming timing_;
};

class PartsDone {
 public:
  PartsDone(const Services& services, std::string label, std::size_t total)
      : services_(services), label_(std::move(label)), total_(total) {}
  void one_more() {
    if (services_.progress) services_.progress(label_, done_.fetch_add(1) + 1, total_);
  }

 private:
  const Services& services_;
  const std::string label_;
  const std::size_t total_;
  std::atomic<std::size_t> done_{0};
};

}  // namespace kinemora::pipeline

#include "kinemora/collision/assembly_size.hpp"

#include <tbb/collaborative_call_once.h>

#include <utility>

namespace kinemora::collision {

// Waiting threads join the measurement's own parallel loops (the oriented
// box spreads its search over them) instead of blocking a thread that loop
// may need.
struct AssemblySize::Lazy {
  std::function<std::optional<double>()> measure;
  tbb::collaborative_once_flag once;
  std::optional<double> value;
};

AssemblySize AssemblySize::measured_by(std::function<std::optional<double>()> measure) {
  AssemblySize size;
  size.lazy_ = std::make_shared<Lazy>();
  size.lazy_->measure = std::move(measure);
  return size;
}

std::optional<double> AssemblySize::get() const {
  if (!lazy_) return known_;
  Lazy& lazy = *lazy_;
  tbb::collaborative_call_once(lazy.once, [&] { lazy.value = lazy.measure(); });
  return lazy.value;
}

}  // namespace kinemora::collision

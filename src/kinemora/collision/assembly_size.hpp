#pragma once
// The assembly's size the collision size gate reads, measured where it is
// first read: most parts take their strategy from their own shape alone, and
// the assembly's size (the oriented box of all its vertices) is by far the
// costliest measure of a conversion that reads none.
//
// AssemblySize(): no size (the gate's size test is off). AssemblySize(d) or
// AssemblySize(std::optional<double>): a size known already. AssemblySize::
// measured_by(measure): a size measure() gives, asked at the first get() and
// then kept; copies share the one measurement.
//
// Thread-safe: get() may be called from any thread, inside
// parallel_for_index too; a thread that reads the size while another
// measures it waits for that measurement (and helps with its parallel work)
// rather than measuring again. A measure that throws is asked again at the
// next get().
#include <functional>
#include <memory>
#include <optional>

namespace kinemora::collision {

class AssemblySize {
 public:
  AssemblySize() = default;
  AssemblySize(double known) : known_(known) {}                 // NOLINT: implicit by design
  AssemblySize(std::optional<double> known) : known_(known) {}  // NOLINT: implicit by design
  static AssemblySize measured_by(std::function<std::optional<double>()> measure);

  std::optional<double> get() const;

 private:
  struct Lazy;
  std::optional<double> known_;
  std::shared_ptr<Lazy> lazy_;
};

}  // namespace kinemora::collision

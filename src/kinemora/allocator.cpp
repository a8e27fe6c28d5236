#include "kinemora/allocator.hpp"

#include <malloc.h>

namespace kinemora {

void tune_allocator_for_conversions() noexcept {
  // Fixed values also stop the allocator's own adjustment of both.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

}  // namespace kinemora

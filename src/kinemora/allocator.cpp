#include "kinemora/allocator.hpp"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace kinemora {

namespace {

// Whether the one running the process chose the number of heaps itself.
bool arena_count_chosen() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, "arena_max") != nullptr;
}

}  // namespace

void tune_allocator_for_conversions() noexcept {
  // Fixed values also stop the allocator's own adjustment of both.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  // Each thread that allocates gets a heap of its own, up to eight per core,
  // and what a heap frees stays with it: on fifteen threads the small
  // per-pair arrays of the joint stage leave a dozen heaps each holding
  // memory no other thread reuses. Two heaps shared by all threads hold the
  // same work in a fifth to a quarter less resident memory, at a few per cent
  // more system time for the heaps' locks.
  if (!arena_count_chosen()) mallopt(M_ARENA_MAX, 2);
}

void release_freed_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kinemora

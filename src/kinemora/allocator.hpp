#pragma once
// How the processes that run conversions (the command lines, the job
// service, the benchmarks) set the C library's allocator. Not called by the
// library itself: a host process (the Python module's interpreter, another
// program linking the library) keeps its own settings.
//
// A conversion works on many large arrays at once, one set per thread. With
// the allocator's own settings, freeing one large block raises the size
// from which blocks are mapped apart to 32 MiB, so from then on every
// per-part array comes from the threads' heaps and stays there once freed:
// the resident size climbs stage after stage. Blocks of 2 MiB and more are
// mapped apart (returned whole when freed), and a heap keeps at most 1 MiB
// free at its top. Peak resident memory of a conversion falls by a tenth to
// a fifth; the time does not change measurably. All threads share two heaps
// (unless MALLOC_ARENA_MAX or the C library's arena_max tunable is set, which
// are kept): one heap per thread holds what it freed for that thread alone.
namespace kinemora {

void tune_allocator_for_conversions() noexcept;

// Hands the pages the heaps hold free back to the system (the C library's
// malloc_trim; nothing elsewhere), between stages that each touch much
// memory and free most of it: a heap returns by itself only what is free at
// its top, so the pages a stage freed between blocks still live would stay
// resident under the next stage's own. Called where no other thread is
// allocating; it changes no allocation's contents.
void release_freed_memory() noexcept;

}  // namespace kinemora

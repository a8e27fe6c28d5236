#pragma once
// Calls into MuJoCo that end in an exception, not in a dead process.
//
// MuJoCo reports errors through one process-wide handler that must never
// return into the engine (its default handler exits the process). Ours jumps
// back to the innermost call_engine of the calling thread (the jump target is
// thread-local), which then throws SimEngineError carrying the engine's
// message. Outside call_engine, the handler that was installed before ours is
// called; when there was none the process stops as the engine's default would.
// Engine warnings inside call_engine are dropped: they must not reach
// standard output, where the command line writes its results.
//
// The jump skips the frames between the engine's error and call_engine, so
// `fn` must own nothing with a destructor; engine frames skipped may leak.
// That is a last resort: inputs are checked before the engine sees them.
#include <mutex>
#include <stdexcept>
#include <string>

namespace kinemora::validate {

class SimEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs fn(ctx) under our error handler (installed once per process). Throws
// SimEngineError "<what>: <engine message>" when the engine raised an error.
void call_engine(void (*fn)(void*), void* ctx, const char* what);

// The one lock for loading models: the engine swaps its global handlers while
// it compiles a model.
std::mutex& engine_load_mutex();

// Empty when the linked engine library matches the headers we were built
// with; otherwise why it cannot be used.
std::string mujoco_load_problem();

}  // namespace kinemora::validate

/*
 * Turns MuJoCo errors into C++ exceptions: the error handler jumps back to the setjmp in guarded,
 * and call_engine throws once that has returned false. The jump target and the message are
 * thread-local, so threads do not mix them up, while the handlers and the saved previous ones are
 * process-wide and installed before the first guarded call.
 */
#include "kinemora/validate/engine_guard.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <mujoco/mujoco.h>

namespace kinemora::validate {
namespace {

thread_local std::jmp_buf* t_jump = nullptr;
thread_local char t_message[1024];
void (*g_previous_error)(const char*) = nullptr;
void (*g_previous_warning)(const char*) = nullptr;

extern "C" void on_engine_error(const char* msg) {
  if (t_jump != nullptr) {
    std::snprintf(t_message, sizeof t_message, "%s", msg ? msg : "unknown engine error");
    std::longjmp(*t_jump, 1);
  }
  if (g_previous_error != nullptr) g_previous_error(msg);
  // Also reached when the earlier handler returns, since control must not go back into the engine
  // after an error.
  std::fprintf(stderr, "MuJoCo error: %s\n", msg ? msg : "");
  std::abort();
}

extern "C" void on_engine_warning(const char* msg) {
  if (t_jump == nullptr && g_previous_warning != nullptr) g_previous_warning(msg);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_error = mju_user_error;
    g_previous_warning = mju_user_warning;
    mju_user_error = on_engine_error;
    mju_user_warning = on_engine_warning;
  });
}

// setjmp lives in a frame that owns nothing; the message is copied out only
// after the jump has landed.
bool guarded(void (*fn)(void*), void* ctx) {
  std::jmp_buf jump;
  // Both ways out put the outer target back, so a nested call_engine leaves the enclosing one
  // working. The value is set before setjmp and never changed, so it is still defined after the
  // jump.
  std::jmp_buf* const previous = t_jump;
  t_jump = &jump;
  if (setjmp(jump) != 0) {
    t_jump = previous;
    return false;
  }
  fn(ctx);
  t_jump = previous;
  return true;
}

}  // namespace

void call_engine(void (*fn)(void*), void* ctx, const char* what) {
  install_handlers();
  if (!guarded(fn, ctx)) throw SimEngineError(std::string(what) + ": " + t_message);
}

std::mutex& engine_load_mutex() {
  static std::mutex m;
  return m;
}

std::string mujoco_load_problem() {
  if (mj_version() != mjVERSION_HEADER) {
    return "MuJoCo library version " + std::to_string(mj_version()) + " does not match the headers (" +
           std::to_string(mjVERSION_HEADER) + ")";
  }
  return {};
}

}  // namespace kinemora::validate

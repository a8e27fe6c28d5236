#pragma once
// The progress of a conversion on standard error, for a person waiting on it.
//
// A ProgressReporter is fed by the pipeline's progress hook (hook(), for
// Services::progress): a section begins, or `done` of `total` parts of a
// per-part step are finished. A short conversion shows nothing: until
// `quiet_for` has passed since the reporter was made, nothing is written.
// After that a ticker (every 100 ms, on its own thread) shows the state:
//   - on a terminal, one status line redrawn in place ("\r", erase to the end
//     of the line): "[progress] <section> [#####.....] <done>/<total> parts"
//     (the bar only during a per-part step), erased when the reporter ends;
//   - elsewhere (a log, a pipe), one line "[progress] <section>" per section,
//     the section running when the quiet time ended first; no bar.
// Section names are the pipeline's section labels ("load", "joint-stage",
// "finalize/collision", ...). Events may come from any thread. The reporter
// writes only to the stream it was given, and only from the ticker or its
// destructor.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace kinemora::cli {

inline constexpr std::chrono::milliseconds kProgressQuietFor{1500};

class ProgressReporter {
 public:
  ProgressReporter(std::ostream& err, bool terminal, std::chrono::milliseconds quiet_for = kProgressQuietFor);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  void tell(const std::string& section, std::size_t done, std::size_t total);
  // A hook for Services::progress that feeds this reporter; valid while it lives.
  std::function<void(const std::string&, std::size_t, std::size_t)> hook();

 private:
  void tick_loop();
  void draw_locked();

  std::ostream& err_;
  const bool terminal_;
  const std::chrono::steady_clock::time_point start_;
  const std::chrono::milliseconds quiet_for_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string section_;
  std::size_t done_ = 0, total_ = 0;
  std::string shown_section_;  // the last section written (line mode)
  std::size_t drawn_width_ = 0;  // the status line's length (terminal mode)
  std::thread ticker_;
};

// Whether standard error is a terminal.
bool stderr_is_terminal() noexcept;

}  // namespace kinemora::cli

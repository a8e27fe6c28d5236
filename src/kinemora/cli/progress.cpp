/*
 * Shows the state of a long conversion from a background thread. Callers store the section and
 * counts under the mutex; the ticker wakes at intervals, reads that state under the same mutex and
 * draws it, which keeps the drawing off the reporting threads.
 */
#include "kinemora/cli/progress.hpp"

#include <unistd.h>

namespace kinemora::cli {

namespace {
constexpr int kBarWidth = 20;
constexpr std::chrono::milliseconds kTick{100};
}  // namespace

ProgressReporter::ProgressReporter(std::ostream& err, bool terminal, std::chrono::milliseconds quiet_for)
    : err_(err), terminal_(terminal), start_(std::chrono::steady_clock::now()), quiet_for_(quiet_for) {
  // Started in the body, once the members the loop reads are initialised.
  ticker_ = std::thread([this] { tick_loop(); });
}

ProgressReporter::~ProgressReporter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the ticker cannot miss the stop between testing it and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  ticker_.join();
  // After join() the ticker no longer writes to err_, so no lock is held.
  if (terminal_ && drawn_width_ > 0) err_ << "\r\033[K" << std::flush;
}

void ProgressReporter::tell(const std::string& section, std::size_t done, std::size_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (done == 0 && total == 0) {
    section_ = section;
    done_ = total_ = 0;
    return;
  }
  // Parts of a step finish out of order on several threads: keep the most.
  if (section != section_) section_ = section, done_ = 0;
  if (done > done_) done_ = done;
  total_ = total;
}

std::function<void(const std::string&, std::size_t, std::size_t)> ProgressReporter::hook() {
  return [this](const std::string& section, std::size_t done, std::size_t total) { tell(section, done, total); };
}

void ProgressReporter::tick_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Waiting releases the mutex, which lets tell() in between ticks.
    wake_.wait_for(lock, kTick, [this] { return stopping_; });
    if (stopping_) break;
    if (std::chrono::steady_clock::now() - start_ < quiet_for_ || section_.empty()) continue;
    draw_locked();
  }
}

void ProgressReporter::draw_locked() {
  if (!terminal_) {
    if (section_ == shown_section_) return;
    shown_section_ = section_;
    err_ << "[progress] " << section_ << "\n" << std::flush;
    return;
  }
  std::string line = "[progress] " + section_;
  if (total_ > 0) {
    // Integer division rounds down: 3 of 8 parts gives 60 / 8 = 7 marks and 13 dots.
    const std::size_t filled = done_ * kBarWidth / total_;
    line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + std::to_string(done_) +
            "/" + std::to_string(total_) + " parts";
  }
  err_ << "\r\033[K" << line << std::flush;
  drawn_width_ = line.size();
}

bool stderr_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kinemora::cli

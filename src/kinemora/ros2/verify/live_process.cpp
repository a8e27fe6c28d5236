/*
 * Stops launched process groups, builds the shell texts that start the launch and the recorder,
 * names one run's recording folder, draws a ROS domain id and collects a launch's output as lines.
 * The free functions share no state except the domain generator, which sits behind its own mutex.
 * OutputDrain pairs a reader thread with its owner: run() polls the pipe and the wake descriptor
 * and hands bytes to take(), while lines() and wait_for_end() look at the result under the same
 * mutex.
 */
#include "kinemora/ros2/verify/live_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>

#include "kinemora/escape.hpp"
#include "kinemora/ros2/verify/ros2_cli.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::verify {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string quoted_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + shell_quote(word);
  return out;
}

// The && keeps the program from starting when the setup script fails. The exec replaces the shell
// with the program, so a signal sent to the child's pid reaches the program itself.
std::string source_setup_then(const fs::path& ws_dir, const std::vector<std::string>& words) {
  return "source " + shell_quote((ws_dir / "install" / "setup.bash").string()) + " && exec " + quoted_words(words);
}

}  // namespace

void terminate(ChildHandle& proc, double timeout, double kill_wait) {
  if (proc.poll()) return;
  const pid_t group = ::getpgid(proc.pid());
  if (group < 0) {
    if (errno == ESRCH) return;
    throw_errno("getpgid");
  }
  // A child left in the caller's own group is signalled alone: the group's
  // signal would reach the caller too.
  const bool own_group = group == ::getpgrp();
  const auto signal = [&](int sig) { return own_group ? ::kill(proc.pid(), sig) : ::killpg(group, sig); };
  if (signal(SIGINT) != 0) {
    if (errno == ESRCH) return;
    throw_errno("sending SIGINT");
  }
  // Returns as soon as the process itself has exited, without testing for other members of its
  // group.
  if (proc.wait_for(timeout)) return;
  // ESRCH is tolerated because the group may vanish between the end of the wait and the kill.
  if (signal(SIGKILL) != 0 && errno != ESRCH) throw_errno("sending SIGKILL");
  proc.wait_for(kill_wait);
}

std::string launch_command_text(const fs::path& ws_dir, const std::string& bringup_pkg,
                                const std::vector<std::string>& launch_args) {
  return source_setup_then(ws_dir, ros2_command("launch", {bringup_pkg, "bringup.launch.py"})) + " " +
         quoted_words(launch_args);
}

std::string bag_record_command_text(const fs::path& ws_dir, const fs::path& bag_dir) {
  return source_setup_then(ws_dir, ros2_command("bag record", {bag_dir.string()}));
}

fs::path recording_dir(const fs::path& ws_dir, int domain_id, std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  // Whole seconds go through the calendar and the remainder becomes the fraction: 1500000
  // microseconds give second 1 and ".500000".
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros % 1000000));
  return ws_dir / "verify_artifacts" / ("mission_bag_" + std::string(stamp) + "_domain" + std::to_string(domain_id));
}

int draw_ros_domain_id() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  // The generator changes its state on every draw, so concurrent callers must take turns.
  std::lock_guard lock(mutex);
  return std::uniform_int_distribution<int>(kRosDomainIdMin, kRosDomainIdMax)(generator);
}

OutputDrain::OutputDrain(OwnedFd output) : output_(std::move(output)), wake_(::eventfd(0, EFD_CLOEXEC)) {
  if (wake_.get() < 0) throw_errno("eventfd");
  // Started last: run() uses the other members at once, and a failed eventfd throws while there is
  // no thread to join.
  thread_ = std::thread([this] { run(); });
}

OutputDrain::~OutputDrain() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

bool OutputDrain::wait_for_end(double seconds) {
  std::unique_lock lock(mutex_);
  return ended_cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [this] { return ended_; });
}

std::vector<std::string> OutputDrain::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// after_cr_ outlives the call, so a "\r" ending one read and a "\n" opening the next still end a
// single line. Repairing UTF-8 per finished line keeps a character split between two reads whole.
void OutputDrain::take(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  for (const char c : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\n' || c == '\r') {
      lines_.push_back(repair_utf8(partial_));
      partial_.clear();
      after_cr_ = c == '\r';
    } else {
      partial_ += c;
    }
  }
}

void OutputDrain::run() {
  char buffer[1 << 14];
  for (;;) {
    pollfd p[2] = {{output_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(p, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake descriptor is tested before the pipe, so a stop wins over output still unread.
    if (ready < 0 || p[1].revents != 0) break;
    const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of output, or a read error: an unfinished last line is kept. This lock is released on
      // leaving the block, before the one below takes the same mutex.
      std::lock_guard lock(mutex_);
      if (!partial_.empty()) lines_.push_back(repair_utf8(partial_));
      partial_.clear();
      ended_ = true;
      break;
    }
    take(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  ended_cv_.notify_all();
}

}  // namespace kinemora::ros2::verify

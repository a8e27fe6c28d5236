#pragma once
// Process control of the live launch: the two-stage stop of a launched
// process group, the drain of a launch's merged output, the login-shell
// command texts of the launch and the topic recorder, the recording folder
// of one run and the ROS domain drawn for it.
//
// The launch and the recorder are started by `bash -lc`, so the user's login
// profile is read before the workspace's install/setup.bash (on Debian,
// /etc/profile resets PATH: the setup script must put ros2 back on it, as a
// sourced ROS 2 installation does). Every word placed into those texts is
// quoted for the shell, so a path or launch argument with blanks, quotes,
// newlines or $(...) reaches the program as exactly one word.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kinemora/running_program.hpp"

namespace kinemora::ros2::verify {

inline constexpr double kTerminateTimeoutS = 8.0;  // interrupt, then kill
inline constexpr double kKillWaitS = 5.0;          // wait after the kill
// Drawn domains stay clear of 0 (every ROS 2 program's default) and of the
// ids whose DDS ports reach into the kernel's ephemeral port range.
inline constexpr int kRosDomainIdMin = 1;
inline constexpr int kRosDomainIdMax = 101;

// Stops `proc` and its process group: nothing when it has exited already;
// else SIGINT to its group (so a launch system shuts its nodes down
// cleanly), up to `timeout` seconds for the process itself, then SIGKILL to
// the group and up to `kill_wait` seconds more. A process or group that has
// disappeared counts as stopped; other errors of the system throw
// std::system_error. When the leader of a group started in its own session
// (RunningProgram) has exited in time, its handle sweeps the members left
// when it goes.
void terminate(ChildHandle& proc, double timeout = kTerminateTimeoutS, double kill_wait = kKillWaitS);

// "source <ws_dir>/install/setup.bash && exec ros2 launch <pkg>
// bringup.launch.py <args...>", each word quoted; without arguments the text
// ends in the blank after "bringup.launch.py".
std::string launch_command_text(const std::filesystem::path& ws_dir, const std::string& bringup_pkg,
                                const std::vector<std::string>& launch_args);
// "source <ws_dir>/install/setup.bash && exec ros2 bag record -a -o <bag_dir>".
std::string bag_record_command_text(const std::filesystem::path& ws_dir, const std::filesystem::path& bag_dir);

// <ws_dir>/verify_artifacts/mission_bag_<UTC time>_domain<id>, the time as
// 20260101T093012.123456Z: one folder per run, so an earlier recording
// neither blocks nor mixes with a later one.
std::filesystem::path recording_dir(const std::filesystem::path& ws_dir, int domain_id,
                                    std::chrono::system_clock::time_point when);

// Uniform over kRosDomainIdMin..kRosDomainIdMax, from a generator seeded
// once per process by the system's entropy. Safe from several threads.
int draw_ros_domain_id();

// Reads a launch's merged output on a thread of its own until the output
// ends, keeping the lines (ended by "\n", "\r" or "\r\n" alike, without
// their ends; bytes that are not UTF-8 as U+FFFD). It owns the descriptor
// and the lines; going away stops and joins the thread at once, even when a
// process that left the group still holds the pipe open.
class OutputDrain {
 public:
  explicit OutputDrain(OwnedFd output);
  OutputDrain(const OutputDrain&) = delete;
  OutputDrain& operator=(const OutputDrain&) = delete;
  ~OutputDrain();

  // Waits at most `seconds` for the end of the output; true when it ended.
  bool wait_for_end(double seconds);
  // The complete lines read so far.
  std::vector<std::string> lines() const;

 private:
  void run();
  void take(std::string_view bytes);

  OwnedFd output_;
  OwnedFd wake_;  // an eventfd: written to stop the thread
  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::vector<std::string> lines_;
  std::string partial_;
  bool after_cr_ = false;
  std::thread thread_;
};

}  // namespace kinemora::ros2::verify

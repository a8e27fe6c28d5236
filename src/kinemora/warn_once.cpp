/*
 * Keeps the lines already written in a set that only grows, under a lock that also covers the
 * write.
 */
#include "kinemora/warn_once.hpp"

#include <iostream>
#include <mutex>
#include <set>

namespace kinemora {

void warn_once(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.insert(line).second) std::cerr << line << '\n';
}

}  // namespace kinemora

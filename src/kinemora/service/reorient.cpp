// Manual reorientation: a turn about a world axis, composed with the job's
// earlier turns and re-exported with the whole accumulated rotation.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>

#include "kinemora/service/job_actions.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/service/job_store.hpp"

namespace kinemora::service {
namespace fs = std::filesystem;

using Rotation = std::array<std::array<double, 3>, 3>;

namespace {

// The turn by `radians` about a world axis, counter-clockwise seen from the
// axis's positive end, for column vectors (p' = R p).
Rotation turn(char axis, double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  switch (axis) {
    case 'x':
      return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    case 'y':
      return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
    default:
      return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
  }
}

Rotation product(const Rotation& a, const Rotation& b) {
  Rotation r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

}  // namespace

JobPtr JobStore::reorient(const std::string& job_id, const std::string& axis, double degrees) {
  const JobPtr job = find_job(job_id);
  const auto claimed = actions::claim(*job);
  const JobFields f = actions::completed(*job);
  std::string name = axis;
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), blank));
  name.erase(std::find_if_not(name.rbegin(), name.rend(), blank).base(), name.end());
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name != "x" && name != "y" && name != "z") throw InvalidJobActionError("axis must be one of x, y, z");
  // A turn by no finite angle has no rotation, and would spoil the stored one.
  if (!std::isfinite(degrees)) throw InvalidJobActionError("degrees must be a finite number");
  const fs::path path = actions::existing_review(f);

  static constexpr Rotation kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const auto previous = f.manual_rotation;
  const Rotation accumulated = product(turn(name[0], degrees * std::numbers::pi / 180.0), previous.value_or(kIdentity));
  // The job holds the new rotation only once a package stands in it.
  job->update([&](JobFields& g) { g.manual_rotation = accumulated; });
  try {
    reexport(job, path);
  } catch (...) {
    job->update([&](JobFields& g) { g.manual_rotation = previous; });
    throw;
  }
  return job;
}

}  // namespace kinemora::service

// Motion-capture corrections: limits captured by articulating the model in
// the viewer, and joints solved from a link dragged freely, written into the
// review document as a person's decisions and re-exported.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "kinemora/joints/multipose.hpp"
#include "kinemora/service/job_actions.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/service/job_store.hpp"

namespace kinemora::service {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMotionSource = "human:motion";

// Returns a pointer into `map`, so the result lives only as long as that object. Callers check
// that `map` is an object first.
const Json* member(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

// The row a capture names: by (parent, child) when it gives a parent, else
// the first row of its child; none skips the capture.
class RowIndex {
 public:
  // Keeps raw pointers into doc.joints: while the index is in use, rows may be edited in place but
  // not added or removed, as that could move them.
  explicit RowIndex(review::ReviewDocument& doc) {
    for (auto& row : doc.joints) {
      by_key_[{row.parent, row.child}] = &row;  // a later row wins
      by_child_.try_emplace(row.child, &row);   // the first row wins
    }
  }
  review::JointReview* find(const Json& capture) const {
    if (!capture.is_object()) return nullptr;
    const Json* child = member(capture, "child");
    if (!child || !child->is_string()) return nullptr;
    const Json* parent = member(capture, "parent");
    if (parent && parent->is_string() && !parent->get<std::string>().empty()) {
      // A named parent that matches no row does not fall back to the child alone. With rows a->c
      // and b->c, child c with parent b gives the second row, c without a parent gives the first,
      // and c with parent x gives none.
      const auto it = by_key_.find({parent->get<std::string>(), child->get<std::string>()});
      return it == by_key_.end() ? nullptr : it->second;
    }
    const auto it = by_child_.find(child->get<std::string>());
    return it == by_child_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, review::JointReview*> by_key_;
  std::map<std::string, review::JointReview*> by_child_;
};

// Accepts a JSON number or a string holding one, so "1.5 " reads as 1.5. `what` names the
// capture's field in the error message.
double number_of(const Json& v, const char* what) {
  double x = 0.0;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    const std::string text = v.get<std::string>();
    std::size_t used = 0;
    try {
      x = std::stod(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used]))) ++used;
    // std::stod stops at the first character it can't use, so the count of characters read is
    // compared with the length: "1.5abc" stops at 3 of 6 and is refused.
    if (used == 0 || used != text.size())
      throw InvalidJobActionError(std::string(what) + ": '" + text + "' is not a number");
  } else {
    throw InvalidJobActionError(std::string(what) + " must be numbers");
  }
  // Needed for strings as well, since std::stod reads "nan" and "inf" without an error.
  if (!std::isfinite(x)) throw InvalidJobActionError(std::string(what) + " must be finite numbers");
  return x;
}

bool truth_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Takes either form the viewer's poses may have and gives one 4x4 matrix. A 4x4 input is copied as
// it stands, last row included; no check is made that its rotation part is orthonormal.
joints::multipose::Mat4 pose_of(const Json& pose) {
  const auto bad = [] {
    return InvalidJobActionError("a pose must be a 4x4 transform or a [rotation, translation] pair");
  };
  joints::multipose::Mat4 m = joints::multipose::Mat4::Identity();
  if (!pose.is_array()) throw bad();
  if (pose.size() == 4) {
    for (int i = 0; i < 4; ++i) {
      if (!pose[i].is_array() || pose[i].size() != 4) throw bad();
      for (int j = 0; j < 4; ++j) m(i, j) = number_of(pose[i][j], "poses");
    }
  } else if (pose.size() == 2 && pose[0].is_array() && pose[0].size() == 3 && pose[1].is_array() &&
             pose[1].size() == 3) {
    for (int i = 0; i < 3; ++i) {
      if (!pose[0][i].is_array() || pose[0][i].size() != 3) throw bad();
      for (int j = 0; j < 3; ++j) m(i, j) = number_of(pose[0][i][j], "poses");
      // The translation fills the last column, while the bottom row stays 0 0 0 1 from the
      // identity: a translation of [1, 2, 3] sets m(0,3), m(1,3) and m(2,3) to 1, 2 and 3.
      m(i, 3) = number_of(pose[1][i], "poses");
    }
  } else {
    throw bad();
  }
  return m;
}

void mark(review::JointReview& row, const char* note) {
  row.source = kMotionSource;
  // A note already on the row is kept; only the source is always replaced.
  if (row.notes.empty()) row.notes = note;
}

void write_limits(review::JointReview& row, const Json& capture) {
  if (const Json* limits = member(capture, "limits")) {
    if (!limits->is_array() || limits->size() < 2) throw InvalidJobActionError("limits needs two ends");
    const double lo = number_of((*limits)[0], "limits"), hi = number_of((*limits)[1], "limits");
    // The ends may come in either order: [1.2, -0.4] is stored as [-0.4, 1.2]. Entries after the
    // second are ignored.
    row.limits = std::vector<double>{std::min(lo, hi), std::max(lo, hi)};
  }
  if (const Json* actuated = member(capture, "actuated")) row.actuated = truth_of(*actuated);
  mark(row, "limits captured via in-viewer motion");
}

void write_trajectory(review::JointReview& row, const std::vector<joints::multipose::Mat4>& poses) {
  Triple interface { 0.0, 0.0, 0.0 };
  // The row's present origin is passed to the solver, so it has to be read before the solved
  // origin overwrites it below. A row without three coordinates starts from zero.
  if (row.origin_xyz.size() == 3) interface = {row.origin_xyz[0], row.origin_xyz[1], row.origin_xyz[2]};
  const auto relative = joints::multipose::world_relative_poses(poses);
  const JointPrediction solved = joints::multipose::solve_trajectory(relative, row.parent, row.child, interface);
  row.kind = std::string(to_string(solved.kind));
  // Axis and limits are replaced only when the solver gives them; otherwise the row keeps its
  // earlier values. Kind and origin are always replaced.
  if (solved.axis) row.axis = std::vector<double>(solved.axis->begin(), solved.axis->end());
  row.origin_xyz.assign(solved.origin_xyz.begin(), solved.origin_xyz.end());
  if (solved.limits) row.limits = std::vector<double>{solved.limits->first, solved.limits->second};
  mark(row, "axis/type/limits captured via in-viewer free-drag motion");
}

}  // namespace

JobPtr JobStore::set_motion(const std::string& job_id, const Json& captures) {
  return edit_review(job_id, [&](review::ReviewDocument& doc) {
    if (!captures.is_array()) throw InvalidJobActionError("captures must be a list");
    const RowIndex rows(doc);
    // Captures apply in list order, so a later one for the same row overwrites the limits of an
    // earlier one. A capture that names no row is passed over, but a malformed value in one that
    // does throws.
    for (const Json& capture : captures)
      if (review::JointReview* row = rows.find(capture)) write_limits(*row, capture);
  });
}

JobPtr JobStore::set_motion_trajectory(const std::string& job_id, const Json& captures) {
  return edit_review(job_id, [&](review::ReviewDocument& doc) {
    if (!captures.is_array()) throw InvalidJobActionError("captures must be a list");
    const RowIndex rows(doc);
    for (const Json& capture : captures) {
      const Json* poses = capture.is_object() ? member(capture, "poses") : nullptr;
      // One pose shows no movement to solve from, so a capture with fewer than two is skipped, not
      // refused.
      if (!poses || !poses->is_array() || poses->size() < 2) continue;
      review::JointReview* row = rows.find(capture);
      // The row is looked up before the poses are parsed, so malformed poses for an unknown joint
      // are skipped without an error.
      if (!row) continue;
      std::vector<joints::multipose::Mat4> track;
      for (const Json& pose : *poses) track.push_back(pose_of(pose));
      write_trajectory(*row, track);
    }
  });
}

}  // namespace kinemora::service

#include "kinemora/joints/quill.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>  // cross(), unitOrthogonal()

#include "kinemora/joints/face_samples.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

std::optional<JointPrediction> quill_slide(std::string_view parent_name, std::string_view child_name,
                                           geometry::MeshRef child, geometry::MeshRef parent) {
  using Vec3 = Eigen::Vector3d;
  const auto& cv = child.vertices;
  if (cv.rows() < 4 || parent.faces.rows() == 0) return std::nullopt;
  const Vec3 mean = cv.colwise().mean().transpose();
  const Vertices centred = cv.rowwise() - mean.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> pca(centred.transpose() * centred);
  if (pca.info() != Eigen::Success) return std::nullopt;
  const Vec3 d = pca.eigenvectors().col(2).normalized();  // the largest spread
  const Vec3 e1 = d.unitOrthogonal(), e2 = d.cross(e1);

  // The rod: its span along d and its sector radii about the line.
  double r0 = 0.0, r1 = 0.0;
  std::array<double, kQuillSectors> outer{};
  for (Eigen::Index r = 0; r < cv.rows(); ++r) {
    const Vec3 p = centred.row(r).transpose();
    const double t = p.dot(d);
    r0 = r == 0 ? t : std::min(r0, t);
    r1 = r == 0 ? t : std::max(r1, t);
    const double a = std::atan2(p.dot(e2), p.dot(e1));
    const auto k = static_cast<std::size_t>((a + M_PI) / (2.0 * M_PI) * kQuillSectors) % kQuillSectors;
    outer[k] = std::max(outer[k], (p - t * d).norm());
  }
  std::array<double, kQuillSectors> sorted = outer;
  std::nth_element(sorted.begin(), sorted.begin() + kQuillSectors / 2, sorted.end());
  const double radius = sorted[kQuillSectors / 2];
  if (!(radius > 0.0) || r1 - r0 < kQuillMinSlenderness * 2.0 * radius) return std::nullopt;
  const auto round = std::count_if(outer.begin(), outer.end(),
                                   [&](double x) { return std::abs(x - radius) <= kQuillRoundTol * radius; });
  if (round < kQuillRoundSectors) return std::nullopt;

  // The bore: the parent's surface close around the rod's line, along it.
  const auto& pv = parent.vertices;
  const auto& pf = parent.faces;
  const double step = kQuillSampleStep * radius, gap = kQuillBoreGap * radius;
  const double reach = 0.5 * (r1 - r0) + gap;
  const Vec3 middle = mean + 0.5 * (r0 + r1) * d;
  double b0 = 0.0, b1 = 0.0;
  bool any = false;
  std::array<bool, 8> around{};
  const bool read = sample_faces_near(pv, pf, middle, reach, step, kQuillMaxSteps, [&](const Vec3& q) {
    const Vec3 w = q - mean;
    const double t = w.dot(d);
    if (t < r0 || t > r1) return;
    const Vec3 across = w - t * d;
    if (across.norm() > gap) return;
    const double a = std::atan2(across.dot(e2), across.dot(e1));
    around[static_cast<std::size_t>((a + M_PI) / (2.0 * M_PI) * 8.0) % 8] = true;
    b0 = any ? std::min(b0, t) : t;
    b1 = any ? std::max(b1, t) : t;
    any = true;
  });
  if (!read) return std::nullopt;
  if (!any || std::count(around.begin(), around.end(), true) < kQuillBoreSectors) return std::nullopt;
  const double bore = b1 - b0;
  if (!(bore > 0.0) || bore > kQuillMaxBoreShare * (r1 - r0)) return std::nullopt;
  // Out of both ends, by more than the sampling step.
  if (!(b0 - r0 > step && r1 - b1 > step)) return std::nullopt;

  Vec3 axis = d;
  Eigen::Index lead = 0;
  axis.cwiseAbs().maxCoeff(&lead);
  const bool flipped = axis[lead] < 0.0;
  if (flipped) axis = -axis;
  // Travel s along d keeps [b0, b1] within [r0 + s, r1 + s].
  double lower = b1 - r1, upper = b0 - r0;
  if (flipped) {
    const double l = lower;
    lower = -upper;
    upper = -l;
  }
  const Vec3 origin = mean + 0.5 * (b0 + b1) * d;
  JointPrediction j;
  j.parent = std::string(parent_name);
  j.child = std::string(child_name);
  j.kind = JointKind::PRISMATIC;
  j.axis = Triple{axis.x(), axis.y(), axis.z()};
  j.origin_xyz = Triple{origin.x(), origin.y(), origin.z()};
  j.limits = std::make_pair(lower, upper);
  j.confidence = kQuillConfidence;
  j.source = std::string(kSourceQuillSlide);
  return j;
}

namespace {

bool turns(JointKind k) { return k == JointKind::REVOLUTE || k == JointKind::CONTINUOUS; }

// |cos| of the angle between a joint's axis and `d` (unit); 0 without an axis.
double alignment(const JointPrediction& j, const Eigen::Vector3d& d) {
  if (!j.axis) return 0.0;
  const Eigen::Vector3d a((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
  const double n = a.norm();
  return n > 0.0 ? std::abs(a.dot(d)) / n : 0.0;
}

}  // namespace

void slide_quills(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  // The links by number, each joint's two ends and each link's joints below
  // it: the walks below visit numbers, not names.
  std::map<std::string_view, std::size_t, std::less<>> number;
  const auto number_of = [&](const std::string& link) { return number.emplace(link, number.size()).first->second; };
  std::vector<std::size_t> parent_of(joints.size()), child_of(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    parent_of[i] = number_of(joints[i].parent);
    child_of[i] = number_of(joints[i].child);
  }
  std::vector<std::vector<std::size_t>> below(number.size());  // link -> the joints it is the parent of
  for (std::size_t i = 0; i < joints.size(); ++i) below[parent_of[i]].push_back(i);
  // A joint is asked at most once, and only its own choice of kind, source
  // and confidence decides whether it is; the slide it would become reads its
  // two parts alone. So the slides are found side by side first, and the
  // loop below reads them in joint order (a slide that failed fails there).
  const auto asked = [&](const JointPrediction& joint) {
    if (model::is_declared_source(joint.source)) return false;
    return joint.kind == JointKind::FIXED ? !(joint.confidence >= model::kAutoAcceptConfidence) : turns(joint.kind);
  };
  std::vector<std::optional<JointPrediction>> slides(joints.size());
  std::vector<std::exception_ptr> failures(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t q) {
    const JointPrediction& joint = joints[q];
    if (!asked(joint)) return;
    const AssemblyPart* child = lookup.find(joint.child);
    const AssemblyPart* parent = lookup.find(joint.parent);
    if (child == nullptr || parent == nullptr || parent->mesh.faces.rows() == 0) return;
    try {
      const geometry::MeshRef child_mesh(child->mesh.vertices, child->mesh.faces);
      const geometry::MeshRef parent_mesh(parent->mesh.vertices, parent->mesh.faces);
      slides[q] = quill_slide(joint.parent, joint.child, child_mesh, parent_mesh);
    } catch (...) {
      failures[q] = std::current_exception();
    }
  });
  std::vector<std::size_t> mark(number.size(), 0), todo;
  for (std::size_t q = 0; q < joints.size(); ++q) {
    JointPrediction& joint = joints[q];
    if (!asked(joint)) continue;
    // What the rod carries (a tool on it) moves with it: rigidly only. The
    // links carried are those marked with this joint's stamp.
    const std::size_t stamp = q + 1;
    const auto carried = [&](std::size_t link) { return mark[link] == stamp; };
    mark[child_of[q]] = stamp;
    todo.assign(1, child_of[q]);
    bool rigid = true;
    while (!todo.empty() && rigid) {
      const std::size_t at = todo.back();
      todo.pop_back();
      for (std::size_t k : below[at]) {
        rigid = rigid && joints[k].kind == JointKind::FIXED;
        if (!carried(child_of[k])) {
          mark[child_of[k]] = stamp;
          todo.push_back(child_of[k]);
        }
      }
    }
    if (!rigid || carried(parent_of[q])) continue;
    if (failures[q]) std::rethrow_exception(failures[q]);
    auto& slide = slides[q];
    if (!slide) continue;
    const Eigen::Vector3d d((*slide->axis)[0], (*slide->axis)[1], (*slide->axis)[2]);
    if (turns(joint.kind) && alignment(joint, d) < kQuillParallelCos) continue;
    // The arm's hinges, everywhere but on the rod's side: all parallel to it.
    int hinges = 0;
    bool parallel = true;
    for (std::size_t k = 0; k < joints.size() && parallel; ++k) {
      if (k == q || carried(child_of[k]) || !turns(joints[k].kind)) continue;
      ++hinges;
      parallel = alignment(joints[k], d) >= kQuillParallelCos;
    }
    if (!parallel || hinges < kQuillMinChainHinges) continue;
    joint = std::move(*slide);
  }
}

}  // namespace kinemora::joints

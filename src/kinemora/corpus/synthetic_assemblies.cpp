/*
 * Builds random robot-like assemblies from box and cylinder meshes, with a label telling which
 * body each mesh belongs to. The module makers create parts in a local frame whose z = 0 is the
 * mounting plane and report a height. generate_labeled_assembly stacks the modules along z by that
 * height, and generate_assembly merges the fragments of each label into one mesh. All randomness
 * comes from one generator per assembly, so the order and number of draws decide the result, and
 * an added or moved draw changes everything after it.
 */
#include "kinemora/corpus/synthetic_assemblies.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

#include <Eigen/Geometry>

#include "kinemora/corpus/synthetic.hpp"

namespace kinemora::corpus {
namespace {

using geometry::TriMesh;
// With 18 sections a cylinder has 2 + 36 = 38 vertices and 72 triangles.
constexpr int kCylinderSections = 18;

// Only vertices change and the face table is kept, so T must not mirror, or the outward winding
// would turn inward.
void apply_transform(TriMesh& mesh, const Transform4& T) {
  const Eigen::Matrix3d R = T.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = T.topRightCorner<3, 1>();
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
    const Eigen::Vector3d p = mesh.vertices.row(i).transpose();
    mesh.vertices.row(i) = (R * p + t).transpose();
  }
}

TriMesh moved(TriMesh mesh, const std::optional<Transform4>& T) {
  if (T) apply_transform(mesh, *T);
  return mesh;
}

Transform4 at(double x, double y, double z) { return translation_matrix(x, y, z); }

}  // namespace

Transform4 translation_matrix(double x, double y, double z) {
  Transform4 T = Transform4::Identity();
  T(0, 3) = x;
  T(1, 3) = y;
  T(2, 3) = z;
  return T;
}

Transform4 rotation_matrix(double angle, const Eigen::Vector3d& axis) {
  const double length = axis.norm();
  // Written as a negated comparison so that a NaN length is refused as well as zero. The division
  // below supplies the unit axis that AngleAxisd requires.
  if (!(length > 0.0)) throw std::invalid_argument("rotation axis must not be zero");
  Transform4 T = Transform4::Identity();
  T.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis / length).toRotationMatrix();
  return T;
}

// The bits of the corner index choose the signs: corner 5 (binary 101) lies at +x, -y, +z. The box
// is centred on the origin before T is applied.
TriMesh box_primitive(double sx, double sy, double sz, const std::optional<Transform4>& T) {
  Vertices v(8, 3);
  for (int i = 0; i < 8; ++i) {
    v(i, 0) = ((i & 1) != 0 ? 0.5 : -0.5) * sx;
    v(i, 1) = ((i & 2) != 0 ? 0.5 : -0.5) * sy;
    v(i, 2) = ((i & 4) != 0 ? 0.5 : -0.5) * sz;
  }
  Faces f(12, 3);
  // Two outward triangles per side; vertex bit 0 is +x, bit 1 +y, bit 2 +z.
  f << 0, 2, 1, 1, 2, 3,   // -z
      4, 5, 6, 5, 7, 6,    // +z
      0, 1, 4, 1, 5, 4,    // -y
      2, 6, 3, 3, 6, 7,    // +y
      0, 4, 2, 2, 4, 6,    // -x
      1, 3, 5, 3, 7, 5;    // +x
  return moved(geometry::make_mesh(std::move(v), std::move(f)), T);
}

TriMesh cylinder_primitive(double r, double h, const std::optional<Transform4>& T) {
  constexpr int n = kCylinderSections;
  // Rows: bottom centre, top centre, then n bottom and n top ring vertices.
  Vertices v(2 + 2 * n, 3);
  v.row(0) << 0.0, 0.0, -h / 2;
  v.row(1) << 0.0, 0.0, h / 2;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * std::numbers::pi * k / n;
    v.row(2 + k) << r * std::cos(a), r * std::sin(a), -h / 2;
    v.row(2 + n + k) << r * std::cos(a), r * std::sin(a), h / 2;
  }
  Faces f(4 * n, 3);
  for (int k = 0; k < n; ++k) {
    const int b0 = 2 + k;
    // The modulo closes the ring: at k = 17 the next vertex is row 2 again.
    const int b1 = 2 + (k + 1) % n;
    const int t0 = b0 + n;
    const int t1 = b1 + n;
    // Each section adds a bottom, a top and two side triangles. The bottom one runs b1 to b0,
    // against the ring's direction, so that its normal points down.
    f.row(4 * k) << 0, b1, b0;
    f.row(4 * k + 1) << 1, t0, t1;
    f.row(4 * k + 2) << b0, b1, t1;
    f.row(4 * k + 3) << b0, t1, t0;
  }
  return moved(geometry::make_mesh(std::move(v), std::move(f)), T);
}

// Formulas are evaluated left to right as written ((0.12 * s) * u, not
// 0.12 * (s * u)) so that sizes match the reference draws to the last bit.
BodyModule base_module(NumpyGenerator& rng, double s) {
  // The one draw of this module. The corner pads follow the plate width: with s and u both 1, w is
  // 0.12, pad centres lie at 0.05 and their outer edges meet the plate's edge at 0.06.
  const double u = rng.uniform(0.8, 1.3);
  const double w = 0.12 * s * u;
  const double t = 0.022 * s;
  const double boss_h = 0.03 * s;
  BodyModule body;
  body.parts.push_back(box_primitive(w, w, t, at(0, 0, t / 2)));
  body.parts.push_back(cylinder_primitive(0.028 * s, boss_h, at(0, 0, t + boss_h / 2)));
  for (const double sx : {-1.0, 1.0}) {
    for (const double sy : {-1.0, 1.0}) {
      body.parts.push_back(box_primitive(0.02 * s, 0.02 * s, t, at((sx * w) / 2.4, (sy * w) / 2.4, t / 2)));
    }
  }
  body.height = t + boss_h;
  return body;
}

// Draws nothing, but takes the generator so that its signature fits the kChain table.
BodyModule servo_module(NumpyGenerator& /*rng*/, double s) {
  const double bw = 0.04 * s;
  const double bd = 0.022 * s;
  const double bh = 0.045 * s;
  BodyModule body;
  body.parts.push_back(box_primitive(bw, bd, bh, at(0, 0, bh / 2)));
  body.parts.push_back(cylinder_primitive(0.008 * s, 0.018 * s, at(0, 0, bh + 0.009 * s)));
  for (const double sign : {-1.0, 1.0}) {
    // Each ear's centre lies 0.005 s outside the case and its half width is 0.006 s, so it reaches
    // 0.001 s into the case and leaves no gap.
    body.parts.push_back(box_primitive(0.012 * s, bd, 0.006 * s, at(sign * (bw / 2 + 0.005 * s), 0, bh * 0.8)));
  }
  body.height = bh + 0.018 * s;
  return body;
}

BodyModule bracket_module(NumpyGenerator& rng, double s) {
  const double bw = 0.05 * s;
  const double bd = 0.04 * s;
  const double u = rng.uniform(0.8, 1.4);
  const double wall_h = 0.04 * s * u;
  BodyModule body;
  body.parts.push_back(box_primitive(bw, bd, 0.01 * s, at(0, 0, 0.005 * s)));
  for (const double sign : {-1.0, 1.0}) {
    // The walls start at z = 0 like the plate, with outer faces flush with its ends, so the wall
    // height alone is the module's height.
    body.parts.push_back(box_primitive(0.01 * s, bd, wall_h, at(sign * (bw / 2 - 0.005 * s), 0, wall_h / 2)));
  }
  body.height = wall_h;
  return body;
}

BodyModule link_module(NumpyGenerator& rng, double s) {
  const double L = rng.uniform(0.06, 0.18) * s;
  const double a = 0.028 * s;
  BodyModule body;
  body.parts.push_back(box_primitive(a, a, L, at(0, 0, L / 2)));
  // One value is drawn whichever branch is taken, so the choice doesn't shift later draws.
  if (rng.random() < 0.5) {
    body.parts.push_back(cylinder_primitive(a * 0.45, L * 0.9, at(0, 0, L / 2)));
  } else {
    body.parts.push_back(box_primitive(a * 0.4, a * 1.6, L * 0.5, at(0, 0, L * 0.5)));
  }
  body.height = L;
  return body;
}

BodyModule finger_module(NumpyGenerator& rng, double s) {
  const double a = 0.012 * s;
  const double u = rng.uniform(0.8, 1.3);
  const double L = 0.05 * s * u;
  BodyModule body;
  body.parts.push_back(box_primitive(a, a, L, at(0, 0, L / 2)));
  // The tip is centred on z = L, so it rises a / 2 above the height reported.
  body.parts.push_back(box_primitive(a * 1.8, a, a, at(0, 0, L)));
  body.height = L;
  return body;
}

LabeledAssembly generate_labeled_assembly(std::int64_t seed) {
  using Maker = BodyModule (*)(NumpyGenerator&, double);
  static constexpr Maker kChain[] = {servo_module, bracket_module, link_module};

  NumpyGenerator rng(seed);
  const double s = rng.uniform(0.85, 1.5);
  const std::int64_t n_modules = rng.integers(3, 7);
  const double overlap = 0.01 * s;
  LabeledAssembly out;
  int body = 0;
  // Labels and fragments grow in step, and the label rises once per module, not per part. The
  // meshes are moved out, so a module's parts are spent afterwards, while its height can still be
  // read.
  const auto place = [&](BodyModule& made, const Transform4& T) {
    for (TriMesh& part : made.parts) {
      apply_transform(part, T);
      out.fragments.push_back(std::move(part));
      out.labels.push_back(body);
    }
    ++body;
  };

  BodyModule base = base_module(rng, s);
  place(base, translation_matrix(0, 0, 0));
  double cursor = base.height;

  for (std::int64_t i = 0; i < n_modules; ++i) {
    // The modules repeat in table order: servo, bracket, link, then servo again at i = 3.
    BodyModule module = kChain[i % 3](rng, s);
    // Each draw has its own statement because C++ doesn't fix the order in which function
    // arguments are evaluated.
    const double dx = rng.uniform(-0.006, 0.006);
    const double dy = rng.uniform(-0.006, 0.006);
    Transform4 T = translation_matrix(dx * s, dy * s, cursor - overlap);
    const double spin = rng.uniform(0.0, 2.0 * std::numbers::pi);
    T = T * rotation_matrix(spin, Eigen::Vector3d::UnitZ());
    const double tilt = rng.uniform(-0.25, 0.25);
    // Multiplying on the right applies the tilt first, then the spin, then the shift. The module
    // leans about its own base, and the spin decides in which direction.
    T = T * rotation_matrix(tilt, Eigen::Vector3d::UnitX());
    place(module, T);
    // The cursor is the top of the stack, ignoring tilt. With s = 1 the base ends at 0.052, the
    // servo starts at 0.042 and, being 0.063 high, ends at 0.105, which is 0.052 + 0.063 - 0.01.
    cursor = cursor + (module.height - overlap);
  }

  if (rng.random() < 0.5) {
    for (const double side : {-1.0, 1.0}) {
      BodyModule finger = finger_module(rng, s);
      const double splay = rng.uniform(0.0, 0.3);
      // The sign of side mirrors the angle as well as the offset, so both fingers lean outward.
      // Each is placed separately and gets its own label.
      const Transform4 T = translation_matrix(side * 0.012 * s, 0, cursor - overlap) *
                           rotation_matrix(side * splay, Eigen::Vector3d::UnitY());
      place(finger, T);
    }
  }
  return out;
}

std::vector<TriMesh> generate_assembly(std::int64_t seed) {
  const LabeledAssembly labeled = generate_labeled_assembly(seed);
  // The map iterates in label order, so bodies come out base first. The pointers refer to
  // fragments in labeled, which must stay unchanged until the merging is done.
  std::map<int, std::vector<const TriMesh*>> by_body;
  for (std::size_t i = 0; i < labeled.fragments.size(); ++i) by_body[labeled.labels[i]].push_back(&labeled.fragments[i]);
  std::vector<TriMesh> bodies;
  bodies.reserve(by_body.size());
  for (const auto& [label, parts] : by_body) bodies.push_back(geometry::concatenate_meshes(parts));
  return bodies;
}

std::string synthetic_assembly_name(std::int64_t index) {
  return numbered_name("synthetic_", index);
}

// Each assembly is generated on request from seed_ + i, so access order doesn't matter. Series
// with nearby seeds share geometry: item 3 of seed 0 equals item 0 of seed 3 except for its name.
NamedLabeledAssembly LabeledAssemblySeries::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("assembly " + std::to_string(i) + " of " + std::to_string(size()));
  const auto index = static_cast<std::int64_t>(i);
  return {synthetic_assembly_name(index), generate_labeled_assembly(seed_ + index)};
}

}  // namespace kinemora::corpus

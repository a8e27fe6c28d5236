#include "kinemora/geometry/hull.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"

namespace kinemora::geometry {

namespace {

// Relative tolerance (of the bounding-box diagonal) below which the point set
// is taken as lying in a plane or on a line.
constexpr double kFlatTolerance = 1e-12;

// Qhull writes its messages to a FILE; this one collects them in memory so
// nothing reaches stdout or stderr and the text can be returned.
class MessageSink {
 public:
  MessageSink() { file_ = open_memstream(&buffer_, &size_); }
  ~MessageSink() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;

  FILE* file() const noexcept { return file_; }
  std::string text() {
    if (file_ == nullptr) return {};
    std::fflush(file_);
    std::string out(buffer_ == nullptr ? "" : buffer_, size_);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

 private:
  FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

// Whether at least four distinct rows exist.
bool has_four_distinct(const Points& points) {
  std::vector<Eigen::RowVector3d> seen;
  for (Eigen::Index i = 0; i < points.rows() && seen.size() < 4; ++i) {
    const Eigen::RowVector3d p = points.row(i);
    if (std::none_of(seen.begin(), seen.end(), [&](const auto& q) { return q == p; })) {
      seen.push_back(p);
    }
  }
  return seen.size() >= 4;
}

HullResult failure(HullStatus status, std::string message) {
  HullResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

}  // namespace

int spanned_dimension(const Points& points) {
  if (points.rows() == 0) return 0;
  const Eigen::RowVector3d lo = points.colwise().minCoeff();
  const Eigen::RowVector3d hi = points.colwise().maxCoeff();
  const double diag = (hi - lo).norm();
  if (!(diag > 0.0)) return 0;
  const Eigen::RowVector3d mean = points.colwise().mean();
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const Eigen::Vector3d d = (points.row(i) - mean).transpose();
    cov.noalias() += d * d.transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
  // Eigenvalues ascend: column 2 is the main direction, column 0 the normal
  // of the best plane.
  const Eigen::Vector3d axis = eig.eigenvectors().col(2);
  const Eigen::Vector3d normal = eig.eigenvectors().col(0);
  double off_line = 0.0;
  double off_plane = 0.0;
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const Eigen::Vector3d d = (points.row(i) - mean).transpose();
    off_line = std::max(off_line, (d - d.dot(axis) * axis).norm());
    off_plane = std::max(off_plane, std::abs(d.dot(normal)));
  }
  const double tol = kFlatTolerance * diag;
  if (off_line <= tol) return 1;
  if (off_plane <= tol) return 2;
  return 3;
}

const char* to_string(HullStatus status) noexcept {
  switch (status) {
    case HullStatus::ok: return "ok";
    case HullStatus::too_few_points: return "too_few_points";
    case HullStatus::flat: return "flat";
    case HullStatus::degenerate: return "degenerate";
  }
  return "degenerate";
}

namespace {

HullResult compute_hull(const Points& points) {
  if (!points.allFinite()) {
    return failure(HullStatus::degenerate, "convex hull: a point has a non-finite coordinate");
  }
  if (points.rows() > std::numeric_limits<int>::max()) {
    return failure(HullStatus::degenerate, "convex hull: more points than Qhull can index");
  }
  if (!has_four_distinct(points)) {
    return failure(HullStatus::too_few_points,
                   "convex hull: fewer than 4 distinct points (" +
                       std::to_string(points.rows()) + " given)");
  }
  const int dim = spanned_dimension(points);
  if (dim == 2) return failure(HullStatus::flat, "convex hull: the points lie in a plane");
  if (dim < 2) {
    return failure(HullStatus::degenerate, "convex hull: the points lie on a line or coincide");
  }

  // Qhull may rescale its point array (QbB), so it gets a copy; output
  // coordinates are read from the caller's points by index.
  std::vector<coordT> coords(static_cast<std::size_t>(points.rows()) * 3);
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    for (int k = 0; k < 3; ++k) coords[static_cast<std::size_t>(i) * 3 + k] = points(i, k);
  }

  MessageSink sink;
  if (sink.file() == nullptr) {
    return failure(HullStatus::degenerate, "convex hull: cannot open a message buffer");
  }
  qhT qh_state;
  qhT* qh = &qh_state;
  qh_zero(qh, sink.file());
  char command[] = "qhull Qt QbB Pp";
  const int exitcode = qh_new_qhull(qh, 3, static_cast<int>(points.rows()), coords.data(),
                                    False, command, nullptr, sink.file());

  HullResult result;
  if (exitcode == qh_ERRnone) {
    std::vector<std::array<int, 3>> facets;
    std::vector<int> used;
    facetT* facet;
    FORALLfacets {
      std::array<int, 3> tri{-1, -1, -1};
      int k = 0;
      vertexT *vertex, **vertexp;
      FOREACHvertex_(facet->vertices) {
        if (k < 3) tri[k] = qh_pointid(qh, vertex->point);
        ++k;
      }
      if (k != 3 || tri[0] < 0 || tri[1] < 0 || tri[2] < 0) continue;
      facets.push_back(tri);
      used.insert(used.end(), tri.begin(), tri.end());
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());

    Vertices vertices(static_cast<Eigen::Index>(used.size()), 3);
    std::map<int, std::int64_t> index_of;
    for (std::size_t i = 0; i < used.size(); ++i) {
      vertices.row(static_cast<Eigen::Index>(i)) = points.row(used[i]);
      index_of[used[i]] = static_cast<std::int64_t>(i);
    }
    // A point strictly inside the hull orients every face outward.
    const Eigen::RowVector3d inside = vertices.colwise().mean();
    Faces faces(static_cast<Eigen::Index>(facets.size()), 3);
    for (std::size_t f = 0; f < facets.size(); ++f) {
      std::int64_t a = index_of[facets[f][0]];
      std::int64_t b = index_of[facets[f][1]];
      std::int64_t c = index_of[facets[f][2]];
      const Eigen::RowVector3d pa = vertices.row(a);
      const Eigen::Vector3d n =
          (vertices.row(b) - pa).transpose().cross((vertices.row(c) - pa).transpose());
      const Eigen::Vector3d centre = ((pa + vertices.row(b) + vertices.row(c)) / 3.0 - inside).transpose();
      if (n.dot(centre) < 0.0) std::swap(b, c);
      faces.row(static_cast<Eigen::Index>(f)) << a, b, c;
    }
    if (faces.rows() < 4) {
      result = failure(HullStatus::degenerate, "convex hull: Qhull returned fewer than 4 facets");
    } else {
      result.status = HullStatus::ok;
      result.mesh = make_mesh(std::move(vertices), std::move(faces));
    }
  } else {
    const std::string text = sink.text();
    const HullStatus status = exitcode == qh_ERRsingular ? HullStatus::flat : HullStatus::degenerate;
    result = failure(status, "convex hull: Qhull failed (code " + std::to_string(exitcode) + ")" +
                                 (text.empty() ? std::string() : ": " + text));
  }

  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0;
  int totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  return result;
}

// The same part's points are hulled by several passes (its oriented box for
// the catalogue, its collision hull, ...): hulls of larger point sets are
// remembered by the content digest of the point bytes. Qhull is run with
// fixed options and no random seed, so a remembered hull is the one a fresh
// run gives. Bounded by entries and by the bytes of the kept hull meshes.
using HullMemo = BoundedCache<ContentDigest, std::shared_ptr<const HullResult>, ContentDigestHash>;
constexpr Eigen::Index kHullMemoMinPoints = 256;

HullMemo& hull_memo() {
  static HullMemo memo(4096, std::size_t{64} << 20);
  return memo;
}

}  // namespace

HullResult convex_hull(const Points& points) {
  if (points.rows() < kHullMemoMinPoints) return compute_hull(points);
  const ContentDigest key = array_content_digest(points);
  const auto hull = hull_memo().get_or_compute(
      key, [&] { return std::make_shared<const HullResult>(compute_hull(points)); },
      [](const std::shared_ptr<const HullResult>& h) {
        return sizeof(HullResult) + static_cast<std::size_t>(h->mesh.vertices.size()) * sizeof(double) +
               static_cast<std::size_t>(h->mesh.faces.size()) * sizeof(std::int64_t) + h->message.size();
      });
  return *hull;
}

HullResult convex_hull(const TriMesh& mesh) { return convex_hull(mesh.vertices); }

TriMesh convex_hull_or_throw(const Points& points) {
  HullResult result = convex_hull(points);
  if (!result.ok()) throw HullError(result.status, result.message);
  return std::move(result.mesh);
}

TriMesh convex_hull_or_throw(MeshRef mesh) { return convex_hull_or_throw(mesh.vertices); }

}  // namespace kinemora::geometry

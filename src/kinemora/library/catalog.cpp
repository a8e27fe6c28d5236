#include "kinemora/library/catalog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/bounding.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/text.hpp"

namespace kinemora::library {
namespace {

constexpr std::size_t kCacheSize = 4;

[[noreturn]] void bad(const std::string& reason) { throw std::invalid_argument(reason); }

// A JSON number, or text that spells one; finite only.
double finite_number(const Json& value, const std::string& what) {
  std::optional<double> v;
  if (value.is_number()) v = value.get<double>();
  else if (value.is_string()) v = optional_float(value.get_ref<const std::string&>());
  if (!v) bad(what + " is not a number");
  if (!std::isfinite(*v)) bad(what + " is not finite");
  return *v;
}

std::string text_field(const Json& object, const char* key, const std::string& what) {
  const Json& v = object.at(key);
  if (!v.is_string()) bad(what + " is not text");
  return v.get<std::string>();
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::pair<double, double> limit_pair(const Json& value, const std::string& what) {
  if (!value.is_array() || value.size() != 2) bad(what + " must hold two numbers");
  const double lo = finite_number(value[0], what + " lower bound");
  const double hi = finite_number(value[1], what + " upper bound");
  if (lo > hi) bad(what + " has its lower bound above its upper bound");
  return {lo, hi};
}

CatalogJoint read_joint(const Json& object) {
  if (!object.is_object()) bad("\"joint\" is not an object");
  CatalogJoint j;
  j.declared = !object.empty();
  if (const Json* t = member(object, "type")) {
    if (!t->is_string()) bad("joint \"type\" is not text");
    try {
      j.type = joint_kind_from_string(t->get<std::string>());
    } catch (const std::invalid_argument&) {
      bad("joint \"type\" " + quote_for_message(t->get<std::string>()) + " is not a joint kind");
    }
  }
  if (const Json* a = member(object, "actuated")) {
    if (!a->is_boolean()) bad("joint \"actuated\" is not true or false");
    j.actuated = a->get<bool>();
  }
  if (const Json* d = member(object, "limits_deg")) {
    if (j.type && *j.type != JointKind::REVOLUTE) bad("\"limits_deg\" given for a joint that is not revolute");
    j.limits_deg = limit_pair(*d, "\"limits_deg\"");
  }
  if (const Json* m = member(object, "limits_mm")) {
    if (j.type && *j.type != JointKind::PRISMATIC) bad("\"limits_mm\" given for a joint that is not prismatic");
    j.limits_mm = limit_pair(*m, "\"limits_mm\"");
  }
  return j;
}

SensorNumber sensor_number(const Json& value, const std::string& what) {
  if (!value.is_number()) bad("sensor " + what + " is not a number");
  const double v = value.get<double>();
  if (!std::isfinite(v)) bad("sensor " + what + " is not finite");
  return {v, value.is_number_integer()};
}

// A whole count: a number is truncated toward zero, a text must spell an
// integer.
long long sensor_count(const Json& value, const std::string& what) {
  double v = 0.0;
  if (value.is_number_integer()) {
    v = static_cast<double>(value.get<long long>());
  } else if (value.is_number()) {
    v = std::trunc(value.get<double>());
  } else if (value.is_string()) {
    const std::string text = strip_ascii_whitespace(value.get<std::string>());
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size() || !std::all_of(text.begin() + static_cast<long>(i), text.end(),
                                         [](char c) { return c >= '0' && c <= '9'; }))
      bad("sensor " + what + " is not a whole number");
    v = std::strtod(text.c_str(), nullptr);
  } else {
    bad("sensor " + what + " is not a whole number");
  }
  if (!std::isfinite(v) || v < 1 || v > 1e9) bad("sensor " + what + " must be a positive whole number");
  return static_cast<long long>(v);
}

std::optional<std::string> read_catalog_text(const std::filesystem::path& file, std::string& failure) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  try {
    return read_text_file(file);
  } catch (const std::exception& e) {
    failure = e.what();
    return std::nullopt;
  }
}

struct Cached {
  std::string key;
  CatalogPtr catalog;
};
std::mutex g_mutex;
std::list<Cached> g_cache;        // most recent first
std::set<std::string> g_warned;   // "path\nwarning" lines already reported

void emit_warnings(const std::vector<std::string>& lines) {
  for (const auto& line : lines) std::cerr << line << '\n';
}

}  // namespace

bool is_actuator_class(std::string_view cls) noexcept {
  return cls == "servo" || cls == "motor" || cls == "gear" || cls == "stepper";
}
bool is_strong_class(std::string_view cls) noexcept { return cls == "bearing" || cls == "fastener"; }
bool is_name_only_fallback_class(std::string_view cls) noexcept { return cls == "hinge"; }

SensorSettings SensorSettings::from_json(const Json& object) {
  if (!object.is_object()) bad("\"sensor\" is not an object");
  SensorSettings s;
  s.declared = !object.empty();
  if (const Json* t = member(object, "type")) {
    if (!t->is_string()) bad("sensor \"type\" is not text");
    s.type = t->get<std::string>();
  }
  if (const Json* v = member(object, "update_rate")) {
    s.update_rate = sensor_number(*v, "\"update_rate\"");
    if (!(s.update_rate->value > 0)) bad("sensor \"update_rate\" must be above 0");
  }
  if (const Json* v = member(object, "samples")) s.samples = sensor_count(*v, "\"samples\"");
  if (const Json* v = member(object, "min_range")) {
    s.min_range = sensor_number(*v, "\"min_range\"");
    if (s.min_range->value < 0) bad("sensor \"min_range\" is negative");
  }
  if (const Json* v = member(object, "max_range")) s.max_range = sensor_number(*v, "\"max_range\"");
  const double lo = s.min_range ? s.min_range->value : 0.1;
  const double hi = s.max_range ? s.max_range->value : 12.0;
  if ((s.min_range || s.max_range) && !(hi > lo)) bad("sensor \"max_range\" must be above \"min_range\"");
  if (const Json* v = member(object, "topic")) {
    if (!v->is_string() || !model::is_topic_name(v->get_ref<const std::string&>()))
      bad("sensor \"topic\" is not a ROS topic name");
    s.topic = v->get<std::string>();
  }
  if (const Json* v = member(object, "hfov")) {
    s.hfov = sensor_number(*v, "\"hfov\"");
    if (!(s.hfov->value > 0 && s.hfov->value <= 2 * std::numbers::pi)) bad("sensor \"hfov\" must lie in (0, 2 pi]");
  }
  if (const Json* v = member(object, "width")) s.width = sensor_count(*v, "\"width\"");
  if (const Json* v = member(object, "height")) s.height = sensor_count(*v, "\"height\"");
  return s;
}

CatalogEntry CatalogEntry::from_json(const Json& row) {
  if (!row.is_object()) bad("the row is not an object");
  CatalogEntry e;
  if (!member(row, "name")) bad("the row has no \"name\"");
  e.name = text_field(row, "name", "\"name\"");
  if (e.name.empty()) bad("\"name\" is empty");
  if (member(row, "class")) e.cls = text_field(row, "class", "\"class\"");
  if (const Json* p = member(row, "name_patterns")) {
    if (!p->is_array()) bad("\"name_patterns\" is not a list");
    for (const auto& pattern : *p) {
      if (!pattern.is_string()) bad("a name pattern is not text");
      e.name_patterns.push_back(ascii_lower(pattern.get<std::string>()));
    }
  }
  if (const Json* k = member(row, "key_dims_mm"); k && !k->is_null()) {
    if (!k->is_array()) bad("\"key_dims_mm\" is not a list");
    if (!k->empty()) {
      if (k->size() != 3) bad("\"key_dims_mm\" must hold three dimensions");
      std::vector<double> dims;
      for (const auto& d : *k) {
        dims.push_back(finite_number(d, "a key dimension"));
        if (!(dims.back() > 0)) bad("a key dimension is not above 0");
      }
      std::sort(dims.begin(), dims.end(), std::greater<>());
      e.key_dims_mm = std::move(dims);
    }
  }
  if (const Json* t = member(row, "dim_tol")) {
    e.dim_tol = finite_number(*t, "\"dim_tol\"");
    if (e.dim_tol < 0) bad("\"dim_tol\" is negative");
  }
  if (const Json* j = member(row, "joint")) e.joint = read_joint(*j);
  if (const Json* s = member(row, "sensor")) e.sensor = SensorSettings::from_json(*s);
  return e;
}

CatalogRead read_catalog_file(const std::filesystem::path& file) {
  CatalogRead out;
  const std::string where = "[WARNING] part catalog " + quote_for_message(file.string(), 200);
  std::string failure;
  const auto text = read_catalog_text(file, failure);
  if (!text) {
    if (!failure.empty()) out.warnings.push_back(where + " cannot be read: " + failure);
    return out;
  }
  Json doc;
  try {
    doc = parse_json(*text);
  } catch (const std::exception& e) {
    out.warnings.push_back(where + " is not valid JSON; no part is recognised");
    return out;
  }
  if (!doc.is_object()) {
    out.warnings.push_back(where + " is not a JSON object; no part is recognised");
    return out;
  }
  out.usable = true;
  const Json* rows = member(doc, "entries");
  if (!rows || rows->is_null()) return out;
  if (!rows->is_array()) {
    out.usable = false;
    out.warnings.push_back(where + ": \"entries\" is not a list; no part is recognised");
    return out;
  }
  for (std::size_t i = 0; i < rows->size(); ++i) {
    try {
      out.entries.push_back(CatalogEntry::from_json((*rows)[i]));
    } catch (const std::exception& e) {
      out.warnings.push_back(where + ": entry " + std::to_string(i) + " skipped: " + e.what());
    }
  }
  return out;
}

std::filesystem::path catalog_path(const std::optional<std::filesystem::path>& explicit_path) {
  if (explicit_path && !explicit_path->empty()) return *explicit_path;
  if (const char* env = std::getenv(kCatalogEnv); env && *env) return std::filesystem::path(env);
  return data_file("library/catalog.json");
}

CatalogPtr load_catalog(const std::optional<std::filesystem::path>& path) {
  static const CatalogPtr kEmpty = std::make_shared<const Catalog>();
  try {
    const std::string key = catalog_path(path).string();
    {
      std::lock_guard lock(g_mutex);
      for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->key == key) {
          g_cache.splice(g_cache.begin(), g_cache, it);
          return g_cache.front().catalog;
        }
      }
    }
    CatalogRead read = read_catalog_file(key);
    std::lock_guard lock(g_mutex);
    // Each warning is reported once per process: not again when an unusable
    // file is retried, nor when a file dropped from the cache is read again.
    std::vector<std::string> fresh;
    for (auto& w : read.warnings)
      if (g_warned.insert(key + "\n" + w).second) fresh.push_back(std::move(w));
    emit_warnings(fresh);
    if (!read.usable) return kEmpty;
    for (const auto& c : g_cache)
      if (c.key == key) return c.catalog;  // another thread loaded it meanwhile
    auto catalog = std::make_shared<const Catalog>(std::move(read.entries));
    g_cache.push_front({key, catalog});
    if (g_cache.size() > kCacheSize) g_cache.pop_back();
    return catalog;
  } catch (const std::exception&) {
    return kEmpty;
  }
}

void clear_catalog_cache() {
  std::lock_guard lock(g_mutex);
  g_cache.clear();
  g_warned.clear();
}

namespace {

// The catalogue passes ask for the same part's sizes several times per
// conversion (library, servo limits and axis priors before orientation,
// sensors after it), and the oriented box behind them costs a convex hull.
// They are remembered by the shape's key (shape_key: the vertices relative
// to the first one, rounded to a grid of 2^-32 m, a quarter of a nanometre,
// axes in a canonical order and sign): a part moved whole (grounding) or
// turned from one axis onto another (orientation's usual turn) is not
// measured again, and no mesh is held. The sizes are those measured on the
// first part of that shape a conversion asks about (measure_extents picks it
// in part order, whatever the threads). An entry is a few dozen bytes: the
// table keeps enough of them for every part of a large assembly.
using ExtentsMemo = BoundedCache<ContentDigest, std::array<double, 3>, ContentDigestHash>;
constexpr std::size_t kExtentsMemoCapacity = std::size_t{1} << 16;
constexpr double kOffsetGrid = 1.0 / 4294967296.0;  // 2^-32 m
// Offsets of more than 2^30 m (rounded: 2^62 grid steps) are not rounded.
constexpr double kLargestOffset = 1073741824.0;

ExtentsMemo& extents_memo() {
  static ExtentsMemo memo(kExtentsMemoCapacity);
  return memo;
}

std::array<double, 3> measure_extents_mm(const Vertices& v) {
  std::array<double, 3> e{0.0, 0.0, 0.0};
  try {
    const geometry::OrientedBox box = geometry::oriented_bounding_box(geometry::Points(v));
    for (int i = 0; i < 3; ++i) e[static_cast<std::size_t>(i)] = box.extents(i);
  } catch (const std::exception&) {
    for (int i = 0; i < 3; ++i) e[static_cast<std::size_t>(i)] = v.col(i).maxCoeff() - v.col(i).minCoeff();
  }
  for (double& x : e) x *= 1000.0;
  std::sort(e.begin(), e.end(), std::greater<>());
  return e;
}

// The extents of the part's axis-aligned box, millimetres (any order).
std::array<double, 3> axis_box_mm(const Vertices& v) {
  std::array<double, 3> a{0.0, 0.0, 0.0};
  if (v.rows() == 0) return a;
  for (int i = 0; i < 3; ++i)
    a[static_cast<std::size_t>(i)] = 1000.0 * (v.col(i).maxCoeff() - v.col(i).minCoeff());
  return a;
}

// Whether a part with this axis-aligned box may have its key dimensions
// within the entry's tolerance; false only when dims_match is sure to fail.
// With e the measured extents (each the width of the points across one axis
// of a box holding them), k the entry's dimensions, t its tolerance and a
// the axis-aligned extents, a match needs k_i (1 - t) <= e_i <= k_i (1 + t),
// while the points give
//   e_0 <= diameter <= |a|           (a width never exceeds the diameter)
//   max a_j <= diameter <= |e|        (the box holds the points)
//   sum a_j <= sqrt(3) * sum e_i      (each a_j is at most the box's width
//                                      across axis j, sum_i e_i |R_ji|)
//   e_0 e_1 e_2 <= a_0 a_1 a_2        (the oriented box is the smallest of
//                                      candidates that include the world
//                                      axes; a flat part's has a zero side)
// The 1e-6 slack covers rounding in the box and in these sums, so the test
// never turns away a part that would match.
constexpr double kSlack = 1e-6;

// What an entry's dimensions allow of the four measures above: the least
// diameter and volume, the largest widest extent and sum of extents.
struct SizeBounds {
  double least_diameter = 0.0, least_volume = 0.0, widest = 0.0, largest_sum = 0.0;
};

std::optional<SizeBounds> size_bounds(const CatalogEntry& entry) {
  if (!entry.key_dims_mm || entry.key_dims_mm->size() != 3) return std::nullopt;
  const auto& k = *entry.key_dims_mm;
  const double t = entry.dim_tol;
  if (!(k[0] > 0 && k[1] > 0 && k[2] > 0) || !(t >= 0)) return std::nullopt;
  const double k_norm = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  const double shrink = std::max(0.0, 1 - t);
  return SizeBounds{k[0] * (1 - t) * (1 - kSlack), k[0] * k[1] * k[2] * shrink * shrink * shrink * (1 - kSlack),
                    k_norm * (1 + t) * (1 + kSlack), std::sqrt(3.0) * (k[0] + k[1] + k[2]) * (1 + t) * (1 + kSlack)};
}

bool within(const SizeBounds& b, const std::array<double, 3>& a) {
  const double a_norm = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double a_max = std::max({a[0], a[1], a[2]});
  const double a_sum = a[0] + a[1] + a[2];
  const double a_volume = a[0] * a[1] * a[2];
  if (a_norm * (1 + kSlack) < b.least_diameter) return false;
  if (a_max * (1 - kSlack) > b.widest) return false;
  if (a_sum * (1 - kSlack) > b.largest_sum) return false;
  if (a_volume * (1 + 4 * kSlack) < b.least_volume) return false;
  return true;  // NaN sizes land here too: measured, as before
}

bool dims_may_match(const CatalogEntry& entry, const std::array<double, 3>& a) {
  const auto bounds = size_bounds(entry);
  return bounds && within(*bounds, a);
}

// The bounds of all the catalogue's entries at once (the least of the least,
// the largest of the largest): a part outside them fits no entry, which one
// comparison tells. Absent when no entry has dimensions.
std::optional<SizeBounds> catalog_bounds(const Catalog& catalog) {
  std::optional<SizeBounds> all;
  for (const auto& entry : catalog) {
    const auto b = size_bounds(entry);
    if (!b) continue;
    if (!all) {
      all = b;
      continue;
    }
    all->least_diameter = std::min(all->least_diameter, b->least_diameter);
    all->least_volume = std::min(all->least_volume, b->least_volume);
    all->widest = std::max(all->widest, b->widest);
    all->largest_sum = std::max(all->largest_sum, b->largest_sum);
  }
  return all;
}

// The least width of the part's points across the plane of the two world
// axes its axis-aligned box `a` is widest along, millimetres: a disc or a
// wheel lying in that plane is as wide as it is across in every direction of
// it. Any box holding the points is at least that wide along some direction
// of the plane square to the box's longest side, so
//   least width <= sqrt(e_1^2 + e_2^2)     (the two shorter extents)
// whatever way the box is turned. Not a number for a non-finite part (it is
// measured, as before); zero for a part with no area across the plane.
double least_width_across_mm(const Vertices& v, const std::array<double, 3>& a) {
  const auto thin = static_cast<Eigen::Index>(std::min_element(a.begin(), a.end()) - a.begin());
  const Eigen::Index u = thin == 0 ? 1 : 0, w = thin == 2 ? 1 : 2;
  std::vector<Eigen::Vector2d> flat(static_cast<std::size_t>(v.rows()));
  for (Eigen::Index r = 0; r < v.rows(); ++r) flat[static_cast<std::size_t>(r)] = {v(r, u), v(r, w)};
  for (const auto& q : flat)
    if (!q.allFinite()) return std::numeric_limits<double>::quiet_NaN();
  const std::vector<int> hull = geometry::hull_2d(flat);
  if (hull.size() < 3) return 0.0;
  // Rotating calipers: for each side, the corner farthest from its line. A
  // corner missed by rounding only makes the width smaller, never larger.
  const auto n = hull.size();
  const auto at = [&](std::size_t i) -> const Eigen::Vector2d& { return flat[static_cast<std::size_t>(hull[i % n])]; };
  const auto distance = [&](std::size_t side, std::size_t corner) {
    const Eigen::Vector2d d = at(side + 1) - at(side);
    const Eigen::Vector2d q = at(corner) - at(side);
    return (d.x() * q.y() - d.y() * q.x()) / d.norm();
  };
  double least = std::numeric_limits<double>::infinity();
  std::size_t far = 1;
  for (std::size_t side = 0; side < n; ++side) {
    if (far <= side) far = side + 1;
    for (std::size_t steps = 0; steps < n && distance(side, far + 1) >= distance(side, far); ++steps) ++far;
    least = std::min(least, distance(side, far));
  }
  return 1000.0 * std::max(0.0, least);
}

// The most an entry's two shorter key dimensions allow of sqrt(e_1^2 + e_2^2).
double widest_across(const CatalogEntry& entry) {
  const auto& k = *entry.key_dims_mm;
  return std::hypot(k[1], k[2]) * (1 + entry.dim_tol) * (1 + kSlack);
}

// name_matches of a name already in lower case: identify asks every entry
// of one part's name, which is lowered once for all of them.
bool lowered_name_matches(const CatalogEntry& entry, const std::string& lowered) {
  return std::any_of(entry.name_patterns.begin(), entry.name_patterns.end(),
                     [&](const std::string& p) { return lowered.find(p) != std::string::npos; });
}

// Whether identify() needs the part's measured sizes against this catalog:
// some entry whose dimensions could decide the result (one the name matches,
// or any but an actuator, which never matches on dimensions alone) may match
// them. The axis-aligned box is asked first; only when it leaves an entry
// open is the part's width across its widest plane measured (once), a 2-D
// hull of its points, far cheaper than the oriented box. Without vertices the
// sizes are (0, 0, 0) and cost nothing.
// `lowered` is the part's name in lower case.
bool needs_extents(const AssemblyPart& part, const Catalog& catalog, const std::array<double, 3>& box,
                   const std::string& lowered) {
  std::optional<double> across;
  for (const auto& entry : catalog) {
    if (!entry.key_dims_mm) continue;
    if (is_actuator_class(entry.cls) && !lowered_name_matches(entry, lowered)) continue;
    if (!dims_may_match(entry, box)) continue;
    if (!across) across = least_width_across_mm(part.mesh.vertices, box);
    if (!(*across * (1 - kSlack) > widest_across(entry))) return true;
  }
  return false;
}

// The memo key of a part's shape: its offsets from the first vertex in grid
// steps, one column per axis, each column signed so that its first non-zero
// step is positive and the columns in lexicographic order, so that a part
// turned from one axis onto another keeps its key, as does one moved whole
// (the rounding of a move is far below the grid). Nothing for a non-finite
// or far-off coordinate.
std::optional<ContentDigest> shape_key(const Vertices& v) {
  const auto n = static_cast<std::size_t>(v.rows());
  std::array<std::vector<std::int64_t>, 3> steps;
  for (int c = 0; c < 3; ++c) {
    auto& column = steps[static_cast<std::size_t>(c)];
    column.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
      const double d = (v(static_cast<Eigen::Index>(r), c) - v(0, c)) / kOffsetGrid;
      if (!(std::abs(d) <= kLargestOffset / kOffsetGrid)) return std::nullopt;
      column[r] = static_cast<std::int64_t>(std::nearbyint(d));
    }
    const auto first = std::find_if(column.begin(), column.end(), [](std::int64_t x) { return x != 0; });
    if (first != column.end() && *first < 0)
      for (auto& x : column) x = -x;
  }
  std::sort(steps.begin(), steps.end());
  std::vector<std::int64_t> flat;
  flat.reserve(3 * n);
  for (const auto& column : steps) flat.insert(flat.end(), column.begin(), column.end());
  return content_digest(flat.data(), flat.size() * sizeof(std::int64_t));
}

}  // namespace

std::array<double, 3> extents_mm(const AssemblyPart& part) {
  const Vertices& v = part.mesh.vertices;
  if (v.rows() == 0) return {0.0, 0.0, 0.0};
  const auto key = shape_key(v);
  if (!key) return measure_extents_mm(v);
  return extents_memo().get_or_compute(*key, [&] { return measure_extents_mm(v); });
}

void measure_extents(const std::vector<AssemblyPart>& parts, const Catalog& catalog) {
  const auto all = catalog_bounds(catalog);
  if (!all) return;
  std::vector<std::optional<ContentDigest>> keys(parts.size());
  std::vector<char> wanted(parts.size(), 0);
  parallel_for_index(parts.size(), [&](std::size_t i) {
    const Vertices& v = parts[i].mesh.vertices;
    if (v.rows() == 0) return;
    const auto box = axis_box_mm(v);
    if (!within(*all, box) || !needs_extents(parts[i], catalog, box, ascii_lower(parts[i].mesh.name))) return;
    keys[i] = shape_key(v);
    wanted[i] = keys[i] && !extents_memo().find(*keys[i]) ? 1 : 0;
  });
  // One measurement per shape, on the first part that has it, remembered in
  // part order: what is remembered does not depend on the threads.
  std::vector<std::size_t> todo;
  std::unordered_set<ContentDigest, ContentDigestHash> seen;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (wanted[i] && seen.insert(*keys[i]).second) todo.push_back(i);
  std::vector<std::array<double, 3>> sizes(todo.size());
  parallel_for_index(todo.size(), [&](std::size_t k) { sizes[k] = measure_extents_mm(parts[todo[k]].mesh.vertices); });
  for (std::size_t k = 0; k < todo.size(); ++k) extents_memo().insert(*keys[todo[k]], sizes[k]);
}

bool name_matches(const CatalogEntry& entry, std::string_view name) {
  if (entry.name_patterns.empty()) return false;
  return lowered_name_matches(entry, ascii_lower(name));
}

bool dims_match(const CatalogEntry& entry, const std::array<double, 3>& extents) {
  if (!entry.key_dims_mm || entry.key_dims_mm->size() != extents.size()) return false;
  for (std::size_t i = 0; i < extents.size(); ++i) {
    const double key = (*entry.key_dims_mm)[i];
    if (!(key > 0)) return false;
    if (!(std::abs(extents[i] - key) / key <= entry.dim_tol)) return false;
  }
  return true;
}

namespace {

// Two sensor rows of one class and one sensor type. Only sensors: a joint
// row's kind is the evidence of its joint, which a size alone never sets.
bool same_kind(const CatalogEntry& a, const CatalogEntry& b) {
  return a.sensor.type && a.cls == b.cls && a.sensor.type == b.sensor.type;
}

}  // namespace

bool named_as_its_kind(const CatalogEntry& entry, std::string_view name, const Catalog& catalog) {
  if (name_matches(entry, name)) return true;
  return std::any_of(catalog.begin(), catalog.end(), [&](const CatalogEntry& row) {
    return !row.key_dims_mm && &row != &entry && same_kind(row, entry) && name_matches(row, name);
  });
}

const CatalogEntry* identify(const AssemblyPart& part, const Catalog& catalog) {
  if (catalog.empty()) return nullptr;
  // Measured only when some entry's dimensions could decide; otherwise no
  // entry's dimension test can pass, and none is asked.
  const std::string lowered = ascii_lower(part.mesh.name);
  const bool measured = needs_extents(part, catalog, axis_box_mm(part.mesh.vertices), lowered);
  const auto extents = measured ? extents_mm(part) : std::array<double, 3>{0.0, 0.0, 0.0};
  const CatalogEntry* best = nullptr;
  int best_priority = 0;
  for (const auto& entry : catalog) {
    const bool by_name = lowered_name_matches(entry, lowered);
    const bool by_dims = measured && dims_match(entry, extents);
    const int priority = by_name && by_dims ? 3 : by_name ? 2 : by_dims ? 1 : 0;
    if (priority == 0) continue;
    if (priority == 1 && is_actuator_class(entry.cls)) continue;
    if (priority > best_priority) {
      best = &entry;
      best_priority = priority;
      if (priority == 3) break;
    }
  }
  // A name that only says what kind of part this is ("camera") matches a
  // row without dimensions; a product of that kind whose size the part has
  // tells which one it is, with the product's own settings.
  if (best_priority == 2 && !best->key_dims_mm && measured)
    for (const auto& entry : catalog)
      if (&entry != best && same_kind(entry, *best) && dims_match(entry, extents))
        return &entry;
  return best;
}

}  // namespace kinemora::library

/*
 * Walks a folder of datasets, parses the URDF files in it, and writes a row for each usable robot,
 * link and joint plus a report over the whole corpus. build_dataset drives the run: it settles the
 * labels and sources, expands xacro, then parses file by file, feeding CorpusStats and the record
 * builders. analysis_report turns the finished statistics into JSON, and the Markdown is made from
 * that JSON, so both show the same numbers. The big-integer helpers serve exact_mean, which rounds
 * only once and so does not depend on the order of the values.
 */
#include "kinemora/corpus/corpus_build.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>

#include "kinemora/corpus/expand_xacro.hpp"
#include "kinemora/corpus/pending_file.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

// Used as a source name under the datasets root, as the output folder of the harvest and as a path
// prefix. subsource compares against it too, so these uses have to stay in step.
constexpr std::string_view kExpandedDir = "expanded_xacro";

// An absent number becomes null, which keeps it apart from a measured 0.
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json triple(const std::array<double, 3>& a) { return Json::array({a[0], a[1], a[2]}); }

// Decides what adds to a robot's dof: a planar or floating joint adds nothing, although it can
// move.
bool articulated(std::string_view type) {
  return type == "revolute" || type == "continuous" || type == "prismatic";
}

// An unsigned big integer of 64-bit limbs, least significant first: the
// exact sum of doubles scaled by 2^1074.
struct BigSum {
  // Positive and negative magnitudes are summed apart, so adding never has to borrow; a single
  // subtraction at the end joins them.
  std::vector<std::uint64_t> pos, neg;

  // A 53-bit mantissa moved by at most 63 bits fits in 128 bits and touches two limbs, with a
  // third ready for the carry. A shift of 70 starts in limb 1 at bit 6.
  static void add_to(std::vector<std::uint64_t>& limbs, std::uint64_t mantissa, int shift) {
    const std::size_t word = static_cast<std::size_t>(shift / 64);
    const int bit = shift % 64;
    if (limbs.size() < word + 3) limbs.resize(word + 3, 0);
    unsigned __int128 carry = static_cast<unsigned __int128>(mantissa) << bit;
    for (std::size_t k = word; carry != 0; ++k) {
      if (k >= limbs.size()) limbs.push_back(0);
      const unsigned __int128 t = static_cast<unsigned __int128>(limbs[k]) + static_cast<std::uint64_t>(carry);
      limbs[k] = static_cast<std::uint64_t>(t);
      // Two parts move on to the next limb: the upper half of what was still to be added, and the
      // overflow of this limb's addition.
      carry = (carry >> 64) + (t >> 64);
    }
  }
  // Expects a finite value; exact_mean returns before this point when the list holds an infinity
  // or NaN.
  void add(double x) {
    if (x == 0) return;
    int exp = 0;
    const double frac = std::frexp(std::fabs(x), &exp);  // |x| = frac * 2^exp, frac in [0.5, 1)
    // Multiplying by 2^53 turns the fraction of a double into a whole number without rounding. For
    // 1.0, frac is 0.5 and exp is 1, so the mantissa is 2^52 and the shift 1022, together 2^1074,
    // which is 1 in the scaled form.
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    int shift = exp - 53 + 1074;
    if (shift < 0) {  // a subnormal: its low mantissa bits are zero
      // The smallest subnormal, 2^-1074, arrives with mantissa 2^52 and shift -52, and becomes
      // exactly 1 at shift 0.
      mantissa >>= -shift;
      shift = 0;
    }
    add_to(x < 0 ? neg : pos, mantissa, shift);
  }
};

// Removes zero limbs at the top, so zero is the empty vector. compare and bit_length rely on this
// form: an untrimmed number would look larger than it is.
void trim(std::vector<std::uint64_t>& v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
}

int compare(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // With trimmed inputs, more limbs means a larger number, so limbs are compared only when the
  // counts agree, from the top down.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t k = a.size(); k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

// a - b for a >= b.
std::vector<std::uint64_t> subtract(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::vector<std::uint64_t> out(a.size());
  std::uint64_t borrow = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::uint64_t bk = k < b.size() ? b[k] : 0;
    // When the limb is too small, the unsigned 128-bit result wraps and its upper half is no
    // longer zero, which signals the borrow. For 0 - 1 the limb becomes 2^64 - 1 and the next limb
    // pays 1.
    const unsigned __int128 t = static_cast<unsigned __int128>(a[k]) - bk - borrow;
    out[k] = static_cast<std::uint64_t>(t);
    borrow = (t >> 64) != 0 ? 1 : 0;
  }
  trim(out);
  return out;
}

// Limbs {0, 1} give 65: one full limb below and one bit in the top limb.
std::size_t bit_length(const std::vector<std::uint64_t>& v) {
  if (v.empty()) return 0;
  return (v.size() - 1) * 64 + static_cast<std::size_t>(64 - std::countl_zero(v.back()));
}

std::vector<std::uint64_t> shift_left(const std::vector<std::uint64_t>& v, std::size_t s) {
  std::vector<std::uint64_t> out(v.size() + s / 64 + 1, 0);
  const std::size_t word = s / 64;
  const int bit = static_cast<int>(s % 64);
  for (std::size_t k = 0; k < v.size(); ++k) {
    out[k + word] |= v[k] << bit;
    // With bit equal to 0 this would shift a 64-bit value by 64, which is undefined in C++, and
    // nothing spills over in that case anyway.
    if (bit != 0) out[k + word + 1] |= v[k] >> (64 - bit);
  }
  trim(out);
  return out;
}

// Quotient and whether a remainder is left, of v / d.
std::vector<std::uint64_t> divide(const std::vector<std::uint64_t>& v, std::uint64_t d, bool& inexact) {
  // Long division from the top limb down. The remainder stays below d, so each partial quotient
  // fits in one limb. The divisor must not be zero; exact_mean passes the count of a list it knows
  // is not empty.
  std::vector<std::uint64_t> q(v.size());
  unsigned __int128 rem = 0;
  for (std::size_t k = v.size(); k-- > 0;) {
    const unsigned __int128 cur = (rem << 64) | v[k];
    q[k] = static_cast<std::uint64_t>(cur / d);
    rem = cur % d;
  }
  inexact = rem != 0;
  trim(q);
  return q;
}

// Positions above the top limb read as zero, so callers may ask for bits beyond the number's
// length.
bool test_bit(const std::vector<std::uint64_t>& v, std::size_t i) {
  return i / 64 < v.size() && ((v[i / 64] >> (i % 64)) & 1u) != 0;
}

Json counts_json(const Counts& counts) {
  Json out = Json::object();
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

// Fraction rounded as the report rounds.
double fraction(std::int64_t num, std::int64_t den) {
  // A zero denominator is replaced by 1, so an empty corpus reports 0 where 0/0 would give NaN.
  return round_half_even(static_cast<double>(num) / static_cast<double>(den == 0 ? 1 : den), 4);
}

// Takes a fraction, not a percentage: 0.9667 gives "96.7".
std::string percent(const Json& v) { return format_fixed(v.get<double>() * 100.0, 1); }

// A .urdf file that still holds xacro markup, expanded and parsed: the flat
// text goes to a file of the same name in a temporary folder of `out_dir`
// (removed again), so the robot keeps the name it would have had. Absent
// when the expansion gives no robot with a joint.
std::optional<ParsedRobot> parse_expanded(const fs::path& urdf_path, const xacro::Inputs& inputs,
                                          const fs::path& out_dir) {
  const XacroOutcome outcome = expand_one(fs::absolute(urdf_path), inputs);
  if (!outcome.text) return std::nullopt;
  const fs::path folder = out_dir / (".xacro-urdf-" + temporary_file_name());
  make_directories(folder);
  // The destructor runs when parsing or writing throws as well as on a normal return. The error
  // code keeps a failed removal from throwing out of it.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{folder};
  const fs::path file = folder / urdf_path.filename();
  write_text_atomic(file, *outcome.text);
  ParsedRobot robot = parse_urdf_file(file);
  // Puts the original path back, because the temporary file is deleted as soon as this function
  // returns.
  robot.path = urdf_path.string();
  return robot;
}

}  // namespace

std::vector<std::string> discover_source_dirs(const fs::path& datasets_root) {
  std::vector<std::string> names;
  std::error_code ec;
  if (fs::exists(datasets_root, ec)) {
    for (const auto& entry : fs::directory_iterator(datasets_root)) {
      std::error_code e2;
      if (fs::is_directory(entry.path(), e2)) names.push_back(entry.path().filename().string());
    }
  }
  // Directory iteration has no defined order; sorting fixes the order of the sources and with it
  // the order of rows in the tables.
  std::sort(names.begin(), names.end());
  // A missing root or one without sub-folders gives the built-in names. They need not exist on
  // disk, so build_dataset checks each one before using it.
  if (names.empty()) return {kSourceDirs.begin(), kSourceDirs.end()};
  return names;
}

// Compares path components as text and does not touch the disk. "/d/a/x.urdf" under "/d" gives
// "a/x.urdf", while "/data/x.urdf" is not under "/d" and comes back whole.
std::string rel_to_dataset(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator
    if (p == path.end() || *p != *r) return path.generic_string();
  }
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  return rel.generic_string();
}

std::string subsource(std::string_view rel) {
  std::vector<std::string_view> seg;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rel.find('/', start);
    seg.push_back(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The folder below "urdf_files" wins wherever it occurs: "top/urdf_files/lab/arm.urdf" gives
  // "lab". Otherwise "expanded_xacro/repo/arm.urdf" gives "expanded_xacro/repo", and other paths
  // give their first segment.
  const auto it = std::find(seg.begin(), seg.end(), "urdf_files");
  if (it != seg.end() && std::next(it) != seg.end()) return std::string(*std::next(it));
  if (seg.size() >= 2 &&
      (seg[0] == "awesome_robot_descriptions" || seg[0] == "ros_description_repos" || seg[0] == kExpandedDir))
    return std::string(seg[0]) + "/" + std::string(seg[1]);
  return std::string(seg[0]);
}

Json hist(const std::vector<std::string>& items) {
  Json out = Json::object();
  for (const std::string& item : items) {
    if (out.contains(item)) {
      out[item] = out[item].get<std::int64_t>() + 1;
    } else {
      out[item] = 1;
    }
  }
  return out;
}

// Gives the double nearest to the true mean, ties to even. For {1e16, 1, -1e16} plain addition
// loses the 1 and ends at 0, while this gives 1/3. Large values cannot overflow on the way either,
// since the sum is a big integer. An empty list gives NaN.
double exact_mean(const std::vector<double>& xs) {
  if (xs.empty()) return std::nan("");
  double infinite = 0;
  bool any_infinite = false;
  for (double x : xs) {
    if (!std::isfinite(x)) {
      // Only values that are not finite are added here: infinities of one sign keep that sign,
      // while opposite signs or a NaN give NaN.
      infinite += x;
      any_infinite = true;
    }
  }
  if (any_infinite) return infinite;
  BigSum sum;
  for (double x : xs) sum.add(x);
  trim(sum.pos);
  trim(sum.neg);
  const int cmp = compare(sum.pos, sum.neg);
  if (cmp == 0) return 0.0;
  const bool negative = cmp < 0;
  // subtract needs its first operand to be the larger one, so the sign is taken from the
  // comparison and put back on the result.
  const std::vector<std::uint64_t> mag = negative ? subtract(sum.neg, sum.pos) : subtract(sum.pos, sum.neg);
  const auto n = static_cast<std::uint64_t>(xs.size());
  // Scale so that the quotient has at least 55 bits, then round its top bits.
  const std::size_t want = 55 + 64;
  const std::size_t have = bit_length(mag);
  // Dividing by a count below 2^64 shortens the number by at most 64 bits, so 119 bits before the
  // division leave 55 after it: 53 to keep and at least two to round by.
  const std::size_t s = have < want ? want - have : 0;
  bool inexact = false;
  const std::vector<std::uint64_t> q = divide(shift_left(mag, s), n, inexact);
  const long scale = -1074 - static_cast<long>(s);  // value = q * 2^scale
  const long b = static_cast<long>(bit_length(q));
  long keep_from = b - 53;  // lowest bit kept for a normal result
  // Here b - 1 + scale is the exponent of the leading bit. Below the normal range fewer than 53
  // bits can be stored, so the cut moves up and the rounding happens once, here, leaving ldexp
  // nothing to round. The cut may even lie above the top bit, and the mantissa then starts at 0.
  if (b - 1 + scale < -1022) keep_from = -1074 - scale;  // subnormal: bits at or above 2^-1074
  if (keep_from < 0) keep_from = 0;
  std::uint64_t mantissa = 0;
  for (long i = b - 1; i >= keep_from; --i) mantissa = (mantissa << 1) | (test_bit(q, static_cast<std::size_t>(i)) ? 1u : 0u);
  if (keep_from > 0) {
    const bool half = test_bit(q, static_cast<std::size_t>(keep_from - 1));
    // A remainder of the division lies below the last quotient bit, so it counts as a set bit
    // there and rules out an exact tie.
    bool sticky = inexact;
    for (long i = keep_from - 2; i >= 0 && !sticky; --i) sticky = test_bit(q, static_cast<std::size_t>(i));
    // Above half rounds up; an exact half rounds up only from an odd mantissa. A carry to 2^53
    // does no harm, since a double holds that value exactly.
    if (half && (sticky || (mantissa & 1u) != 0)) ++mantissa;
  }
  const double value = std::ldexp(static_cast<double>(mantissa), static_cast<int>(keep_from + scale));
  return negative ? -value : value;
}

// Missing values and NaN are left out, so n is the number of values present, not the length of the
// input. With none left the result is null instead of a set of zeros.
Json summary(const std::vector<std::optional<double>>& xs) {
  std::vector<double> kept;
  for (const auto& x : xs)
    if (x && !std::isnan(*x)) kept.push_back(*x);
  if (kept.empty()) return nullptr;
  const double mean = exact_mean(kept);
  std::sort(kept.begin(), kept.end());
  const std::size_t n = kept.size();
  // For an even count the two middle values are averaged: {1, 2, 3, 10} gives 2.5. This needs the
  // sorted list, whereas the mean above does not depend on order.
  const double median = n % 2 == 1 ? kept[n / 2] : (kept[n / 2 - 1] + kept[n / 2]) / 2;
  Json out = Json::object();
  out["n"] = static_cast<std::int64_t>(n);
  out["min"] = round_half_even(kept.front(), 4);
  out["median"] = round_half_even(median, 4);
  out["max"] = round_half_even(kept.back(), 4);
  out["mean"] = round_half_even(mean, 4);
  return out;
}

Json analysis_report(const CorpusStats& s) {
  const std::int64_t a = s.articulated_total == 0 ? 1 : s.articulated_total;
  const auto summaries = [](const OrderedMap<std::vector<double>>& by_type) {
    Json out = Json::object();
    for (const auto& [type, values] : by_type) {
      std::vector<std::optional<double>> xs(values.begin(), values.end());
      out[type] = summary(xs);
    }
    return out;
  };
  // An axis counts as aligned unless its name is "other" or "zero". With 10 articulated joints, 8
  // under other names and 2 under "other", the reported fraction is 0.8.
  std::int64_t aligned = 0;
  for (const auto& [name, count] : s.axis_canonical)
    if (name != "other" && name != "zero") aligned += count;
  Json by_type = Json::object();
  for (const auto& [type, counts] : s.axis_by_type) by_type[type] = counts_json(counts);
  Json r = Json::object();
  r["files_found"] = s.n_files;
  r["robots_parsed"] = s.n_parsed;
  r["parse_errors"] = counts_json(s.parse_errors);
  r["sources"] = counts_json(s.source_counts);
  r["joint_types"] = counts_json(s.joint_types);
  r["articulated_joints"] = s.articulated_total;
  r["axis_canonical_distribution"] = counts_json(s.axis_canonical);
  r["axis_principal_aligned_frac"] = fraction(aligned, a);
  r["axis_by_joint_type"] = std::move(by_type);
  r["nonzero_origin_rpy_frac"] = fraction(s.nonzero_origin_rpy, a);
  r["limit_span_rad_by_type"] = summaries(s.limit_span_by_type);
  r["effort_by_type"] = summaries(s.effort_by_type);
  r["velocity_by_type"] = summaries(s.velocity_by_type);
  r["joints_with_dynamics"] = s.has_dynamics;
  r["joints_with_mimic"] = s.has_mimic;
  r["geometry_visual"] = counts_json(s.geom_kinds_visual);
  r["geometry_collision"] = counts_json(s.geom_kinds_collision);
  r["mesh_formats"] = counts_json(s.mesh_formats);
  r["mesh_resolved"] = s.mesh_resolved;
  r["mesh_total"] = s.mesh_total;
  r["mesh_resolved_frac"] = fraction(s.mesh_resolved, s.mesh_total);
  r["links_total"] = s.links_total;
  r["links_with_inertial"] = s.links_with_inertial;
  r["links_with_full_inertia"] = s.links_with_full_inertia;
  // Measured against the links that have an inertial, not against all links: with 20 links, 10
  // inertials and 5 full inertias this is 0.5.
  r["links_full_inertia_frac"] = fraction(s.links_with_full_inertia, s.links_with_inertial);
  std::vector<std::optional<double>> dof(s.dof_per_robot.begin(), s.dof_per_robot.end());
  r["dof_per_robot"] = summary(dof);
  return r;
}

// Looks entries up with at, which throws for an unknown key, so a key renamed in analysis_report
// has to be renamed here too. Some entries, such as velocity_by_type, appear in the JSON only.
std::string analysis_report_markdown(const Json& r) {
  const auto d = [&](const char* key) { return python_display(r.at(key)); };
  const auto g = [&](const char* key) { return "`" + d(key) + "`"; };
  const std::vector<std::string> lines = {
      "# CAD->URDF Corpus Analysis",
      "",
      "- URDF files found: **" + d("files_found") + "**, parsed OK: **" + d("robots_parsed") + "**",
      "- Parse errors: " + g("parse_errors"),
      "- Sources: " + g("sources"),
      "",
      "## Joints",
      "- Joint types: " + g("joint_types"),
      "- Articulated joints: **" + d("articulated_joints") + "**",
      "- Axis canonical distribution: " + g("axis_canonical_distribution"),
      "- **Axis aligned to a principal axis: " + percent(r.at("axis_principal_aligned_frac")) + "%**",
      "- Axis by joint type: " + g("axis_by_joint_type"),
      "- Joints with non-zero origin rpy: " + percent(r.at("nonzero_origin_rpy_frac")) + "%",
      "- Limit span (rad) by type: " + g("limit_span_rad_by_type"),
      "- Effort by type: " + g("effort_by_type"),
      "- Joints with dynamics: " + d("joints_with_dynamics") + ", mimic: " + d("joints_with_mimic"),
      "",
      "## Geometry & inertia",
      "- Visual geometry kinds: " + g("geometry_visual"),
      "- Collision geometry kinds: " + g("geometry_collision"),
      "- Mesh formats: " + g("mesh_formats"),
      "- Meshes resolved on disk: " + d("mesh_resolved") + "/" + d("mesh_total") + " (" +
          percent(r.at("mesh_resolved_frac")) + "%)",
      "- Links with inertial: " + d("links_with_inertial") + "/" + d("links_total"),
      "- **Links with full (CAD-computed) inertia: " + percent(r.at("links_full_inertia_frac")) + "%**",
      "- DOF per robot: " + g("dof_per_robot"),
  };
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// No geometry gives null. A mesh carries its full set of keys, with null for what is unknown,
// while other kinds get a size only when one is present.
Json geom_record(const fs::path& urdf_path, const std::optional<Geometry>& g, const std::optional<fs::path>& root) {
  if (!g) return nullptr;
  Json out = Json::object();
  out["kind"] = g->kind;
  if (g->kind == "mesh") {
    const std::optional<std::string>& ref = g->mesh_file;
    out["mesh_file"] = ref ? Json(*ref) : Json(nullptr);
    if (ref && !ref->empty()) {
      // A reference whose format is not recognised gives an empty text, whereas a missing or empty
      // reference gives null.
      out["mesh_format"] = mesh_format(*ref).value_or("");
    } else {
      out["mesh_format"] = nullptr;
    }
    // The view may point into a temporary string that lives only until this call ends, so it must
    // not be stored in a variable first.
    const auto resolved = resolve_mesh(urdf_path, std::string_view(ref ? *ref : std::string()), root);
    out["resolved_path"] = resolved ? Json(resolved->string()) : Json(nullptr);
    out["scale"] = g->mesh_scale ? triple(*g->mesh_scale) : Json(nullptr);
  } else if (g->kind != "none" && g->size) {
    out["size"] = Json(*g->size);
  }
  return out;
}

Json link_record(const ParsedRobot& robot, const Link& link, std::string_view source, const fs::path& urdf_path,
                 const std::optional<fs::path>& root) {
  Json out = Json::object();
  out["robot"] = robot.name;
  out["source"] = std::string(source);
  out["link"] = link.name;
  const std::optional<Inertial>& in = link.inertial;
  out["mass"] = in ? opt(in->mass) : Json(nullptr);
  out["com_xyz"] = in ? triple(in->origin_xyz) : Json(nullptr);
  out["com_rpy"] = in ? triple(in->origin_rpy) : Json(nullptr);
  out["inertia"] = in && in->inertia ? Json(std::vector<double>(in->inertia->begin(), in->inertia->end())) : Json(nullptr);
  out["visual"] = geom_record(urdf_path, link.visual, root);
  out["collision"] = geom_record(urdf_path, link.collision, root);
  return out;
}

Json joint_record(const ParsedRobot& robot, const Joint& j, std::string_view source, const fs::path& urdf_path,
                  const std::map<std::string, const Link*>& links, const Json& labels,
                  const std::optional<fs::path>& root) {
  // A joint may name a link that the robot does not define; the null pointer then turns into null
  // geometry and mass in the row instead of an error.
  const auto find = [&](const std::string& name) -> const Link* {
    const auto it = links.find(name);
    return it == links.end() ? nullptr : it->second;
  };
  const Link* parent = find(j.parent);
  const Link* child = find(j.child);
  // An unlabelled robot comes with an empty object, so its type and manufacturer become null.
  const auto label = [&](const char* key) { return labels.contains(key) ? labels.at(key) : Json(nullptr); };
  Json out = Json::object();
  out["robot"] = robot.name;
  out["source"] = std::string(source);
  out["robot_type"] = label("type");
  out["manufacturer"] = label("manufacturer");
  out["joint"] = j.name;
  out["type"] = j.type;
  out["parent"] = j.parent;
  out["child"] = j.child;
  out["origin_xyz"] = triple(j.origin_xyz);
  out["origin_rpy"] = triple(j.origin_rpy);
  out["axis"] = j.axis ? triple(*j.axis) : Json(nullptr);
  out["axis_canonical"] = j.axis_canonical ? Json(*j.axis_canonical) : Json(nullptr);
  out["axis_deviation_deg"] = opt(j.axis_deviation_deg);
  // A null limit means the joint has none, while an object with null members means a limit that
  // lacks those numbers.
  if (j.limit) {
    out["limit"] = Json::object({{"lower", opt(j.limit->lower)},
                                 {"upper", opt(j.limit->upper)},
                                 {"effort", opt(j.limit->effort)},
                                 {"velocity", opt(j.limit->velocity)}});
  } else {
    out["limit"] = nullptr;
  }
  out["dynamics"] = j.dynamics ? Json::object({{"damping", opt(j.dynamics->damping)},
                                               {"friction", opt(j.dynamics->friction)}})
                               : Json(nullptr);
  if (j.mimic) {
    out["mimic"] = Json::object({{"joint", j.mimic->joint ? Json(*j.mimic->joint) : Json(nullptr)},
                                 {"multiplier", opt(j.mimic->multiplier)},
                                 {"offset", opt(j.mimic->offset)}});
  } else {
    out["mimic"] = nullptr;
  }
  // Only the visual geometry is repeated in joint rows; collision geometry is found in the link
  // rows.
  out["parent_geometry"] = parent ? geom_record(urdf_path, parent->visual, root) : Json(nullptr);
  out["child_geometry"] = child ? geom_record(urdf_path, child->visual, root) : Json(nullptr);
  out["child_mass"] = child && child->inertial ? opt(child->inertial->mass) : Json(nullptr);
  return out;
}

CorpusStats build_dataset(const fs::path& datasets_root, const fs::path& out_dir) {
  make_directories(out_dir);
  // Labels from the flat dataset's README, the first met top-down.
  OrderedMap<ReadmeEntry> label_map;
  const fs::path flat = datasets_root / "urdf_files_dataset-main";
  std::error_code ec;
  if (fs::is_directory(flat, ec)) {
    std::vector<fs::path> level = {flat};
    bool found = false;
    while (!level.empty() && !found) {
      std::vector<fs::path> next;
      // Goes down level by level, so a README nearer the top wins over a deeper one, and sorted
      // siblings make the choice repeatable.
      for (const fs::path& dir : level) {
        if (fs::is_regular_file(dir / "README.md", ec)) {
          label_map = parse_readme_metadata(dir / "README.md");
          found = true;
          break;
        }
        std::vector<fs::path> subs;
        // Linked folders are not entered, so a link back to a parent cannot keep the search going
        // forever.
        for (const auto& e : fs::directory_iterator(dir, ec))
          if (e.is_directory(ec) && !e.is_symlink(ec)) subs.push_back(e.path());
        std::sort(subs.begin(), subs.end());
        next.insert(next.end(), subs.begin(), subs.end());
      }
      level = std::move(next);
    }
  }

  // Sources: every sub-folder, then the xacro harvest of them unless the
  // root brings its own.
  struct Source {
    fs::path dir;        // walked for URDF files
    std::string top;     // folder name under the datasets root
    fs::path rel_base;   // rows' paths are relative to this
    std::string rel_prefix;
  };
  std::vector<Source> sources;
  std::vector<fs::path> harvest_roots;
  bool has_expanded = false;
  for (const std::string& top : discover_source_dirs(datasets_root)) {
    const fs::path dir = datasets_root / top;
    if (!fs::is_directory(dir, ec)) continue;
    sources.push_back({dir, top, datasets_root, ""});
    if (top == kExpandedDir) {
      has_expanded = true;
    } else {
      harvest_roots.push_back(dir);
    }
  }
  // Gathered even when the root brings its own expanded folder, because .urdf files that still
  // hold xacro markup need these inputs as well.
  const xacro::Inputs xacro_inputs = harvest_inputs(harvest_roots);
  if (!has_expanded && !harvest_roots.empty()) {
    // The folder is this build's own output: files of an earlier build
    // over other datasets must not be read as this one's.
    const fs::path expanded = out_dir / kExpandedDir;
    fs::remove_all(expanded);
    expand_harvest(harvest_roots, expanded);
    // The prefix gives these rows paths of the same form as an expanded folder inside the datasets
    // root, so subsource names both alike.
    sources.push_back({expanded, std::string(kExpandedDir), expanded, std::string(kExpandedDir) + "/"});
  }

  CorpusStats stats;
  PendingFile robots(out_dir / "robots.jsonl");
  PendingFile joints(out_dir / "joints.jsonl");
  PendingFile links(out_dir / "links.jsonl");
  for (const Source& src : sources) {
    // The folder handed on for resolving meshes: the datasets root for ordinary sources, this
    // build's own expanded folder for harvested ones. An empty prefix tells the two apart.
    const std::optional<fs::path> bound = src.rel_prefix.empty() ? std::optional<fs::path>(datasets_root)
                                                                 : std::optional<fs::path>(src.rel_base);
    for (const fs::path& urdf_path : find_urdf_files(src.dir)) {
      ++stats.n_files;
      const std::string rel = src.rel_prefix + rel_to_dataset(urdf_path, src.rel_base);
      const bool labelled_by_path = src.top == "urdf_files_dataset-main" || src.top == kExpandedDir ||
                                    src.top == "awesome_robot_descriptions" || src.top == "ros_description_repos";
      // The folders listed above collect many projects, so their rows are named by path; elsewhere
      // the top folder's name is the source.
      const std::string source = labelled_by_path ? subsource(rel) : src.top;
      ParsedRobot robot = parse_urdf_file(urdf_path);
      if (robot.error == std::optional<std::string>("unexpanded-xacro")) {
        // The robot is replaced only if the expansion gave one. Otherwise it keeps its error, goes
        // into the statistics with it, and gets no rows.
        if (std::optional<ParsedRobot> expanded = parse_expanded(urdf_path, xacro_inputs, out_dir))
          robot = std::move(*expanded);
      }
      // Runs before the check below so that files that failed to parse reach the statistics too.
      accumulate(stats, robot, source, urdf_path, bound);
      if (!robot.ok()) continue;
      Json labels = Json::object();
      for (const auto& [key, entry] : label_map) {
        // A label applies when the path ends with its key: "b/arm.urdf" labels "a/b/arm.urdf". The
        // first match in map order is taken.
        if (rel.size() >= key.size() && rel.compare(rel.size() - key.size(), key.size(), key) == 0) {
          labels = Json::object({{"robot_name", entry.robot_name},
                                 {"variant", entry.variant},
                                 {"type", entry.type},
                                 {"manufacturer", entry.manufacturer}});
          break;
        }
      }
      std::map<std::string, const Link*> link_map;
      // The map points into robot.links, so the robot must not be moved or its links changed until
      // the rows are written. If a name repeats, the last link holds it.
      for (const Link& link : robot.links) link_map[link.name] = &link;
      std::int64_t dof = 0;
      std::vector<std::string> types;
      for (const Joint& j : robot.joints) {
        types.push_back(j.type);
        if (articulated(j.type)) ++dof;
      }
      Json row = Json::object();
      row["robot"] = robot.name;
      row["source"] = source;
      row["path"] = rel;
      row["n_links"] = static_cast<std::int64_t>(robot.links.size());
      row["n_joints"] = static_cast<std::int64_t>(robot.joints.size());
      row["dof"] = dof;
      row["joint_type_hist"] = hist(types);
      row["labels"] = labels;
      robots.line(python_json(row));
      for (const Link& link : robot.links) links.line(python_json(link_record(robot, link, source, urdf_path, bound)));
      for (const Joint& j : robot.joints)
        joints.line(python_json(joint_record(robot, j, source, urdf_path, link_map, labels, bound)));
    }
  }
  // Reached only once the rows of every source are written, so an exception during the pass leaves
  // the three tables uncommitted and no report is written.
  robots.commit();
  joints.commit();
  links.commit();
  const Json report = analysis_report(stats);
  write_text_atomic(out_dir / "analysis_report.json", python_json(report, 2));
  write_text_atomic(out_dir / "analysis_report.md", analysis_report_markdown(report));
  return stats;
}

}  // namespace kinemora::corpus

/*
 * Looks up a part's name tokens or shape bucket in a JSON table of counts, turns the counts into a
 * joint type or limit range, and rewrites a conversion's joints from the result. The suggest
 * functions share one path: find qualifying entries, tally their types, demand a minimum total and
 * purity, then scale purity into a confidence. apply_semantic_priors first computes name
 * suggestions and interface hinges for the joints in parallel, then walks the joints serially
 * through promote or refine, veto and limit fill. That order matters, because later steps see the
 * kind left by earlier ones but test the source and confidence the joint came with. Default tables
 * sit in one process-wide cache, which clear_prior_caches empties together with the motion caches.
 */
#include "kinemora/priors/semantic_prior.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kinemora/data_dir.hpp"
#include "kinemora/features/motion_axis.hpp"
#include "kinemora/features/shape_signature.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/limits.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/priors/motion_prior.hpp"

namespace kinemora::priors {
namespace {

// A function-local static is built on first use, with thread-safe initialisation, so no other
// static's construction order matters. Loading and clearing must both go through here to reach the
// same cache.
TableCache& cache() {
  static TableCache c;
  return c;
}

// The member `key` of an object, or null (not an object, or no such key).
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A non-empty object member, or null.
const Json* filled(const Json* object, std::string_view key) {
  // Accepting null lets lookups nest: filled(filled(filled(tokens, token), "limits"), key) gives
  // null as soon as one level is missing, empty or not an object.
  if (!object) return nullptr;
  const Json* m = member(*object, key);
  return m && m->is_object() && !m->empty() ? m : nullptr;
}

// A missing or non-numeric "n" counts as 0, which is below the support floors, so such an entry is
// passed over without an error.
double count_of(const Json& entry) {
  const Json* n = member(entry, "n");
  return n && n->is_number() ? n->get<double>() : 0.0;
}

double number_in(const Json& record, const char* key, std::string_view where) {
  const Json* v = member(record, key);
  if (!v) throw std::invalid_argument("prior table: " + std::string(where) + " lacks \"" + key + "\"");
  if (!v->is_number())
    throw std::invalid_argument("prior table: " + std::string(where) + " \"" + key + "\" is not a number");
  return v->get<double>();
}

// Both bounds are read before they are compared, so a missing one throws rather than passing for
// an empty range. Equal or reversed bounds are not an error and give no range.
std::optional<Limits> range_of(const Json& record, std::string_view where) {
  const double lo = number_in(record, "lower", where);
  const double hi = number_in(record, "upper", where);
  if (hi > lo) return Limits{lo, hi};
  return std::nullopt;
}

std::optional<JointKind> kind_from_type(std::string_view type) {
  if (type == "revolute") return JointKind::REVOLUTE;
  if (type == "continuous") return JointKind::CONTINUOUS;
  if (type == "prismatic") return JointKind::PRISMATIC;
  if (type == "fixed") return JointKind::FIXED;
  return std::nullopt;
}

// Continuous and fixed joints have no key, so the limit lookups return for them before any table
// is loaded.
std::optional<std::string_view> limit_key(JointKind kind) {
  if (kind == JointKind::REVOLUTE) return "revolute";
  if (kind == JointKind::PRISMATIC) return "prismatic";
  return std::nullopt;
}

// Counts per type in first-seen order.
using Tally = std::vector<std::pair<std::string, double>>;

// Adds one entry's counts to the running tally. With revolute 10 already there, an entry of fixed
// 3 and revolute 5 leaves revolute 15, fixed 3. A new type goes to the back, and vote relies on
// that order to settle ties.
void add_counts(Tally& tally, const Json& entry) {
  const Json* types = member(entry, "types");
  if (!types || !types->is_object()) return;
  for (auto it = types->begin(); it != types->end(); ++it) {
    if (!it.value().is_number()) continue;
    auto slot = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == it.key(); });
    if (slot == tally.end()) tally.emplace_back(it.key(), it.value().get<double>());
    else slot->second += it.value().get<double>();
  }
}

// The winning type, its purity and the total, when the floors are met.
struct Vote {
  std::string type;
  JointKind kind;
  double purity;
  double total;
};

std::optional<Vote> vote(const Tally& tally, double min_total, double min_purity) {
  double total = 0.0;
  for (const auto& t : tally) total += t.second;
  // The negated comparison also rejects a NaN total, and the empty test guards the front() below.
  if (!(total >= min_total) || tally.empty()) return std::nullopt;
  const auto* best = &tally.front();
  // Only a strictly larger count takes over, so the type seen first wins a tie.
  for (const auto& t : tally)
    if (t.second > best->second) best = &t;
  const double purity = best->second / total;
  if (!(purity >= min_purity)) return std::nullopt;
  const auto kind = kind_from_type(best->first);
  // A winner that is not one of the four known types gives no suggestion at all; the runner-up is
  // not tried. Counts of unknown types still enter the total and so lower the purity of the
  // others.
  if (!kind) return std::nullopt;
  return Vote{best->first, *kind, purity, total};
}

// Confidence runs linearly from 0.55 at the purity floor to 0.55 + span at purity 1. For a name
// (span 0.29, floor 0.6), purity 0.8 is halfway and gives 0.55 + 0.145 = 0.695. The stored purity
// is rounded to four places, and it is this rounded value that the promote and veto floors are
// compared with.
TypeSuggestion suggestion(const Vote& v, double span, double floor) {
  TypeSuggestion s;
  s.type = v.type;
  s.kind = v.kind;
  s.confidence = round_half_even(0.55 + span * std::min(1.0, (v.purity - floor) / (1.0 - floor)), 4);
  s.purity = round_half_even(v.purity, 4);
  s.support = static_cast<std::int64_t>(v.total);
  return s;
}

// When `table` is null the returned reference points at what `hold` holds, so the caller must keep
// `hold` in scope for as long as it uses the table.
const Json& table_or_default(const Json* table, TablePtr& hold) {
  if (table) return *table;
  hold = load_priors();
  return *hold;
}

bool empty_table(const Json& t) { return !t.is_object() || t.empty(); }

// No part and no computable features both come back as absent, which callers treat as having no
// shape evidence.
std::optional<Json> shape_features(const AssemblyPart* part) {
  if (!part) return std::nullopt;
  const auto feats = ml::cached_part_features(*part);
  if (!feats) return std::nullopt;
  return ml::feature_json(*feats);
}

}  // namespace

// apply_semantic_priors goes by settings.enabled and does not consult this switch itself.
bool priors_enabled() {
  const char* v = std::getenv("KINEMORA_NO_PRIORS");
  return !(v && std::string_view(v) == "1");
}

std::filesystem::path priors_path() { return data_file("joints/joint_priors.json"); }

TablePtr load_priors(const std::optional<std::filesystem::path>& path) {
  // An empty path is turned into an absent one, so both forms share the cache entry of the default
  // file.
  std::optional<std::filesystem::path> key = path && !path->empty() ? path : std::nullopt;
  return cache().get(key, [&]() -> TablePtr { return read_prior_table(key ? *key : priors_path(), "tokens"); });
}

void clear_prior_caches() {
  cache().clear();
  clear_motion_caches();
}

Json to_json(const TypeSuggestion& s) {
  Json j = Json::object();
  j["type"] = s.type;
  j["kind"] = std::string(to_string(s.kind));
  j["confidence"] = s.confidence;
  j["purity"] = s.purity;
  j["support"] = s.support;
  if (s.shape) j["shape"] = *s.shape;
  else j["tokens"] = s.tokens;
  return j;
}

std::optional<TypeSuggestion> suggest_type(std::string_view name, const Json* table) {
  TablePtr hold;
  const Json& t = table_or_default(table, hold);
  if (empty_table(t)) return std::nullopt;
  const Json* tokens = filled(&t, "tokens");
  if (!tokens) return std::nullopt;
  Tally tally;
  std::vector<std::string> used;
  // Tokens are pooled before the vote, so weak ones can add up or dilute each other. Revolute 9,
  // fixed 1 from one token and revolute 4, fixed 4 from another make 13 of 18: purity 0.7222,
  // confidence 0.6386.
  for (auto& token : names::tokenize(name)) {
    const Json* entry = filled(tokens, token);
    if (!entry || count_of(*entry) < kMinTokenSupport) continue;
    add_counts(tally, *entry);
    // The token can be moved from here because this is its last use; `entry` points into the
    // table, not into the token.
    used.push_back(std::move(token));
  }
  const auto v = vote(tally, kMinTotal, kMinPurity);
  if (!v) return std::nullopt;
  TypeSuggestion s = suggestion(*v, 0.29, kMinPurity);
  s.tokens = std::move(used);
  return s;
}

std::optional<TypeSuggestion> suggest_type_shape(const std::optional<Json>& features, const Json* table) {
  TablePtr hold;
  const Json& t = table_or_default(table, hold);
  if (empty_table(t)) return std::nullopt;
  const Json* shapes = filled(&t, "shapes");
  if (!shapes) return std::nullopt;
  const auto bucket = features::shape_signature(features);
  if (!bucket) return std::nullopt;
  const Json* entry = filled(shapes, *bucket);
  if (!entry || count_of(*entry) < kMinShapeSupport) return std::nullopt;
  Tally tally;
  add_counts(tally, *entry);
  // The floor is applied again to the sum of the type counts, since an entry's "n" may be larger
  // than the counts it lists.
  const auto v = vote(tally, kMinShapeSupport, kMinShapePurity);
  if (!v) return std::nullopt;
  TypeSuggestion s = suggestion(*v, 0.23, kMinShapePurity);
  s.shape = *bucket;
  return s;
}

std::optional<Limits> suggest_limits(std::string_view name, JointKind kind, const Json* table, bool allow_global) {
  const auto key = limit_key(kind);
  if (!key) return std::nullopt;
  TablePtr hold;
  const Json& t = table_or_default(table, hold);
  if (empty_table(t)) return std::nullopt;
  const Json* tokens = member(t, "tokens");
  const Json* best = nullptr;
  std::string where;
  // Starting one below the floor lets a single strict comparison do two jobs: a count of 6
  // qualifies, and a later token must beat the best so far. With counts 7 and 7 the first token
  // keeps its place.
  double bar = kMinLimitSamples - 1;
  if (tokens) {
    for (const auto& token : names::tokenize(name)) {
      const Json* record = filled(filled(filled(tokens, token), "limits"), *key);
      if (record && count_of(*record) > bar) {
        best = record;
        bar = count_of(*record);
        where = "limits of token \"" + token + "\"";
      }
    }
  }
  // The type-wide record is tried only when no token record qualified. A token record that
  // qualified but has upper <= lower still blocks it, and the lookup then gives no range.
  if (!best && allow_global) {
    const Json* record = filled(filled(&t, "global_limits"), *key);
    if (record && count_of(*record) >= kMinLimitSamples) {
      best = record;
      where = "global limits";
    }
  }
  if (!best) return std::nullopt;
  return range_of(*best, where + " (" + std::string(*key) + ")");
}

// Unlike suggest_limits, this has no type-wide fallback; a bucket without enough samples gives
// nothing.
std::optional<Limits> suggest_limits_shape(const std::optional<Json>& features, JointKind kind, const Json* table) {
  const auto key = limit_key(kind);
  if (!key) return std::nullopt;
  TablePtr hold;
  const Json& t = table_or_default(table, hold);
  if (empty_table(t)) return std::nullopt;
  const Json* shapes = filled(&t, "shapes");
  if (!shapes) return std::nullopt;
  const auto bucket = features::shape_signature(features);
  if (!bucket) return std::nullopt;
  const Json* record = filled(filled(filled(shapes, *bucket), "limits"), *key);
  if (!record || count_of(*record) < kMinLimitSamples) return std::nullopt;
  return range_of(*record, "limits of shape \"" + *bucket + "\" (" + std::string(*key) + ")");
}

namespace {

// A hardware word (bolt, screw, pin, ...) says rigid of hardware only: on
// a part larger than hardware (joints::hardware_sized against the largest
// part) it is a product or family name, not a fastener.
double largest_box_volume(const std::vector<AssemblyPart>& parts) {
  double largest = 0.0;
  for (const auto& p : parts) largest = std::max(largest, joints::bbox_volume(p.mesh.vertices));
  return largest;
}

bool turns(JointKind kind) { return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS; }

// Uses the same purity floor as a promotion but knows nothing of the joint, so a true answer does
// not mean that a given joint will be promoted.
bool suggests_turning(const std::optional<TypeSuggestion>& sug) {
  return sug && turns(sug->kind) && sug->purity >= kMinPromotePurity;
}

// The axis of the interface band between a mesh child and its parent (one
// round band suffices: the name already says the pair turns) and the
// joint's point projected onto it.
// `clearance`: the assembly's own (joints::exported_clearance), at which a
// pair whose band shows no axis as drawn is read seated back across its seam
// (joints::seated_interface_axis); 0 reads the pair as drawn only.
std::optional<std::pair<Triple, Triple>> interface_hinge(const AssemblyPart& child, const JointPrediction& j,
                                                         const std::map<std::string, const AssemblyPart*>& index,
                                                         double clearance = 0.0) {
  const auto parent = index.find(j.parent);
  if (parent == index.end() || parent->second->mesh.num_triangles() == 0 || child.mesh.num_triangles() == 0)
    return std::nullopt;
  // A mesh that cannot be built is treated as a pair without a hinge, so one bad part does not
  // stop the pass for the other joints.
  try {
    const geometry::TriMesh child_mesh = geometry::mesh_of(child.mesh);
    const geometry::TriMesh parent_mesh = geometry::mesh_of(parent->second->mesh);
    auto band = joints::interface_axis(child_mesh, parent_mesh, joints::BandEvidence::One);
    if (!band && clearance > 0.0)
      band = joints::seated_interface_axis(child_mesh, parent_mesh, clearance, joints::BandEvidence::One);
    if (!band) return std::nullopt;
    const geometry::Vec3 at(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    // Drops the joint's point perpendicularly onto the axis line, which relies on the axis having
    // unit length. With the centre at the origin and the axis along z, the point (3, 4, 5) becomes
    // (0, 0, 5).
    const geometry::Vec3 on = band->center + (at - band->center).dot(band->axis) * band->axis;
    return std::make_pair(Triple{band->axis.x(), band->axis.y(), band->axis.z()}, Triple{on.x(), on.y(), on.z()});
  } catch (const geometry::InvalidMeshError&) {
    return std::nullopt;
  }
}

}  // namespace

bool name_would_turn(std::string_view name, const Json* table) { return suggests_turning(suggest_type(name, table)); }

Json apply_semantic_priors(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                           const SemanticPriorSettings& settings) {
  Json report = Json::object();
  int promoted = 0, refined = 0, vetoed = 0, filled_count = 0, shape_used = 0;
  Json events = Json::array();
  // Moves `events` into the report, so it may run only once, as the last act of each return path.
  // Early returns thus still give a complete report with zero counts.
  auto finish = [&] {
    report["promoted"] = promoted;
    report["refined"] = refined;
    report["vetoed"] = vetoed;
    report["limits_filled"] = filled_count;
    report["shape_used"] = shape_used;
    report["events"] = std::move(events);
    return report;
  };
  if (!settings.enabled) return finish();
  TablePtr hold;
  const Json& table = table_or_default(settings.priors, hold);
  if (empty_table(table)) return finish();

  const bool has_shapes = filled(&table, "shapes") != nullptr;
  const double largest = largest_box_volume(parts);
  // True only when every contributing token is a fastener word and the part is too big to be
  // hardware. One other token, or a child that is not among the parts, makes it false and lets the
  // veto stand.
  const auto hardware_word_on_a_large_part = [&](const TypeSuggestion& s, const AssemblyPart* part) {
    if (part == nullptr || s.tokens.empty()) return false;
    for (const auto& t : s.tokens)
      if (!names::is_fastener_name(t)) return false;
    return !joints::hardware_sized(joints::bbox_volume(part->mesh.vertices), largest);
  };
  std::map<std::string, const AssemblyPart*> index;
  for (const auto& p : parts) index[p.mesh.name] = &p;  // a later part of the same name wins

  // A joint's zero is the pose the assembly was drawn in, so a borrowed
  // range must hold it: the corpus robots' ranges are about their own zero
  // (a crank drawn at -1.5 rad), and a range beside zero would start the
  // robot outside its limits. Such a range gives way to the next source.
  const auto holds_rest = [](const std::optional<Limits>& r) { return r && r->first <= 0.0 && r->second >= 0.0; };
  // Tries the token range, the shape range, the token range with its type-wide fallback, then the
  // type-wide range alone. The last call is not redundant: if a token gives [0.2, 1.5], which
  // leaves out zero, the third call finds that same record again, and only an empty name gets past
  // it.
  auto limits_for = [&](const std::string& name, const std::optional<Json>& feats,
                        JointKind kind) -> std::optional<Limits> {
    if (auto r = suggest_limits(name, kind, &table, false); holds_rest(r)) return r;
    if (feats) {
      if (auto r = suggest_limits_shape(feats, kind, &table); holds_rest(r)) {
        // The counter covers shape ranges as well as shape types, so a joint that takes both from
        // its shape adds more than one.
        ++shape_used;
        return r;
      }
    }
    if (auto r = suggest_limits(name, kind, &table, true); holds_rest(r)) return r;
    if (auto r = suggest_limits("", kind, &table, true); holds_rest(r)) return r;  // the global range alone
    return std::nullopt;
  };

  // Tests whether a suggestion may turn a fixed joint into a moving one. The confidence rises with
  // it: at the purity floor of 0.7 a name gives 0.55 + 0.29 * 0.25 = 0.6225 and a shape 0.6075,
  // both above the 0.6 ceiling for the joint. The parallel steps and the main loop share this
  // test, so hinges are measured for just the joints that can use them.
  const auto promotes = [](const JointPrediction& j, const std::optional<TypeSuggestion>& sug) {
    return sug && is_single_axis(sug->kind) && j.kind == JointKind::FIXED && j.confidence <= kPromoteMaxConfidence &&
           sug->purity >= kMinPromotePurity && !model::source_has_prefix(j.source, model::kPriorTypeAuthoritySources) &&
           sug->confidence > j.confidence;
  };
  const auto part_of = [&](const std::string& name) -> const AssemblyPart* {
    const auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
  };
  // The name suggestions, and the interface hinge of every mesh joint a name
  // would turn, measured for all joints at once: the band search is the
  // costly step, and each joint's answer depends on that joint alone.
  std::vector<std::optional<TypeSuggestion>> named(joints.size());
  std::vector<std::optional<std::pair<Triple, Triple>>> hinges(joints.size());
  // Each call writes only slot i of the presized vectors and reads joints, index and table without
  // changing them, so no lock is needed. Keep joint changes out of this step.
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const JointPrediction& j = joints[i];
    named[i] = suggest_type(j.child, &table);
    const AssemblyPart* child = part_of(j.child);
    if (promotes(j, named[i]) && child && !child->mesh.brep && turns(named[i]->kind))
      hinges[i] = interface_hinge(*child, j, index);
  });
  // A joint a name would turn whose band shows no axis as drawn, in an
  // assembly drawn apart at its joints: read again seated across its seam.
  std::vector<std::size_t> unread;
  // Repeats the condition of the first search and adds that it found nothing.
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const AssemblyPart* child = part_of(joints[i].child);
    if (!hinges[i] && promotes(joints[i], named[i]) && child && !child->mesh.brep && turns(named[i]->kind))
      unread.push_back(i);
  }
  // The clearance is a property of the whole assembly, so it is measured once, only if some joint
  // needs it, and before the loop below alters any joint.
  if (!unread.empty())
    if (const double clearance = joints::exported_clearance(parts, joints); clearance > 0.0)
      parallel_for_index(unread.size(), [&](std::size_t k) {
        const std::size_t i = unread[k];
        hinges[i] = interface_hinge(*part_of(joints[i].child), joints[i], index, clearance);
      });

  // Runs serially because the counters and the event list are shared; events come out in joint
  // order.
  for (std::size_t i = 0; i < joints.size(); ++i) {
    JointPrediction& j = joints[i];
    // Copied before anything is changed: a promotion replaces both values, while the refine, veto
    // and fill tests must judge the producer that made the joint.
    const std::string old = j.source;
    const double old_confidence = j.confidence;
    const AssemblyPart* child = part_of(j.child);
    const auto& by_name = named[i];
    // Shape features are only worth computing when the table has shape buckets.
    const std::optional<Json> feats = has_shapes ? shape_features(child) : std::nullopt;
    std::optional<TypeSuggestion> by_shape;
    // Shape is asked only when the name gives no suggestion. A name that says fixed therefore
    // keeps the shape from promoting the joint.
    if (!by_name && feats) by_shape = suggest_type_shape(feats, &table);
    const std::optional<TypeSuggestion>& sug = by_name ? by_name : by_shape;
    // Counts the shape suggestion itself, whether or not it goes on to change the joint.
    if (!by_name && by_shape) ++shape_used;

    if (promotes(j, sug)) {
      const bool has_cylinders = child && child->mesh.brep && !child->mesh.brep->cylinders.empty();
      std::optional<Triple> axis;
      if (has_cylinders) axis = settings.derive_axis ? settings.derive_axis(*child) : features::derive_axis(*child);
      // A mesh part has no cylinders to read: a turning joint takes the
      // axis the band where the two parts meet turns about, through the
      // joint's point moved onto that line.
      if (!axis && child && !child->mesh.brep && turns(sug->kind))
        if (const auto hinge = by_name ? hinges[i] : interface_hinge(*child, j, index)) {
          // The precomputed hinges cover name suggestions only. For a shape suggestion the band is
          // measured here, and as drawn only, since no clearance is passed. Axis and origin are
          // set together so that the point lies on the new line.
          axis = hinge->first;
          j.origin_xyz = hinge->second;
        }
      // Without an axis the joint stays fixed with its source, confidence and origin untouched,
      // since a moving joint needs a direction to move in.
      if (axis) {
        j.kind = sug->kind;
        j.axis = *axis;
        j.confidence = sug->confidence;
        j.source = "corpus:prior(" + (sug->shape && !sug->shape->empty() ? *sug->shape : sug->type) + ")";
        // A continuous joint has no travel; a prismatic one keeps its travel
        // unknown (a full turn in metres would be no placeholder), so the fill
        // below or a later pass can still supply it.
        if (sug->kind == JointKind::REVOLUTE)
          j.limits = limits_for(j.child, feats, sug->kind).value_or(joints::kRevolutePlaceholder);
        else j.limits.reset();
        ++promoted;
        events.push_back(
            {{"child", j.child}, {"action", "promote"}, {"to", sug->type}, {"by", sug->shape ? "shape" : "name"}});
      }
    } else if (by_name && by_name->kind == JointKind::CONTINUOUS && j.kind == JointKind::REVOLUTE &&
               !model::source_has_prefix(old, model::kPriorRefineProtectedSources)) {
      j.kind = JointKind::CONTINUOUS;
      j.limits.reset();
      // A source that already begins with "corpus:" is kept, which avoids wrapping one corpus
      // label inside another.
      if (!old.starts_with("corpus:")) j.source = "corpus:prior(continuous|" + old + ")";
      ++refined;
      events.push_back({{"child", j.child}, {"action", "refine-continuous"}});
    }

    // Joints promoted or refined just above do not get here: a veto needs a name that says fixed,
    // and those changes come from a moving name or from no name suggestion at all.
    if (by_name && by_name->kind == JointKind::FIXED && is_single_axis(j.kind) &&
        by_name->purity >= kMinVetoPurity && by_name->support >= kMinVetoSupport &&
        model::source_has_prefix(old, model::kPriorVetoEligibleSources) && old_confidence < kVetoGeometryCeiling &&
        !hardware_word_on_a_large_part(*by_name, child)) {
      std::string joined;
      for (const auto& t : by_name->tokens) joined += (joined.empty() ? "" : "+") + t;
      j.kind = JointKind::FIXED;
      j.axis.reset();
      j.limits.reset();
      // The veto does not lower confidence. A joint at 0.5 whose name has purity 1 ends at 0.84,
      // while one already at 0.88 keeps 0.88.
      j.confidence = std::max(j.confidence, by_name->confidence);
      j.source = "corpus:veto(" + joined + "|" + old + ")";
      ++vetoed;
      events.push_back({{"child", j.child},
                        {"action", "veto"},
                        {"from", old},
                        {"tokens", by_name->tokens},
                        {"purity", by_name->purity}});
    }

    // Checks the kind as it is now, so a vetoed joint drops out and a freshly promoted prismatic
    // joint can get its range here. The authority test still reads the source from before the
    // promotion.
    if ((j.kind == JointKind::REVOLUTE || j.kind == JointKind::PRISMATIC) && joints::is_placeholder_limits(j) &&
        !model::source_has_prefix(old, model::kPriorLimitAuthoritySources)) {
      const auto range = limits_for(j.child, feats, j.kind);
      // A range equal to the present limits is neither written nor counted. Limits set during a
      // promotion are not counted in limits_filled either.
      if (range && (!j.limits || *range != *j.limits)) {
        j.limits = *range;
        ++filled_count;
      }
    }
  }
  return finish();
}

std::vector<JointPrediction> semantic_prior_pass(const std::vector<AssemblyPart>& parts,
                                                 std::vector<JointPrediction> joints) {
  // The priors edit joints in place and can throw partway through, so they work on a copy; on an
  // error the untouched input is returned rather than a half-changed list.
  std::vector<JointPrediction> work = joints;
  try {
    // The report is dropped here; callers that need the counts or events use apply_semantic_priors
    // directly.
    apply_semantic_priors(parts, work);
  } catch (const std::exception& e) {
    warn_once(std::string("warning: the name priors were skipped: ") + e.what());
    return joints;
  }
  return work;
}

}  // namespace kinemora::priors

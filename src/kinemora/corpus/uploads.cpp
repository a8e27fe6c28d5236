/*
 * Moves inferred joints between memory and two JSON Lines files, in both directions. On the way
 * in, record_upload matches each joint to its two parts, has upload_row measure and label it in
 * the input's own frame, and appends the finished lines in one batch. On the way out,
 * load_upload_corpus reads the records for both summarize_uploads, which counts all of them, and
 * build_upload_examples, which keeps one per joint and rewrites the confident ones as training
 * rows. The corpus file is the only state the two directions share, so the keys that upload_row
 * writes must match the ones the readers look up.
 */
#include "kinemora/corpus/uploads.hpp"

#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/model/canon_axis.hpp"
#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/jsonl_read.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/utc_time.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

// A member as text, "" when missing or null; other values as their JSON text
// (a corpus written by hand may hold them).
std::string text_of(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// "confidence" as a number, 0.0 when missing; a text reads as its number
// when it is one. Anything else cannot be compared with the floor.
double confidence_of(const Json& record) {
  // A row that is not an object counts as 0.0 and does not throw, but a null confidence does
  // throw. Text must be consumed whole: "0.9" gives 0.9, while "0.9x" stops after three of four
  // characters and falls through to the throw.
  if (!record.is_object()) return 0.0;
  const auto it = record.find("confidence");
  if (it == record.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    std::size_t used = 0;
    try {
      const double v = std::stod(s, &used);
      if (used == s.size()) return v;
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument("upload corpus row has a confidence that is not a number: " + it->dump());
}

// No axis becomes JSON null, which axis_canonical reads back as "no axis".
Json axis_json(const std::optional<Triple>& axis) {
  if (!axis) return Json();
  return Json::array({(*axis)[0], (*axis)[1], (*axis)[2]});
}

// A direction or point of the conversion's output read in the input's frame
// (the turn undone; a grounding shift changes no feature and no direction).
Triple turned_back(const std::optional<geometry::Mat3>& turn, const Triple& v) {
  // The transpose of a rotation is its inverse. With a quarter turn about z, which takes x to y,
  // an output direction (0, 1, 0) comes back as (1, 0, 0).
  if (!turn) return v;
  const geometry::Vec3 back = turn->transpose() * geometry::Vec3(v[0], v[1], v[2]);
  return {back[0], back[1], back[2]};
}

// The joint's features as the input's frame shows them: the child's
// geometry turned back (its bounding box is the one feature a turn changes)
// and the origin with it.
FeatureMap input_features(const AssemblyPart& parent, const AssemblyPart& child, const Triple& origin,
                          const std::optional<geometry::Mat3>& turn) {
  if (!turn) return ml::joint_features(parent, child, origin);
  AssemblyPart back = child;
  // Vertices are rows, so multiplying by the turn on the right applies its transpose to each one,
  // the same undoing that turned_back does for a single vector. The copy keeps the caller's part
  // unchanged, which matters because several threads may read it at once.
  back.mesh.vertices = child.mesh.vertices * *turn;
  return ml::joint_features(parent, back, turned_back(turn, origin));
}

Json upload_row(const std::string& source_input, const std::string& robot_name, const std::string& ts,
                const JointPrediction& j, const FeatureMap& features, const std::optional<geometry::Mat3>& turn) {
  Json names = Json::array();
  Json values = Json::array();
  // Names and values grow in the same loop, so entry k of one always belongs to entry k of the
  // other. build_upload_examples pairs them by position and drops rows whose lengths differ.
  for (const auto name : ml::FEATURE_NAMES) {
    names.push_back(std::string(name));
    values.push_back(ml::feature_value(features, name));
  }
  Json row = Json::object();
  row["source_input"] = source_input;
  row["robot_name"] = robot_name;
  row["ts"] = ts;
  row["parent"] = j.parent;
  row["child"] = j.child;
  row["features"] = std::move(values);
  row["feature_names"] = std::move(names);
  row["label_type"] = std::string(to_string(j.kind));
  // The axis is first taken to world directions and only then turned back; turned_back undoes the
  // conversion's turn, not the joint frame's own.
  const std::optional<Triple> axis = assemble::world_axis(j);
  row["label_axis"] = axis_json(axis ? std::optional(turned_back(turn, *axis)) : std::nullopt);
  row["label_frame"] = "input";
  row["confidence"] = static_cast<double>(j.confidence);
  row["joint_source"] = j.source;
  row["verified"] = false;
  return row;
}

// The canonical name of a recorded axis, null when there is none.
Json axis_canonical(const Json& record) {
  // A missing, null or empty-array axis gives null. Any other value must be exactly three numbers,
  // so a damaged axis stops the build and does not pass as "no axis". The record must be an
  // object, which the caller has checked.
  const auto it = record.find("label_axis");
  if (it == record.end() || it->is_null() || (it->is_array() && it->empty())) return Json();
  if (!it->is_array() || it->size() != 3)
    throw std::invalid_argument("upload corpus row has an axis that is not three numbers: " + it->dump());
  std::array<double, 3> axis{};
  for (std::size_t k = 0; k < 3; ++k) {
    if (!(*it)[k].is_number())
      throw std::invalid_argument("upload corpus row has an axis that is not three numbers: " + it->dump());
    axis[k] = (*it)[k].get<double>();
  }
  return std::string(model::canon_axis(axis).name);
}

}  // namespace

std::string utc_timestamp_micros() { return utc_now_isoformat(); }

int record_upload(const std::string& source_input, const std::string& robot_name,
                  const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                  const fs::path& corpus_path, const std::optional<geometry::Mat3>& input_turn) {
  // Holds pointers into `parts`, which must stay unchanged until the loop is done. The map is
  // filled before the threads start and only read by them, so it needs no lock.
  std::unordered_map<std::string, const AssemblyPart*> by_name;
  for (const auto& part : parts) by_name[part.mesh.name] = &part;
  const std::string ts = utc_timestamp_micros();
  // Each joint's row in its own slot, on several threads; kept in joint order.
  std::vector<std::optional<std::string>> rows(joints.size());
  // Each call writes only its own slot of the presized `rows`. Returning early leaves that slot
  // empty, which is how a joint is skipped.
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const JointPrediction& j = joints[i];
    const auto parent = by_name.find(j.parent);
    const auto child = by_name.find(j.child);
    if (parent == by_name.end() || child == by_name.end()) return;
    Json row;
    try {
      row = upload_row(source_input, robot_name, ts, j,
                       input_features(*parent->second, *child->second, j.origin_xyz, input_turn), input_turn);
    } catch (const std::exception&) {
      return;  // this joint has no features; the others are still recorded
    }
    rows[i] = dataset::jsonl_text(row);
  });
  std::vector<std::string> lines;
  for (auto& row : rows)
    if (row) lines.push_back(std::move(*row));
  if (lines.empty()) return 0;
  // The folder is made only for rows to write: a conversion with nothing to
  // record leaves the working folder as it was.
  if (corpus_path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(corpus_path.parent_path(), ec);
    if (ec) return 0;
  }
  dataset::append_lines(corpus_path, lines);
  return static_cast<int>(lines.size());
}

std::vector<Json> load_upload_corpus(const fs::path& corpus_path) {
  std::vector<Json> out;
  // Each value is moved out, as the parsed lines are not used again.
  for (auto& line : read_jsonl(corpus_path)) out.push_back(std::move(line.value));
  return out;
}

Json UploadSummary::to_json() const {
  Json histogram = Json::object();
  for (const auto& [type, count] : type_histogram) histogram[type] = count;
  return Json{{"files", files}, {"rows", rows}, {"high_confidence_rows", high_confidence_rows},
              {"type_histogram", histogram}};
}

UploadSummary summarize_uploads(const fs::path& corpus_path) {
  const auto records = load_upload_corpus(corpus_path);
  UploadSummary s;
  std::set<std::string> files;
  // Maps a type to its position in type_histogram, which keeps first-met order where the map
  // itself would sort. Types revolute, fixed, revolute take slots 0 and 1 and end as revolute 2,
  // fixed 1.
  std::map<std::string, std::size_t> slot;
  for (const Json& r : records) {
    ++s.rows;
    files.insert(text_of(r, "source_input"));
    std::string type = "?";
    // "?" stands only for an absent key; a null label_type is counted under "".
    if (r.is_object() && r.contains("label_type")) type = text_of(r, "label_type");
    const auto [it, inserted] = slot.try_emplace(type, s.type_histogram.size());
    if (inserted) s.type_histogram.emplace_back(type, 0);
    ++s.type_histogram[it->second].second;
    if (confidence_of(r) >= kDefaultMinConfidence) ++s.high_confidence_rows;
  }
  s.files = static_cast<std::int64_t>(files.size());
  return s;
}

Json UploadBuild::to_json() const {
  return Json{{"rows", rows}, {"files", files}, {"skipped_low_conf", skipped_low_conf}, {"out", out}};
}

UploadBuild build_upload_examples(const fs::path& corpus_path, const fs::path& out_path, double min_confidence) {
  const auto records = load_upload_corpus(corpus_path);
  // The latest record per joint, at the place its key first appeared.
  std::vector<const Json*> kept;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> slot;
  for (const Json& r : records) {
    // The robot name is not part of the key, so a renamed robot still replaces its earlier record.
    // Rows that are not objects all share the key of three empty texts and are dropped below.
    const auto key = std::make_tuple(text_of(r, "source_input"), text_of(r, "parent"), text_of(r, "child"));
    const auto [it, inserted] = slot.try_emplace(key, kept.size());
    if (inserted) {
      kept.push_back(&r);
    } else {
      // Replaces the record but keeps its place: rows A, B and a newer A give newer A, B. The
      // newest wins even with a lower confidence, so a joint can leave the output after a less
      // certain conversion. The pointers refer into `records`, which must not change while they
      // are used.
      kept[it->second] = &r;
    }
  }
  UploadBuild build;
  build.out = out_path.string();
  std::set<std::string> files;
  std::string text;
  for (const Json* record : kept) {
    const Json& r = *record;
    // The confidence is read first, so one that is not a number throws here. Superseded records
    // never get this far and cannot fail the build. The object test still matters when
    // min_confidence is 0 or less, because the lookups below need an object.
    if (confidence_of(r) < min_confidence || !r.is_object()) {
      ++build.skipped_low_conf;
      continue;
    }
    // A named value, because the two references below may bind to it and must outlive their own
    // statements.
    const Json none = Json::array();
    const auto f = r.find("features");
    const auto n = r.find("feature_names");
    const Json& values = (f == r.end() || f->is_null()) ? none : *f;
    const Json& names = (n == r.end() || n->is_null()) ? none : *n;
    if (!values.is_array() || !names.is_array() || values.empty() || values.size() != names.size()) {
      // Unpaired features go into the same tally as low confidence, so rows plus skipped_low_conf
      // equals the number of kept joints.
      ++build.skipped_low_conf;
      continue;
    }
    Json features = Json::object();
    // A name that is not text is spelled as its JSON text; a repeated name keeps its last value.
    for (std::size_t k = 0; k < names.size(); ++k)
      features[names[k].is_string() ? names[k].get<std::string>() : names[k].dump()] = values[k];
    std::string robot = text_of(r, "robot_name");
    if (robot.empty()) robot = text_of(r, "source_input");
    Json row = Json::object();
    row["robot"] = robot;
    row["source"] = "upload:" + text_of(r, "joint_source");
    row["parent"] = text_of(r, "parent");
    row["child"] = text_of(r, "child");
    row["features"] = std::move(features);
    const auto type = r.find("label_type");
    row["type"] = (type == r.end() || type->is_null()) ? Json() : Json(text_of(r, "label_type"));
    row["axis_canonical"] = axis_canonical(r);
    // Rows gather in memory and are written after the loop, so a throw on a late record leaves the
    // output file as it was.
    text += dataset::jsonl_text(row);
    text += '\n';
    ++build.rows;
    files.insert(text_of(r, "source_input"));
  }
  build.files = static_cast<std::int64_t>(files.size());
  // Unlike in record_upload, a folder that cannot be made throws here.
  if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
  write_text_atomic(out_path, text);
  return build;
}

}  // namespace kinemora::corpus

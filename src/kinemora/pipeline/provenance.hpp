#pragma once
// The provenance manifest: which producer decided each joint of a conversion,
// how many each decided, and whether a learned model touched any.
//
// classify_source(tag): the producer of a joint's source tag. The tag is
// stripped of surrounding white space and matched, exactly and
// case-sensitively, against the prefixes of the producer table, longest
// first; no match (an absent, empty or unknown tag) gives the "default"
// producer.
//
// build_manifest(robot_name, joints): one row per joint {"parent", "child",
// "kind", "source" (the tag unchanged), "engine", "ml", "confidence" (rounded
// to four decimals, exact ties to even)}, engine counts in first-seen order,
// used_ml, one note (kHostedNote when a hosted model decided a joint, else
// kMlNote or kNoMlNote), and the UTC time to whole seconds ending "+00:00". Apart
// from that time stamp the manifest depends only on the joints.
//
// write_manifest(manifest, path): the document {"schema":
// "kinemora.provenance/1", "robot_name", "kinemora_version", "generated_utc",
// "used_ml", "engine_counts", "joints", "notes"} as pure-ASCII JSON with an
// indent of two and no final line feed. The file is replaced atomically; its
// folder is not created. Errors of the write reach the caller.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::pipeline {

inline constexpr const char* kProvenanceSchema = "kinemora.provenance/1";
inline constexpr const char* kNoMlNote = "No learned model touched this conversion (100% deterministic).";
inline constexpr const char* kMlNote =
    "A learned model (opt-in, trained only on permissively-licensed / own data \xE2\x80\x94 no non-commercial "
    "weights) contributed to one or more joints.";
// The own-data promise of kMlNote does not hold for a hosted model.
inline constexpr const char* kHostedNote =
    "A hosted vision model (opt-in; pictures of the assembly were sent to its provider) decided one or more "
    "joints.";

struct Producer {
  std::string engine;
  std::string description;
  bool ml = false;
  std::string license = "proprietary";
  bool operator==(const Producer&) const = default;
};

// The producer table: (tag prefix, producer) in table order; the last entry,
// "default", is the fallback and never compared with a tag.
const std::vector<std::pair<std::string, Producer>>& producer_table();

const Producer& classify_source(const std::optional<std::string>& source);

struct ProvenanceManifest {
  std::string robot_name;
  std::string kinemora_version;
  std::string generated_utc;
  std::vector<Json> joints;
  Json engine_counts = Json::object();
  bool used_ml = false;
  std::vector<std::string> notes;
  std::optional<Json> rotation;  // the conversion's turn of the input; key "rotation" when set
  std::optional<Json> transform;  // turn and grounding shift of the input; key "transform" when set

  Json to_dict() const;
};

// Current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00" (fraction dropped).
std::string utc_timestamp();

ProvenanceManifest build_manifest(const std::string& robot_name, const std::vector<JointPrediction>& joints);

// The exact file text write_manifest writes.
std::string manifest_text(const ProvenanceManifest& manifest);

std::filesystem::path write_manifest(const ProvenanceManifest& manifest, const std::filesystem::path& path);

}  // namespace kinemora::pipeline

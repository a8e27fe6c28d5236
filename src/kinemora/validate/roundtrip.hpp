#pragma once
// Re-load checks of every exported robot format and their agreement with the
// URDF.
//
// Each check re-reads one written file with a reader for its format, counts
// its links and movable joints and returns a FormatCheck; none throws for a
// missing, unreadable or malformed file (the record says why), and a reader
// this build lacks makes the check unavailable, never failed:
//   - URDF: our own lenient XML reader (a <robot> root; its <link> and
//     <joint> children). Links named "world" (any case) are not counted, nor
//     fixed joints hanging from them; movable joints are those whose type, as
//     written, is revolute, continuous, prismatic or spherical. Always
//     available.
//   - SDF: plain XML; every <link> and <joint> below the root; the type is
//     lower-cased and "ball" also counts as movable. Needs an <sdf> root with
//     a <model> somewhere below it. Always available.
//   - MJCF: compiled by MuJoCo (bodies less the world body; every engine
//     joint is movable). Unavailable when the linked engine is unusable.
//   - USD: no OpenUSD library in this build: always unavailable.
//   - Drake model directives: text; must contain "add_model" and "file:";
//     the first double-quoted file: value must name something that exists
//     (relative to ref_dir, else to the directives file's folder). No counts.
// Failure messages are "<FMT> parse failed: <type>: <text>" with stable type
// names (FileNotFoundError, OSError, XMLSyntaxError, ValueError,
// UnicodeDecodeError), independent of the compiler.
//
// verify_exports compares every present export with the URDF (the
// reference): link counts must match (never for MJCF, whose bodies differ
// by design), movable-joint counts must match, except that an even surplus on
// the URDF's side passes (a ball joint is three revolutes in URDF and one
// joint elsewhere), and so does a URDF link surplus of the same size (the two
// intermediate links of each such chain). A format whose reader is missing is skipped with a note
// and does not decide the verdict. The SDF keeps the loop-closing joints
// the URDF tree cut: `sdf_loop_movable` of its movable joints are those and
// are not compared (its message says so). MJCF free joints (a floating
// base) are not counted. verify_result does the same for a conversion
// result, with its movable loop joints, looking for "<robot>.mjcf.xml" in
// the output folder.
// Files are only read; no state; any thread (MuJoCo loads are serialised).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::validate {

inline constexpr const char* ROUNDTRIP_SCHEMA = "kinemora.roundtrip/1";

// True for the joint types counted as movable in URDF and SDF (exact,
// case-sensitive): "revolute", "continuous", "prismatic", "spherical".
bool is_movable_type(std::string_view type) noexcept;

struct FormatCheck {
  std::string fmt;   // a format name (export/format_table.hpp): the URDF, SDF, MJCF, USD or Drake file
  std::string path;  // the path as the caller gave it
  bool available = true;
  bool parsed = false;
  std::optional<int> num_links;
  std::optional<int> num_joints;
  std::optional<int> num_movable;
  bool ok = false;  // set by the reconciliation, never by a check
  std::string message;

  // {"format", "path", "available", "parsed", "num_links", "num_joints",
  //  "num_movable", "ok", "message"}; absent counts as null.
  Json to_dict() const;
};

struct RoundTripReport {
  FormatCheck reference;
  std::vector<FormatCheck> others;  // SDF, MJCF, USD, Drake, each when present
  std::vector<std::string> notes;

  // The reference, then the others.
  std::vector<FormatCheck> checks() const;
  // False when the reference did not parse; else every available other check is ok.
  bool ok() const;
  // {"schema", "ok", "reference", "others", "notes"}.
  Json to_dict() const;
};

FormatCheck check_urdf(const std::filesystem::path& path);
FormatCheck check_sdf(const std::filesystem::path& path);
FormatCheck check_mjcf(const std::filesystem::path& path);
FormatCheck check_usd(const std::filesystem::path& path);
FormatCheck check_drake(const std::filesystem::path& path, const std::filesystem::path& ref_dir = {});

// Whether an OpenUSD reader is part of this build: never.
bool usd_reader_available() noexcept;

// Sets other.ok and, when it parsed, its message against the reference.
void reconcile(const FormatCheck& reference, FormatCheck& other);

// An export path counts only when given, not empty and a regular file.
RoundTripReport verify_exports(const std::filesystem::path& urdf_path,
                               const std::optional<std::filesystem::path>& sdf_path = std::nullopt,
                               const std::optional<std::filesystem::path>& mjcf_path = std::nullopt,
                               const std::optional<std::filesystem::path>& usd_path = std::nullopt,
                               const std::optional<std::filesystem::path>& drake_path = std::nullopt,
                               int sdf_loop_movable = 0);

// The files of one conversion a round trip compares.
struct ExportedFiles {
  std::string robot_name;
  std::filesystem::path urdf_path;
  std::optional<std::filesystem::path> sdf_path, usd_path, drake_path;
  std::vector<JointPrediction> loop_joints;  // the loops the SDF keeps on purpose
};

// out_dir empty: the folder of the URDF. The MJCF checked is
// "<out_dir>/<robot_name>.mjcf.xml" when that file exists.
RoundTripReport verify_result(const ExportedFiles& files, const std::filesystem::path& out_dir = {});

}  // namespace kinemora::validate

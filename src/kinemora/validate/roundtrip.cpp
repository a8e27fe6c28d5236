/*
 * Turns each written robot file into a record of counts, then judges those counts against the
 * URDF's. A check catches its own CheckFailure and leaves the reason in the record's message, with
 * parsed still false. verify_exports runs the URDF check first, then the checks of the other files
 * that are present, and only then calls reconcile, which sets ok and may rewrite the message; the
 * notes are taken from that result. verify_result works out the MJCF path and the loop-joint
 * allowance before handing over to verify_exports.
 */
#include "kinemora/validate/roundtrip.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include <mujoco/mujoco.h>
#include <pugixml.hpp>

#include "kinemora/export/format_table.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"
#include "kinemora/validate/engine_guard.hpp"

namespace kinemora::validate {
namespace fs = std::filesystem;
namespace {

// A failure of a check, with the stable type name its message shows.
struct CheckFailure {
  // The struct is thrown as it is and does not derive from std::exception, so only a handler
  // naming CheckFailure stops it; other exceptions, such as a failed allocation, pass through the
  // checks.
  std::string type;
  std::string text;
};

std::string failure_line(const char* prefix, const CheckFailure& f) {
  return std::string(prefix) + f.type + ": " + f.text;
}

// Returns the raw bytes, with no newline translation. An empty file gives an empty string rather
// than a failure, and the caller then rejects it for what it lacks.
std::string read_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overloads keep the file system from throwing its own exception type, which the
  // checks do not catch. A path that cannot be examined is therefore reported as missing.
  if (!fs::exists(path, ec)) throw CheckFailure{"FileNotFoundError", "no such file: '" + path.string() + "'"};
  // Opening a directory for reading can succeed on Linux, so it is ruled out before the stream is
  // opened.
  if (fs::is_directory(path, ec)) throw CheckFailure{"IsADirectoryError", "is a directory: '" + path.string() + "'"};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CheckFailure{"OSError", "cannot open '" + path.string() + "'"};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw CheckFailure{"OSError", "cannot read '" + path.string() + "'"};
  return buffer.str();
}

pugi::xml_document parse_xml(const fs::path& path) {
  const std::string bytes = read_file(path);
  pugi::xml_document doc;
  // load_buffer parses a copy of its own, so the document outlives the local byte string.
  const pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
  if (!r) {
    throw CheckFailure{"XMLSyntaxError",
                       std::string(r.description()) + " at byte " + std::to_string(static_cast<long long>(r.offset))};
  }
  if (!doc.document_element()) throw CheckFailure{"XMLSyntaxError", "no root element"};
  return doc;
}

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Elements called `name` strictly below `root`, at any depth, that `keep`
// accepts (all when it is empty).
int count_descendants(const pugi::xml_node& root, const char* name, const std::function<bool(pugi::xml_node)>& keep) {
  // A depth-first walk without recursion, so a deeply nested document cannot exhaust the call
  // stack. A root without children gives 0.
  int n = 0;
  for (pugi::xml_node node = root.first_child(); node;) {
    if (node.type() == pugi::node_element && std::string_view(node.name()) == name && (!keep || keep(node))) ++n;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    // Back at the root means that no ancestor had a further sibling: the walk is complete. Without
    // this stop it would go on to the root's own siblings.
    if (!node || node == root) break;
    node = node.next_sibling();
  }
  return n;
}

// MuJoCo's compile of one file; nothing here has a destructor (an engine
// error jumps over this frame).
struct MjcfCall {
  const char* path = nullptr;
  mjModel* model = nullptr;
  // Zero-filled, so it reads as an empty string even when the engine writes no message.
  char error[1024] = {};
};

void compile_mjcf(void* raw) {
  auto* c = static_cast<MjcfCall*>(raw);
  c->model = mj_loadXML(c->path, nullptr, c->error, sizeof c->error);
}

// Appends in place, so two disagreements read "first; second" and an empty string goes on meaning
// that there are none.
void add_problem(std::string& problems, const std::string& p) { problems += (problems.empty() ? "" : "; ") + p; }

}  // namespace

bool is_movable_type(std::string_view type) noexcept {
  return type == "revolute" || type == "continuous" || type == "prismatic" || type == "spherical";
}

Json FormatCheck::to_dict() const {
  // A count that was never taken becomes null, which keeps it apart from a real count of 0.
  const auto count = [](const std::optional<int>& v) { return v ? Json(*v) : Json(); };
  Json out = Json::object();
  out["format"] = fmt;
  out["path"] = path;
  out["available"] = available;
  out["parsed"] = parsed;
  out["num_links"] = count(num_links);
  out["num_joints"] = count(num_joints);
  out["num_movable"] = count(num_movable);
  out["ok"] = ok;
  out["message"] = message;
  return out;
}

std::vector<FormatCheck> RoundTripReport::checks() const {
  std::vector<FormatCheck> all{reference};
  all.insert(all.end(), others.begin(), others.end());
  return all;
}

bool RoundTripReport::ok() const {
  if (!reference.parsed) return false;
  // With no other formats at all this is true, so a URDF that parsed passes on its own.
  return std::all_of(others.begin(), others.end(), [](const FormatCheck& c) { return !c.available || c.ok; });
}

Json RoundTripReport::to_dict() const {
  Json out = Json::object();
  out["schema"] = ROUNDTRIP_SCHEMA;
  out["ok"] = ok();
  out["reference"] = reference.to_dict();
  Json list = Json::array();
  for (const auto& c : others) list.push_back(c.to_dict());
  out["others"] = std::move(list);
  Json n = Json::array();
  for (const auto& line : notes) n.push_back(line);
  out["notes"] = std::move(n);
  return out;
}

// For links world, base and arm, with a fixed joint world-base and a revolute joint base-arm, the
// record holds 2 links, 1 joint and 1 movable joint. The counts are assigned only after both
// loops, so a failure leaves them absent.
FormatCheck check_urdf(const fs::path& path) {
  FormatCheck c{formats::kUrdf, path.string()};
  try {
    const pugi::xml_document doc = parse_xml(path);
    const pugi::xml_node robot = doc.document_element();
    if (std::string(robot.name()) != "robot") {
      throw CheckFailure{"ValueError", "root element is <" + std::string(robot.name()) + ">, not <robot>"};
    }
    // Filled by the whole link loop before any joint is looked at, since a joint is judged by
    // whether its parent is in this set. The names are kept as written, because joints refer to
    // them in that spelling.
    std::set<std::string> world_links;
    int links = 0;
    for (pugi::xml_node link : robot.children("link")) {
      ++links;
      const std::string name = link.attribute("name").as_string();
      if (lower(name) == "world") world_links.insert(name);
    }
    int joints = 0;
    int movable = 0;
    for (pugi::xml_node joint : robot.children("joint")) {
      const std::string type = joint.attribute("type").as_string();
      const std::string parent = joint.child("parent").attribute("link").as_string();
      // Only a fixed joint is left out here; a movable joint hanging from a world link counts in
      // both totals.
      if (!(type == "fixed" && world_links.count(parent))) ++joints;
      if (is_movable_type(type)) ++movable;
    }
    c.num_links = links - static_cast<int>(world_links.size());
    c.num_joints = joints;
    c.num_movable = movable;
    c.parsed = true;
  } catch (const CheckFailure& f) {
    c.message = failure_line("URDF parse failed: ", f);
  }
  return c;
}

FormatCheck check_sdf(const fs::path& path) {
  FormatCheck c{formats::kSdf, path.string()};
  try {
    const pugi::xml_document doc = parse_xml(path);
    const pugi::xml_node root = doc.document_element();
    c.num_links = count_descendants(root, "link", nullptr);
    c.num_joints = count_descendants(root, "joint", nullptr);
    c.num_movable = count_descendants(root, "joint", [](pugi::xml_node j) {
      const std::string type = lower(j.attribute("type").as_string());
      return is_movable_type(type) || type == "ball";
    });
    // The counts are already set at this point, so a rejected document still shows them in its
    // record. They decide nothing, as reconcile does not compare a file that was not parsed.
    if (std::string(root.name()) != "sdf" || count_descendants(root, "model", nullptr) == 0) {
      c.message = "not a well-formed <sdf>/<model> document";
      return c;
    }
    c.parsed = true;
  } catch (const CheckFailure& f) {
    c.message = failure_line("SDF parse failed: ", f);
  }
  return c;
}

FormatCheck check_mjcf(const fs::path& path) {
  FormatCheck c{formats::kMjcf, path.string()};
  // Asked before any engine call, because the rest of the function needs a usable engine. The
  // record leaves with available false, which reconcile turns into a pass and verify_exports into
  // a "skipped" note.
  if (!mujoco_load_problem().empty()) {
    c.available = false;
    c.message = "mujoco not installed";
    return c;
  }
  try {
    std::error_code ec;
    // Testing the path first gives these two cases their stable type names; left to the engine,
    // they would surface as a ValueError with the engine's own text.
    if (!fs::exists(path, ec)) throw CheckFailure{"FileNotFoundError", "no such file: '" + path.string() + "'"};
    if (!fs::is_regular_file(path, ec)) throw CheckFailure{"IsADirectoryError", "not a file: '" + path.string() + "'"};
    const std::string text = path.string();
    // The path string and the call record live in this frame, outside the function the engine may
    // jump out of, so both are still valid when an error is handled.
    MjcfCall call;
    call.path = text.c_str();
    int bodies = 0;
    int joints = 0;
    {
      // The lock covers the compile, the reading of the model and its deletion. The block ends
      // before the null test below, which needs only the local record.
      std::lock_guard<std::mutex> lock(engine_load_mutex());
      try {
        call_engine(compile_mjcf, &call, "MuJoCo could not compile the MJCF file");
      } catch (const SimEngineError& e) {
        // A model stored before the error surfaced would leak otherwise, since MjcfCall does not
        // free it.
        if (call.model != nullptr) mj_deleteModel(call.model);
        throw CheckFailure{"ValueError", e.what()};
      }
      if (call.model != nullptr) {
        bodies = call.model->nbody;
        // A free joint is the floating base, which the URDF says by having no
        // anchor, not by a joint: it is not counted.
        for (int j = 0; j < call.model->njnt; ++j)
          if (call.model->jnt_type[j] != mjJNT_FREE) ++joints;
        mj_deleteModel(call.model);
      }
    }
    // A null model without an engine error means that the file was rejected, and the reason is in
    // the error buffer.
    if (call.model == nullptr) throw CheckFailure{"ValueError", std::string(call.error)};
    // MuJoCo counts the world as a body, so a base with one arm gives nbody 3 and 2 links. The max
    // keeps the result from going below zero.
    c.num_links = std::max(bodies - 1, 0);
    c.num_joints = joints;
    c.num_movable = joints;
    c.parsed = true;
  } catch (const CheckFailure& f) {
    c.message = failure_line("MJCF parse failed: ", f);
  }
  return c;
}

bool usd_reader_available() noexcept { return false; }

// Does not touch the file. parsed and ok stay false here, and reconcile later sets ok because the
// check is unavailable.
FormatCheck check_usd(const fs::path& path) {
  FormatCheck c{formats::kUsd, path.string()};
  c.available = false;
  c.message = "usd-core (pxr) not installed";
  return c;
}

FormatCheck check_drake(const fs::path& path, const fs::path& ref_dir) {
  FormatCheck c{formats::kDrake, path.string()};
  try {
    const std::string text = read_file(path);
    // The text is only tested for valid UTF-8; the searches below run on the original bytes.
    if (!decode_utf8(text)) throw CheckFailure{"UnicodeDecodeError", "the file is not valid UTF-8"};
    if (text.find("add_model") == std::string::npos || text.find("file:") == std::string::npos) {
      c.message = "not a well-formed Drake directives file (no add_model/file:)";
      return c;
    }
    static const Regex file_value(R"re(file:\s*"([^"]+)")re");
    // Only the first match is looked at. If no file: value is double-quoted, nothing is looked up
    // and the text still counts as parsed.
    if (const auto m = file_value.search(text)) {
      const std::string written(m->group(1));
      // verify_exports passes no ref_dir, so there a relative name is looked up beside the
      // directives file.
      const fs::path base = ref_dir.empty() ? path.parent_path() : ref_dir;
      const fs::path model(written);
      const fs::path target = model.is_absolute() ? model : base / model;
      std::error_code ec;
      if (!fs::exists(target, ec)) {
        c.message = "directives reference missing model file: " + written;
        return c;
      }
    }
    c.parsed = true;
  } catch (const CheckFailure& f) {
    c.message = failure_line("Drake directives parse failed: ", f);
  }
  return c;
}

void reconcile(const FormatCheck& reference, FormatCheck& other) {
  if (!other.available) {
    other.ok = true;
    return;
  }
  // A failed check keeps its own message, which says more than a comparison of missing counts
  // could.
  if (!other.parsed) {
    other.ok = false;
    return;
  }
  // A ball joint is three revolutes joined by two intermediate links in the
  // URDF and one joint between two links elsewhere: an even movable surplus
  // on the URDF's side, and a link surplus of the same size, are that
  // decomposition, not a disagreement.
  const bool counted = other.num_movable && reference.num_movable;
  // Positive when the URDF has more. If either count is absent the difference is 0 and movable
  // joints raise no problem; when the URDF itself failed to parse, RoundTripReport::ok rejects the
  // whole report anyway.
  const int movable_diff = counted ? *reference.num_movable - *other.num_movable : 0;
  // One ball joint between two links is 3 movable joints and 4 links in the URDF against 1 and 2
  // elsewhere: both differences are 2, so both pass. A difference of 1, 3 or -2 is a disagreement.
  const bool ball_surplus = movable_diff > 0 && movable_diff % 2 == 0;
  std::string problems;
  if (other.fmt != formats::kMjcf && other.num_links && reference.num_links) {
    const int link_diff = *reference.num_links - *other.num_links;
    // The link surplus must equal the movable surplus: with 2 more movable joints but only 1 more
    // link, the link count is still reported.
    if (link_diff != 0 && !(ball_surplus && link_diff == movable_diff)) {
      add_problem(problems, "link count " + std::to_string(*other.num_links) + " != URDF " +
                                std::to_string(*reference.num_links));
    }
  }
  if (ball_surplus) {
    other.message = "movable " + std::to_string(*other.num_movable) + " vs URDF " +
                    std::to_string(*reference.num_movable) + " (consistent with spherical->3-revolute decomposition)";
  } else if (movable_diff != 0) {
    add_problem(problems, "movable-joint count " + std::to_string(*other.num_movable) + " != URDF " +
                              std::to_string(*reference.num_movable));
  }
  other.ok = problems.empty();
  // Problems replace whatever message the check left, so the reason for the failure is what the
  // note shows.
  if (!problems.empty()) {
    other.message = problems;
  } else if (other.message.empty()) {
    other.message = "consistent with URDF";
  } else if (!ball_surplus) {
    // Keeps a message set earlier, such as the one on loop-closing joints, and adds the verdict to
    // it. The decomposition message already states its own.
    other.message += "; consistent with URDF";
  }
}

RoundTripReport verify_exports(const fs::path& urdf_path, const std::optional<fs::path>& sdf_path,
                               const std::optional<fs::path>& mjcf_path, const std::optional<fs::path>& usd_path,
                               const std::optional<fs::path>& drake_path, int sdf_loop_movable) {
  // A path that fails this test adds no record at all, so a format that was not exported neither
  // fails nor produces a note.
  const auto present = [](const std::optional<fs::path>& p) {
    std::error_code ec;
    return p && !p->empty() && fs::is_regular_file(*p, ec);
  };
  RoundTripReport report{check_urdf(urdf_path)};
  if (present(sdf_path)) {
    FormatCheck sdf = check_sdf(*sdf_path);
    // The SDF keeps the loop-closing joints the URDF tree had to cut.
    if (sdf_loop_movable > 0 && sdf.num_movable && *sdf.num_movable >= sdf_loop_movable) {
      *sdf.num_movable -= sdf_loop_movable;
      sdf.message = std::to_string(sdf_loop_movable) + " loop-closing joint(s) kept beyond the URDF tree";
    }
    report.others.push_back(std::move(sdf));
  }
  if (present(mjcf_path)) report.others.push_back(check_mjcf(*mjcf_path));
  if (present(usd_path)) report.others.push_back(check_usd(*usd_path));
  if (present(drake_path)) report.others.push_back(check_drake(*drake_path));

  FormatCheck& ref = report.reference;
  // The reference never goes through reconcile, so its verdict is set here.
  ref.ok = ref.parsed || !ref.available;
  if (ref.parsed && ref.message.empty()) ref.message = "parsed";
  if (!ref.parsed && ref.available) report.notes.push_back("URDF reference did not parse: " + ref.message);
  // reconcile must run before the notes are written, as they read the ok and message it sets.
  for (FormatCheck& other : report.others) {
    reconcile(ref, other);
    if (other.available && !other.ok) report.notes.push_back(other.fmt + ": " + other.message);
    if (!other.available) report.notes.push_back(other.fmt + ": skipped (" + other.message + ")");
  }
  return report;
}

RoundTripReport verify_result(const ExportedFiles& result, const fs::path& out_dir) {
  const fs::path dir = out_dir.empty() ? result.urdf_path.parent_path() : out_dir;
  std::optional<fs::path> mjcf = dir / (result.robot_name + ".mjcf.xml");
  std::error_code ec;
  // Resetting the path makes verify_exports treat the MJCF as not exported.
  if (!fs::is_regular_file(*mjcf, ec)) mjcf.reset();
  // What the SDF writer makes of each loop joint, in joints counted movable:
  // a planar one is two prismatic joints and a revolute, a screw none.
  int loop_movable = 0;
  // One revolute and one planar loop joint give 1 + 3 = 4. Fixed and screw joints add nothing, and
  // neither does a joint from a link to itself.
  for (const auto& j : result.loop_joints) {
    if (j.parent == j.child || j.kind == JointKind::FIXED || j.kind == JointKind::SCREW) continue;
    loop_movable += j.kind == JointKind::PLANAR ? 3 : 1;
  }
  return verify_exports(result.urdf_path, result.sdf_path, mjcf, result.usd_path, result.drake_path, loop_movable);
}

}  // namespace kinemora::validate

/*
 * Judges a model file without a full XML parse, from its path, its opening text and pattern
 * matches. sniff_root finds the root tag, detect_format turns that tag into a format name, and
 * classify_kind combines the format with the path and a joint count. count_sdf_mjcf counts tags in
 * the raw text, while resolve_meshes needs an already parsed robot and checks the disk. A file
 * that reports a read error gives no root tag and zero counts.
 */
#include "kinemora/corpus/catalog_sniff.hpp"

#include <array>
#include <system_error>

#include "kinemora/corpus/description_file.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::corpus {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRootWindow = 16384;

// The file's text, or nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& path) {
  DescriptionText file = read_description_file(path);
  if (!file.error.empty()) return std::nullopt;
  return std::move(file.text);
}

std::string lower(std::string_view text) { return encode_utf8(lower_unicode(decode_utf8_lossy(text))); }

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

// Continuation bytes have the top bits 10 and are not counted, so a cut falls just before the
// start of a character and never inside one. With n = 1, the bytes C3 A9 61 give C3 A9.
std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

bool is_model_extension(std::string_view lower_suffix) {
  static constexpr std::array<std::string_view, 7> kModelExt = {".urdf", ".xacro", ".sdf",   ".world",
                                                                ".xml",  ".mjcf",  ".mujoco"};
  for (std::string_view ext : kModelExt)
    if (lower_suffix == ext) return true;
  return false;
}

// Only the last dot counts: "arm.urdf.xacro" gives ".xacro". A name whose only dot comes first,
// such as ".xacro", has no suffix.
std::string_view file_suffix(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::optional<std::string> sniff_root(const fs::path& path) {
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  static const Regex kDecl("<\\?xml.*?\\?>", RegexFlags::unicode | RegexFlags::dot_all);
  static const Regex kComment("<!--.*?-->", RegexFlags::unicode | RegexFlags::dot_all);
  // A letter or underscore must follow the bracket, so "<!DOCTYPE" and closing tags are passed
  // over.
  static const Regex kFirst("<\\s*([A-Za-z_][\\w:.-]*)");
  std::string head = kComment.sub(kDecl.sub(utf8_prefix(*text, kRootWindow), ""), "");
  // A comment cut off by the window has no end mark, so the pattern above leaves it in place.
  // Dropping the text from its opening keeps a tag written inside it from being taken for the
  // root.
  if (const auto open = head.find("<!--"); open != std::string::npos) head.resize(open);
  const auto m = kFirst.search(head);
  if (!m) return std::nullopt;
  const std::string_view name = m->group(1);
  // A namespace prefix is dropped, so "a:robot" is reported as "robot".
  const auto colon = name.rfind(':');
  return lower(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// The root tag outranks the extension: a "robot" root in model.xml gives "urdf", and the suffix
// only separates xacro from urdf.
std::string detect_format(const fs::path& path, const std::optional<std::string>& root_tag) {
  if (!root_tag) return "config";
  if (*root_tag == "mujoco") return "mjcf";
  if (*root_tag == "sdf") return "sdf";
  if (*root_tag != "robot") return "config";
  if (ascii_lower(file_suffix(path.filename().string())) == ".xacro") return "xacro";
  return "urdf";
}

// The order of the tests decides. A path hint beats the format, so "ycb/mug.urdf" is an object
// although its format alone would make it a robot; "config" is settled before either.
std::string classify_kind(std::string_view rel_path, std::string_view fmt, std::int64_t n_joints) {
  if (fmt == "config") return "config";
  std::string forward(rel_path);
  for (char& c : forward)
    if (c == '\\') c = '/';
  const std::string lowered = lower(forward);
  for (std::string_view hint : {"ycb", "veggies", "dishes", "objects", "props", "assets/objects"})
    if (contains(lowered, hint)) return "object";
  if (fmt == "urdf" || fmt == "xacro" || fmt == "mjcf") return "robot";
  if (fmt == "sdf" || fmt == "world") {
    const auto slash = forward.rfind('/');
    const std::string name = slash == std::string::npos ? forward : forward.substr(slash + 1);
    const std::string_view suffix = file_suffix(name);
    const std::string_view stem = std::string_view(name).substr(0, name.size() - suffix.size());
    if (contains(lower(suffix), "world") || stem.ends_with("world")) return "world";
    return n_joints > 0 ? "robot" : "object";
  }
  return "unknown";
}

std::pair<std::int64_t, std::int64_t> count_sdf_mjcf(const fs::path& path) {
  const auto text = read_text(path);
  if (!text) return {0, 0};
  static const Regex kLink("<link\\b");
  static const Regex kBody("<body\\b");
  static const Regex kJoint("<joint\\b");
  const std::string suffix = ascii_lower(file_suffix(path.filename().string()));
  // The suffix picks the tag that stands for a link; files other than .sdf and .world are counted
  // by their body tags.
  const Regex& links = (suffix == ".sdf" || suffix == ".world") ? kLink : kBody;
  return {static_cast<std::int64_t>(links.find_all(*text).size()),
          static_cast<std::int64_t>(kJoint.find_all(*text).size())};
}

// Visual and collision references count separately, so one mesh file used for both adds two to
// refs.
std::pair<std::int64_t, std::int64_t> resolve_meshes(const ParsedRobot& robot, const fs::path& model_dir) {
  std::int64_t refs = 0;
  std::int64_t resolved = 0;
  const std::array<fs::path, 3> bases = {model_dir, model_dir.parent_path(), model_dir.parent_path().parent_path()};
  const auto exists = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
  };
  for (const Link& link : robot.links) {
    for (const auto* geometry : {&link.visual, &link.collision}) {
      if (!*geometry || !(*geometry)->mesh_file || (*geometry)->mesh_file->empty()) continue;
      ++refs;
      std::string candidate = *(*geometry)->mesh_file;
      if (candidate.starts_with("package://")) {
        candidate = candidate.substr(candidate.find("//") + 2);
        if (const auto slash = candidate.find('/'); slash != std::string::npos) candidate = candidate.substr(slash + 1);
      }
      const fs::path relative(candidate);
      for (const fs::path& base : bases) {
        // Joining an absolute reference replaces the base, so it is tested as written. The bare
        // file name is a second chance for meshes lying directly in a base folder.
        if (exists(base / relative) || exists(base / relative.filename())) {
          ++resolved;
          break;
        }
      }
    }
  }
  return {refs, resolved};
}

}  // namespace kinemora::corpus

/*
 * Writes a retrieved robot into a folder as a plain URDF with its meshes beside it, and can join
 * two such robots into one. materialize_retrieved fixes the folders it may read from, expands and
 * parses the source, copies each mesh it can resolve and rewrites the references before it writes
 * the tree. materialize_composition runs that for the base in the output folder and for the
 * payload in a temporary one, then checks for name collisions, prefixes the payload, copies its
 * meshes and hangs it on the base with a fixed joint. The collision check has to come before the
 * renaming and before the copying.
 */
#include "kinemora/retrieval/materialize.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <system_error>

#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/temp_folder.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/detect.hpp"
#include "kinemora/xacro/package_index.hpp"

namespace kinemora::retrieval {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

constexpr int kAncestorRoots = 6;
// Deep enough for <datasets>/<source>/<repository>/<nested packages>.
constexpr int kPackageScanDepth = 16;

// A key that is missing and a value that is not text look the same to the callers.
std::optional<std::string> text_field(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// When links cannot be resolved, the path is only tidied as text, so the caller gets an absolute
// path in both cases.
fs::path canonical_or_lexical(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? fs::absolute(p).lexically_normal() : out;
}

// Both paths already made canonical.
bool lies_inside(const fs::path& path, const fs::path& root) {
  // Compares component by component: "/d/arms2" is not inside "/d/arms", while the root itself
  // counts as inside.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing separator of "dir/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The repository folder: the source with the row's rel_path taken off its
// end, when that is a clean relative path that does end it.
std::optional<fs::path> repository_folder(const Json& row, const fs::path& source) {
  // With the source "/d/lab/arm/urdf/a.urdf" and rel_path "urdf/a.urdf" the folder is
  // "/d/lab/arm". With any doubt about rel_path there is no folder, and fence_for falls back to a
  // different one.
  const std::optional<std::string> rel = text_field(row, "rel_path");
  if (!rel || rel->empty()) return std::nullopt;
  const fs::path rel_path = fs::path(*rel).lexically_normal();
  if (rel_path.is_absolute()) return std::nullopt;
  std::vector<fs::path> tail;
  for (const fs::path& part : rel_path) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") tail.push_back(part);
  }
  std::vector<fs::path> parts;
  for (const fs::path& part : fs::absolute(source).lexically_normal()) parts.push_back(part);
  if (tail.empty() || tail.size() >= parts.size()) return std::nullopt;
  // Compares from the last component backwards; the size test above guarantees that `parts` has
  // enough components for it.
  if (!std::equal(tail.rbegin(), tail.rend(), parts.rbegin())) return std::nullopt;
  fs::path repo;
  for (std::size_t i = 0; i + tail.size() < parts.size(); ++i) repo /= parts[i];
  return repo;
}

// The two limits can differ: meshes are held to one repository, while $(find) may have to reach
// packages elsewhere under the dataset root.
struct Fence {
  fs::path meshes;  // canonical: every copied mesh lies inside it
  fs::path xacro;   // where includes and $(find) may reach
};

// With the dataset root "/d" and the repository "/d/lab/arm", meshes are limited to the repository
// and xacro to "/d". Without a known repository both use the dataset root, and without that root
// either, both use the folder of the source.
Fence fence_for(const Json& row, const fs::path& source, const MaterializeOptions& options) {
  const std::optional<fs::path> repo = repository_folder(row, source);
  const fs::path fallback = options.dataset_root.empty() ? fs::absolute(source).parent_path() : options.dataset_root;
  const fs::path meshes = repo ? *repo : fallback;
  // The mesh limit is made canonical because it is compared with canonical file paths; a symbolic
  // link in it would otherwise make its own files look outside.
  return {canonical_or_lexical(meshes), options.dataset_root.empty() ? meshes : options.dataset_root};
}

// Both fields can be set: an absolute reference whose file name was found here gives a file to
// copy and still a warning.
struct MeshLookup {
  std::optional<fs::path> file;  // canonical
  std::optional<std::string> refusal;
};

// Why a file found for a reference may not be copied, or nothing.
std::optional<std::string> refusal_of(const fs::path& canonical, const fs::path& fence) {
  // The location is tested first, so that type, suffix and size are asked only of files inside the
  // limit. The suffix tested is that of the resolved file, not that of a link leading to it.
  if (!lies_inside(canonical, fence)) return "leads outside the robot's repository";
  std::error_code ec;
  if (!fs::is_regular_file(canonical, ec)) return "is not a regular file";
  if (!ingest::SUPPORTED_SUFFIXES.count(ingest::lower_suffix(canonical))) return "is not a mesh file";
  const std::uintmax_t size = fs::file_size(canonical, ec);
  // A size that cannot be read is refused with the same message as one that is too large.
  if (ec || size > ingest::kMaxPackageFileBytes)
    return "is larger than " + std::to_string(ingest::kMaxPackageFileBytes) + " bytes";
  return std::nullopt;
}

MeshLookup find_mesh(std::string_view ref, const std::vector<fs::path>& roots, const fs::path& fence) {
  std::string rest(ref);
  if (rest.starts_with("package://")) {
    rest.erase(0, std::string_view("package://").size());
    const std::size_t slash = rest.find('/');
    // The package name is dropped, not looked up. A reference with nothing after the package name
    // leaves an empty path, for which no file is tried.
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  }
  const bool absolute = fs::path(rest).is_absolute();
  const fs::path bare = fs::path(rest).filename();
  MeshLookup out;
  auto attempt = [&](const fs::path& candidate) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return false;
    // Links are resolved before the check, so a link inside the repository that points out of it
    // is judged by its target.
    const fs::path canonical = fs::canonical(candidate, ec);
    if (ec) return false;
    // A refusal does not end the search, since a later root may hold an acceptable file; only the
    // first reason is kept.
    if (auto why = refusal_of(canonical, fence)) {
      if (!out.refusal) out.refusal = *why;
      return false;
    }
    out.file = canonical;
    return true;
  };
  for (const fs::path& root : roots) {
    // The ancestor folders often climb above the repository; those are passed over before any file
    // in them is looked at.
    if (!lies_inside(canonical_or_lexical(root), fence)) continue;
    // An absolute reference names a file on the author's machine: only its
    // file name is looked for here.
    if (!absolute && !rest.empty() && attempt(root / rest)) break;
    if (!bare.empty() && bare != "." && bare != ".." && attempt(root / bare)) break;
  }
  // A refused attempt matters only when nothing else was found, except that
  // an absolute reference is always worth a word.
  if (out.file) out.refusal.reset();
  if (absolute) out.refusal = "is an absolute path, which is never read as given";
  return out;
}

// Copies `source` into `mesh_dir` under its own name, or the first free
// "<stem>_<i><suffix>"; the new reference.
std::string place_mesh(const fs::path& source, const fs::path& mesh_dir) {
  make_directories(mesh_dir);
  const std::string stem = source.stem().string();
  const std::string suffix = source.extension().string();
  fs::path dest = mesh_dir / source.filename();
  // Any other file already at the name counts as taken, also one left by an earlier call:
  // "arm.stl" becomes "arm_1.stl", then "arm_2.stl". The loop also stops when the destination is
  // the source file itself, and then the copy below is left out.
  for (int counter = 1;; ++counter) {
    std::error_code ec;
    if (!fs::exists(dest, ec) || fs::equivalent(dest, source, ec)) break;
    dest = mesh_dir / (stem + "_" + std::to_string(counter) + suffix);
  }
  std::error_code ec;
  if (!fs::exists(dest, ec)) fs::copy_file(source, dest);
  return "meshes/" + dest.filename().string();
}

// An element is visited before its children, so the visitor sees the parent first and any change
// it makes to the element is in place when the children are walked.
void for_each_element(XmlElement& el, const std::function<void(XmlElement&)>& visit) {
  visit(el);
  for (XmlElement& child : el.children) for_each_element(child, visit);
}

std::string fixed4(double x) { return format_fixed(x, 4); }

// Three cases: no name gives the fallback, a text name is cleaned, and a name that is not text
// gives "robot", because safe_file_name turns the empty string into that.
std::string composed_name(const Json& row, const char* fallback) {
  const auto it = row.find("name");
  if (it == row.end()) return safe_file_name(fallback);
  return safe_file_name(it->is_string() ? it->get<std::string>() : std::string());
}

// Looks only at the direct children of the root, where URDF keeps its links and joints.
std::set<std::string> names_of(const XmlElement& root, std::string_view tag) {
  std::set<std::string> out;
  for (const XmlElement& el : root.children)
    if (el.name == tag)
      if (const std::string* n = el.attribute("name"); n && !n->empty()) out.insert(*n);
  return out;
}

// Searches the whole tree, because materials are also defined and used inside the visuals of
// links.
std::set<std::string> material_names(XmlElement& root) {
  std::set<std::string> out;
  for_each_element(root, [&](XmlElement& el) {
    if (el.name != "material") return;
    if (const std::string* n = el.attribute("name"); n && !n->empty()) out.insert(*n);
  });
  return out;
}

// A payload name that, prefixed, the base already uses would give the
// composed robot two links (joints, materials, mesh files) of one name.
void refuse_prefix_collisions(XmlElement& base, XmlElement& payload, std::string_view prefix,
                              const fs::path& payload_meshes) {
  // Expects payload names without their prefix and adds it for the comparison: with the prefix
  // "arm_", a payload link "base" collides with a base link "arm_base".
  auto check = [&](const std::set<std::string>& taken, const std::set<std::string>& incoming, const char* what) {
    for (const std::string& n : incoming)
      if (taken.count(std::string(prefix) + n))
        throw MaterializeError("payload " + std::string(what) + " '" + n + "' with prefix '" + std::string(prefix) +
                               "' collides with the base's '" + std::string(prefix) + n + "'");
  };
  check(names_of(base, "link"), names_of(payload, "link"), "link");
  check(names_of(base, "joint"), names_of(payload, "joint"), "joint");
  check(material_names(base), material_names(payload), "material");
  std::set<std::string> base_meshes, payload_meshes_named;
  for_each_element(base, [&](XmlElement& el) {
    // The base has already been written, so its copied meshes are the references that begin with
    // "meshes/"; substr(7) cuts off exactly those seven characters.
    if (const std::string* f = el.name == "mesh" ? el.attribute("filename") : nullptr)
      if (f->starts_with("meshes/")) base_meshes.insert(f->substr(7));
  });
  for_each_element(payload, [&](XmlElement& el) {
    if (const std::string* f = el.name == "mesh" ? el.attribute("filename") : nullptr) {
      const std::string file = fs::path(*f).filename().string();
      std::error_code ec;
      // Only files that exist in the payload's mesh folder are collected, since only those are
      // copied under a prefixed name later.
      if (!file.empty() && fs::exists(payload_meshes / file, ec)) payload_meshes_named.insert(file);
    }
  });
  check(base_meshes, payload_meshes_named, "mesh file");
  // The added joint can clash in two ways: the base already has "arm_mount", or the payload has a
  // "mount" that the prefix turns into the same name.
  const std::string mount = std::string(prefix) + "mount";
  if (names_of(base, "joint").count(mount) || names_of(payload, "joint").count("mount"))
    throw MaterializeError("the mount joint '" + mount + "' would repeat a joint name of the base or payload");
  // The prefix becomes part of real file names, so every combined name is tested before anything
  // is copied.
  for (const std::string& file : payload_meshes_named)
    if (!is_safe_path_component(std::string(prefix) + file))
      throw MaterializeError("payload prefix '" + std::string(prefix) + "' cannot be part of a mesh file name");
}

}  // namespace

// Each run of other characters becomes one "_", then dots and underscores are trimmed from both
// ends: "../Arm (v2)" becomes ".._Arm_v2_" and then "Arm_v2". A name with nothing left, such as ""
// or "..", gives "robot", so the result is never empty.
std::string safe_file_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (const char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  const std::size_t first = out.find_first_not_of("._");
  if (first == std::string::npos) return "robot";
  const std::size_t last = out.find_last_not_of("._");
  return out.substr(first, last - first + 1);
}

// Gives the folder of the source and six ancestors, nearest first, so seven entries in all. Near
// the top of the file system the root repeats: a source in "/d/arm" yields "/d/arm", "/d" and then
// "/" five times.
std::vector<fs::path> mesh_search_roots(const fs::path& source) {
  std::vector<fs::path> out;
  fs::path dir = fs::absolute(source).lexically_normal().parent_path();
  out.push_back(dir);
  for (int i = 0; i < kAncestorRoots; ++i) {
    dir = dir.parent_path();
    out.push_back(dir);
  }
  return out;
}

// The root is the first named link that is no joint's child. When joints form a loop and every
// link is a child, the first link stands in, with "" if it has no name. Only a robot without links
// gives nothing, so callers have to test for both nothing and "".
std::optional<std::string> urdf_root_link(const XmlElement& root) {
  std::set<std::string> children;
  for (const XmlElement& el : root.children)
    if (el.name == "joint")
      if (const XmlElement* child = el.find("child"))
        if (const std::string* link = child->attribute("link")) children.insert(*link);
  const XmlElement* first = nullptr;
  for (const XmlElement& el : root.children) {
    if (el.name != "link") continue;
    if (!first) first = &el;
    const std::string* name = el.attribute("name");
    if (name && !name->empty() && !children.count(*name)) return *name;
  }
  if (!first) return std::nullopt;
  const std::string* name = first->attribute("name");
  return name ? *name : std::string();
}

// Renames definitions and the references to them together, so that the tree stays consistent. Not
// to be run twice on one tree: each call adds the prefix again.
void namespace_payload(XmlElement& root, std::string_view prefix) {
  auto prefixed = [&](XmlElement& el, std::string_view key) {
    if (const std::string* v = el.attribute(key); v && !v->empty()) el.set(key, std::string(prefix) + *v);
  };
  // Collected before the loop, which renames joints as it goes; a mimic that follows its joint
  // would otherwise no longer find the old name. With "arm_", a mimic of "j1" becomes "arm_j1",
  // and one naming an unknown joint stays as it is.
  const std::set<std::string> joints = names_of(root, "joint");
  for (XmlElement& el : root.children) {
    if (el.name == "link") {
      prefixed(el, "name");
    } else if (el.name == "joint") {
      prefixed(el, "name");
      for (XmlElement& part : el.children) {
        if (part.name == "parent" || part.name == "child") prefixed(part, "link");
        // A mimic naming a joint of this robot must follow its renaming.
        if (const std::string* j = part.name == "mimic" ? part.attribute("joint") : nullptr; j && joints.count(*j))
          prefixed(part, "joint");
      }
    } else if (el.name == "gazebo") {
      prefixed(el, "reference");
    }
  }
  for_each_element(root, [&](XmlElement& el) {
    if (el.name == "material") prefixed(el, "name");
  });
}

XmlElement read_urdf_tree(const fs::path& path) {
  return formats::parse_xml(read_text_file(path), path.string());
}

// Takes the tree by value because indenting changes it; callers that are done with theirs move it
// in. The XML declaration is written here, so the serialiser is told to leave it out.
void write_urdf_tree(XmlElement root, const fs::path& path) {
  formats::indent_tree(root);
  write_text_atomic(path, "<?xml version=\"1.0\"?>\n" + formats::serialise_document(root, /*declaration=*/false));
}

MaterializedPackage materialize_retrieved(const Json& candidate, const fs::path& out_dir,
                                          const MaterializeOptions& options) {
  make_directories(out_dir);
  if (!candidate.contains("resolved_path")) throw ros2::MissingKeyError("'resolved_path'");
  const std::string source_text = candidate.at("resolved_path").get<std::string>();
  const fs::path source(source_text);
  const Fence fence = fence_for(candidate, source, options);

  xacro::Inputs inputs;  // no environment: $(env) of a corpus file reads nothing
  inputs.roots = {fence.xacro};
  inputs.packages = xacro::scan_package_index({fence.xacro}, kPackageScanDepth);
  xacro::ExpansionResult expanded;
  try {
    expanded = xacro::expand_xacro_if_needed(source, std::move(inputs));
  } catch (const std::exception& e) {
    // An exception is turned into the same error field that the expander fills itself, so both end
    // in one message below.
    expanded.error = e.what();
  }
  if (expanded.error && !expanded.error->empty())
    throw MaterializeError("xacro expand failed for " + source_text + ": " + *expanded.error);

  XmlElement root;
  try {
    root = formats::parse_xml(expanded.urdf_text, source_text);
  } catch (const std::exception& e) {
    throw MaterializeError(source_text + " does not parse as URDF: " + e.what());
  }

  const std::vector<fs::path> roots = mesh_search_roots(source);
  const fs::path mesh_dir = out_dir / "meshes";
  // Keyed by the resolved file, so a mesh used for both visual and collision is copied once and
  // both references get the same new name. The mesh count is therefore one of files, not of
  // references.
  std::vector<std::pair<fs::path, std::string>> placed;  // source file -> new reference, in order met
  int unresolved = 0;
  MaterializedPackage out;
  for_each_element(root, [&](XmlElement& el) {
    if (el.name != "mesh") return;
    const std::string* ref = el.attribute("filename");
    if (!ref || ref->empty()) return;
    const MeshLookup found = find_mesh(*ref, roots, fence.meshes);
    if (found.refusal)
      out.warnings.push_back("mesh reference '" + *ref + "' " + *found.refusal + (found.file ? "" : "; not copied"));
    if (!found.file) {
      // The element keeps its old reference in the written URDF; one missing mesh does not stop
      // the robot.
      ++unresolved;
      return;
    }
    auto hit = std::find_if(placed.begin(), placed.end(), [&](const auto& p) { return p.first == *found.file; });
    if (hit == placed.end()) {
      placed.emplace_back(*found.file, place_mesh(*found.file, mesh_dir));
      hit = std::prev(placed.end());
    }
    el.set("filename", hit->second);
  });
  // One placed mesh is enough to go on. A robot built only from boxes, cylinders or spheres is
  // refused here as well, with 0 unresolved references in the message.
  if (placed.empty())
    throw MaterializeError("no meshes resolved for " + source_text + " (" + std::to_string(unresolved) +
                           " refs unresolved) -- would render as a bare skeleton");

  // A name that is missing, not text or empty is replaced by the stem of the source file.
  std::string name = text_field(candidate, "name").value_or(std::string());
  if (name.empty()) name = source.stem().string();
  out.urdf = out_dir / (safe_file_name(name) + ".urdf");
  out.meshes = static_cast<int>(placed.size());
  write_urdf_tree(std::move(root), out.urdf);
  return out;
}

MaterializedPackage materialize_composition(const Json& base_candidate, const Json& payload_candidate,
                                            const fs::path& out_dir, std::string_view prefix,
                                            const MaterializeOptions& options) {
  // The base goes straight to its final folder. The payload gets a folder of its own, so equal
  // mesh names do not meet before the prefix tells them apart.
  MaterializedPackage base_pkg = materialize_retrieved(base_candidate, out_dir, options);
  const TempFolder scratch("kinemora-payload-");
  const MaterializedPackage payload_pkg = materialize_retrieved(payload_candidate, scratch.path(), options);
  XmlElement base = read_urdf_tree(base_pkg.urdf);
  XmlElement payload = read_urdf_tree(payload_pkg.urdf);
  const std::optional<std::string> base_root = urdf_root_link(base);
  const std::optional<std::string> payload_root = urdf_root_link(payload);
  if (!base_root || base_root->empty() || !payload_root || payload_root->empty())
    throw MaterializeError("could not find a root link on base or payload");

  // The payload stands on top of the base, centred over its bounding box; a box from (-0.3, -0.2,
  // 0) to (0.5, 0.2, 0.4) gives the origin "0.1000 0.0000 0.4000". When no box can be computed,
  // the origin stays at 0, 0 and a height of 0.2.
  double cx = 0.0, cy = 0.0, ztop = 0.2;
  if (const auto box = ros2::world_aabb(base, {out_dir})) {
    cx = (box->first.x() + box->second.x()) / 2;
    cy = (box->first.y() + box->second.y()) / 2;
    ztop = box->second.z();
  }

  const fs::path scratch_meshes = scratch.path() / "meshes";
  // Must run while the payload still has its own names, and before the copying below, which would
  // replace a base mesh that has the same name.
  refuse_prefix_collisions(base, payload, prefix, scratch_meshes);
  namespace_payload(payload, prefix);
  std::error_code ec;
  if (fs::is_directory(scratch_meshes, ec)) {
    make_directories(out_dir / "meshes");
    for_each_element(payload, [&](XmlElement& el) {
      const std::string* ref = el.name == "mesh" ? el.attribute("filename") : nullptr;
      if (!ref) return;
      const std::string file = fs::path(*ref).filename().string();
      std::error_code missing;
      // References to files that were never copied for the payload are left unchanged.
      if (file.empty() || !fs::is_regular_file(scratch_meshes / file, missing)) return;
      const std::string target = std::string(prefix) + file;
      // Replaced, never written through: a link at the name goes first.
      fs::remove(out_dir / "meshes" / target);
      // copy_file throws when the target exists, so the removal above is also what lets a second
      // element that uses the same mesh pass.
      fs::copy_file(scratch_meshes / file, out_dir / "meshes" / target);
      el.set("filename", "meshes/" + target);
    });
  }

  // Only these four kinds of element are carried over; other top-level payload elements, such as
  // transmissions, are left out. Splicing moves the list nodes without copying them and puts them
  // after the base's own elements.
  std::list<XmlElement> carried;
  for (XmlElement& el : payload.children)
    if (el.name == "link" || el.name == "joint" || el.name == "gazebo" || el.name == "material")
      carried.push_back(std::move(el));
  base.children.splice(base.children.end(), carried);
  XmlElement& mount = base.add("joint");
  mount.set("name", std::string(prefix) + "mount");
  mount.set("type", "fixed");
  mount.add("parent").set("link", *base_root);
  // payload_root was read before the renaming, so the prefix has to be added here to name the link
  // as it is now called.
  mount.add("child").set("link", std::string(prefix) + *payload_root);
  mount.add("origin").set("xyz", fixed4(cx) + " " + fixed4(cy) + " " + fixed4(ztop)).set("rpy", "0 0 0");

  MaterializedPackage out;
  // Names "cart" and "gripper" give "cart_with_gripper.urdf"; with no names at all the file is
  // "base_with_arm.urdf".
  out.urdf = out_dir / (composed_name(base_candidate, "base") + "_with_" + composed_name(payload_candidate, "arm") +
                        ".urdf");
  out.meshes = base_pkg.meshes + payload_pkg.meshes;
  out.warnings = std::move(base_pkg.warnings);
  out.warnings.insert(out.warnings.end(), payload_pkg.warnings.begin(), payload_pkg.warnings.end());
  write_urdf_tree(std::move(base), out.urdf);
  // The URDF of the base alone was only a step on the way. It goes after the joined file is
  // written, and stays when both paths are one file, which would otherwise delete the result.
  if (!fs::equivalent(base_pkg.urdf, out.urdf, ec)) fs::remove(base_pkg.urdf, ec);
  return out;
}

}  // namespace kinemora::retrieval

/*
 * Reads an assembly contract into placed parts and joint predictions, all lengths in metres.
 * load_contract first settles the unit scale and the folder, then sends each part entry through
 * load_part_mesh, which reads its mesh file, places it and scales it. Parts must come before
 * joints, since a joint finds its two ends in a name-to-position map filled by the part loop. JSON
 * values pass through small helpers (member, real, reals, flatten) that turn absence into null and
 * a bad value into a ContractError naming the part or joint. Warnings gather in a local list and
 * reach the caller only when the whole contract is accepted.
 */
#include "kinemora/ingest/contract.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include <Eigen/LU>

#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/naming.hpp"
#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::ingest {
namespace fs = std::filesystem;
namespace {

// Keys are in lower case because contract_unit_scale lowers the text before the lookup; an entry
// with a capital letter would never match.
const std::map<std::string, double>& unit_table() {
  static const std::map<std::string, double> table = {
      {"meter", 1.0},       {"metre", 1.0},       {"m", 1.0},   {"millimeter", 0.001}, {"millimetre", 0.001},
      {"mm", 0.001},        {"centimeter", 0.01}, {"centimetre", 0.01}, {"cm", 0.01},  {"inch", 0.0254},
      {"in", 0.0254}};
  return table;
}

// A vector, not a map, so that kinds_list prints the kinds in this order. The keys must stay in
// lower case, as load_contract lowers a joint's type before comparing.
const std::vector<std::pair<std::string, JointKind>>& type_table() {
  static const std::vector<std::pair<std::string, JointKind>> table = {
      {"fixed", JointKind::FIXED},         {"revolute", JointKind::REVOLUTE}, {"continuous", JointKind::CONTINUOUS},
      {"prismatic", JointKind::PRISMATIC}, {"spherical", JointKind::SPHERICAL}, {"planar", JointKind::PLANAR},
      {"screw", JointKind::SCREW}};
  return table;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which the
// bytes of non-ASCII text can be where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value as text: a text as itself, null as None, booleans as True/False,
// anything else in its JSON form.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// A value quoted for a message: texts between single quotes.
std::string quoted(const Json& v) { return v.is_string() ? "'" + v.get<std::string>() + "'" : text_of(v); }

// Gives a shared null for a missing key, so callers treat "absent" and "null" alike. Where the two
// must differ, load_contract asks contains() instead. The result refers into the object, which has
// to outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// A number, a numeric text or a boolean.
double real(const Json& v, const std::string& what) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      std::size_t used = 0;
      // std::stod stops at the first character it cannot use and reports how far it got. "12 "
      // passes once the trailing space is skipped, while "12 mm" leaves used short of the end and
      // is refused. Empty or out-of-range text makes stod throw, which is swallowed here so that
      // it ends in the same ContractError below.
      const double d = std::stod(s, &used);
      while (used < s.size() && std::isspace(static_cast<unsigned char>(s[used]))) ++used;
      if (used == s.size()) return d;
    } catch (const std::exception&) {
    }
  }
  throw ContractError(what + " must be a number, not " + quoted(v));
}

std::vector<double> reals(const Json& v, const std::string& what) {
  if (!v.is_array()) throw ContractError(what + " must be an array of numbers, not " + quoted(v));
  std::vector<double> out;
  for (const auto& e : v) out.push_back(real(e, what));
  return out;
}

// The numbers of a flat or nested array, in row-major order.
void flatten(const Json& v, std::vector<double>& out, const std::string& what) {
  // Nesting is dropped, so a transform may be four rows of four or one row of sixteen; the caller
  // checks only the total count.
  if (v.is_array()) {
    for (const auto& e : v) flatten(e, out, what);
  } else {
    out.push_back(real(v, what));
  }
}

// A missing or null value gives nullopt, meaning "not stated", which is kept apart from a stated
// zero; that one is refused.
std::optional<double> positive(const Json& part, const char* key, const std::string& name, const char* unit) {
  const Json& v = member(part, key);
  if (v.is_null()) return std::nullopt;
  const double d = real(v, "Part '" + name + "' " + key);
  // The finiteness test is needed for NaN as well as infinity: NaN <= 0.0 is false, so the second
  // test alone would let it through.
  if (!std::isfinite(d) || d <= 0.0)
    throw ContractError("Part '" + name + "' " + key + " must be a positive number of " + unit + ", not " +
                        quoted(v));
  return d;
}

// The part's mesh as read, and whether the file stated its own unit (its
// coordinates are then in metres already).
std::pair<geometry::TriMesh, bool> read_part_mesh(const std::string& name, const std::string& mesh,
                                                  const fs::path& base_dir) {
  fs::path mesh_path;
  try {
    // First check of the path, on its text joined to the folder. read_file_under checks again when
    // the bytes are read, and each failure has its own message.
    mesh_path = join_under(base_dir, mesh);
  } catch (const UnsafePathError& e) {
    throw ContractError("Part '" + name + "' mesh path '" + mesh +
                        "' must be relative and stay inside the contract's folder " + base_dir.string() + " (" +
                        e.what() + ")");
  }
  // With an error_code, is_regular_file returns false instead of throwing, so a path that cannot
  // be examined is also reported as not found.
  std::error_code ec;
  if (!fs::is_regular_file(mesh_path, ec)) throw ContractError("Part '" + name + "' mesh not found: " + mesh_path.string());
  std::string bytes;
  try {
    // The bytes are read once and serve both the mesh reader and reads_in_metres below, so the
    // geometry and the verdict on its unit come from the same content.
    bytes = read_file_under(base_dir, mesh, kMaxPackageFileBytes);
  } catch (const UnsafePathError& e) {
    throw ContractError("Part '" + name + "' mesh path '" + mesh + "' leads outside the contract's folder " +
                        base_dir.string() + " (" + e.what() + ")");
  } catch (const std::exception& e) {
    throw ContractError("Part '" + name + "' mesh failed to load (" + mesh_path.string() + "): " + e.what());
  }
  geometry::TriMesh loaded;
  try {
    loaded = read_combined_mesh_bytes(bytes, mesh_path.filename());
  } catch (const std::exception& e) {
    throw ContractError("Part '" + name + "' mesh failed to load (" + mesh_path.string() + "): " + e.what());
  }
  if (loaded.num_vertices() == 0) throw ContractError("Part '" + name + "' mesh is empty: " + mesh_path.string());
  return {std::move(loaded), reads_in_metres(bytes, mesh_path.filename())};
}

// The part's name as it will be written (clean_declared_name), refused
// before anything is read or written when no file could be named after it.
std::string declared_name(const Json& value) {
  // The name goes through text_of, so a part named by the number 7 is called "7", and a joint can
  // refer to it by the text "7".
  const std::string name = clean_declared_name(text_of(value));
  // The limit counts bytes after cleaning, not characters: a letter that takes two bytes in UTF-8
  // counts twice.
  if (name.size() > kMaxDeclaredNameBytes)
    throw ContractError("Part " + quote_for_message(name, 60) + " has a name of " + std::to_string(name.size()) +
                        " bytes; a part name may hold at most " + std::to_string(kMaxDeclaredNameBytes) + " bytes");
  return name;
}

// Checks run from cheap to costly, and the name is settled first because the later messages quote
// it. The mesh is placed before it is scaled, which the translation handling below depends on.
PartMesh load_part_mesh(const Json& part, const fs::path& base_dir, double scale) {
  if (!part.is_object()) throw ContractError("Each part must be an object, not " + quoted(part));
  if (!json_truthy(member(part, "name"))) throw ContractError("Each part needs a non-empty 'name'");
  const std::string name = declared_name(member(part, "name"));
  if (!json_truthy(member(part, "mesh"))) throw ContractError("Part '" + name + "' is missing 'mesh'");
  const Json& mesh_value = member(part, "mesh");
  if (!mesh_value.is_string()) throw ContractError("Part '" + name + "' 'mesh' must be a path text");
  // A mesh file that states its own unit is read in metres already; the
  // contract's unit still sizes the transform's translation.
  auto [mesh, in_metres] = read_part_mesh(name, mesh_value.get<std::string>(), base_dir);

  const Json& transform = member(part, "transform");
  if (!transform.is_null()) {
    std::vector<double> m;
    flatten(transform, m, "Part '" + name + "' transform");
    if (m.size() != 16) throw ContractError("Part '" + name + "' transform must be 16 numbers (row-major 4x4)");
    Eigen::Matrix3d r;
    // In row-major order the translation sits at indices 3, 7 and 11, the ends of the first three
    // rows. The last row, indices 12 to 15, is counted but not otherwise used.
    Eigen::Vector3d t(m[3], m[7], m[11]);
    // Translation and vertices must share a unit when added. With millimetres, vertex x = 10 and
    // translation 500 add to 510, and the scaling after this block gives 0.51 m. A mesh already in
    // metres has x = 0.01, so the translation becomes 0.5 here, the sum is again 0.51, and the
    // later scaling is skipped.
    if (in_metres) t *= scale;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = m[static_cast<std::size_t>(4 * i + j)];
    for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
      const Eigen::Vector3d v = r * mesh.vertices.row(i).transpose() + t;
      mesh.vertices.row(i) = v.transpose();
    }
    // A mirroring transform would turn the surface inside out.
    if (r.determinant() < 0.0) mesh.faces.col(1).swap(mesh.faces.col(2));
  }
  if (!in_metres && scale != 1.0) mesh.vertices *= scale;

  PartMesh out;
  out.name = name;
  out.vertices = mesh.vertices;
  out.faces = mesh.faces;
  out.is_watertight = geometry::is_watertight(mesh);
  // Mass and density are taken in kilograms and kilograms per cubic metre whatever the file's
  // length unit, so no scale is applied.
  out.mass = positive(part, "mass", name, "kilograms");
  out.density = positive(part, "density", name, "kilograms per cubic metre");
  return out;
}

std::string kinds_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < type_table().size(); ++i) out += (i ? ", '" : "'") + type_table()[i].first + "'";
  return out + "]";
}

}  // namespace

// Surrounding blanks and letter case are ignored: " MM " is trimmed to "MM", lowered to "mm" and
// gives 0.001. Blank text trims to an empty key, which is not in the table and is refused; only
// null stands for metres.
double contract_unit_scale(const Json& units) {
  if (units.is_null()) return 1.0;
  std::string key = text_of(units);
  const auto first = key.find_first_not_of(" \t\n\r\f\v");
  key = first == std::string::npos ? "" : key.substr(first, key.find_last_not_of(" \t\n\r\f\v") - first + 1);
  const auto it = unit_table().find(lower(key));
  if (it != unit_table().end()) return it->second;
  std::string names = "[";
  bool first_name = true;
  for (const auto& [n, f] : unit_table()) {  // std::map: sorted by code point
    names += (first_name ? "'" : ", '") + n + "'";
    first_name = false;
  }
  throw ContractError("Unknown units " + quoted(units) + " (expected one of " + names + "])");
}

std::pair<std::vector<AssemblyPart>, std::vector<JointPrediction>> load_contract(const fs::path& path,
                                                                                  std::vector<std::string>* warnings) {
  std::vector<std::string> notes;
  const std::string text = read_text_file(path);
  Json doc;
  try {
    // Thrown inside the try so that a byte-order mark is reported through the same "is not valid
    // JSON" message as a syntax error.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) throw std::runtime_error("the file begins with a byte-order mark");
    doc = parse_json(text);
  } catch (const std::exception& e) {
    std::string reason = e.what();
    // Removes the 14 characters of that prefix, which would otherwise repeat what the new message
    // already says.
    if (reason.rfind("invalid JSON: ", 0) == 0) reason.erase(0, 14);
    throw ContractError(path.string() + " is not valid JSON: " + reason);
  }
  if (!doc.is_object()) throw ContractError(path.string() + " must hold a JSON object at its top level");
  const Json& schema = member(doc, "schema");
  if (!schema.is_string() || schema.get<std::string>() != kContractSchema)
    throw ContractError("Unsupported schema " + quoted(schema) + " (expected '" + kContractSchema + "')");
  const double scale = contract_unit_scale(member(doc, "units"));
  // A bare file name has an empty parent path, so the current directory stands in for it.
  const fs::path base_dir = fs::absolute(path.has_parent_path() ? path.parent_path() : fs::path("."));

  const Json& parts_json = member(doc, "parts");
  if (!json_truthy(parts_json) || !parts_json.is_array()) throw ContractError("Contract has no 'parts'");
  std::vector<AssemblyPart> parts;
  std::map<std::string, std::size_t> index;         // the declared name (joints use it) -> part
  std::map<std::string, std::string> declared_as;  // the written name -> the declared one
  for (const auto& p : parts_json) {
    PartMesh mesh = load_part_mesh(p, base_dir, scale);
    const std::string declared = text_of(member(p, "name"));
    // Compares names as declared and must come before the check on written names: an exact repeat
    // is reported as a duplicate, while "a_b" beside a name with a tab in place of the underscore
    // is reported as a clash after cleaning.
    if (index.count(declared)) throw ContractError("Duplicate part name '" + mesh.name + "'");
    const auto [taken, fresh] = declared_as.emplace(mesh.name, declared);
    if (!fresh)
      throw ContractError("Part names " + quote_for_message(taken->second, 60) + " and " +
                          quote_for_message(declared, 60) + " are the same name '" + mesh.name +
                          "' once their control characters are replaced");
    if (mesh.name != declared)
      notes.push_back("[WARNING] contract part name " + quote_for_message(declared, 60) +
                      " holds characters a URDF cannot hold; written as '" + mesh.name + "'.");
    // Recorded before the push_back, when parts.size() is still the position this part is about to
    // take.
    index[declared] = parts.size();
    AssemblyPart part;
    part.mesh = std::move(mesh);
    parts.push_back(std::move(part));
  }

  const std::string file_source = doc.contains("source") ? text_of(doc.at("source")) : "cad";
  std::vector<JointPrediction> joints;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> joint_of_pair;  // (parent, child) -> its joint
  std::vector<std::size_t> merged;  // per joint: the declarations merged into it
  const Json& joints_json = member(doc, "joints");
  if (!joints_json.is_null() && !joints_json.is_array()) throw ContractError("Contract 'joints' must be an array");
  // Null or missing joints iterate over an empty array. The conditional yields a temporary, which
  // the range-for keeps alive for the whole loop, so references into jv stay valid.
  for (const auto& jv : joints_json.is_array() ? joints_json : Json::array()) {
    if (!jv.is_object()) throw ContractError("Each joint must be an object, not " + quoted(jv));
    const Json& parent = member(jv, "parent");
    const Json& child = member(jv, "child");
    // Names match as texts only: a number never names a part.
    if (!parent.is_string() || !index.count(parent.get<std::string>()))
      throw ContractError("Joint references unknown parent " + quoted(parent));
    if (!child.is_string() || !index.count(child.get<std::string>()))
      throw ContractError("Joint references unknown child " + quoted(child));
    const std::size_t parent_at = index.at(parent.get<std::string>()), child_at = index.at(child.get<std::string>());
    // References into parts are fine here because the vector no longer grows once the part loop is
    // over. Joints carry the written names, not the declared ones used for the lookup.
    const std::string& p = parts[parent_at].mesh.name;
    const std::string& c = parts[child_at].mesh.name;
    if (parent_at == child_at) throw ContractError("Joint parent and child are the same part '" + p + "'");
    const std::string label = "Joint " + p + "->" + c;

    const Json& type = member(jv, "type");
    // contains() separates a missing type, which means fixed, from an explicit null, which is
    // refused as unknown.
    const bool has_type = jv.contains("type");
    const std::string type_text = has_type ? lower(text_of(type)) : "fixed";
    const auto kind_it = std::find_if(type_table().begin(), type_table().end(),
                                      [&](const auto& e) { return e.first == type_text; });
    if (kind_it == type_table().end() || (has_type && !type.is_string()))
      throw ContractError(label + " has unknown type " + quoted(type) + " (expected one of " + kinds_list() + ")");
    JointPrediction j;
    j.parent = p;
    j.child = c;
    j.kind = kind_it->second;

    // A fixed joint's axis is not even read, so a malformed one there raises no error.
    if (j.kind != JointKind::FIXED) {
      const Json& axis = member(jv, "axis");
      if (!axis.is_array() || axis.size() != 3)
        throw ContractError(label + " (" + kind_it->first + ") needs a 3-vector 'axis'");
      const auto a = reals(axis, label + " 'axis'");
      // Only the direction counts, so the unit scale is not applied: [0, 0, 2] has length 2 and
      // becomes [0, 0, 1]. A zero length is refused before the division. A component such as 1e200
      // overflows when squared and is refused as not finite.
      const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      if (n == 0.0) throw ContractError(label + " has a zero-length axis");
      if (!std::isfinite(n)) throw ContractError(label + " 'axis' must be finite");
      j.axis = Triple{a[0] / n, a[1] / n, a[2] / n};
    }
    // Unlike limits, an explicit null origin is refused by reals; only a missing key keeps the
    // default.
    if (jv.contains("origin")) {
      const auto o = reals(jv.at("origin"), label + " 'origin'");
      if (o.size() != 3) throw ContractError(label + " 'origin' must be [x, y, z]");
      j.origin_xyz = Triple{o[0] * scale, o[1] * scale, o[2] * scale};
    }
    const Json& limits = member(jv, "limits");
    if (!limits.is_null()) {
      if (!limits.is_array() || limits.size() != 2) throw ContractError(label + " 'limits' must be [lo, hi]");
      const auto l = reals(limits, label + " 'limits'");
      // Travel along a line is a length in the file's unit: a prismatic
      // joint's, and the translations a planar or screw joint becomes.
      const bool travel = j.kind == JointKind::PRISMATIC || j.kind == JointKind::PLANAR || j.kind == JointKind::SCREW;
      const double f = travel ? scale : 1.0;
      // In a millimetre file, prismatic limits [0, 250] become [0, 0.25], while a revolute joint's
      // pass through with factor 1.
      j.limits = std::pair{l[0] * f, l[1] * f};
      j.limits_source = kDeclaredLimitsSource;
    }
    const Json& actuated = member(jv, "actuated");
    if (!actuated.is_null()) j.actuated = json_truthy(actuated);
    if (jv.contains("confidence")) j.confidence = real(jv.at("confidence"), label + " 'confidence'");
    const Json& source = member(jv, "source");
    j.source = json_truthy(source) ? text_of(source) : "contract:" + file_source;

    // Set before the merge check, so a repeated joint counts too: after A->C, B->C and A->C again,
    // C's parent is A although the third declaration adds no joint.
    parts[child_at].parent_index = static_cast<int>(parent_at);
    // The same joint declared again is merged into its first declaration;
    // the same pair declared with other values is a contradiction the
    // exporter must settle (one URDF joint cannot hold both).
    const auto [seen, first] = joint_of_pair.try_emplace({parent_at, child_at}, joints.size());
    if (!first) {
      // Compares the finished predictions, after lowering, normalising and scaling, so axes [0, 0,
      // 2] and [0, 0, 1] do not make two declarations differ.
      if (!(joints[seen->second] == j))
        throw ContractError(label + " is declared more than once with different values; declare each joint once");
      ++merged[seen->second];
      continue;
    }
    joints.push_back(std::move(j));
    // Grows together with joints, so that both share one index; the merge branch above and the
    // warning loop below rely on it.
    merged.push_back(0);
  }
  for (std::size_t i = 0; i < joints.size(); ++i) {
    // merged counts only the repeats, so a joint declared three times has 2 here and is reported
    // as 3.
    if (merged[i] > 0)
      notes.push_back("[WARNING] contract joint " + joints[i].parent + "->" + joints[i].child + " is declared " +
                      std::to_string(merged[i] + 1) + " times; merged into one.");
  }
  // Reached only when nothing was refused; after an exception the caller's list is as it was.
  // Existing entries are kept, and the new ones go after them.
  if (warnings != nullptr) warnings->insert(warnings->end(), notes.begin(), notes.end());
  return {std::move(parts), std::move(joints)};
}

}  // namespace kinemora::ingest

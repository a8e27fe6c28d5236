/*
 * Turns a 3DXML archive held in memory into one triangle mesh plus warnings. read_3dxml opens the
 * zip through Archive, finds the root document and indexes its product structure by id, then walks
 * the references from the top, multiplying placements on the way down. Each representation reached
 * is parsed and its placed vertices and triangles are appended to one shared Soup, which is
 * cleaned and welded once at the end. Without a usable product structure the walk is replaced by a
 * pass over the archive's representation members at identity. Representation trouble becomes a
 * warning or is passed over, while an unreadable archive throws.
 */
#include "kinemora/ingest/three_dxml.hpp"

#include <zip.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <Eigen/Geometry>
#include <pugixml.hpp>

#include "kinemora/geometry/clean.hpp"
#include "kinemora/ingest/ingest_error.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/zip_member.hpp"

namespace kinemora::ingest {
namespace {

// Product structures nest a few levels; a deeper one is malformed or cyclic.
constexpr int kMaxDepth = 64;

// Owns the zip handle and cannot be copied, since two owners would discard it twice. libzip reads
// straight from the caller's bytes, so they must outlive this object.
class Archive {
 public:
  Archive(std::string_view bytes, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip_) {
      // libzip takes over the source only when the open succeeds; after a failed open it is still
      // ours to free.
      if (source) zip_source_free(source);
      // The text belongs to the error object, so it is copied before zip_error_fini releases it.
      const std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw IngestError("Cannot read '" + name + "': not a 3DXML archive (" + reason + ")");
    }
    zip_error_fini(&error);
  }
  ~Archive() {
    if (zip_) zip_discard(zip_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip_, 0); ++i)
      if (const char* n = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0)) out.emplace_back(n);
    return out;
  }

  // The member's bytes; absent when missing or over the size cap.
  std::optional<std::string> read(const std::string& member) const { return read_zip_member(zip_, member); }

 private:
  zip_t* zip_ = nullptr;
};

// Only `s` is lowered, so `suffix` must be given in lower case: "Part.3DRep" matches ".3drep".
bool ends_with_ci(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// Tells an XML representation from a binary one by its first character after an optional UTF-8
// byte order mark and white space.
bool is_xml(std::string_view bytes) {
  std::size_t i = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  return i < bytes.size() && bytes[i] == '<';
}

// Splits at white space and commas alike, so "1,2,3 4,5,6" gives six values.
std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  std::string token;
  auto flush = [&] {
    if (token.empty()) return;
    try {
      out.push_back(std::stod(token));
    } catch (const std::exception&) {
      // A token that is no number still takes its place as NaN. Dropping it would shift the later
      // values, so that a y would be read as an x.
      out.push_back(std::nan(""));
    }
    token.clear();
  };
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') flush();
    else token += c;
  }
  flush();
  return out;
}

// Index groups separated by commas ("0 1 2 3,4 5 6").
std::vector<std::vector<std::int64_t>> groups(std::string_view text) {
  std::vector<std::vector<std::int64_t>> out;
  std::size_t start = 0;
  // `<=` lets a text that ends in a comma run one last, empty round; substr accepts a start equal
  // to the size.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::int64_t> g;
    for (double d : numbers(text.substr(start, end - start))) g.push_back(static_cast<std::int64_t>(d));
    if (!g.empty()) out.push_back(std::move(g));
    start = end + 1;
  }
  return out;
}

// Flat arrays: three coordinates per vertex, three vertex indices per triangle. The indices count
// vertices, not doubles, and run over all representations added so far.
struct Soup {
  std::vector<double> xyz;
  std::vector<std::int64_t> tri;
};

// Appends one representation. Its indices start at 0, so each is raised by the number of vertices
// already in the soup: with 100 there, local index 2 becomes 102.
void add_rep(pugi::xml_node rep, const Eigen::Affine3d& place, Soup& out) {
  const auto positions = numbers(rep.child("VertexBuffer").child_value("Positions"));
  const auto count = static_cast<std::int64_t>(positions.size() / 3);
  if (count == 0) return;
  // Taken before the loop below appends, or the new vertices would be counted in their own offset.
  const auto base = static_cast<std::int64_t>(out.xyz.size() / 3);
  for (std::int64_t i = 0; i < count; ++i) {
    const Eigen::Vector3d p = place * Eigen::Vector3d(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    out.xyz.insert(out.xyz.end(), {p.x(), p.y(), p.z()});
  }
  auto add = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
    // Checked against this representation's own count, before the offset is added; afterwards a
    // bad index could land on a vertex of another representation. Only the offending triangle is
    // lost.
    if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count) return;
    out.tri.insert(out.tri.end(), {base + a, base + b, base + c});
  };
  for (const auto face : rep.child("Faces").children("Face")) {
    const auto t = numbers(face.attribute("triangles").value());
    for (std::size_t i = 0; i + 2 < t.size(); i += 3)
      add(static_cast<std::int64_t>(t[i]), static_cast<std::int64_t>(t[i + 1]), static_cast<std::int64_t>(t[i + 2]));
    // Each strip vertex after the second makes a triangle with the two before it. Odd ones swap
    // their first two corners to keep the winding: strip 0 1 2 3 gives (0,1,2) and (2,1,3).
    for (const auto& s : groups(face.attribute("strips").value()))
      for (std::size_t i = 0; i + 2 < s.size(); ++i)
        (i % 2 == 0) ? add(s[i], s[i + 1], s[i + 2]) : add(s[i + 1], s[i], s[i + 2]);
    // A fan shares its first vertex: 0 1 2 3 gives (0,1,2) and (0,2,3).
    for (const auto& f : groups(face.attribute("fans").value()))
      for (std::size_t i = 1; i + 1 < f.size(); ++i) add(f[0], f[i], f[i + 1]);
  }
}

// Descends into every element, a Rep just read included, so nested Reps are found at any level. A
// Rep without a VertexBuffer of its own serves only as a group. A document that does not parse
// adds nothing.
void add_rep_document(const std::string& bytes, const Eigen::Affine3d& place, Soup& out) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size())) return;
  std::function<void(pugi::xml_node)> visit = [&](pugi::xml_node node) {
    for (const auto child : node.children()) {
      if (std::string_view(child.name()) == "Rep" && child.child("VertexBuffer")) add_rep(child, place, out);
      visit(child);
    }
  };
  visit(doc);
}

std::string member_of(const std::string& urn) {
  const std::string prefix = "urn:3DXML:";
  return urn.rfind(prefix, 0) == 0 ? urn.substr(prefix.size()) : urn;
}

// Column by column: values 0 to 2 are the first axis and 9 to 11 the translation, so "1 0 0 0 1 0
// 0 0 1 10 0 0" moves by 10 along x. Text without exactly 12 values gives the identity.
Eigen::Affine3d matrix_of(const char* text) {
  const auto m = numbers(text);
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  if (m.size() != 12) return a;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) a.linear()(r, c) = m[static_cast<std::size_t>(3 * c + r)];
  a.translation() = Eigen::Vector3d(m[9], m[10], m[11]);
  return a;
}

}  // namespace

ThreeDxmlMesh read_3dxml(std::string_view bytes, const std::string& name) {
  const Archive archive(bytes, name);
  ThreeDxmlMesh result;
  Soup soup;
  // Members already warned about: a part placed 40 times with a binary representation gives one
  // warning, not 40.
  std::set<std::string> warned;
  auto include = [&](const std::string& member, const Eigen::Affine3d& place) {
    const auto rep = archive.read(member);
    if (!rep) {
      if (warned.insert(member).second)
        result.warnings.push_back("[WARNING] 3DXML '" + name + "': representation '" + member +
                                  "' is missing or too large; skipped.");
      return;
    }
    if (!is_xml(*rep)) {
      if (warned.insert(member).second)
        result.warnings.push_back("[WARNING] 3DXML '" + name + "': representation '" + member +
                                  "' is a binary 3DRep, which this reader does not read; skipped.");
      return;
    }
    add_rep_document(*rep, place, soup);
  };

  std::string root_name;
  if (const auto manifest = archive.read("Manifest.xml")) {
    pugi::xml_document m;
    if (m.load_buffer(manifest->data(), manifest->size())) root_name = m.document_element().child_value("Root");
  }
  const auto names = archive.names();
  if (root_name.empty())
    for (const auto& n : names)
      if (ends_with_ci(n, ".3dxml")) {
        root_name = n;
        break;
      }

  pugi::xml_document root;
  const auto root_bytes = root_name.empty() ? std::nullopt : archive.read(root_name);
  // The node is a handle into `root`, which must stay alive while it is used. It is null when the
  // root member is absent, does not parse or has no ProductStructure, and that selects the
  // fallback below.
  const pugi::xml_node structure =
      root_bytes && root.load_buffer(root_bytes->data(), root_bytes->size())
          ? root.document_element().child("ProductStructure")
          : pugi::xml_node();
  if (structure) {
    // Everything is indexed before the walk, so an instance may come earlier in the document than
    // the reference it names.
    std::map<std::string, std::vector<std::pair<std::string, Eigen::Affine3d>>> instances;  // by aggregating ref
    std::map<std::string, std::vector<std::string>> rep_instances;                           // ref -> rep ids
    std::map<std::string, std::string> rep_files;                                            // rep id -> member
    std::set<std::string> references, instanced;
    for (const auto node : structure.children()) {
      const std::string kind = node.name();
      const std::string id = node.attribute("id").value();
      if (kind == "Reference3D") references.insert(id);
      if (kind == "Instance3D") {
        instances[node.child_value("IsAggregatedBy")].push_back(
            {node.child_value("IsInstanceOf"), matrix_of(node.child_value("RelativeMatrix"))});
        instanced.insert(node.child_value("IsInstanceOf"));
      }
      if (kind == "ReferenceRep") rep_files[id] = member_of(node.attribute("associatedFile").value());
      if (kind == "InstanceRep") rep_instances[node.child_value("IsAggregatedBy")].push_back(node.child_value("IsInstanceOf"));
    }
    // Without a root attribute, the top is the first reference, in string order of ids, that no
    // instance places.
    std::string top = structure.attribute("root").value();
    if (top.empty())
      for (const auto& r : references)
        if (!instanced.count(r)) {
          top = r;
          break;
        }
    // The parent's placement stands on the left, so a point goes through the child's own matrix
    // first. Looking up with [] may insert empty entries while outer calls still iterate over
    // theirs; std::map keeps those references valid.
    std::function<void(const std::string&, const Eigen::Affine3d&, int)> walk = [&](const std::string& ref,
                                                                                    const Eigen::Affine3d& place,
                                                                                    int depth) {
      // Ends a chain of references that leads back to itself.
      if (depth > kMaxDepth) return;
      for (const auto& rep : rep_instances[ref])
        if (auto f = rep_files.find(rep); f != rep_files.end()) include(f->second, place);
      for (const auto& [child, matrix] : instances[ref]) walk(child, place * matrix, depth + 1);
    };
    walk(top, Eigen::Affine3d::Identity(), 0);
  } else {
    for (const auto& n : names)
      if (ends_with_ci(n, ".3drep")) include(n, Eigen::Affine3d::Identity());
  }

  if (soup.tri.empty()) return result;
  // Non-finite values, such as the NaN left by a bad coordinate, are dealt with before welding
  // compares positions.
  geometry::TriMesh mesh = geometry::weld_vertices(geometry::remove_non_finite(soup.xyz, soup.tri));
  // Cleaning may leave no face; the mesh then stays absent, as if no triangle had been read.
  if (mesh.num_faces() > 0) result.mesh = std::move(mesh);
  return result;
}

}  // namespace kinemora::ingest

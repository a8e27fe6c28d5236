/*
 * Reads the unit, the object names and a possible component cycle out of a 3MF package, from a
 * path or from bytes. Both entry points open the zip and hand a Package to facts_of, which finds
 * the model part through the relationships and passes its text to scan_3mf_model. One tag scanner
 * serves both the relationships and the model, calling back for each start tag with decoded
 * attributes. Component references are gathered during the scan and searched for a cycle only
 * afterwards. A package that does not open travels as a null handle and ends as nullopt, not as an
 * exception.
 */
#include "kinemora/ingest/three_mf_model.hpp"

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/zip_member.hpp"

namespace kinemora::ingest {
namespace {

// An open package, discarded with its handle.
class Package {
 public:
  // Takes ownership of the handle, which may be null after a failed open; ok() must be checked
  // before read().
  explicit Package(zip_t* zip) : zip_(zip) {}
  ~Package() {
    if (zip_) zip_discard(zip_);
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  bool ok() const { return zip_ != nullptr; }

  // The member's bytes; absent when missing or larger than a package file may be.
  std::optional<std::string> read(const std::string& member) const {
    // Part names in the packaging standard 3MF builds on are compared without regard to case,
    // hence ZIP_FL_NOCASE.
    return read_zip_member(zip_, member, ZIP_FL_NOCASE);
  }

 private:
  zip_t* zip_;
};

// Writes one to four bytes by the size of the code point: 0xE9 becomes C3 A9. A value from
// 0x110000 up writes nothing.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// An attribute value with XML's predefined and numeric entities decoded; an
// entity it does not know is kept as written.
std::string decode_entities(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size();) {
    const std::size_t semi = v[i] == '&' ? v.find(';', i) : std::string_view::npos;
    // An '&' with no ';' within the next 12 characters is taken as plain text.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += v[i++];
      continue;
    }
    const std::string_view e = v.substr(i + 1, semi - i - 1);
    static const std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [n, c] : named)
      if (e == n) {
        out += c;
        done = true;
      }
    if (!done && e.size() > 1 && e[0] == '#') {
      const bool hex = e[1] == 'x' || e[1] == 'X';
      std::uint32_t c = 0;
      // At least one digit must follow "#" or "#x", so "&#x;" is kept as written.
      bool valid = e.size() > (hex ? 2u : 1u);
      for (std::size_t k = hex ? 2 : 1; valid && k < e.size(); ++k) {
        const char d = e[k];
        int digit = d >= '0' && d <= '9' ? d - '0'
                    : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                    : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                  : -1;
        // The range is tested before multiplying: c is then at most 0x10FFFF, and sixteen times
        // that plus a digit still fits in 32 bits.
        if (digit < 0 || c > 0x10FFFF) valid = false;
        else c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      if (valid && c > 0 && c < 0x110000) {
        append_utf8(out, c);
        done = true;
      }
    }
    // A decoded entity is skipped whole and its result not read again, so "&amp;lt;" gives "&lt;".
    // For an unknown one only the '&' is copied, which lets a real entity inside the passed-over
    // text still be found.
    if (done) i = semi + 1;
    else out += v[i++];
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls `tag(local_name, attributes)` for every start tag of the text. A tag
// ends at the first '>' outside a quoted value; comments, processing
// instructions, declarations and end tags are passed over.
template <class Visit>
void scan_start_tags(std::string_view xml, Visit tag) {
  std::size_t i = 0;
  std::map<std::string, std::string> attributes;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    ++i;
    if (i >= xml.size()) return;
    // Comments are skipped up to their end mark, since they may hold text that looks like tags. An
    // unclosed one ends the scan.
    if (xml.compare(i, 3, "!--") == 0) {
      const auto end = xml.find("-->", i + 3);
      if (end == std::string_view::npos) return;
      i = end + 3;
      continue;
    }
    if (xml[i] == '/' || xml[i] == '?' || xml[i] == '!') continue;
    std::size_t k = i;
    while (k < xml.size() && !is_space(xml[k]) && xml[k] != '>' && xml[k] != '/') ++k;
    std::string_view name = xml.substr(i, k - i);
    // The namespace prefix is dropped from the tag name, so "m:object" arrives as "object".
    // Attribute keys keep theirs.
    if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    // One map is reused for all tags, so a visitor must copy whatever it wants to keep.
    attributes.clear();
    while (k < xml.size() && xml[k] != '>') {
      while (k < xml.size() && (is_space(xml[k]) || xml[k] == '/')) ++k;
      const std::size_t key_start = k;
      while (k < xml.size() && !is_space(xml[k]) && xml[k] != '=' && xml[k] != '>' && xml[k] != '/') ++k;
      const std::string_view key = xml.substr(key_start, k - key_start);
      while (k < xml.size() && is_space(xml[k])) ++k;
      // A key without '=', or below a value without quotes, is not stored; reading goes on from
      // the current character.
      if (k >= xml.size() || xml[k] != '=') continue;
      ++k;
      while (k < xml.size() && is_space(xml[k])) ++k;
      if (k >= xml.size() || (xml[k] != '"' && xml[k] != '\'')) continue;
      const char quote = xml[k++];
      const auto close = xml.find(quote, k);
      // With no closing quote the end of the tag cannot be told, so the scan stops without
      // reporting it.
      if (close == std::string_view::npos) return;
      attributes[std::string(key)] = decode_entities(xml.substr(k, close - k));
      k = close + 1;
    }
    tag(name, attributes);
    i = k;
  }
}

// The match is exact and case-sensitive: "Millimeter" gives nullopt.
std::optional<double> metres_per_unit(const std::string& unit) {
  static const std::pair<const char*, double> units[] = {{"micron", 1e-6}, {"millimeter", 1e-3},
                                                         {"centimeter", 1e-2}, {"inch", 0.0254},
                                                         {"foot", 0.3048}, {"meter", 1.0}};
  for (const auto& [name, factor] : units)
    if (unit == name) return factor;
  return std::nullopt;
}

// An object on a cycle of `holds` (object -> the objects its components
// name), the first a walk in id order meets; the walk keeps its own stack.
std::optional<std::string> first_cycle(const std::map<std::string, std::vector<std::string>>& holds) {
  // Open means on the current path, Done means fully explored. Meeting an Open object closes a
  // cycle; meeting a Done one is just an object used twice. With 1 -> 2 -> 3 -> 2 the result is
  // "2", where the path comes back, not "1", where it began.
  enum class Mark { Open, Done };
  std::map<std::string, Mark> mark;
  for (const auto& [start, unused] : holds) {
    if (mark.count(start)) continue;
    std::vector<std::pair<std::string, std::size_t>> stack{{start, 0}};
    mark[start] = Mark::Open;
    while (!stack.empty()) {
      auto& [id, next] = stack.back();
      const auto it = holds.find(id);
      // An object that holds no components has no entry in `holds` and is finished at once.
      if (it == holds.end() || next >= it->second.size()) {
        mark[id] = Mark::Done;
        stack.pop_back();
        continue;
      }
      // Copied, and `next` advanced, before emplace_back below: growing the stack may move its
      // elements and leave `id` and `next` dangling.
      const std::string child = it->second[next++];
      const auto m = mark.find(child);
      if (m == mark.end()) {
        mark[child] = Mark::Open;
        stack.emplace_back(child, 0);
      } else if (m->second == Mark::Open) {
        return child;
      }
    }
  }
  return std::nullopt;
}

ThreeMfModelFacts scan_3mf_model(std::string_view xml) {
  ThreeMfModelFacts facts;
  // Stands when the model tag has no unit; a unit that is present but unknown replaces it with
  // nullopt.
  facts.metres_per_unit = 1e-3;
  bool model_seen = false;
  std::map<std::string, std::vector<std::string>> holds;
  std::string object;  // the object whose tags the scan is in (objects do not nest)
  scan_start_tags(xml, [&](std::string_view name, const std::map<std::string, std::string>& a) {
    // Only the first model tag counts.
    if (name == "model" && !model_seen) {
      model_seen = true;
      if (const auto it = a.find("unit"); it != a.end()) facts.metres_per_unit = metres_per_unit(it->second);
    } else if (name == "object") {
      const auto id = a.find("id"), label = a.find("name");
      // An object without an id clears this, so its components are not credited to the object
      // before it.
      object = id != a.end() ? id->second : std::string();
      if (id != a.end() && label != a.end() && !label->second.empty()) facts.object_names[id->second] = label->second;
    } else if (name == "component" && !object.empty()) {
      if (const auto it = a.find("objectid"); it != a.end()) holds[object].push_back(it->second);
    }
  });
  // Run after the scan, because a component may name an object declared further on.
  facts.cyclic_object = first_cycle(holds);
  return facts;
}

// The model part the root relationships name, else the conventional one.
std::string model_member(const Package& package) {
  std::string member = "3D/3dmodel.model";
  if (const auto rels = package.read("_rels/.rels")) {
    scan_start_tags(*rels, [&](std::string_view name, const std::map<std::string, std::string>& a) {
      if (name != "Relationship") return;
      const auto type = a.find("Type"), target = a.find("Target");
      if (type == a.end() || target == a.end()) return;
      const std::string& t = type->second;
      // Compares only the end of the relationship type. If several relationships match, the last
      // one wins.
      if (t.size() >= 8 && t.compare(t.size() - 8, 8, "/3dmodel") == 0) {
        // Targets may be written from the package root, while zip members have no leading slash:
        // "/3D/a.model" becomes "3D/a.model".
        member = target->second;
        while (!member.empty() && member.front() == '/') member.erase(0, 1);
      }
    });
  }
  return member;
}

std::optional<ThreeMfModelFacts> facts_of(const Package& package) {
  if (!package.ok()) return std::nullopt;
  const auto model = package.read(model_member(package));
  if (!model) return std::nullopt;
  return scan_3mf_model(*model);
}

}  // namespace

std::optional<ThreeMfModelFacts> read_3mf_model_facts(const std::filesystem::path& package) {
  int error = 0;
  // The temporary Package lives until facts_of has returned, so the handle is open for all reads
  // and discarded right after. The facts hold their own strings.
  return facts_of(Package(zip_open(package.c_str(), ZIP_RDONLY, &error)));
}

// The bytes are not copied into the zip source; they need to stay valid only for this call.
std::optional<ThreeMfModelFacts> read_3mf_model_facts_bytes(std::string_view package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  // A failed open leaves the source with the caller, while a successful one hands it to the
  // archive.
  if (!zip && source) zip_source_free(source);
  zip_error_fini(&error);
  return facts_of(Package(zip));
}

}  // namespace kinemora::ingest
